// The measurement thread base in a real QThread against the pty board simulator:
// rows in order, the end row first and the zeroing commands once (normal end,
// stop called twice, ABORT, failures in run_scan and in a guarded timer callback),
// the failure record, ABORT during a reconnect, and the named parameters.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/module_common.h"
#include "link_test_util.h"
#include "support/board_sim.h"

using coretest::Sleeps;
using namespace std::chrono_literals;

namespace {

// Runs the measurement thread base against a simulated board and checks what is left behind,
// however the scan ends. A test puts its scan into body, which runs in the worker; rows and
// notices come back as queued signals to Collector and NotifyLog, whose context objects live in
// the test thread. Results are therefore compared after wait() and a turn of the event loop. body,
// the sleep hook and the receivers have to be in place before start(), as the worker uses them
// without a lock.
class ScanThread : public IO_Thread_Super {
public:
    using IO_Thread_Super::IO_Thread_Super;
    // Runs in the worker with locals of the test captured by reference, so the test has to wait
    // for the thread before they go out of scope.
    std::function<void(ScanThread&)> body;
    void run_scan() override {
        if (body) body(*this);
    }
    void emit_row(const Row& row) { emit signal(row); }
    // exec() is protected in QThread, and a body that works with timers needs it.
    int loop() { return exec(); }
};

// Collects the rows in the GUI thread, and the failure record as it reads when the end row arrives.
struct Collector {
    // Decides the thread in which the rows arrive, and cuts the connection when the collector is
    // destroyed.
    QObject context;
    QVector<Row> rows;
    int end_rows = 0;
    std::optional<QString> error_at_end;
    bool present_at_end = false;
    board::OptState state_at_end;

    // The failure fields are copied in the call that receives the end row. Comparing the copies
    // with the thread's own fields later shows a value that was written too late.
    void attach(IO_Thread_Super& t) {
        QObject::connect(&t, &IO_Thread_Super::signal, &context, [this, &t](const Row& row) {
            QVERIFY(QThread::currentThread() == context.thread());
            rows.push_back(row);
            if (is_end_row(row)) {
                ++end_rows;
                error_at_end = t.error_message;
                present_at_end = t.board_present;
                state_at_end = t.board_state;
            }
        });
    }
};

// link_notifier is global and outlives each test, so the context object is needed to drop the
// connection together with this log.
struct NotifyLog {
    QObject context;
    QStringList lines;
    NotifyLog() {
        QObject::connect(&link_notifier, &LinkNotifier::message, &context, [this](const QString& t) { lines << t; });
    }
};

// The DAC commands after the last data command: exactly the three zeroing commands.
bool ends_with_zeroing_once(const std::vector<std::pair<int, int>>& dacs) {
    // 2048 is the code for 0 V and 0 the code for 0 uA.
    const std::vector<std::pair<int, int>> zero{{1, 2048}, {2, 2048}, {3, 0}};
    // Guards dacs.end() - 3, which would point before the start of a shorter list.
    if (dacs.size() < 3) return false;
    if (!std::equal(zero.begin(), zero.end(), dacs.end() - 3)) return false;
    // Data commands in these tests never use these codes, so any earlier one is a repeat.
    for (auto it = dacs.begin(); it != dacs.end() - 3; ++it)
        if (std::find(zero.begin(), zero.end(), *it) != zero.end()) return false;
    // For example, 1843 on channel 1 followed by the three commands passes; the three commands
    // sent twice fail, because the first set is found ahead of the last.
    return true;
}

QVariantMap port_of(const sim::BoardSim& board) { return {{"com_port", QString::fromStdString(board.port_name())}}; }

}  // namespace

class TestIoThread : public QObject {
    Q_OBJECT
private slots:
    void ends_cleanly_data();
    void ends_cleanly();
    void link_lost_for_good();
    void abort_during_a_reconnect();
    void failure_record_data();
    void failure_record();
    void named_parameters();
    void unopenable_port_refuses_the_thread();
};

void TestIoThread::ends_cleanly_data() {
    QTest::addColumn<QString>("mode");
    // An empty text here means that error_message must stay unset.
    QTest::addColumn<QString>("error");
    QTest::newRow("normal end") << "normal" << QString();
    QTest::newRow("run_scan stops, run stops again") << "stop twice" << QString();
    QTest::newRow("ABORT") << "abort" << QString();
    QTest::newRow("exception in run_scan") << "throw" << "internal error, boom";
    QTest::newRow("failure after the end row is not recorded") << "late failure" << QString();
    QTest::newRow("timer-driven end") << "timed" << QString();
    QTest::newRow("exception in a guarded callback") << "timed throw" << "internal error, tick failed";
}

