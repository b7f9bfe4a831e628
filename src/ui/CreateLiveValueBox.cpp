/*
 * Builds a two-row grid of labels inside a group box and afterwards only rewrites their texts and
 * style sheets. The constructor creates the labels and keeps pointers to them, title and value
 * sharing an index. The setters work through those pointers, so they add no widgets and leave the
 * layout's structure as it was built.
 */
#include "ui/CreateLiveValueBox.h"

#include <stdexcept>

namespace {

// Each string is a complete style sheet, because setStyleSheet replaces the previous one: a state
// that left out its colour or font would lose it.
const char* const STYLE_IDLE = "background-color: lightgreen;color: black;font: bold 12px";
const char* const STYLE_RUN = "background-color: blue;color: white;font: bold 12px";
const char* const STYLE_ABORT = "background-color: yellow;color: black;font: bold 12px";
const char* const STYLE_TITLE = "color: black;font: bold 12px";
const char* const STYLE_VALUE = "background-color: black;color: lightgreen;font: bold 12px";

void set_texts(const std::vector<QLabel*>& labels, const QStringList& texts) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Checked per label, so an empty list is accepted when there are no labels. With 3 labels
        // and 2 texts, labels 0 and 1 change and i = 2 throws.
        if (i >= static_cast<std::size_t>(texts.size()))
            throw std::out_of_range("live value list shorter than the panel's values");
        labels[i]->setText(texts[static_cast<int>(i)]);
    }
}

}  // namespace

CreateLiveValueBox::CreateLiveValueBox(const QString& title, int num_values_) {
    Q_UNUSED(title);
    // Clamped before it sizes the lists: assign takes an unsigned count, so -1 would become a huge
    // one.
    num_values = num_values_ < 0 ? 0 : num_values_;
    groupbox = new QGroupBox(QStringLiteral("Live status"));
    owner_.own(groupbox);
    grid = new QGridLayout;
    // The values sit close together, as on an instrument's readout: the row of
    // five, each with room for its widest text, is what sets the width of the
    // window's left column.
    grid->setHorizontalSpacing(3);
    lbl_status_value = new QLabel(QStringLiteral("Idle"));
    lbl_status_value->setStyleSheet(QLatin1String(STYLE_IDLE));
    lbl_status_value->setAlignment(Qt::AlignCenter);
    // Column 0 spans both rows, which is why pair i goes in column i + 1; three values fill
    // columns 1 to 3.
    grid->addWidget(lbl_status_value, 0, 0, 2, 1);
    lbl_title_list.assign(num_values, nullptr);
    lbl_value_list.assign(num_values, nullptr);
    for (int i = 0; i < num_values; ++i) {
        auto* title_label = new QLabel(QStringLiteral("Value"));
        title_label->setStyleSheet(QLatin1String(STYLE_TITLE));
        title_label->setAlignment(Qt::AlignCenter);
        auto* value_label = new QLabel(QStringLiteral("0.00"));
        value_label->setStyleSheet(QLatin1String(STYLE_VALUE));
        value_label->setAlignment(Qt::AlignCenter);
        grid->addWidget(title_label, 0, i + 1);
        grid->addWidget(value_label, 1, i + 1);
        lbl_title_list[i] = title_label;
        lbl_value_list[i] = value_label;
    }
    // Installing the layout makes the group box the parent of the labels, which were created
    // without one.
    groupbox->setLayout(grid);
}

void CreateLiveValueBox::set_titles(const QStringList& title_list) { set_texts(lbl_title_list, title_list); }

void CreateLiveValueBox::set_values(const QStringList& value_list) { set_texts(lbl_value_list, value_list); }

void CreateLiveValueBox::set_status_idle() {
    lbl_status_value->setText(QStringLiteral("Idle"));
    lbl_status_value->setStyleSheet(QLatin1String(STYLE_IDLE));
}

void CreateLiveValueBox::set_status_run() {
    lbl_status_value->setText(QStringLiteral("Running..."));
    lbl_status_value->setStyleSheet(QLatin1String(STYLE_RUN));
}

void CreateLiveValueBox::set_status_abort() {
    lbl_status_value->setText(QStringLiteral("Abort"));
    lbl_status_value->setStyleSheet(QLatin1String(STYLE_ABORT));
}
