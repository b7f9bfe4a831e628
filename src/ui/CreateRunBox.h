#pragma once
// RUN and ABORT. Two levels decide whether a button can be clicked: the panel
// as a whole (`enable`, following the port state) and the button itself
// (`enable_button`, following the run). Each level keeps its state while the
// other changes.

#include <QGroupBox>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "ui/ui_common.h"

class CreateRunBox {
public:
    CreateRunBox();

    QGroupBox* groupbox = nullptr;
    QVBoxLayout* vbox_run = nullptr;
    QPushButton* btn_run = nullptr;
    QPushButton* btn_abort = nullptr;

    // Any non-zero flag enables the whole panel; the buttons keep their own states.
    void enable(int flag);
    // "run_button": RUN on, ABORT off; "abort_button": the reverse. Anything else
    // changes nothing and prints "select proper button".
    void enable_button(const QString& button);

private:
    ui::GroupBoxOwner owner_;
};