void TestIoThread::ends_cleanly() {
    QFETCH(QString, mode);
    QFETCH(QString, error);
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    ScanThread t(nullptr, port_of(board));
    Collector got;
    got.attach(t);
    int ticks = 0;
    t.body = [&](ScanThread& self) {
        if (mode.startsWith("timed")) {
            // Created inside the body, so the timer belongs to the worker thread and fires in its
            // loop.
            QTimer timer;
            timer.setTimerType(Qt::PreciseTimer);
            timer.setInterval(1);
            // The callback is wrapped because an exception must not travel through Qt's event
            // loop. The checks further down expect the failure to be recorded and the flag
            // cleared.
            QObject::connect(&timer, &QTimer::timeout, &timer, self.guarded([&] {
                // In the normal timed end this is reached on the tick after the third row. Nothing
                // else in the body ends the loop, so stop() has to do that too.
                if (self.flag != 1) {
                    timer.stop();
                    self.stop();
                    return;
                }
                ++ticks;
                self.apply_bias(1, 1.0);
                self.emit_row(Row{double(ticks), self.read_current()});
                if (mode == "timed throw" && ticks == 2) throw std::runtime_error("tick failed");
                if (ticks == 3) self.flag = 0;
            }));
            timer.start();
            self.loop();
            return;
        }
        for (int i = 1; self.flag == 1; ++i) {
            // In abort mode the loop relies on the flag alone; the other modes leave after three
            // rows.
            if (mode != "abort" && i > 3) break;
            self.apply_bias(1, 1.0 * i);
            self.emit_row(Row{double(i), self.read_current()});
            // Thrown after the second row was sent, so two data rows and the end row make up the
            // least count of three checked below.
            if (mode == "throw" && i == 2) throw std::runtime_error("boom");
        }
        if (mode == "stop twice" || mode == "late failure") self.stop();
        // Carries a present board and a state on purpose: neither may show up in the record, which
        // was closed with the end row.
        if (mode == "late failure") throw LinkLostError("too late", true, board::WEDGED);
    };
    t.start();
    if (mode == "abort") {
        // Waiting runs the event loop that delivers the rows, and makes sure that the abort hits a
        // scan in progress.
        QTRY_VERIFY_WITH_TIMEOUT(got.rows.size() >= 3, 5000);
        t.abort();
    }
    QVERIFY(t.wait(10000));
    QTRY_COMPARE(got.end_rows, 1);
    // Lets an extra row that is still queued arrive. A second end row would then fail the order
    // check, as its first value is 99999999 and not a row number.
    QCoreApplication::processEvents();

    // Data rows in order, then the end row, last and once.
    QVERIFY(got.rows.size() >= 3);
    for (int i = 0; i + 1 < got.rows.size(); ++i) QCOMPARE(got.rows[i].front(), double(i + 1));
    QVERIFY(is_end_row(got.rows.back()));
    if (mode == "timed throw") {
        QCOMPARE(ticks, 2);  // later ticks did nothing
        QCOMPARE(t.flag.load(), 0);
    }
    // The record was complete when the end row arrived, and did not change afterwards.
    QCOMPARE(got.error_at_end.value_or(QString()), error);
    // The line above treats a missing text like an empty one; this one tells them apart.
    QCOMPARE(t.error_message.has_value(), !error.isEmpty());
    QCOMPARE(t.board_present, false);
    QVERIFY(!t.board_state);

    QVERIFY(board.wait_for_trace(1, 1000ms));
    // Retried, since the thread can have ended before the simulator has taken in its last
    // commands.
    QTRY_VERIFY(ends_with_zeroing_once(board.dac_trace()));
    QVERIFY(t.stopped);
    QVERIFY(!t.link->s);
}

