#include "ui/message_box.h"

#include <mutex>

namespace ui {
namespace {
std::mutex g_mutex;
BoxHandler g_handler;
}  // namespace

void set_message_box_handler(BoxHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = std::move(handler);
}

QMessageBox::StandardButton message_box(const BoxRequest& request) {
    BoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_handler;
    }
    if (handler) return handler(request);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
    // Error texts carry OS messages, port and file names: never interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(request.default_button);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace ui
