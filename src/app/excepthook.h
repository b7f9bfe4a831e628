#pragma once
// The last line of defence against exceptions nothing caught: they are reported on
// the error stream and the program goes on (a USB glitch must never close the window).

#include <QApplication>

#include <exception>

// Reports the exception on the error stream: its type, its message and where it
// was caught. Changes nothing else.
void excepthook(std::exception_ptr exc, const char* where);

// The Qt application object of the program: every event handler, slot and timer
// callback runs inside notify, which hands an escaping exception to excepthook and
// reports the event as not handled.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// For exceptions that escape a thread body (and so would end the process): report
// them through excepthook before the runtime gives up.
void install_terminate_report();
