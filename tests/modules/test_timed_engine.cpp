// The timed pattern with a tiny thread against the pty board simulator: how a run
// ends (own end condition, ABORT in the preamble or between timeouts, an exception
// in a timeout or in the preamble), always with one new-curve row first, one end
// row last and the outputs zeroed once although stop is called twice; and the
// thread's own clock, which every step's elapsed time is taken from.

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "core/module_common.h"
#include "modules/timed_engine.h"
#include "support/board_sim.h"

using namespace std::chrono_literals;

namespace {

class TinyThread : public TimedThread {
public:
    using TimedThread::TimedThread;
    int interval_ms = 5;
    std::function<void(TinyThread&)> preamble;
    std::function<void(TinyThread&, int)> step;  // with the 1-based timeout number
    std::atomic<int> steps{0};
    std::atomic<bool> step_in_own_thread{true};
    std::atomic<bool> first_step_after_interval{true};
    std::vector<double> elapsed;  // now() - start_time at each step; read once the thread has ended

    void run_scan() override {
        timed::Scan s;
        s.scan_type = "tiny";
        s.columns = 3;
        s.interval_ms = interval_ms;
        s.preamble = [this] {
            apply_bias(1, 1.0);
            if (preamble) preamble(*this);
            apply_bias(1, 2.0);  // shows that the preamble ran to its end
        };
        s.step = [this] {
            if (QThread::currentThread() != this) step_in_own_thread = false;
            const int k = ++steps;
            elapsed.push_back(now() - start_time);
            if (k == 1 && now() - start_time < (interval_ms - 1) / 1000.0) first_step_after_interval = false;
            if (step) step(*this, k);
        };
        run_timed(s);
    }
    void emit_row(const Row& row) { emit signal(row); }
};

struct Collector {
    QObject context;
    QVector<Row> rows;
    int end_rows = 0;
    std::optional<QString> error_at_end;
    std::function<void(const Row&)> on_row;

    void attach(IO_Thread_Super& t) {
        QObject::connect(&t, &IO_Thread_Super::signal, &context, [this, &t](const Row& row) {
            rows.push_back(row);
            if (is_end_row(row)) {
                ++end_rows;
                error_at_end = t.error_message;
            }
            if (on_row) on_row(row);
        });
    }
    int data_rows() const {
        return static_cast<int>(std::count_if(rows.begin(), rows.end(),
                                              [](const Row& r) { return !is_end_row(r) && !is_new_curve_row(r); }));
    }
};

QVariantMap port_of(const sim::BoardSim& board) { return {{"com_port", QString::fromStdString(board.port_name())}}; }

}  // namespace

class TestTimedEngine : public QObject {
    Q_OBJECT
private slots:
    void run_ends_data();
    void run_ends();
    void abort_between_timeouts();
};

void TestTimedEngine::run_ends_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("steps");      // calls of the step
    QTest::addColumn<int>("data_rows");  // rows the steps emitted
    QTest::addColumn<QString>("error");  // failure record at the end row
    QTest::addColumn<bool>("preamble_done");

    QTest::newRow("own end condition") << "end" << 4 << 3 << QString() << true;
    QTest::newRow("ABORT in the preamble") << "abort preamble" << 0 << 0 << QString() << true;
    QTest::newRow("exception in a timeout") << "throw step" << 2 << 2 << "internal error, tick failed" << true;
    QTest::newRow("link lost in the preamble") << "throw preamble" << 0 << 0 << "gone" << false;
}

