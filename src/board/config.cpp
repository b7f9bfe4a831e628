// Places files of the program folder.

#include "board/config.h"

#include "platform/platform.h"

#include <QDir>

namespace config {

QString resource_path(const QString& relative_path) {
    // Looked up on every call: the folder is only known once the program runs.
    return QDir(platform::program_folder()).absoluteFilePath(relative_path);
}

}  // namespace config
