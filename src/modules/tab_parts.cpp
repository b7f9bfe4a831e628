/*
 * Builds a tab's page and hands its field contents on as raw text, leaving number conversion and
 * checks to the caller; box_texts adds the toggle state to what field_texts collects.
 */
#include "modules/tab_parts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <string>

#include "text/text.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"
#include "ui/ui_common.h"

namespace tab_parts {

void lay_out_page(QWidget* page, QHBoxLayout*& hbox, QVBoxLayout*& vbox, std::initializer_list<QWidget*> params,
                  QWidget* graph) {
    hbox = new QHBoxLayout;
    vbox = new QVBoxLayout;
    for (QWidget* box : params) vbox->addWidget(box);
    vbox->addStretch(1);
    hbox->addLayout(vbox);
    hbox->addWidget(graph);
    // The indexes follow the order of adding: 0 is the parameter column, 1 the graph.
    hbox->setStretch(0, 1);
    hbox->setStretch(1, 4);
    // The page must not have a layout yet, as Qt does not replace an existing one.
    page->setLayout(hbox);
}

QStringList field_texts(const ui::ParameterRows& box) {
    QStringList texts;
    for (const QLineEdit* field : box.le_list) texts << field->text();
    return texts;
}

sweep_params::BoxTexts box_texts(const CreateParameterSettingsBoxWithToggle& box) {
    sweep_params::BoxTexts texts;
    texts.rows = field_texts(box);
    // The size test comes first, so a box with fewer than two buttons reads as off.
    texts.toggle1 = box.rbtn_list.size() > 1 && box.rbtn_list[1]->isChecked();
    return texts;
}

void print_row(const Row& row) {
    std::string line;
    line.reserve(static_cast<std::size_t>(row.size()) * 24 + 2);
    line += '[';
    for (int i = 0; i < row.size(); ++i) {
        if (i) line += ", ";
        line += text::number_text(row[i]);
    }
    line += "]\n";
    std::fputs(line.c_str(), stdout);
}

}  // namespace tab_parts
