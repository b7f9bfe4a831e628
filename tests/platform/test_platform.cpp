/*
 * Checks the platform layer against the running OS: thread names, child process flags, program and
 * data folders, environment lookups and the search for tools on PATH. main asks for the program
 * folder before it creates the application object, and a test slot later compares that answer with
 * Qt's own. The environment and the working folder belong to the whole process, so EnvGuard and
 * the PATH search test put back what they change before the next slot runs. Expectations that
 * differ by OS are chosen at compile time, so a build holds only the slots and rows for its own
 * system.
 */
#include "platform/platform.h"

#include <QtTest>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

// Sets an environment variable for one scope and puts the old value back.
struct EnvGuard {
    QByteArray name, old;
    // Tells an unset variable from one set to an empty value; qgetenv returns an empty array for
    // both.
    bool had;
    // The initialisers read the old state before the body overwrites it. The name is copied, so
    // the destructor does not depend on the caller's pointer.
    EnvGuard(const char* n, const QByteArray& value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        qputenv(n, value);
    }
    // A variable that did not exist is removed again rather than left behind as an empty one.
    ~EnvGuard() {
        if (had)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

// Filled in by main before the application object exists.
QString g_folder_before_app;

// A QVERIFY that fails in here returns only from this helper: the test is marked failed, but the
// calling slot runs on.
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
    void thread_name_is_set_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kept");
        QTest::newRow("short") << "open-COM5" << "open-COM5";
#if defined(Q_OS_WIN)
        // Windows keeps the whole name.
        QTest::newRow("COM10") << "open-COM10" << "open-COM10";
        QTest::newRow("long") << "open-\\\\.\\COM123" << "open-\\\\.\\COM123";
#else
        // Linux keeps 15 bytes.
        QTest::newRow("exactly 15") << "open-/dev/ttyS1" << "open-/dev/ttyS1";
        // 5 bytes of "open-" and 12 of "/dev/ttyACM0" make 17, so the last two are cut.
        QTest::newRow("long") << "open-/dev/ttyACM0" << "open-/dev/ttyAC";
#endif
    }
    void thread_name_is_set() {
        QFETCH(QString, name);
        QFETCH(QString, kept);
        QString got;
        // Set and read back inside a thread of its own, so the name of the test's main thread
        // stays as it was.
        std::thread t([&] {
            platform::set_current_thread_name(name.toStdString());
            got = QString::fromStdString(platform::current_thread_name());
        });
        // The join must come before the comparison: it ends the thread's write to got.
        t.join();
        QCOMPARE(got, kept);
    }

#if defined(Q_OS_WIN)
    void windows_suffix_and_flag() {
        QCOMPARE(platform::executable_suffix(), QString(".exe"));
        QCOMPARE(platform::no_window_flag(), static_cast<unsigned long>(CREATE_NO_WINDOW));
    }

    // The child is created without a console, other creation flags kept.
    void no_window_flag_reaches_the_child() {
        QProcess p;
        // A fresh QProcess has no modifier, so the one found below was installed by set_no_window.
        QVERIFY(!p.createProcessArgumentsModifier());
        platform::set_no_window(p);
        const auto modifier = p.createProcessArgumentsModifier();
        QVERIFY(modifier);
        QProcess::CreateProcessArguments args{};
        // Starts with another flag already set: a modifier that assigned the flags instead of
        // adding to them would lose it and fail the comparison.
        args.flags = CREATE_UNICODE_ENVIRONMENT;
        modifier(&args);
        QCOMPARE(args.flags, static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW));

        // And a child still starts and reports its status with it.
        p.setProgram(QStringLiteral("cmd.exe"));
        // A non-zero code, so that a real status is told apart from a default of 0.
        p.setArguments({QStringLiteral("/c"), QStringLiteral("exit 3")});
        p.start();
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 3);
    }

    void app_user_model_id_is_set() {
        const QString id = QStringLiteral("mycompany.myproduct.subproduct.version");
        platform::set_app_user_model_id(id);
        using GetId = HRESULT(WINAPI*)(PWSTR*);
        const HMODULE shell = LoadLibraryW(L"shell32.dll");
        QVERIFY(shell);
        auto fn = reinterpret_cast<GetId>(reinterpret_cast<void*>(GetProcAddress(shell, "GetCurrentProcessExplicitAppUserModelID")));
        PWSTR text = nullptr;
        if (!fn || FAILED(fn(&text)) || !text) QSKIP("this system does not report the AppUserModelID back (Wine)");
        const QString got = QString::fromWCharArray(text);
        // The shell allocates the text and the caller frees it, hence the copy into a QString
        // first.
        CoTaskMemFree(text);
        QCOMPARE(got, id);
    }

    // Whatever HOME says.
    void default_data_folder_is_fixed() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        EnvGuard g("HOME", QFile::encodeName(home.path()));
        QCOMPARE(platform::default_data_folder(), QString("C:/tandrel"));
    }
#else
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
        // Declared after the temporary folder, so it is destroyed first: HOME is back before the
        // folder is deleted.
        EnvGuard g("HOME", QFile::encodeName(home.path()));
        QCOMPARE(platform::default_data_folder(), QDir(home.path()).filePath("tandrel"));
    }
