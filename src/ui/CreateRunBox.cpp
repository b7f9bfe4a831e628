/*
 * Builds the RUN and ABORT panel, which starts with RUN clickable and ABORT greyed out.
 */
#include "ui/CreateRunBox.h"

#include <iostream>

CreateRunBox::CreateRunBox() {
    groupbox = new QGroupBox(QStringLiteral("Measurement"));
    owner_.own(groupbox);
    vbox_run = new QVBoxLayout;
    btn_run = new QPushButton(QStringLiteral("RUN"));
    btn_abort = new QPushButton(QStringLiteral("ABORT"));
    vbox_run->addWidget(btn_run);
    vbox_run->addWidget(btn_abort);
    groupbox->setLayout(vbox_run);
    enable_button(QStringLiteral("run_button"));
}

// Qt greys out the children of a disabled box but remembers which were disabled themselves, so
// enable(0) then enable(1) during a run brings back ABORT alone.
void CreateRunBox::enable(int flag) { groupbox->setEnabled(flag != 0); }

void CreateRunBox::enable_button(const QString& button) {
    if (button == QLatin1String("run_button")) {
        btn_run->setEnabled(true);
        btn_abort->setEnabled(false);
    } else if (button == QLatin1String("abort_button")) {
        btn_run->setEnabled(false);
        btn_abort->setEnabled(true);
    } else {
        std::cout << "select proper button" << std::endl;
    }
}
