// Board recovery: the dfu-util search, one detach, and the whole recovery with a fake
// tool, a fake clock and the board simulator.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#if defined(Q_OS_WIN)
#include <stdlib.h>  // _wputenv_s
#endif

#include "board/board_recovery.h"
#include "platform/platform.h"
#include "support/board_sim.h"
#include "support/fake_dfu.h"

using namespace board;

namespace {

const QString TOOL = fake::dfu_util_name();  // "dfu-util.exe" on Windows

// Sets environment variables for one test and puts the old values back.
class Env {
public:
    // The old value has to be saved before the write; the other way round, the destructor would
    // put the test's own value back.
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    // A value outside the ANSI code page: on Windows only the wide environment keeps it.
    void set_text(const char* name, const QString& value) {
        remember(name);
#if defined(Q_OS_WIN)
        _wputenv_s(QString::fromLatin1(name).toStdWString().c_str(), value.toStdWString().c_str());
#else
        qputenv(name, QFile::encodeName(value));
#endif
    }
    // Runs also when a failed QVERIFY or QCOMPARE returns early from a test, so one test's PATH or
    // FAKE_DFU_* values don't leak into the next.
    ~Env() {
        for (const auto& [name, value] : old_) {
#if defined(Q_OS_WIN)
            _wputenv_s(QString::fromStdString(name).toStdWString().c_str(),
                       value ? value->toStdWString().c_str() : L"");  // empty removes it
#else
            if (value) qputenv(name.c_str(), *value);
            else qunsetenv(name.c_str());
#endif
        }
    }

private:
    // Kept as the OS keeps it: wide text on Windows, bytes elsewhere.
#if defined(Q_OS_WIN)
    using Value = QString;
    static Value read(const char* name) { return qEnvironmentVariable(name); }
#else
    using Value = QByteArray;
    static Value read(const char* name) { return qgetenv(name); }
#endif
    // Keeps the value of the first call per name. If a test sets PATH twice, the second call finds
    // the entry and leaves it, so the value from before the test is what comes back.
    void remember(const char* name) {
        if (!old_.count(name)) old_[name] = qEnvironmentVariableIsSet(name) ? std::optional<Value>(read(name)) : std::nullopt;
    }
    // An entry of nullopt means the variable was not set at all. That is kept apart from an empty
    // value, so that the destructor removes such a variable instead of leaving it behind empty.
    std::map<std::string, std::optional<Value>> old_;
};

QString install_tool(const QString& dir, const QString& name = TOOL) { return fake::install_dfu_util(dir, name); }

// The program's own tools folder (beside the test executable), emptied of the tool
// before and after a test that puts one there; CTest runs no two such tests at once.
class OwnToolsFolder {
public:
    // Clearing at the start as well covers a copy left by a run that was killed before its
    // destructor ran. Such a copy would win over the places a test means to check.
    OwnToolsFolder() { clear(); }
    ~OwnToolsFolder() { clear(); }
    QString path() const { return QDir(platform::program_folder()).filePath(QStringLiteral("tools")); }

private:
    void clear() {
        QFile::remove(QDir(path()).filePath(TOOL));
        // rmdir succeeds on an empty folder and fails otherwise, so a tools folder that holds
        // other files stays.
        QDir().rmdir(path());
    }
};

// The folder that holds one subfolder per installed version; the tool lies one level further down,
// as in 0.9/<tool>.
QString arduino_versions(const QString& local) {
    return QDir(local).filePath("Arduino15/packages/arduino/tools/dfu-util");
}

// Everything the thread emitted, in order: "progress:<line>" and "done:<0|1>:<message>".
struct Recording {
    // The recovery thread appends while the test thread may read: after a wait that timed out, the
    // thread is still running.
    std::mutex m;
    QStringList events;
};

// Runs the thread and returns its signals as text, which lets a test compare the whole sequence in
// one QCOMPARE. The connections must be direct: the test thread blocks in wait() and runs no event
// loop, so queued calls would not arrive before the list is read. The handlers therefore run in
// the recovery thread, and they share ownership of the record so that it outlives this function if
// the wait times out.
QStringList run_to_end(RecoveryThread& thread) {
    auto rec = std::make_shared<Recording>();
    QObject::connect(&thread, &RecoveryThread::progress, &thread, [rec](const QString& line) {
        std::lock_guard<std::mutex> g(rec->m);
        rec->events << "progress:" + line;
    }, Qt::DirectConnection);
    QObject::connect(&thread, &RecoveryThread::done, &thread, [rec](bool ok, const QString& message) {
        std::lock_guard<std::mutex> g(rec->m);
        rec->events << QString("done:%1:").arg(int(ok)) + message;
    }, Qt::DirectConnection);
    thread.start();
    // A hang becomes an ordinary list, so the caller's comparison fails with readable text after
    // 20 s instead of blocking the suite.
    if (!thread.wait(20000)) return {"thread did not end"};
    std::lock_guard<std::mutex> g(rec->m);
    return rec->events;
}

// A clock that only the sleeps (and a poll's own cost) move.
struct FakeTime {
    double now = 100.0;
    // Both callbacks keep a pointer to this object, so it has to stay in place until the thread
    // has ended. A sleep returns at once and just moves the time forward, which makes waits of
    // many seconds instant and their poll times exact.
    void install(RecoveryThread& t) {
        t.set_clock([this] { return now; }, [this](double s) { now += s; });
    }
};

// Redirects the stream for the whole process, so lines printed by the recovery thread are caught
// too. buf_ must stay declared before old_: members are initialised in that order, and the
// initialiser of old_ already uses buf_.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    QString text() const { return QString::fromStdString(buf_.str()); }

private:
    std::ostringstream buf_;
    std::streambuf* old_;
};

