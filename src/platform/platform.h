#pragma once
// Operating-system specifics behind small functions that do the natural thing
// on every platform.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <string>

namespace platform {

// Folder that holds the program's executable.
QString program_folder();
// LOCALAPPDATA, empty when unset.
QString local_app_data();
// Full path of an executable found on PATH (never the working folder), empty if none.
QString find_executable_on_path(const QString& name);
// The entries of a PATH value, in order, empty ones dropped. With windows_quotes, an
// entry wrapped in double quotes loses them, as Windows reads "C:\Program Files\x".
QStringList split_search_path(const QString& value, QChar separator, bool windows_quotes);
// ".exe" on Windows, empty elsewhere.
QString executable_suffix();
// Starts child processes without a console window where the OS has such a flag.
void set_no_window(QProcess& process);
// The creation flag value itself (CREATE_NO_WINDOW on Windows, 0 elsewhere).
unsigned long no_window_flag();
// Names the calling thread (Linux keeps the first 15 bytes).
void set_current_thread_name(const std::string& name);
// The calling thread's name as the OS keeps it (UTF-8); empty when it keeps none.
std::string current_thread_name();
// Sets the process's AppUserModelID (no-op off Windows).
void set_app_user_model_id(const QString& id);
// "C:/tandrel" on Windows, $HOME/tandrel elsewhere.
QString default_data_folder();
// Where a run's data goes when the data folder cannot take it: the per-user,
// per-machine folder the system keeps for the program's own data
// (QStandardPaths::AppLocalDataLocation: %LOCALAPPDATA%/<program> on Windows,
// ~/.local/share/<program> on Linux). Empty when the system names none.
QString fallback_data_folder();

}  // namespace platform
