#pragma once
// Every modal box of the program goes through here, so tests can answer them
// without a person at the screen.

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace ui {

struct BoxRequest {
    QMessageBox::Icon icon;
    QWidget* parent;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button;
};

// Shows a modal box (text shown as plain text) and returns the button pressed.
QMessageBox::StandardButton message_box(const BoxRequest& request);

// Tests replace the box: the handler gets the request and returns the answer.
// An empty function restores the real box.
using BoxHandler = std::function<QMessageBox::StandardButton(const BoxRequest&)>;
void set_message_box_handler(BoxHandler handler);

}  // namespace ui
