#include "support/fake_dfu.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace fake {

QString dfu_util_name() { return QStringLiteral("dfu-util") + platform::executable_suffix(); }

QString install_dfu_util(const QString& dir, const QString& name) {
#if defined(Q_OS_WIN)
    // Built into the folder that holds the tests.
    const QString src = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fake_dfu_util.exe"));
#else
    const QString src =
        QDir(qEnvironmentVariable("BRIMO_TEST_SOURCE_DIR")).filePath(QStringLiteral("tests/board/fake_dfu_util.sh"));
#endif
    if (!QDir().mkpath(dir)) return {};
    const QString dst = QDir(dir).filePath(name.isEmpty() ? dfu_util_name() : name);
    // QFile::copy refuses to overwrite, so a copy left by an earlier install has to go first. When
    // there is none, remove just returns false.
    QFile::remove(dst);
    if (!QFile::copy(src, dst)) return {};
    QFile::setPermissions(dst, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther);
    return dst;
}

}  // namespace fake
