/*
 * Turns an uncaught exception into one readable block on the error stream, with its type, message,
 * place and thread. Exceptions from Qt event handling are caught in notify, reported, and the
 * event loop carries on. Those that reach std::terminate are reported by the installed handler,
 * after which the process aborts. Both paths end in excepthook, which may run in several threads
 * at once and therefore writes under a shared mutex.
 */
#include "app/excepthook.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QThread>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace {

std::string type_name(const std::type_info* info) {
    if (!info) return "unknown exception";
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        // The demangler allocates this buffer with malloc, so it is copied into a string and
        // released with free, not delete.
        std::string out(demangled);
        std::free(demangled);
        return out;
    }
#endif
    return info->name();
}

std::mutex g_stderr_mutex;

}  // namespace

void excepthook(std::exception_ptr exc, const char* where) {
    std::string kind = "unknown exception";
    std::string message;
    try {
        if (exc) std::rethrow_exception(exc);
    } catch (const std::exception& e) {
        kind = type_name(&typeid(e));
        message = e.what();
    } catch (...) {
#if defined(__GNUG__)
        // Works only inside a handler, which is why the name is taken here; a thrown int is
        // reported as "int", with no message.
        kind = type_name(abi::__cxa_current_exception_type());
#endif
    }
    std::string thread = "GUI thread";
    QThread* current = QThread::currentThread();
    if (!QCoreApplication::instance() || current != QCoreApplication::instance()->thread()) {
        thread = current && !current->objectName().isEmpty() ? current->objectName().toStdString()
                                                             : std::string("worker thread");
    }
    std::ostringstream out;
    out << "Unhandled exception (" << (where ? where : "unknown place") << ", " << thread << "):\n  " << kind;
    if (!message.empty()) out << ": " << message;
    out << "\n";
    // The text is already complete here, so the lock covers only the write and reports from two
    // threads cannot interleave.
    std::lock_guard<std::mutex> lock(g_stderr_mutex);
    std::cerr << out.str() << std::flush;
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        std::string where = "event ";
        const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
        const char* name = event ? types.valueToKey(event->type()) : nullptr;
        where += name ? name : std::to_string(event ? int(event->type()) : -1);
        if (receiver) {
            where += " for ";
            where += receiver->metaObject()->className();
            if (!receiver->objectName().isEmpty()) where += " '" + receiver->objectName().toStdString() + "'";
        }
        excepthook(std::current_exception(), where.c_str());
        return false;
    }
}

void install_terminate_report() {
    std::set_terminate([] {
        // terminate can also be called with no exception active, for example when a joinable
        // std::thread is destroyed; the pointer is null then.
        if (std::exception_ptr exc = std::current_exception()) excepthook(exc, "thread body");
        else std::cerr << "Program terminated without an exception" << std::endl;
        // A terminate handler must not return, so the process ends here after the report.
        std::abort();
    });
}