// These texts are compared in full, including the prefix run_to_end puts in front: "done:0:" is a
// failed end, "done:1:" a good one. A changed message in the program needs the same change here.
const QString NOT_FOUND = "done:0:dfu-util was not found, so the board cannot be rebooted from here. Unplug and replug the USB cable.";
const QString REBOOTING = "progress:Board recovery: rebooting via USB DFU detach...";
const QString SECOND = "progress:Board recovery: still quiet, sending a second detach...";
const QString GAVE_UP = "done:0:Board recovery: the board did not come back. Power-cycle the instrument (unplug the USB cable).";
QString left(int s) { return QString("progress:Board recovery: waiting for the board... %1 s left").arg(s); }

}  // namespace

// Most tests here follow one pattern: install the fake tool in a temporary folder, steer it
// through FAKE_DFU_* variables, then run a RecoveryThread whose finder, poll, limits or clock may
// be replaced. What is not replaced is the program's own, so board_back_after_reboot covers the
// real search and poll, while the timing tests run on the fake clock. Locals are destroyed in
// reverse order, so an Env declared after the QTemporaryDir restores the variables before the
// folder goes.
class TestRecovery : public QObject {
    Q_OBJECT
private slots:
    // The fake tool reboots a simulator only where a test names one: the variable may
    // come from outside with another meaning (the COM-port suites' control port).
    void initTestCase() { qunsetenv("BRIMO_SIM_CONTROL"); }

    void find_tool() {
        QTemporaryDir tmp;
        Env env;
        const QString path_dir = tmp.filePath("path");
        QDir().mkpath(path_dir);
        // PATH is narrowed to an empty folder, so a dfu-util installed on the machine cannot turn
        // up in the results.
        env.set("PATH", path_dir.toLocal8Bit());
        const QString local = tmp.filePath("local");
        const QString own = install_tool(tmp.filePath("program/tools"));
        const QString v09 = install_tool(QDir(arduino_versions(local)).filePath("0.9"));
        install_tool(QDir(arduino_versions(local)).filePath("0.11"));

        // The program's own copy first, even with an Arduino installation present.
        QCOMPARE(find_dfu_util_in(own, local), std::optional<QString>(own));
        // A folder of that name is no program.
        QDir().mkpath(tmp.filePath("program/tools2/" + TOOL));
        // The path exists but is a folder, so a search that checked for mere existence would
        // return it. The expected result is the next place, the Arduino copy.
        QCOMPARE(find_dfu_util_in(tmp.filePath("program/tools2/" + TOOL), local), std::optional<QString>(v09));
        // The version folders sort as plain text: 0.9 after 0.11.
        QCOMPARE(find_dfu_util_in(tmp.filePath("none/" + TOOL), local), std::optional<QString>(v09));

        // Without LOCALAPPDATA the step is skipped, never searched below the working folder.
        const QString old_cwd = QDir::currentPath();
        // The working folder is made the one place where a relative Arduino15/... path would hit,
        // so a search with an empty base would find 0.9 and fail the test. It is put back before
        // the QCOMPARE, which returns from the function on failure.
        QDir::setCurrent(local);
        const auto no_local = find_dfu_util_in(tmp.filePath("none/" + TOOL), QString());
        QDir::setCurrent(old_cwd);
        QCOMPARE(no_local, std::nullopt);
        // Then PATH.
        const QString on_path = install_tool(path_dir);
        QCOMPARE(find_dfu_util_in(tmp.filePath("none/" + TOOL), QString()), std::optional<QString>(on_path));
        // The folder "empty" is not created: a LOCALAPPDATA without an Arduino installation must
        // fall through to PATH as well.
        QCOMPARE(find_dfu_util_in(tmp.filePath("none/" + TOOL), tmp.filePath("empty")), std::optional<QString>(on_path));
    }