void TestIoThread::link_lost_for_good() {
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    ScanThread t(nullptr, port_of(board));
    Sleeps sleeps;  // the 10 s window without the wait
    t.link->sleep = sleeps.hook();
    Collector got;
    got.attach(t);
    NotifyLog log;
    t.body = [&](ScanThread& self) {
        self.apply_bias(1, 1.0);
        self.emit_row(Row{1.0, self.read_current()});
        board.vanish();
        // The first command after the board has gone starts the reconnect attempts. When they
        // fail, the exception leaves the body here and becomes the failure record.
        self.apply_bias(1, 2.0);
    };
    t.start();
    QVERIFY(t.wait(10000));
    QTRY_COMPARE(got.end_rows, 1);
    const QString port = QString::fromStdString(board.port_name());
    const QString text = "USB link to " + port + " could not be restored within 10 s";
    QCOMPARE(got.error_at_end.value_or(QString()), text);
    QCOMPARE(got.present_at_end, false);
    QVERIFY(!got.state_at_end);
    // The pauses are recorded and not slept, so their number shows that the whole window was used.
    QCOMPARE(sleeps.delay_count(), 20);
    QTRY_COMPARE(log.lines, (QStringList{"USB link to " + port + " lost, reconnecting...", "Measurement stopped: " + text}));
    // One data row and the end row; the failed command adds none.
    QCOMPARE(got.rows.size(), 2);
}

void TestIoThread::abort_during_a_reconnect() {
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    ScanThread t(nullptr, port_of(board));
    Sleeps sleeps;
    sleeps.real_s = 0.05;  // the whole window would take a second: ABORT must end it sooner
    t.link->sleep = sleeps.hook();
    Collector got;
    got.attach(t);
    NotifyLog log;
    t.body = [&](ScanThread& self) {
        self.apply_bias(1, 1.0);
        board.vanish();
        self.apply_bias(1, 2.0);
    };
    t.start();
    // The first notice shows that reconnecting has begun, so the abort falls inside the window.
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.isEmpty(), 5000);
    QElapsedTimer since_abort;
    since_abort.start();
    t.abort();
    QVERIFY(t.wait(5000));
    // Twenty pauses of 50 ms would take one second, so less than 500 ms shows that the abort was
    // noticed between pauses.
    QVERIFY2(since_abort.elapsed() < 500, qPrintable(QString::number(since_abort.elapsed())));
    QVERIFY(sleeps.delay_count() < 20);
    QTRY_COMPARE(got.end_rows, 1);
    const QString text =
        "USB link to " + QString::fromStdString(board.port_name()) + " lost, reconnecting cancelled by the user";
    // Unlike an abort with a working link, this one leaves an error text.
    QCOMPARE(got.error_at_end.value_or(QString()), text);
    QCOMPARE(got.present_at_end, false);
    QVERIFY(!got.state_at_end);
    QTRY_COMPARE(log.lines.size(), 2);
    QCOMPARE(log.lines.last(), "Measurement stopped: " + text);
}

namespace {

// An OS error without a text of its own, which makes the report fall back on the name of the type.
struct Quiet : std::system_error {
    Quiet() : std::system_error(std::make_error_code(std::errc::io_error)) {}
    const char* what() const noexcept override { return ""; }
};

}  // namespace

void TestIoThread::failure_record_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("state");  // -1: none
    QTest::addColumn<bool>("notified");
    // An internal error keeps the presence and state already held (true / WEDGED here).
    QTest::newRow("link lost") << 0 << "gone" << true << int(board::PORT_BUSY) << true;
    // Without a text the type name is used, and the presence and state held before are cleared.
    QTest::newRow("link lost, empty text") << 1 << "LinkLostError" << false << -1 << true;
    QTest::newRow("port error") << 2 << "port is not open" << false << -1 << true;
    QTest::newRow("OS error, empty text") << 3 << "Quiet" << false << -1 << true;
    // Internal errors get a prefix and send no notice, while the link, port and OS errors above do
    // send one.
    QTest::newRow("internal error") << 4 << "internal error, bad index" << true << int(board::WEDGED) << false;
    QTest::newRow("internal error, empty text") << 5 << "internal error, " << true << int(board::WEDGED) << false;
    QTest::newRow("not a std::exception") << 6 << "internal error, " << true << int(board::WEDGED) << false;
}

