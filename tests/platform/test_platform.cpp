#include "platform/platform.h"

#include <QtTest>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

#include <pthread.h>

namespace {

// Sets an environment variable for one scope and puts the old value back.
struct EnvGuard {
    QByteArray name, old;
    bool had;
    EnvGuard(const char* n, const QByteArray& value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        qputenv(n, value);
    }
    ~EnvGuard() {
        if (had)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

void make_executable(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther |
                             QFile::ReadGroup | QFile::ReadOther));
}

}  // namespace

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void thread_name_is_cut_to_fifteen_bytes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kept");
        QTest::newRow("short") << "open-COM5" << "open-COM5";
        QTest::newRow("exactly 15") << "open-/dev/ttyS1" << "open-/dev/ttyS1";
        QTest::newRow("long") << "open-/dev/ttyACM0" << "open-/dev/ttyAC";
    }
    void thread_name_is_cut_to_fifteen_bytes() {
        QFETCH(QString, name);
        QFETCH(QString, kept);
        char got[64] = {};
        std::thread t([&] {
            platform::set_current_thread_name(name.toStdString());
            pthread_getname_np(pthread_self(), got, sizeof got);
        });
        t.join();
        QCOMPARE(QString::fromLatin1(got), kept);
    }

    void fixed_texts() {
        QCOMPARE(platform::executable_suffix(), QString());
        QCOMPARE(platform::no_window_flag(), 0ul);
        QProcess p;
        platform::set_no_window(p);  // no-op here, must not disturb a later start
        platform::set_app_user_model_id("mycompany.myproduct.subproduct.version");
    }

    void default_data_folder_is_below_home() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        EnvGuard g("HOME", QFile::encodeName(home.path()));
        QCOMPARE(platform::default_data_folder(), QDir(home.path()).filePath("tandrel"));
    }

    void program_folder_holds_the_executable() {
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
        QCOMPARE(QFileInfo(platform::program_folder()).canonicalFilePath(), exe);
    }

    void local_app_data_reads_the_environment() {
        {
            EnvGuard g("LOCALAPPDATA", "/tmp/lad");
            QCOMPARE(platform::local_app_data(), QString("/tmp/lad"));
        }
        qunsetenv("LOCALAPPDATA");
        QCOMPARE(platform::local_app_data(), QString());
    }

    // A tool planted in the working folder is never found, whatever relative
    // entries PATH holds; the same tool in an absolute PATH folder is.
    void path_search_skips_the_working_folder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::newRow("dot") << "." << false;
        QTest::newRow("empty entries") << "::" << false;
        QTest::newRow("relative") << "sub/.." << false;
        QTest::newRow("absolute") << "<dir>" << true;
        QTest::newRow("dot then absolute") << ".:<dir>" << true;
    }
    void path_search_skips_the_working_folder() {
        QFETCH(QString, path);
        QFETCH(bool, found);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("sub"));
        const QString tool = QDir(dir.path()).filePath("brimo-probe-tool");
        make_executable(tool);

        const QString old_cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QString result;
        {
            EnvGuard g("PATH", QFile::encodeName(QString(path).replace("<dir>", dir.path())));
            result = platform::find_executable_on_path("brimo-probe-tool");
        }
        QDir::setCurrent(old_cwd);
        if (found)
            QCOMPARE(QFileInfo(result).canonicalFilePath(), QFileInfo(tool).canonicalFilePath());
        else
            QCOMPARE(result, QString());
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
