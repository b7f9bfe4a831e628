#include "ui/ui_common.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QVBoxLayout>

#include <stdexcept>

#include "text/text.h"

namespace ui {

const char* const PARAMETER_PATTERN = R"(^[+-]?\d*(\.\d+)?(\s|,)?([+-]?\d*(\.\d+)?(\s|,)?)*$)";

QRegExp parameter_regexp() {
    return QRegExp(QString::fromLatin1(PARAMETER_PATTERN));
}

QString numbered(const char* prefix, int i) {
    return QString::fromLatin1(prefix) + QString::fromStdString(text::integer_text(i));
}

void build_parameter_rows(QVBoxLayout* vbox, int count, const QRegExp& rx, ParameterRows& rows) {
    const int n = count < 0 ? 0 : count;
    rows.lbl_param_list.assign(n, nullptr);
    rows.le_list.assign(n, nullptr);
    rows.lbl_unit_list.assign(n, nullptr);
    rows.hbox_list.assign(n, nullptr);
    for (int i = 0; i < n; ++i) {
        auto* name = new QLabel(numbered("Parameter", i) + QLatin1String(":"));
        auto* field = new QLineEdit(QStringLiteral("0"));
        field->setAlignment(Qt::AlignRight);
        field->setValidator(new QRegExpValidator(rx, field));
        auto* unit = new QLabel(numbered("Unit", i));
        auto* row = new QHBoxLayout;
        row->addWidget(name);
        row->addWidget(field);
        row->addWidget(unit);
        vbox->addLayout(row);
        rows.lbl_param_list[i] = name;
        rows.le_list[i] = field;
        rows.lbl_unit_list[i] = unit;
        rows.hbox_list[i] = row;
    }
}

namespace {
// std::vector::at, but with a negative index also reported as out of range.
template <typename T>
T* row_at(const std::vector<T*>& list, int index) {
    if (index < 0) throw std::out_of_range("parameter row index out of range");
    return list.at(static_cast<std::size_t>(index));
}
}  // namespace

void ParameterRows::set_item(int index, const QString& name, const QString& value, const QString& unit) {
    QLabel* name_label = row_at(lbl_param_list, index);
    QLineEdit* field = row_at(le_list, index);
    QLabel* unit_label = row_at(lbl_unit_list, index);
    name_label->setText(name);
    field->setText(value);
    unit_label->setText(unit);
}

QString ParameterRows::get_value(int index) const { return row_at(le_list, index)->text(); }

void ParameterRows::show_only_name(int index) {
    QHBoxLayout* row = row_at(hbox_list, index);
    QLineEdit* field = row_at(le_list, index);
    QLabel* unit_label = row_at(lbl_unit_list, index);
    row->removeWidget(field);
    row->removeWidget(unit_label);
    field->hide();
    unit_label->hide();
}

GroupBoxOwner::~GroupBoxOwner() { delete box_.data(); }

}  // namespace ui
