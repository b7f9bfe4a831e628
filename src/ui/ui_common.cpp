#include "ui/ui_common.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetricsF>
#include <QMargins>
#include <QRegExpValidator>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "text/text.h"

namespace ui {

const char* const PARAMETER_PATTERN = R"(^[+-]?\d*(\.\d+)?(\s|,)?([+-]?\d*(\.\d+)?(\s|,)?)*$)";

QRegExp parameter_regexp() {
    return QRegExp(QString::fromLatin1(PARAMETER_PATTERN));
}

int field_width_for(const QLineEdit* field, int chars) {
    // A number of `chars` characters: digits at their widest, one of which may be
    // the widest sign, point or separator ("+" is wider than a digit in many fonts,
    // the others narrower). Reserving the widest character for every place made
    // each field a third wider than any number it shows, and the window with it.
    // Measured as one text: a character's own width is rounded, and ten of them
    // add up to more than ten rounded widths.
    const QFontMetricsF fm(field->font());
    auto widest_of = [&fm](const QString& set) {
        QChar widest = set.at(0);
        for (const QChar c : set)
            if (fm.horizontalAdvance(c) > fm.horizontalAdvance(widest)) widest = c;
        return widest;
    };
    const QChar digit = widest_of(QStringLiteral("0123456789"));
    const QChar other = widest_of(QStringLiteral("0123456789+-., "));
    const int text_width =
        chars > 0 ? static_cast<int>(std::ceil(fm.horizontalAdvance(QString(chars - 1, digit) + other))) : 0;
    // QLineEdit keeps 2 px either side of its text and 1 px for the cursor; the
    // style adds its frame around that.
    const QMargins text_margins = field->textMargins();
    const QSize contents(text_width + 2 * 2 + 1 + text_margins.left() + text_margins.right(),
                         field->fontMetrics().height());
    QStyleOptionFrame opt;
    opt.initFrom(field);
    opt.rect = QRect(QPoint(0, 0), contents);
    opt.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, field) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    const QMargins widget_margins = field->contentsMargins();
    return field->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, contents, field).width() +
           widget_margins.left() + widget_margins.right();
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
        // However long the row's name, the field keeps room for a value of ten
        // characters; the row's layout is the same, the field only stops shrinking.
        field->setMinimumWidth(field_width_for(field, FIELD_MIN_CHARS));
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