    // Checks the command line and the joined output: standard output comes first, then standard
    // error, with the outer white space gone and the line break between them kept.
    void detach_runs_the_tool() {
        QTemporaryDir tmp;
        Env env;
        const QString tool = install_tool(tmp.path());
        env.set("FAKE_DFU_LOG", tmp.filePath("log").toLocal8Bit());
        env.set("FAKE_DFU_STDOUT", "  Opening DFU device\n");
        env.set("FAKE_DFU_STDERR", "No DFU capable USB device available\n\n");
        env.set("FAKE_DFU_EXIT", "74");
        const auto [ok, output] = detach(tool);
        QVERIFY(ok);  // the exit status is not looked at
        QCOMPARE(output, QString("Opening DFU device\nNo DFU capable USB device available"));
        QFile log(tmp.filePath("log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // One line in the log means one run of the tool.
        QCOMPARE(log.readAll(), QByteArray("-d 2341:0070 -e\n"));
    }

    void detach_failures() {
        QTemporaryDir tmp;
        Env env;
        const QString tool = install_tool(tmp.path());
        env.set("FAKE_DFU_SLEEP", "10");
        QElapsedTimer t;
        t.start();
        // The limit of 0.6 s appears in the message rounded to whole seconds, as 1 s. The elapsed
        // time shows that detach gave up at its limit and did not sit out the tool's sleep of 10
        // s.
        auto [ok, output] = detach(tool, 0.6);
        QVERIFY(t.elapsed() < 3000);
        QVERIFY(!ok);
        QCOMPARE(output, QString("dfu-util did not finish within 1 s"));

        std::tie(ok, output) = detach(tmp.filePath("missing"));
        QVERIFY(!ok);
        // The prefix is 24 characters long, so a longer text proves that a reason follows. The
        // reason itself is left open because its wording depends on the system.
        QVERIFY2(output.startsWith("could not run dfu-util: ") && output.size() > 24, qPrintable(output));
    }

    // Uses the program's own search, with both variables pointing at a folder without the tool.
    // The single event shows that the rebooting line is not sent before a tool has been found.
    void tool_missing() {
        QTemporaryDir tmp;
        Env env;
        env.set("LOCALAPPDATA", tmp.path().toLocal8Bit());
        env.set("PATH", tmp.path().toLocal8Bit());
        RecoveryThread thread;
        QCOMPARE(run_to_end(thread), QStringList{NOT_FOUND});
    }

    void tool_past_its_limit() {
        QTemporaryDir tmp;
        Env env;
        const QString tool = install_tool(tmp.path());
        env.set("FAKE_DFU_SLEEP", "10");
        RecoveryThread thread;
        thread.set_finder([tool] { return std::optional<QString>(tool); });
        // The arguments are the length of each wait for the board, the pause between polls and the
        // tool's limit, in seconds. The limit of 0.3 s is rounded to "0 s" in the message.
        thread.set_limits(1.0, 0.1, 0.3);
        int polls = 0;
        thread.set_poll([&polls] { ++polls; return std::optional<std::string>(); });
        QCOMPARE(run_to_end(thread),
                 (QStringList{REBOOTING, "done:0:Board recovery failed: dfu-util did not finish within 0 s"}));
        // A detach that fails ends the recovery at once, without a wait for the board.
        QCOMPARE(polls, 0);
    }

    // The real thing: the tool, found where the program looks, reboots the simulator,
    // whose firmware was hung.
    void board_back_after_reboot_data() {
        QTest::addColumn<QString>("place");
        QTest::newRow("program's tools folder") << "tools";
        QTest::newRow("Arduino installation under LOCALAPPDATA") << "local";
        QTest::newRow("PATH") << "path";
    }
    void board_back_after_reboot() {
        QFETCH(QString, place);
        sim::BoardSim board;
        sim::ListingSeam seam(board);
        board.set_silent(true);
        // Establishes that the board is really hung, so a later answer can be put down to the
        // reboot.
        QCOMPARE(probe(board.port_name()), NOT_ANSWERING);
        QTemporaryDir tmp;
        Env env;
        // The tools folder is searched first, so it must be empty for the rows that install the
        // tool elsewhere.
        OwnToolsFolder own;
        const QString local = tmp.filePath("local"), path_dir = tmp.filePath("path");
        QDir().mkpath(local);
        QDir().mkpath(path_dir);
        env.set("LOCALAPPDATA", QFile::encodeName(QDir::toNativeSeparators(local)));
        env.set("PATH", QFile::encodeName(QDir::toNativeSeparators(path_dir)));
        const QString dir = place == "tools" ? own.path()
                            : place == "local" ? QDir(arduino_versions(local)).filePath("0.10.0")
                                               : path_dir;
        const QString tool = install_tool(dir);
        QVERIFY(!tool.isEmpty());
        QCOMPARE(find_dfu_util(), std::optional<QString>(tool));
        env.set("BRIMO_SIM_CONTROL", QByteArray::fromStdString(board.control_path()));
        env.set("FAKE_DFU_STDOUT", "Detaching\n");
        RecoveryThread thread;
        thread.set_limits(3.0, 0.05, 5.0);
        CoutCapture out;
        const QStringList events = run_to_end(thread);
        // How many "s left" lines come in between depends on how fast the simulator reboots, so
        // just the first and last events are compared.
        QVERIFY2(events.size() >= 2, qPrintable(events.join('\n')));
        QCOMPARE(events.first(), REBOOTING);
        QCOMPARE(events.last(), "done:1:Board recovery: the board is answering on " + QString::fromStdString(board.port_name()));
        QCOMPARE(board.reboot_count(), 1);
        // One reboot and one console line show that the first detach was enough; the comparison is
        // exact, so nothing else may have been printed either.
        QCOMPARE(out.text(), QString("dfu-util: Detaching\n"));
    }

    // Folder names outside the ANSI code page (a user's name in Polish or Japanese):
    // the tool is still found where the program looks, and runs.
    void unicode_folders_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("folder");
        QTest::newRow("PATH, Polish") << "path" << QString::fromUtf8("Użytkownik Łukasz/bin");
        QTest::newRow("PATH, Japanese") << "path" << QString::fromUtf8("ツール/bin");
#if defined(Q_OS_WIN)
        QTest::newRow("PATH, quoted entry") << "quoted" << QString::fromUtf8("Łódź ツール/bin");
#endif
        QTest::newRow("LOCALAPPDATA") << "local" << QString::fromUtf8("Łukasz ツール/AppData/Local");
    }
    void unicode_folders() {
        QFETCH(QString, place);
        QFETCH(QString, folder);
        QTemporaryDir tmp;
        Env env;
        OwnToolsFolder own;
        const QString dir = tmp.filePath(folder), plain = tmp.filePath("plain");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QDir().mkpath(plain));
        const QString native = QDir::toNativeSeparators(dir);
        const QString path_entry = place == "quoted" ? '"' + native + '"' : native;
        // An ASCII folder first, so that the entry is found after a split of the list.
        env.set_text("PATH", QDir::toNativeSeparators(plain) +
                                 (place == "local" ? QString() : QDir::listSeparator() + path_entry));
        env.set_text("LOCALAPPDATA", place == "local" ? native : QDir::toNativeSeparators(plain));
        const QString tool =
            install_tool(place == "local" ? QDir(arduino_versions(dir)).filePath("0.11.0") : dir);
        QVERIFY(!tool.isEmpty());
        const auto found = find_dfu_util();
        QVERIFY(found);
        // The search may spell the same file differently, for instance through a link or with
        // other separators, so the canonical paths are compared.
        QCOMPARE(QFileInfo(*found).canonicalFilePath(), QFileInfo(tool).canonicalFilePath());

        env.set("FAKE_DFU_LOG", QFile::encodeName(tmp.filePath("log")));
        env.set("FAKE_DFU_STDOUT", "Detaching\n");
        const auto [ok, output] = detach(*found);
        QVERIFY2(ok, qPrintable(output));
        QCOMPARE(output, QString("Detaching"));
        QFile log(tmp.filePath("log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("-d 2341:0070 -e\n"));
    }

    // A board that stays silent: both waits run out on the fake clock, with one line per
    // failed poll before each deadline and none for the last poll.
    void board_stays_silent() {
        QTemporaryDir tmp;
        Env env;
        const QString tool = install_tool(tmp.path());
        env.set("FAKE_DFU_LOG", tmp.filePath("log").toLocal8Bit());
        env.set("FAKE_DFU_STDOUT", " \n\t ");  // only white space: no console line
        RecoveryThread thread;
        FakeTime time;
        time.install(thread);
        thread.set_finder([tool] { return std::optional<QString>(tool); });
        thread.set_limits(3.0, 1.0, 5.0);
        int polls = 0;
        thread.set_poll([&polls] { ++polls; return std::optional<std::string>(); });
        CoutCapture out;
        QCOMPARE(run_to_end(thread), (QStringList{REBOOTING, left(3), left(2), left(1), SECOND, left(3), left(2),
                                                  left(1), GAVE_UP}));
        QCOMPARE(polls, 8);
        QCOMPARE(out.text(), QString());
        QFile log(tmp.filePath("log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("-d 2341:0070 -e\n-d 2341:0070 -e\n"));
    }

    void wait_for_board_data() {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<double>("poll_cost");
        QTest::addColumn<int>("answer_at");  // poll number that finds the board, 0: never
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("polls");
        QTest::newRow("answers at once") << 25.0 << 0.0 << 1 << QStringList{} << 1;
        QTest::newRow("answers at the third poll") << 25.0 << 0.0 << 3 << QStringList{left(25), left(24)} << 3;
        // The first poll starts at 0 s and ends at 1.5 s, past the deadline of 1 s. The remaining
        // time is shown as 0, not as a negative number, and one more poll follows, because a poll
        // is the last when it starts at or after the deadline.
        QTest::newRow("poll past the deadline shows 0") << 1.0 << 1.5 << 0 << QStringList{left(0)} << 2;
        // Polls at 0, 1 and 2 s leave 2.6, 1.6 and 0.6 s, shown as 3, 2 and 1; the fourth, at 3 s,
        // is the last.
        QTest::newRow("half seconds round") << 2.6 << 0.0 << 0 << QStringList{left(3), left(2), left(1)} << 4;
        // The second poll starts exactly at the deadline, and a board found by it still counts.
        QTest::newRow("last poll after the deadline") << 1.0 << 0.0 << 2 << QStringList{left(1)} << 2;
    }
    // Calls wait_for_board directly, without starting the thread. The signals are thus emitted in
    // the test's own thread and reach the lambda at once, so the list needs no lock.
    void wait_for_board() {
        QFETCH(double, timeout);
        QFETCH(double, poll_cost);
        QFETCH(int, answer_at);
        QFETCH(QStringList, lines);
        QFETCH(int, polls);
        RecoveryThread thread;
        FakeTime time;
        time.install(thread);
        int n = 0;
        thread.set_poll([&] {
            time.now += poll_cost;
            // n is 1 at the first poll, so an answer_at of 0 matches no poll.
            return ++n == answer_at ? std::optional<std::string>("COM7") : std::nullopt;
        });
        QStringList seen;
        connect(&thread, &RecoveryThread::progress, this, [&](const QString& l) { seen << "progress:" + l; });
        const auto port = thread.wait_for_board(timeout);
        QCOMPARE(port, answer_at ? std::optional<std::string>("COM7") : std::nullopt);
        QCOMPARE(seen, lines);
        QCOMPARE(n, polls);
    }

    void answers_in_second_wait_and_errors_end_with_done() {
        QTemporaryDir tmp;
        const QString tool = install_tool(tmp.path());
        {
            RecoveryThread thread;
            FakeTime time;
            time.install(thread);
            thread.set_finder([tool] { return std::optional<QString>(tool); });
            thread.set_limits(1.0, 1.0, 5.0);
            int n = 0;
            // The first wait of 1 s uses up polls 1 and 2, with one line between them. Poll 3
            // opens the second wait and finds the board, so no "s left" line follows the second
            // detach.
            thread.set_poll([&n] { return ++n == 3 ? std::optional<std::string>("COM9") : std::nullopt; });
            QCOMPARE(run_to_end(thread), (QStringList{REBOOTING, left(1), SECOND,
                                                      "done:1:Board recovery: the board is answering on COM9"}));
        }
        {
            RecoveryThread thread;
            thread.set_finder([tool] { return std::optional<QString>(tool); });
            // An exception from the poll must not leave the thread; it becomes the message of a
            // failed done. The non-ASCII folder names check that the exception's text is read as
            // UTF-8. The first poll already throws, so no fake clock is needed.
            thread.set_poll([]() -> std::optional<std::string> { throw std::runtime_error(u8"listing broke in C:\\Użytkownik\\ツール"); });
            QCOMPARE(run_to_end(thread), (QStringList{REBOOTING, "done:0:Board recovery failed: " + QString::fromUtf8(u8"listing broke in C:\\Użytkownik\\ツール")}));
        }
    }
};

QTEST_GUILESS_MAIN(TestRecovery)
#include "test_recovery.moc"
