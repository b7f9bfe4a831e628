// Operating-system specifics. Windows-only calls stay in this file; elsewhere
// each function does the natural thing.

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace platform {

QString program_folder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
#if defined(Q_OS_WIN)
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(sizeof buf / sizeof buf[0]));
    if (n == 0) return QString();
    return QFileInfo(QString::fromWCharArray(buf, static_cast<int>(n))).absolutePath();
#else
    // Before the application object exists (or in tools without one).
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
#endif
}

// qEnvironmentVariable reads the wide environment on Windows: a user name outside
// the ANSI code page is part of this path.
QString local_app_data() { return qEnvironmentVariable("LOCALAPPDATA"); }

QString find_executable_on_path(const QString& name) {
    // Read as wide text: on Windows the narrow environment is in the ANSI code page,
    // which loses (or best-fits to another folder) any name outside it.
    if (!qEnvironmentVariableIsSet("PATH")) return QStandardPaths::findExecutable(name);  // the system's default path
#if defined(Q_OS_WIN)
    const bool windows_quotes = true;
#else
    const bool windows_quotes = false;
#endif
    // Only absolute PATH entries: an empty or "." entry would make the search
    // find a program planted in the working folder.
    QStringList dirs;
    for (const QString& entry : split_search_path(qEnvironmentVariable("PATH"), QDir::listSeparator(), windows_quotes)) {
        if (QDir::isAbsolutePath(entry)) dirs.push_back(QDir::cleanPath(entry));
    }
    if (dirs.isEmpty()) return QString();  // an empty list would make Qt fall back to PATH itself
    return QStandardPaths::findExecutable(name, dirs);
}

QStringList split_search_path(const QString& value, QChar separator, bool windows_quotes) {
    QStringList entries;
    for (QString entry : value.split(separator, Qt::SkipEmptyParts)) {
        if (windows_quotes && entry.size() >= 2 && entry.startsWith(QLatin1Char('"')) &&
            entry.endsWith(QLatin1Char('"')))
            entry = entry.mid(1, entry.size() - 2);
        if (!entry.isEmpty()) entries.push_back(entry);
    }
    return entries;
}

QString executable_suffix() {
#if defined(Q_OS_WIN)
    return QStringLiteral(".exe");
#else
    return QString();
#endif
}

void set_no_window(QProcess& process) {
#if defined(Q_OS_WIN)
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#else
    (void)process;
#endif
}

unsigned long no_window_flag() {
#if defined(Q_OS_WIN)
    return CREATE_NO_WINDOW;
#else
    return 0;
#endif
}

void set_current_thread_name(const std::string& name) {
#if defined(Q_OS_WIN)
    // SetThreadDescription exists from Windows 10 1607 on; look it up.
    using SetDesc = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    auto fn = k32 ? reinterpret_cast<SetDesc>(reinterpret_cast<void*>(GetProcAddress(k32, "SetThreadDescription"))) : nullptr;
    if (fn) fn(GetCurrentThread(), reinterpret_cast<PCWSTR>(QString::fromStdString(name).utf16()));
#elif defined(Q_OS_MACOS)
    pthread_setname_np(name.c_str());
#else
    // Linux keeps 15 bytes plus the terminator and refuses longer names outright.
    const std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

std::string current_thread_name() {
#if defined(Q_OS_WIN)
    // Looked up like the setter: older Windows has neither.
    using GetDesc = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    auto fn = k32 ? reinterpret_cast<GetDesc>(reinterpret_cast<void*>(GetProcAddress(k32, "GetThreadDescription"))) : nullptr;
    PWSTR text = nullptr;
    if (!fn || FAILED(fn(GetCurrentThread(), &text)) || !text) return std::string();
    const std::string name = QString::fromWCharArray(text).toStdString();
    LocalFree(text);
    return name;
#else
    char got[64] = {};
    if (pthread_getname_np(pthread_self(), got, sizeof got) != 0) return std::string();
    return std::string(got);
#endif
}

void set_app_user_model_id(const QString& id) {
#if defined(Q_OS_WIN)
    using SetId = HRESULT(WINAPI*)(PCWSTR);
    const HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell) return;
    auto fn = reinterpret_cast<SetId>(reinterpret_cast<void*>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")));
    if (fn) fn(reinterpret_cast<PCWSTR>(id.utf16()));
#else
    (void)id;
#endif
}

QString default_data_folder() {
#if defined(Q_OS_WIN)
    return QStringLiteral("C:/tandrel");
#else
    return QDir(QDir::homePath()).filePath(QStringLiteral("tandrel"));
#endif
}

QString fallback_data_folder() {
    // The local folder, not the roaming one (AppDataLocation): on Windows a roaming
    // profile is copied to and from a server at every logon, no place for data files.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

}  // namespace platform
