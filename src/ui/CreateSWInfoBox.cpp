/*
 * Builds a group box of four centred labels stacked in one column. The labels have no parent until
 * setLayout hands them to the group box, which then deletes them with itself.
 */
#include "ui/CreateSWInfoBox.h"

namespace {
QLabel* centred(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
}  // namespace

CreateSWInfoBox::CreateSWInfoBox(const QString& sw_text, const QString& date_text, const QString& name_text,
                                 const QString& aff_text, const QString& contact_text) {
    Q_UNUSED(date_text);
    groupbox = new QGroupBox(QStringLiteral("SW Information"));
    owner_.own(groupbox);
    vbox = new QVBoxLayout;
    lbl_sw = centred(sw_text);
    lbl_name = centred(name_text);
    lbl_aff = centred(aff_text);
    lbl_contact = centred(contact_text);
    // The list order is the order on screen.
    for (QLabel* label : {lbl_sw, lbl_name, lbl_aff, lbl_contact}) vbox->addWidget(label);
    groupbox->setLayout(vbox);
}