void TestTimedEngine::run_ends() {
    QFETCH(QString, mode);
    QFETCH(int, steps);
    QFETCH(int, data_rows);
    QFETCH(QString, error);
    QFETCH(bool, preamble_done);

    sim::BoardSim board;
    sim::ListingSeam seam(board);
    TinyThread t(port_of(board));
    Collector got;
    got.attach(t);

    t.preamble = [&](TinyThread& self) {
        if (mode == "abort preamble") {
            // ABORT from the GUI thread while the preamble waits: the wait completes.
            QMetaObject::invokeMethod(&got.context, [&self] { self.abort(); });
            while (self.flag == 1) self.sleep_s(0.002);
            self.sleep_s(0.03);
        }
        if (mode == "throw preamble") throw LinkLostError("gone");
    };
    t.step = [&](TinyThread& self, int k) {
        if (mode == "end" && k == 4) {
            self.flag = 0;  // the end condition: nothing emitted, the next timeout stops
            return;
        }
        self.emit_row(Row{double(k), self.read_current(), 0.0});
        if (mode == "throw step" && k == 2) throw std::runtime_error("tick failed");
    };
    QElapsedTimer run;
    run.start();
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), 10000);  // the GUI thread keeps serving events
    QVERIFY(t.wait(1000));
    const double run_s = static_cast<double>(run.nsecsElapsed()) / 1e9;
    QTRY_COMPARE(got.end_rows, 1);
    QCoreApplication::processEvents();

    QCOMPARE(t.steps.load(), steps);
    QVERIFY(t.step_in_own_thread);
    QVERIFY(t.first_step_after_interval);
    // The thread's own clock, the time base of every column: seconds since start_time,
    // rising from step to step, the k-th timeout at least k intervals in, and never
    // beyond the run as the test saw it.
    QCOMPARE(static_cast<int>(t.elapsed.size()), steps);
    for (int k = 1; k <= steps; ++k) {
        const double e = t.elapsed[static_cast<std::size_t>(k - 1)];
        QVERIFY2(e >= (k * t.interval_ms - 1) / 1000.0 && e <= run_s,
                 qPrintable(QString("step %1 at %2 s of a %3 s run").arg(k).arg(e).arg(run_s)));
        if (k > 1) QVERIFY(e > t.elapsed[static_cast<std::size_t>(k - 2)]);
    }
    // The new-curve row first, the data rows in order, the end row last and once.
    QVERIFY(got.rows.size() >= 2);
    QCOMPARE(got.rows.front().size(), 3);
    QVERIFY(std::all_of(got.rows.front().begin(), got.rows.front().end(), [](double v) { return std::isnan(v); }));
    QCOMPARE(got.data_rows(), data_rows);
    for (int i = 1; i + 1 < got.rows.size(); ++i) QCOMPARE(got.rows[i].front(), double(i));
    QVERIFY(is_end_row(got.rows.back()));
    QCOMPARE(got.error_at_end.value_or(QString()), error);
    QVERIFY(t.stopped);

    // Biases of the preamble, then the three zeroing commands exactly once.
    std::vector<std::pair<int, int>> want{{1, bias_code(1.0)}};
    if (preamble_done) want.push_back({1, bias_code(2.0)});
    want.insert(want.end(), {{1, 2048}, {2, 2048}, {3, 0}});
    QTRY_COMPARE(board.dac_trace(), want);
    // Reads happen only in the steps that emitted a row.
    const auto trace = board.trace();
    QCOMPARE(static_cast<int>(std::count(trace.begin(), trace.end(), "a")), data_rows * config::ADC_AVERAGE_READING);
}

void TestTimedEngine::abort_between_timeouts() {
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    TinyThread t(port_of(board));
    t.interval_ms = 20;
    Collector got;
    got.attach(t);
    std::atomic<int> steps_at_abort{-1};
    got.on_row = [&](const Row& row) {
        if (!is_end_row(row) && row.front() == 3.0) {
            steps_at_abort = t.steps.load();
            t.abort();
        }
    };
    t.step = [&](TinyThread& self, int k) { self.emit_row(Row{double(k), 0.0, 0.0}); };
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), 10000);  // the GUI thread keeps serving events
    QVERIFY(t.wait(1000));
    QTRY_COMPARE(got.end_rows, 1);
    QCoreApplication::processEvents();

    // A timeout already past its flag test may finish its row; the next one stops.
    QVERIFY(steps_at_abort >= 3);
    QVERIFY(t.steps.load() <= steps_at_abort + 1);
    QCOMPARE(got.data_rows(), t.steps.load());
    QVERIFY(is_end_row(got.rows.back()));
    QVERIFY(!got.error_at_end);
    QTRY_COMPARE(board.dac_trace(),
                 (std::vector<std::pair<int, int>>{{1, bias_code(1.0)}, {1, bias_code(2.0)}, {1, 2048}, {2, 2048}, {3, 0}}));
}

QTEST_MAIN(TestTimedEngine)
#include "test_timed_engine.moc"