#endif

    // Also before the application object exists, from the OS itself.
    void program_folder_holds_the_executable() {
        // Canonical paths on both sides, so a symbolic link on the way to the executable makes no
        // difference.
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
        QCOMPARE(QFileInfo(platform::program_folder()).canonicalFilePath(), exe);
        QVERIFY(!g_folder_before_app.isEmpty());
        QCOMPARE(QFileInfo(g_folder_before_app).canonicalFilePath(), exe);
    }

    void local_app_data_reads_the_environment() {
        {
            EnvGuard g("LOCALAPPDATA", "/tmp/lad");
            QCOMPARE(platform::local_app_data(), QString("/tmp/lad"));
        }
        // Outside the block above, whose guard would otherwise put the old value back on leaving.
        qunsetenv("LOCALAPPDATA");
        QCOMPARE(platform::local_app_data(), QString());
    }

    void split_search_path_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("windows_quotes");
        QTest::addColumn<QStringList>("entries");
        // The value splits into five pieces, three of them empty, and two remain in their order.
        QTest::newRow("order kept, empty entries dropped")
            << ";C:\\a;;C:\\b;" << true << QStringList{"C:\\a", "C:\\b"};
        QTest::newRow("quoted entry") << "C:\\a;\"C:\\Program Files\\x\";C:\\b" << true
                                      << QStringList{"C:\\a", "C:\\Program Files\\x", "C:\\b"};
        // The entry becomes empty only once its quotes are gone, so empty entries have to be
        // dropped after unquoting.
        QTest::newRow("empty quotes") << "\"\";C:\\a" << true << QStringList{"C:\\a"};
        // A quote does not protect the separator, so the split gives a lone quote and C:\a with a
        // trailing one. The lone quote is both first and last character, yet it is no pair and
        // must stay.
        QTest::newRow("one quote alone") << "\";C:\\a\"" << true << QStringList{"\"", "C:\\a\""};
        QTest::newRow("quote inside an entry") << "C:\\a\"b\"c" << true << QStringList{"C:\\a\"b\"c"};
        QTest::newRow("quotes kept without the Windows rule") << "\"C:\\x\"" << false << QStringList{"\"C:\\x\""};
        QTest::newRow("empty") << "" << true << QStringList{};
    }
    void split_search_path() {
        QFETCH(QString, value);
        QFETCH(bool, windows_quotes);
        QFETCH(QStringList, entries);
        // Separator and quote rule are passed in, so the Windows rows run on every system.
        QCOMPARE(platform::split_search_path(value, ';', windows_quotes), entries);
    }

    // A tool planted in the working folder is never found, whatever relative
    // entries PATH holds; the same tool in an absolute PATH folder is, found by its
    // bare name (Windows adds ".exe"). <sep> is the OS's list separator.
    void path_search_skips_the_working_folder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::newRow("dot") << "." << false;
        QTest::newRow("empty entries") << "<sep><sep>" << false;
        // Leads back to the working folder, where the tool lies, so it must be refused for being
        // relative and not because nothing is there.
        QTest::newRow("relative") << "sub/.." << false;
        QTest::newRow("absolute") << "<dir>" << true;
        QTest::newRow("native separators") << "<native>" << true;
        QTest::newRow("dot then absolute") << ".<sep><dir>" << true;
#if defined(Q_OS_WIN)
        QTest::newRow("relative backslash") << "sub\\.." << false;
        QTest::newRow("quoted absolute") << "\"<native>\"" << true;
        QTest::newRow("quoted dot") << "\".\"<sep>\"\"" << false;
#else
        // Quotes are part of a folder name here: a relative one.
        QTest::newRow("quoted absolute") << "\"<dir>\"" << false;
#endif
    }
    void path_search_skips_the_working_folder() {
        QFETCH(QString, path);
        QFETCH(bool, found);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("sub"));
        // The file carries the OS's suffix, while the search below asks for the bare name.
        const QString tool = QDir(dir.path()).filePath("brimo-probe-tool" + platform::executable_suffix());
        make_executable(tool);

        const QString old_cwd = QDir::currentPath();
        // Makes the folder with the tool the working folder; without this the relative rows would
        // find nothing even if relative entries were searched.
        QVERIFY(QDir::setCurrent(dir.path()));
        QString result;
        {
            const QString value = QString(path)
                                      .replace("<sep>", QString(QDir::listSeparator()))
                                      .replace("<dir>", dir.path())
                                      .replace("<native>", QDir::toNativeSeparators(dir.path()));
            EnvGuard g("PATH", QFile::encodeName(value));
            result = platform::find_executable_on_path("brimo-probe-tool");
        }
        // Restored before the comparisons, since a failing QCOMPARE returns from the slot at once,
        // and before the temporary folder is removed.
        QDir::setCurrent(old_cwd);
        if (found)
            QCOMPARE(QFileInfo(result).canonicalFilePath(), QFileInfo(tool).canonicalFilePath());
        else
            QCOMPARE(result, QString());
    }
};

// Written out instead of using a QTEST main macro, which would create the application object
// before anything here could run.
int main(int argc, char** argv) {
    // The program folder is asked for before the application object exists too.
    g_folder_before_app = platform::program_folder();
    QCoreApplication app(argc, argv);
    TestPlatform test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_platform.moc"
