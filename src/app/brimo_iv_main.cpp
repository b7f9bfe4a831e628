// Start-up: the exception boundary, the AppUserModelID, the timer policy, the
// application object, the main window, the event loop.

#include <exception>

#include "app/App.h"
#include "app/excepthook.h"
#include "platform/platform.h"
#include "platform/timing.h"

namespace {

const char* const myappid = "mycompany.myproduct.subproduct.version";

int run(int& argc, char** argv) {
    GuardedApplication app(argc, argv);
    App thisapp;
    thisapp.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    install_terminate_report();
    platform::set_app_user_model_id(QString::fromLatin1(myappid));
    // A run's 1 ms timer must hold while the window is minimized or covered too.
    // Systems without the opt-out keep their own policy: nothing else depends on it.
    (void)platform::keep_timer_resolution_when_hidden();
    try {
        return run(argc, argv);
    } catch (...) {
        // Only start-up can get here: the event loop hands its exceptions to excepthook.
        excepthook(std::current_exception(), "start-up");
        return 1;
    }
}