void TestIoThread::failure_record() {
    QFETCH(int, which);
    QFETCH(QString, message);
    QFETCH(bool, present);
    QFETCH(int, state);
    QFETCH(bool, notified);
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    // Never started: report_failure is called from the test thread, so the spy sees the notice at
    // once.
    IO_Thread_Super t(nullptr, port_of(board));
    // Both differ from the defaults, so that fields which are overwritten can be told from fields
    // left alone.
    t.board_present = true;
    t.board_state = board::WEDGED;
    // The order has to match the which column, as that number is the index into this list.
    const std::vector<std::function<void()>> raise{
        [] { throw LinkLostError("gone", true, board::PORT_BUSY); },
        [] { throw LinkLostError(""); },
        [] { throw serial::SerialError(serial::SerialError::Kind::NotOpen, "port is not open"); },
        [] { throw Quiet(); },
        [] { throw std::out_of_range("bad index"); },
        [] { throw std::runtime_error(""); },
        [] { throw 42; },
    };
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    try {
        raise[static_cast<std::size_t>(which)]();
    } catch (...) {
        // current_exception() is null outside a handler, so the call belongs in this block. The
        // plain int is caught by the dots alone.
        t.report_failure(std::current_exception());
    }
    QVERIFY(t.error_message);
    // Compilers spell type names differently at run time, so the name is looked for inside the
    // text.
    if (which == 3)
        QVERIFY2(t.error_message->contains(message), qPrintable(*t.error_message));
    else
        QCOMPARE(*t.error_message, message);
    QCOMPARE(t.board_present, present);
    QCOMPARE(t.board_state ? int(*t.board_state) : -1, state);
    QCOMPARE(spy.count(), notified ? 1 : 0);
    if (notified) QCOMPARE(spy.at(0).at(0).toString(), "Measurement stopped: " + *t.error_message);
}

void TestIoThread::named_parameters() {
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    const QString port = QString::fromStdString(board.port_name());
    {
        // With two names given, the others must take their defaults, and a single text for
        // scan_type becomes a list of one. The block ends this object's life before another is
        // made on the same port.
        IO_Thread_Super t(nullptr, {{"com_port", port}, {"scan_type", "I-V"}});
        QCOMPARE(t.com_port, port);
        QCOMPARE(t.vds_list, QVector<double>{0.0});
        QCOMPARE(t.vgs_list, QVector<double>{0.0});
        QCOMPARE(t.ibe_list, QVector<double>{0.0});
        QCOMPARE(t.stress_time_list, QVector<double>{0.0});
        QCOMPARE(t.wait_time, 0.1);
        QCOMPARE(t.pulse_width, 0.1);
        QCOMPARE(t.repeat_num, 1);
        QCOMPARE(t.scan_type, QStringList{"I-V"});
        QCOMPARE(t.flag.load(), 1);
        QCOMPARE(t.N, 0);
        QVERIFY(!t.error_message && !t.board_present && !t.board_state && !t.stopped);
        // The check has to be in place from construction and turn true with abort(), even though
        // the thread has not started.
        QVERIFY(t.link->abort_check && !t.link->abort_check());
        t.abort();
        QVERIFY(t.is_aborted() && t.link->abort_check());
    }
    // Lists come in three forms here: a list of variants, a vector of double, and a single number
    // that becomes a list of one.
    const QVariantMap kw{{"com_port", port},
                         {"vds_list", QVariantList{1.0, -2.5}},
                         {"vgs_list", QVariant::fromValue(QVector<double>{3.0})},
                         {"stress_time_list", 5.0},
                         {"wait_time", 0.25},
                         {"repeat_num", 3},
                         {"set_voltage", 1.5}};
    IO_Thread_Super t(kw);
    QCOMPARE(t.vds_list, (QVector<double>{1.0, -2.5}));
    QCOMPARE(t.vgs_list, QVector<double>{3.0});
    QCOMPARE(t.stress_time_list, QVector<double>{5.0});
    QCOMPARE(t.wait_time, 0.25);
    QCOMPARE(t.repeat_num, 3);
    QCOMPARE(t.scan_type, QStringList{"output"});
    QCOMPARE(t.kwargs, kw);  // a name the base does not know is kept here
    QVERIFY(board.trace().empty());  // nothing is sent at construction
}

void TestIoThread::unopenable_port_refuses_the_thread() {
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    // The port goes away before the thread is made, so the constructor itself has to report it.
    board.vanish();
    try {
        IO_Thread_Super t(nullptr, port_of(board));
        QFAIL("made");
    } catch (const LinkLostError& e) {
        // rfind with position 0 tests for a prefix; the reason after the colon is left open.
        QVERIFY2(std::string(e.what()).rfind("Cannot open " + board.port_name() + ": ", 0) == 0, e.what());
        QCOMPARE(e.board_present, false);
        QVERIFY(e.state == board::NO_PORT);
    }
}

QTEST_GUILESS_MAIN(TestIoThread)
#include "test_io_thread.moc"
