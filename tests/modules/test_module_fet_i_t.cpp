// The I-t tab and its timed thread against the pty board simulator with a FET that
// conducts at 0 V gate: the field rules with their refusal texts, row handling,
// the thread's commands, rows and end condition (with a scripted clock for the
// boundaries), and whole runs from RUN to the saved files, ABORT included.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/module_fet_i_t.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "support/panels/panel_window.h"
#include "support/sweep_run.h"
#include "text/text.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

namespace {

// Fills the rows that mark the start of a curve. NaN compares unequal even to itself, so such a
// row has to be recognised with std::isnan, not with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Conducts with the gate output left at 0 V.
const sim::FetParams kFet{5e-5, -2.0, 0.01};

// Owns what one tab test touches. Members are destroyed in reverse order of declaration, so the
// tab goes first, while the window it was created on, the simulated board and the temporary folder
// still exist. Keep `tab` last when adding members.
struct Fixture {
    QTemporaryDir dir;
    sim::BoardSim board{sim::fet(kFet)};
    testwin::PanelWindow win;
    gui::BoxRecorder boxes;
    std::unique_ptr<module_fet_i_t::CreateClass> tab;

    // `port` empty: the simulator's port.
    explicit Fixture(const QString& port = QString()) {
        // Points saving at the temporary folder, so that file names such as noname.csv start out
        // unused in each test and the checks on the folder's content see this run alone.
        win.DataSettingsBox->root.dirName = dir.path();
        tab = CreateClass_Super::create<module_fet_i_t::CreateClass>(&win);
        win.add_pages(tab->tab, tab->scan_type);
        // A port given by the test replaces the simulator's in the box. The tests that pass a
        // nonexistent path use this to let a start pass its field checks and then end at the open.
        win.ConnectionControlBox->cb_connect_TFT->addItem(port.isEmpty() ? QString::fromStdString(board.port_name())
                                                                         : port);
        win.show_exposed();
    }
    ~Fixture() {
        // Runs before the members are destroyed, so a thread still measuring gets up to 5 s to end
        // while the board and the window are there. The pointer is null after a refused start.
        if (tab->IO_Thread) tab->IO_Thread->wait(5000);
    }
    // Vds, measurement time, interval, delay.
    void set_fields(const QStringList& texts) {
        // Needs four texts: the first goes to the drain box, the other three to rows 0 to 2 of the
        // time box. With {"1", "10", "50", "0"}, "10" lands in time row 0 and "0" in time row 2.
        tab->it_Drain_ParamBox->le_list[0]->setText(texts[0]);
        for (int row = 0; row < 3; ++row) tab->it_Time_ParamBox->le_list[std::size_t(row)]->setText(texts[row + 1]);
    }
    bool wait_end() { return testwin::wait_run_end(*tab, win); }
    QStringList log() const { return win.log(); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QByteArray file(const QString& name) const { return gui::read_file(path(name)); }
    // The last curve added to the given plot (0 linear, 1 semi-log). back() needs a curve to be
    // there, so call this after a new-curve row has reached the tab.
    const ui::GraphCurve& newest(int plot) const { return *tab->Time_GraphBox->subplot_container[plot].back(); }
};

// Builds the settings the tab would otherwise hand to the thread. The interval is in milliseconds
// while the measurement time and the delay are in seconds; Vds travels as a list of one value, the
// measurement time as a plain number despite its key.
QVariantMap thread_kwargs(const sim::BoardSim& board, double vds, double time_s, int interval_ms, double delay_s) {
    return {{"com_port", QString::fromStdString(board.port_name())},
            {"scan_type", "I-t"},
            {"vds_list", QVariant::fromValue(QVector<double>{vds})},
            {"wait_time", delay_s},
            {"pulse_width", interval_ms},
            {"stress_time_list", time_s},
            {"num_bias", 1}};
}

// Rows of a thread, collected in the GUI thread.
struct Rows {
    // Receiver of the connection. It belongs to the thread that builds Rows, so rows emitted by
    // the worker are queued and appended there, and `rows` needs no lock. They arrive only while
    // that thread's event loop runs, which is why the tests wait for rows even after the thread
    // has finished.
    QObject context;
    QVector<Row> rows;
    void attach(IO_Thread_Super& t) {
        QObject::connect(&t, &IO_Thread_Super::signal, &context, [this](const Row& r) { rows.push_back(r); });
    }
    // Measured rows alone, in the order received. The new-curve and end markers are left out
    // because they hold no sample.
    QVector<Row> data() const {
        QVector<Row> out;
        for (const Row& r : rows)
            if (!is_end_row(r) && !is_new_curve_row(r)) out << r;
        return out;
    }
};

}  // namespace

class TestModuleFetIT : public QObject {
    Q_OBJECT
private slots:
    void page();
    void field_rules_data();
    void field_rules();
    void rows_on_the_tab();
    void thread_run_data();
    void thread_run();
    void abort_during_the_delay();
    void whole_run_saves_files();
    void abort_before_the_first_sample();
};

void TestModuleFetIT::page() {
    Fixture f;
    QCOMPARE(f.tab->scan_type, QStringLiteral("I-t"));
    QCOMPARE(f.tab->header, QStringLiteral("column1, column2, column3, column4"));
    // Compares the whole log, so any further line written while the tab loads fails here.
    QCOMPARE(f.log(), QStringList{"I-t module loaded"});
    QCOMPARE(f.tab->it_Drain_ParamBox->groupbox->title(), QStringLiteral("Drain bias setup"));
    QCOMPARE(f.tab->it_Time_ParamBox->groupbox->title(), QStringLiteral("Measurement speed setup"));
    QCOMPARE(f.tab->Time_GraphBox->groupbox->title(), QStringLiteral("I-t characteristics"));
    const QStringList texts{f.tab->it_Drain_ParamBox->get_value(0), f.tab->it_Time_ParamBox->get_value(0),
                            f.tab->it_Time_ParamBox->get_value(1), f.tab->it_Time_ParamBox->get_value(2)};
    // These defaults are also the first accepted row of field_rules_data; a change to one needs a
    // change to the other.
    QCOMPARE(texts, (QStringList{"1", "10", "50", "0"}));
    for (const char* name : {"Vds", "Measurement time", "Delay between each data point", "Delay before sweep starts"}) {
        bool found = false;
        // `found ||` keeps an earlier hit while the loop goes on over the remaining labels.
        for (QLabel* l : f.tab->tab->findChildren<QLabel*>()) found = found || l->text() == QLatin1String(name);
        QVERIFY2(found, name);
    }
    QCOMPARE(f.tab->Time_GraphBox->title[0]->text(), QStringLiteral("I-t curve (Linear)"));
    QCOMPARE(f.tab->Time_GraphBox->title[1]->text(), QStringLiteral("I-t curve (Semi-Log)"));
    QCOMPARE(f.tab->Time_GraphBox->plot[1]->axis(QCPAxis::atBottom)->label(), QStringLiteral("Time (s)"));
    QCOMPARE(f.tab->Time_GraphBox->plot[1]->axis(QCPAxis::atLeft)->label(), QStringLiteral("Ids (A)"));
}

void TestModuleFetIT::field_rules_data() {
    // Fields: Vds, measurement time, interval, delay. An accepted start goes on to a
    // port that does not exist, so it ends at the open with everything converted.
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("refusal");  // empty: accepted; "convert": a conversion failure
    QTest::addColumn<QVector<double>>("values");  // Vds, time, interval, delay, table rows

    // Accepted starts carry five values. The fifth is the number of table rows reserved, which
    // comes out as the whole intervals in the measurement time plus 10000.
    const auto ok = [](const char* name, QStringList fields, QVector<double> values) {
        QTest::newRow(name) << fields << QString() << values;
    };
    // Refused starts leave `values` empty, which tells field_rules to skip the checks on the tab's
    // attributes.
    const auto no = [](const char* name, QStringList fields, const char* refusal) {
        QTest::newRow(name) << fields << QString(refusal) << QVector<double>{};
    };
    // 10 s at 50 ms is 200 intervals, so 10200 table rows.
    ok("defaults", {"1", "10", "50", "0"}, {1.0, 10.0, 50, 0.0, 10200});
    // Numbers are rounded to four decimals before the range check, so a value slightly over the
    // limit of 10 can still be accepted. The next row is the nearest one that is not.
    ok("Vds 10.00005 rounds to 10.0", {"10.00005", "10", "50", "0"}, {10.0, 10.0, 50, 0.0, 10200});
    no("Vds 10.00006 rounds to 10.0001", {"10.00006", "10", "50", "0"}, "Value 10.0001 exceeds available range");
    ok("Vds -10.00004", {" -10.00004 ", "10", "50", "0"}, {-10.0, 10.0, 50, 0.0, 10200});
    no("Vds 11", {"11", "10", "50", "0"}, "Value 11.0 exceeds available range");
    // The shortest time with the longest interval: 0.05 s holds no whole interval of 100 s, so
    // only the fixed 10000 rows remain.
    ok("time 0.04996 rounds to 0.05", {"1", "0.04996", "100000", "0"}, {1.0, 0.05, 100000, 0.0, 10000});
    no("time 0.0499", {"1", "0.0499", "50", "0"}, "Value 0.0499 exceeds available range");
    // The longest time with the shortest interval gives the largest table: 3600 s / 0.05 s =
    // 72000, plus 10000.
    ok("time 3600", {"1", "3600", "50", "0"}, {1.0, 3600.0, 50, 0.0, 82000});
    no("time 3600.0001", {"1", "3600.0001", "50", "0"}, "Value 3600.0001 exceeds available range");
    // The interval becomes a whole number by dropping its fraction, and the range check sees the
    // result. So 100000.9 passes as 100000, while 49.99995 fails as 49 instead of being rounded up
    // to 50.
    ok("interval 50.9 truncates", {"1", "10", "50.9", "0"}, {1.0, 10.0, 50, 0.0, 10200});
    ok("interval 100000.9 truncates", {"1", "10", "100000.9", "0"}, {1.0, 10.0, 100000, 0.0, 10000});
    no("interval 49.99995 becomes 49", {"1", "10", "49.99995", "0"}, "Value 49 exceeds available range");
    no("interval 100001", {"1", "10", "100001", "0"}, "Value 100001 exceeds available range");
    // 400 digits exceed the range of a double and convert to infinity. This must end as a range
    // refusal, before anything tries to turn infinity into an integer.
    no("interval too long for a number", {"1", "10", QString(400, '9'), "0"}, "Value inf exceeds available range");
    ok("delay 100", {"1", "10", "50", "100"}, {1.0, 10.0, 50, 100.0, 10200});
    no("delay 100.0001", {"1", "10", "50", "100.0001"}, "Value 100.0001 exceeds available range");
    no("delay -0.0001", {"1", "10", "50", "-0.0001"}, "Value -0.0001 exceeds available range");
    // Rounding to four decimals gives -0.0, which is not below 0 and so passes, whereas -0.0001
    // survives the rounding and is refused.
    ok("delay -0.00004 is minus zero", {"1", "10", "50", "-0.00004"}, {1.0, 10.0, 50, -0.0, 10200});
    no("empty field", {"1", "", "50", "0"}, "convert");
    no("sign alone", {"+", "10", "50", "0"}, "convert");
    no("two numbers", {"1", "10", "50 60", "0"}, "convert");
    no("trailing comma", {"1", "10", "50", "0,"}, "convert");
    // Vds 20 is out of range, yet the empty delay decides the message: all four fields are
    // converted before the first range is checked.
    no("conversion before an earlier range", {"20", "10", "50", ""}, "convert");
    // All four fields are out of range here; the one reported is Vds, the first in field order.
    no("first range in field order", {"20", "0", "10", "-1"}, "Value 20.0 exceeds available range");
    // A refused start still leaves every field it converted in the tab's attributes.
    QTest::newRow("refused start keeps the converted fields")
        << QStringList{"20", "10", "60.5", "1"} << QString("Value 20.0 exceeds available range")
        << QVector<double>{20.0, 10.0, 60, 1.0};
}

void TestModuleFetIT::field_rules() {
    QFETCH(QStringList, fields);
    QFETCH(QString, refusal);
    QFETCH(QVector<double>, values);
    Fixture f(QStringLiteral("/nonexistent/ttyBRIMO"));
    f.set_fields(fields);
    // Returns with the outcome settled: by the next line the message box has been recorded and the
    // tab holds no thread, whether the fields or the port ended the start.
    f.tab->run_measurement();

    QCOMPARE(f.boxes.count(), 1);
    const QString text = f.boxes.boxes().front().text;
    QVERIFY(!f.tab->IO_Thread);
    if (refusal.isEmpty()) {
        // Reaching the open proves that the fields were accepted, so the converted values can be
        // compared.
        QVERIFY2(text.startsWith("Error: Cannot open /nonexistent/ttyBRIMO"), qPrintable(text));
        QCOMPARE(f.tab->vds_list, QVector<double>{values[0]});
        QCOMPARE(f.tab->stress_time_list, values[1]);
        QCOMPARE(f.tab->pulse_width, int(values[2]));
        QCOMPARE(f.tab->wait_time, values[3]);
        // -0.0 == 0.0 is true, so the comparison above cannot tell them apart; the sign bit can.
        QCOMPARE(std::signbit(f.tab->wait_time), std::signbit(values[3]));
        QCOMPARE(f.tab->tot_num_measure_points, (long long)values[4]);
        // The column names are set only once the fields pass. The refusal branch below expects the
        // placeholder header still in place.
        QCOMPARE(f.tab->header, QStringLiteral("Time(s), Vds(V), Current(A), Log(Current(A))"));
        QCOMPARE(f.tab->N, std::size_t(0));
    } else if (refusal == "convert") {
        // Conversion failures are recognised by what they are not, neither a range refusal nor a
        // port error, so their wording stays free.
        QVERIFY2(text.startsWith("Error: ") && !text.contains("exceeds available range") &&
                     !text.contains("Cannot open"),
                 qPrintable(text));
    } else {
        QCOMPARE(text, "Error: " + refusal);
        QCOMPARE(f.tab->header, QStringLiteral("column1, column2, column3, column4"));
        // These rows list four values and no table size, so values[4] must not be read in this
        // branch.
        if (!values.isEmpty()) {
            QCOMPARE(f.tab->vds_list, QVector<double>{values[0]});
            QCOMPARE(f.tab->stress_time_list, values[1]);
            QCOMPARE(f.tab->pulse_width, int(values[2]));
            QCOMPARE(f.tab->wait_time, values[3]);
        }
    }
    QCOMPARE(f.boxes.boxes().front().title, QStringLiteral("Error"));
    // The prologue's line and the tab's own, then nothing of a start.
    QCOMPARE(f.log(), (QStringList{"I-t module loaded", "Run Measurement: I-t", "Run Measurement: I-t"}));
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
    // isEnabledTo looks at the button relative to its group box, so a disabled parent further up
    // does not affect the result. RUN has to be usable again after a failed start.
    QVERIFY(f.win.RunBox->btn_run->isEnabledTo(f.win.RunBox->groupbox));
    QVERIFY(!f.tab->measurement_timer->isActive());
    QVERIFY(QDir(f.dir.path()).entryList(QDir::Files).isEmpty());
}

void TestModuleFetIT::rows_on_the_tab() {
    // A start that ends at the port leaves the run's empty table and cleared graphs.
    Fixture f(QStringLiteral("/nonexistent/ttyBRIMO"));
    f.tab->run_measurement();
    QCOMPARE(f.tab->result_data.columns(), std::size_t(4));

    // A row of NaN opens a curve: `count` goes to 1, but the row is not stored, so N stays 0 and
    // the first sample lands in table row 0.
    f.tab->update_plot(Row{kNaN, kNaN, kNaN, kNaN});
    QCOMPARE(f.tab->N, std::size_t(0));
    QCOMPARE(f.tab->count, std::size_t(1));
    f.tab->update_plot(Row{1.234, 1.0, 2.5e-06, -5.60206});
    // Zero current has no logarithm; -10.0 takes its place in the log column and must reach both
    // the table and the semi-log plot unchanged.
    f.tab->update_plot(Row{1.5, 1.0, 0.0, -10.0});
    QCOMPARE(f.tab->N, std::size_t(2));
    QCOMPARE(f.tab->result_data.at(0, 2), 2.5e-06);
    QCOMPARE(f.tab->result_data.at(1, 3), -10.0);
    for (int plot : {0, 1}) {
        QCOMPARE(f.tab->Time_GraphBox->subplot_container[plot].size(), std::size_t(1));
        QCOMPARE(f.newest(plot).size(), 2);
        QCOMPARE(f.newest(plot).x(0), 1.234);
    }
    QCOMPARE(f.newest(0).y(0), 2.5e-06);
    QCOMPARE(f.newest(1).y(0), -5.60206);
    QCOMPARE(f.newest(1).y(1), -10.0);
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Running..."));
    QStringList live;
    for (QLabel* l : f.win.LiveBox->lbl_value_list) live << l->text();
    // Only the last two labels follow the rows, with Vds and the current of the latest sample. The
    // first two keep their placeholders, since an I-t row carries neither of those values.
    QCOMPARE(live, (QStringList{"- A", "- V", "1.00V", "0.00e+00A"}));
    f.tab->update_plot(Row{1.6, 1.0, 2.5e-06, -5.60206});
    QCOMPARE(f.win.LiveBox->lbl_value_list[3]->text(), QStringLiteral("2.50e-06A"));
}

void TestModuleFetIT::thread_run_data() {
    // clock: scripted readings (start time first, then one per timeout); empty: the thread's own monotonic clock.
    QTest::addColumn<QVector<double>>("clock");
    QTest::addColumn<double>("time_s");
    QTest::addColumn<QVector<double>>("times");  // expected time column (own clock: not checked)
    // With 0.1 s at 10 ms the sample times depend on the machine, so this row checks limits on the
    // row count rather than exact times.
    QTest::newRow("own monotonic clock") << QVector<double>{} << 0.1 << QVector<double>{};
    QTest::newRow("elapsed equal to the time is sampled")
        << QVector<double>{100.0, 100.5, 101.0, 101.5} << 1.0 << QVector<double>{0.5, 1.0};
    // The first timeout already reads 0.25 s, past the 0.1 s limit, so the run ends without a
    // sample. In the row above, 0.5 and 1.0 are sampled and 1.5 ends the run: the limit itself
    // still counts.
    QTest::newRow("time shorter than one interval") << QVector<double>{100.0, 100.25} << 0.1 << QVector<double>{};
}

void TestModuleFetIT::thread_run() {
    QFETCH(QVector<double>, clock);
    QFETCH(double, time_s);
    QFETCH(QVector<double>, times);
    sim::BoardSim board(sim::fet(kFet));
    sim::ListingSeam seam(board);
    module_fet_i_t::IO_Thread t(thread_kwargs(board, 2.0, time_s, 10, 0.0));
    std::atomic<int> readings{0};
    if (!clock.isEmpty()) {
        // Set before start(), as the thread takes its start time from it. A reading past the end
        // of the script repeats the last one, which lies beyond the time limit and so still ends
        // the run.
        t.clock = [clock, &readings] { return clock.value(readings++, clock.back()); };
    }
    Rows got;
    got.attach(t);
    t.start();
    // The finished thread does not mean that its rows have arrived; they are queued for this
    // thread. The next line keeps the event loop running until the end row is in, which comes
    // last.
    QVERIFY(gui::wait_until([&] { return t.isFinished(); }, 10000));
    QVERIFY(gui::wait_until([&] { return !got.rows.isEmpty() && is_end_row(got.rows.back()); }));

    QCOMPARE(got.rows.front().size(), 4);
    QVERIFY(std::isnan(got.rows.front()[0]) && std::isnan(got.rows.front()[3]));
    const QVector<Row> data = got.data();
    QCOMPARE(got.rows.size(), data.size() + 2);  // new-curve row, data rows, end row
    if (clock.isEmpty()) {
        // At most one sample per interval; a loaded machine may read slower than that.
        QVERIFY2(data.size() >= 1 && data.size() <= 11, qPrintable(QString::number(data.size())));
    } else {
        QVector<double> col0;
        for (const Row& r : data) col0 << r[0];
        QCOMPARE(col0, times);
    }
    double previous = 0.0;
    for (const Row& r : data) {
        // Times must rise strictly, start above 0 and not pass the limit, with the limit itself
        // allowed.
        QVERIFY(r[0] > previous && r[0] <= time_s);
        previous = r[0];
        QCOMPARE(r[1], 2.0);
        QVERIFY(r[2] > 1e-5);
        // Computed from the same current value that the row carries, so the log column must match
        // it, not merely come close.
        QCOMPARE(r[3], std::log10(std::fabs(r[2])));
    }
    QVERIFY(!t.error_message);
    // Vds once, before any read; the gate and current outputs only in the final zeroing.
    QVERIFY(board_zeroed(board));
    const auto trace = board.trace();
    QCOMPARE(QString::fromStdString(trace.front()), "d1" + QString::number(bias_code(2.0)));
    // Pairs of output number and code, in the order sent. The first is the bias; the other three
    // are the zeroing, which leaves outputs 1 and 2 at 2048 and output 3 at 0.
    QCOMPARE(board.dac_trace(), (std::vector<std::pair<int, int>>{{1, bias_code(2.0)}, {1, 2048}, {2, 2048}, {3, 0}}));
    // A sample averages ADC_AVERAGE_READING single reads, so the read commands must be that many
    // per row. More would mean that a value was read and then dropped.
    QCOMPARE(static_cast<int>(std::count(trace.begin(), trace.end(), "a")), data.size() * config::ADC_AVERAGE_READING);
}

void TestModuleFetIT::abort_during_the_delay() {
    sim::BoardSim board(sim::fet(kFet));
    sim::ListingSeam seam(board);
    module_fet_i_t::IO_Thread t(thread_kwargs(board, 1.0, 10.0, 10, 0.3));
    Rows got;
    got.attach(t);
    QElapsedTimer run;
    run.start();
    t.start();
    // Waits for the first command, the Vds bias, so that the abort falls into the 0.3 s delay and
    // not before the thread has begun its work.
    QVERIFY(board.wait_for_trace(1, std::chrono::milliseconds(2000)));
    t.abort();
    QVERIFY(gui::wait_until([&] { return t.isFinished(); }, 10000));
    // Two rows in total: the curve is opened and closed although nothing was measured.
    QVERIFY(gui::wait_until([&] { return got.rows.size() == 2; }));
    QVERIFY(is_new_curve_row(got.rows[0]));
    QVERIFY(is_end_row(got.rows[1]));
    // The timer was started before the thread, so it covers the whole delay. ABORT does not cut
    // the delay short; it takes effect afterwards.
    QVERIFY(run.elapsed() >= 300);  // the delay ran to its end
    QVERIFY(board_zeroed(board));
    QCOMPARE(board.dac_trace(), (std::vector<std::pair<int, int>>{{1, bias_code(1.0)}, {1, 2048}, {2, 2048}, {3, 0}}));
}

void TestModuleFetIT::whole_run_saves_files() {
    Fixture f;
    f.set_fields({"1", "0.25", "50", "0"});
    f.tab->run_measurement();
    QVERIFY(f.tab->IO_Thread);
    QVERIFY(f.wait_end());

    const QList<QByteArray> lines = f.file("noname.csv").split('\n');
    QCOMPARE(lines.front(), QByteArray("Time(s), Vds(V), Current(A), Log(Current(A))"));
    QCOMPARE(lines.back(), QByteArray());
    // Splitting at line ends yields the header, the rows and an empty piece after the final line
    // break, hence the 2. Five rows give seven pieces.
    const int rows = lines.size() - 2;
    // At most one row per interval; a loaded machine may read slower than that.
    QVERIFY2(rows >= 1 && rows <= 6, qPrintable(QString::number(rows)));
    QCOMPARE(std::size_t(rows), f.tab->N);
    for (int i = 1; i <= rows; ++i) {
        const QList<QByteArray> v = lines[i].split(',');
        QCOMPARE(v.size(), 4);
        QCOMPARE(v[1], QByteArray("1.000000E+00"));
        // Formats the stored time with the program's own CSV formatter, so table and file are
        // compared as text, without a tolerance.
        QCOMPARE(v[0], QByteArray(text::csv_value(f.tab->result_data.at(std::size_t(i - 1), 0)).c_str()));
    }
    QVERIFY(QFileInfo(f.path("noname.jpg")).size() > 0);
    QVERIFY(gui::in_order(f.log(), {"I-t module loaded", "Run Measurement: I-t", "Run Measurement: I-t",
                                    "Measurement start!", "Measurement done!",
                                    "Data saved to: " + shown_file_path(f.dir.path(), "noname.csv")}));
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    QCOMPARE(f.boxes.count(), 0);
    for (int plot : {0, 1}) QCOMPARE(f.newest(plot).size(), rows);

    // A second run starts on cleared graphs with one new curve on each.
    f.tab->run_measurement();
    QVERIFY(f.wait_end());
    for (int plot : {0, 1}) {
        QCOMPARE(f.tab->Time_GraphBox->subplot_container[plot].size(), std::size_t(1));
        QCOMPARE(f.newest(plot).size(), int(f.tab->N));
    }
    // The first run's file is still in the folder, so the second save takes a numbered name
    // instead of overwriting it.
    QVERIFY(QFileInfo::exists(f.path("noname(1).csv")));
}

void TestModuleFetIT::abort_before_the_first_sample() {
    Fixture f;
    f.set_fields({"1", "10", "50", "0.2"});
    f.tab->run_measurement();
    // Called straight after the start, while the 0.2 s delay still keeps the thread from sampling.
    f.tab->abort_measurement();
    QVERIFY(f.wait_end());
    QCOMPARE(f.tab->N, std::size_t(0));
    // An aborted run without samples is still saved: the file holds the header line alone, and the
    // graph image is written too.
    QCOMPARE(f.file("noname.csv"), QByteArray("Time(s), Vds(V), Current(A), Log(Current(A))\n"));
    QVERIFY(QFileInfo::exists(f.path("noname.jpg")));
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    // ABORT counts as a normal end, so the log must not report an interruption.
    QVERIFY(!f.log().join('\n').contains("interrupted"));
}

QTEST_MAIN(TestModuleFetIT)
#include "test_module_fet_i_t.moc"
