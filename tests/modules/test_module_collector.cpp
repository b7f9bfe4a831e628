// The BJT collector tab: its page, the reading of its fields, its measurement
// thread against the pty board simulator (BJT model), and whole runs in a small
// window built from the real panels.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/config.h"
#include "core/create_class_super.h"
#include "modules/module_collector.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "support/panels/panel_window.h"
#include "support/sweep_trace.h"
#include "text/text.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

using module_collector::CreateClass;
using Clock = std::chrono::steady_clock;

namespace {

// Fixture hands this index to add_pages along with a total of eight tabs, and the prologue test
// expects index 3 to be the one tab left enabled during a run. Change the three together.
constexpr int kCollectorTab = 3;  // the fourth tab, as in the program
// The tab takes this header once its fields have been accepted, and it is also the first line of
// the CSV. Until then the tab holds the column1 to column4 placeholder.
const QString kHeader = QStringLiteral("I_be(uA), Voltage(V), Current(A), Log(Current(A))");
// Logged by the run prologue. One press of RUN goes through the prologue twice, so the tests
// expect this line twice per run, refused runs included.
const QString kRunLine = QStringLiteral("Run Measurement: Collector");
// Half a count of the least sensitive ADC channel: the simulator's worst quantisation.
constexpr double kAdcTolerance = 0.5 * 10.24 / 65536.0 / 500.0 + 1e-12;

// The collector tab, watched at its run start: what the repeated prologue did to the
// timer RUN had just started, the elapsed time and the tabs.
class WatchedTab : public CreateClass {
public:
    using CreateClass::CreateClass;

    // Clears the traces of the first prologue before calling the real start, so whatever watch()
    // finds set afterwards was done by the second one.
    void run_measurement_start() override {
        // A QPointer turns null when its QTimer is destroyed, so the replaced timer can be tested
        // later without reading a dangling address.
        QPointer<QTimer> first(measurement_timer.get());
        first_was_active = first && first->isActive();
        // With the start time emptied here, a value found after the base call proves that the
        // elapsed time was started again, not merely left running.
        main->TimeDisplayBox->start_time.reset();
        // Enabling every tab first means that a tab found disabled in watch() was disabled by the
        // base call.
        enable_tab_all();
        try {
            CreateClass::run_measurement_start();
        } catch (...) {
            // Refused parameters leave the base method by exception. The state is recorded on that
            // path too, then the exception goes on to the caller, which still has to show the
            // error.
            watch(first);
            throw;
        }
        watch(first);
    }

    bool first_was_active = false;
    bool first_destroyed = false;
    // Holds -1 when the tab has no timer after the start, which no real interval can equal.
    int new_interval = 0;
    bool new_active = false;
    bool elapsed_restarted = false;
    // Filled by appending and not cleared, so it describes a single run: a second run on the same
    // tab would add another set of entries behind the first.
    QList<bool> tabs_at_start;

private:
    // Compares the timer held before the base call with the one held now. A null first pointer
    // together with an active new timer means replacement, not a restart of the same object.
    void watch(const QPointer<QTimer>& first) {
        first_destroyed = first.isNull();
        new_interval = measurement_timer ? measurement_timer->interval() : -1;
        new_active = measurement_timer && measurement_timer->isActive();
        elapsed_restarted = main->TimeDisplayBox->start_time.has_value();
        for (int i = 0; i < main->tabtotalnum; ++i) tabs_at_start << main->tabs->isTabEnabled(i);
    }
};

// The member order matters: members are destroyed in reverse, so the tab goes before the window it
// points to, and the window before the simulated board and the temporary directory.
struct Fixture {
    QTemporaryDir dir;
    sim::BoardSim board{sim::bjt()};
    testwin::PanelWindow win{{/*time_panel=*/true, /*run_enabled=*/true}};
    gui::BoxRecorder boxes;
    std::unique_ptr<WatchedTab> tab;

    Fixture() {
        // Sends the CSV and the plot image of a run into the temporary directory, where path()
        // looks for them and from which they vanish with the fixture.
        win.DataSettingsBox->root.dirName = dir.path();
        tab = CreateClass_Super::create<WatchedTab>(&win);
        win.add_pages(tab->tab, tab->scan_type, kCollectorTab, 8);
        set_port(QString::fromStdString(board.port_name()));
        win.show_exposed();
    }
    // A test that fails halfway returns with its thread perhaps still running. Waiting up to 10 s
    // here lets the thread finish before the tab, the window and the board are taken apart.
    ~Fixture() {
        if (tab->IO_Thread) tab->IO_Thread->wait(10000);
    }
    void set_port(const QString& port) { win.set_port(port); }
    // Writes as many fields as there are rows, in the order start, stop, step, delay. Fields
    // beyond the list keep their text, and a list longer than the box has fields would index past
    // the end.
    void set_collector(const QStringList& rows, bool double_sweep = false) {
        for (int i = 0; i < rows.size(); ++i) tab->Collector_Drain_ParamBox->le_list[i]->setText(rows[i]);
        tab->Collector_Drain_ParamBox->set_toggle_item(double_sweep ? 1 : 0, double_sweep
                                                                                 ? QStringLiteral("Double sweep")
                                                                                 : QStringLiteral("Single sweep"),
                                                       true);
    }
    // Same rule as set_collector: a shorter list leaves the later fields alone. Passing one custom
    // value, for example, keeps the default 10 and 2 in the stop and step fields.
    void set_base(const QStringList& rows, bool custom = false) {
        for (int i = 0; i < rows.size(); ++i) tab->Collector_Gate_ParamBox->le_list[i]->setText(rows[i]);
        tab->Collector_Gate_ParamBox->set_toggle_item(
            custom ? 1 : 0, custom ? QStringLiteral("Custom steps") : QStringLiteral("Linear steps"), true);
    }
    // The thread has ended, the window is idle and the board has had the zeroing commands.
    bool wait_end(int ms = 10000) {
        // The two waits follow each other and each may take ms, so a failing call can last twice
        // that long. The board is waited for separately because commands can still be in the pty
        // when the thread has ended.
        return testwin::wait_run_end(*tab, win, ms) &&
               gui::wait_until(
                   [this] {
                       // The size test comes first so that back() is not called on an empty trace,
                       // and (3, 0) is the last of the three zeroing commands.
                       const auto dacs = board.dac_trace();
                       return dacs.size() >= 3 && dacs.back() == std::pair<int, int>(3, 0);
                   },
                   ms);
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QList<QByteArray> csv_lines() const { return gui::file_lines(path(QStringLiteral("noname.csv"))); }
    // Counts log entries equal to the whole line, so a longer entry that merely contains it does
    // not count.
    int run_lines() const { return win.log().count(kRunLine); }
};

// What the thread sent, and when.
struct ScanRecord {
    // Guards rows, which the measurement thread fills through a direct connection while the record
    // belongs to the test's thread.
    std::mutex m;
    std::vector<Row> rows;
    sweeptrace::RowTimes row_times;
};

// The rows as a pattern: N new curve, d data, E end.
QString pattern(const std::vector<Row>& rows) {
    QString out;
    // The end test comes first, so a row that met both tests would show as E. A run with one base
    // current and two collector points reads NNddE: an opening N, one N for the curve, two points
    // and the end.
    for (const Row& r : rows) out += is_end_row(r) ? QChar('E') : is_new_curve_row(r) ? QChar('N') : QChar('d');
    return out;
}

using DacTrace = std::vector<std::pair<int, int>>;

// The DAC commands a run sends: per base current its code, then a collector code per
// point; then the three zeroing commands.
DacTrace expected_dacs(const QVector<double>& vgs, const QVector<double>& vds) {
    // For base currents {2, 4} and collector voltages {0, 0.5} this gives 2 x (1 + 2) + 3 = 9
    // commands. The order counts, since the tests compare the whole trace.
    DacTrace out;
    for (double ib : vgs) {
        // Sits outside the collector loop, so a base current is still expected on channel 3 when
        // there is no collector point at all.
        out.emplace_back(3, current_code(ib));
        for (double vc : vds) out.emplace_back(1, bias_code(vc));
    }
    // Channels 1 and 2 go to 2048 and channel 3 to 0. The three are expected even when both lists
    // are empty, because the thread zeroes the board at the end of every run tested here.
    out.insert(out.end(), {{1, 2048}, {2, 2048}, {3, 0}});
    return out;
}

// The simulator's BJT at the codes a data row was measured with.
double model_current(double ib, double vc) {
    // Goes through the DAC codes instead of feeding the voltages straight in, so the rounding of
    // the DAC is already in the expected current and the tolerance has to cover the ADC alone.
    sim::ModelPtr model = sim::bjt();
    sim::Codes codes;
    codes.c1 = bias_code(vc);
    codes.c3 = current_code(ib);
    return model->current(codes);
}

// Unreadable text becomes NaN, which equals nothing, itself included. A damaged CSV field
// therefore fails the comparison instead of passing as zero.
double parse(const QByteArray& text) {
    const std::optional<double> v = text::parse_double(text.trimmed().toStdString());
    return v ? *v : std::numeric_limits<double>::quiet_NaN();
}

// value() gives an empty text when a line has too few fields, so a short line does not cause an
// access out of range.
QVector<double> column_of(const QList<QByteArray>& data_lines, int column) {
    QVector<double> out;
    for (const QByteArray& line : data_lines) out << parse(line.split(',').value(column));
    return out;
}

// Yields 101 values, 0 to 2 in steps of 0.02, both ends included. They are rounded to four
// decimals because same_values compares exactly, and the plain product can differ from the decimal
// value in its last bits.
QVector<double> default_collector_list() {
    QVector<double> out;
    for (int i = 0; i <= 100; ++i) out << text::round4(0.02 * i);
    return out;
}

// Compares without tolerance and also looks at the sign bit, because -0.0 == 0.0 is true and would
// hide the case where a tiny negative start becomes negative zero.
bool same_values(const QVector<double>& a, const QVector<double>& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] || std::signbit(a[i]) != std::signbit(b[i])) return false;
    }
    return true;
}

}  // namespace

// Qt Test calls a slot ending in _data first and then runs its partner once per row. Each test
// builds its own board or Fixture, so no state passes from one row to the next.
class TestModuleCollector : public QObject {
    Q_OBJECT

private slots:
    void page_and_defaults();
    void scan_data();
    void scan();
    void abort_completes_point_in_progress();
    void refused_parameters_data();
    void refused_parameters();
    void bias_lists_data();
    void bias_lists();
    void run_repeats_prologue_on_its_own_timer();
    void run_end_to_end();
    void abort_saves_rows_measured();
};

void TestModuleCollector::page_and_defaults() {
    Fixture f;
    CreateClass& tab = *f.tab;
    QCOMPARE(tab.scan_type, QStringLiteral("Collector"));
    QCOMPARE(tab.tab, static_cast<QWidget*>(tab.tabCollector));
    QCOMPARE(f.win.tabs->tabText(kCollectorTab), QStringLiteral("Collector"));
    // The placeholder header shows that loading the page does not yet prepare a run;
    // refused_parameters relies on the same text to show that a refusal changed nothing.
    QCOMPARE(tab.header, QStringLiteral("column1, column2, column3, column4"));
    QCOMPARE(f.win.log(), QStringList{QStringLiteral("BJT Collector module loaded")});

    // One expected parameter box: names, texts and units run in parallel, one entry per field, in
    // the order of le_list.
    struct Expect {
        CreateParameterSettingsBoxWithToggle* box;
        QString title;
        QStringList toggles, names, texts, units;
    };
    const Expect boxes[] = {
        {tab.Collector_Drain_ParamBox.get(), QStringLiteral("Collector bias setup"),
         {QStringLiteral("Single sweep"), QStringLiteral("Double sweep")},
         {QStringLiteral("Vc start"), QStringLiteral("Vc stop"), QStringLiteral("Vc step"),
          QStringLiteral("Delay before sweep")},
         {QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("0.02"), QStringLiteral("1")},
         {QStringLiteral("V"), QStringLiteral("V"), QStringLiteral("V"), QStringLiteral("s")}},
        {tab.Collector_Gate_ParamBox.get(), QStringLiteral("Base current setup"),
         {QStringLiteral("Linear steps"), QStringLiteral("Custom steps")},
         {QStringLiteral("Ib (start)"), QStringLiteral("Ib stop"), QStringLiteral("Ib step")},
         {QStringLiteral("2"), QStringLiteral("10"), QStringLiteral("2")},
         {QStringLiteral("uA"), QStringLiteral("uA"), QStringLiteral("uA")}},
    };
    for (const Expect& e : boxes) {
        QCOMPARE(e.box->groupbox->title(), e.title);
        QCOMPARE(int(e.box->rbtn_list.size()), 2);
        QCOMPARE(e.box->rbtn_list[0]->text(), e.toggles[0]);
        QCOMPARE(e.box->rbtn_list[1]->text(), e.toggles[1]);
        QVERIFY(e.box->rbtn_list[0]->isChecked());
        QVERIFY(!e.box->rbtn_list[1]->isChecked());
        // Checked before the loop below, which indexes le_list by the expected count. A failing
        // QCOMPARE returns from the test, so the loop does not run on a box with fewer fields.
        QCOMPARE(int(e.box->le_list.size()), e.names.size());
        for (int i = 0; i < e.names.size(); ++i) {
            QCOMPARE(e.box->lbl_param_list[i]->text(), e.names[i]);
            QCOMPARE(e.box->le_list[i]->text(), e.texts[i]);
            QCOMPARE(e.box->lbl_unit_list[i]->text(), e.units[i]);
        }
    }
    QCOMPARE(tab.Collector_GraphBox->groupbox->title(), QStringLiteral("Collector characteristics"));
    QCOMPARE(tab.Collector_GraphBox->num_graph, 1);

    // Plot 0 draws the collector voltage against the current; the live values show
    // the base current, no gate voltage, the collector voltage and the current.
    QCOMPARE(tab.col_number(), module_collector::COL_NUMBER);
    QCOMPARE(int(tab.plots().size()), 1);
    // Plot indices refer to the positions in a data row: 0 base current, 1 collector voltage, 2
    // current, 3 its log.
    QCOMPARE(tab.plots()[0].x, 1);
    QCOMPARE(tab.plots()[0].y, 2);
    // 0.125 is exact in binary and lies halfway between two decimals; the expected 0.12 is the tie
    // going to the even digit, where rounding half up would give 0.13. The fourth value, -5.9, has
    // no live text of its own.
    QCOMPARE(sweep::live_texts(tab.live_slots(), Row{2.0, 0.125, 1.234e-6, -5.9}),
             (QStringList{QStringLiteral("2.00uA"), QStringLiteral("- V"), QStringLiteral("0.12V"),
                          QStringLiteral("1.23e-06A")}));
}

void TestModuleCollector::scan_data() {
    // Here vgs holds base currents in uA and vds collector voltages, under the names of the
    // thread's own arguments.
    QTest::addColumn<QVector<double>>("vgs");
    QTest::addColumn<QVector<double>>("vds");
    QTest::addColumn<double>("wait");
    QTest::addColumn<QString>("rows");
    // Which data points of a curve wait the delay before their reading.
    QTest::addColumn<QList<bool>>("delayed");

    // Both the first and the last point are at 0.0 V, the first value of the sweep, hence the
    // delay at indices 0 and 3. The repeated 0.5 in the middle gets none.
    QTest::newRow("two base currents, double sweep: delay at both ends of each curve")
        << QVector<double>{2.0, 4.0} << QVector<double>{0.0, 0.5, 0.5, 0.0} << 0.5 << QStringLiteral("NNddddNddddE")
        << QList<bool>{true, false, false, true};
    // An equal base current still opens its own curve and is sent to the board again: the run goes
    // by position in the list, not by a change of value.
    QTest::newRow("repeated base current, single sweep")
        << QVector<double>{5.0, 5.0} << QVector<double>{0.2, 1.0} << 0.0 << QStringLiteral("NNddNddE")
        << QList<bool>{false, false};
    QTest::newRow("top base current sets the highest code")
        << QVector<double>{200.0} << QVector<double>{1.0} << 0.0 << QStringLiteral("NNdE") << QList<bool>{false};
    QTest::newRow("no collector point: each base current set, nothing measured")
        << QVector<double>{2.0, 4.0} << QVector<double>{} << 0.0 << QStringLiteral("NNNE") << QList<bool>{};
    // The opening N and the end row still come, and the board still gets the three zeroing
    // commands, though no curve begins.
    QTest::newRow("no base current: nothing set") << QVector<double>{} << QVector<double>{0.0, 1.0} << 0.0
                                                   << QStringLiteral("NE") << QList<bool>{};
}

void TestModuleCollector::scan() {
    QFETCH(QVector<double>, vgs);
    QFETCH(QVector<double>, vds);
    QFETCH(double, wait);
    QFETCH(QString, rows);
    QFETCH(QList<bool>, delayed);

    sim::BoardSim board(sim::bjt());
    ScanRecord rec;
    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), QString::fromStdString(board.port_name()));
    kwargs.insert(QStringLiteral("scan_type"), QStringLiteral("Collector"));
    kwargs.insert(QStringLiteral("vds_list"), QVariant::fromValue(vds));
    kwargs.insert(QStringLiteral("vgs_list"), QVariant::fromValue(vgs));
    kwargs.insert(QStringLiteral("wait_time"), wait);
    module_collector::IO_Thread thread(kwargs);
    // With a direct connection the lambda runs in the measurement thread at the moment of the
    // signal. A queued one would need an event loop, and the test is blocked in wait() below.
    QObject::connect(
        &thread, &IO_Thread_Super::signal, &thread,
        [&rec](Row row) {
            // The time is taken before the lock, so that waiting for the mutex cannot make a row
            // look later than it was.
            rec.row_times.row();
            std::lock_guard<std::mutex> lock(rec.m);
            rec.rows.push_back(row);
        },
        Qt::DirectConnection);
    thread.start();
    QVERIFY(thread.wait(20000));
    // The last commands may still be on their way through the pty.
    const std::size_t commands = expected_dacs(vgs, vds).size() +
                                 std::size_t(vgs.size() * vds.size()) * config::ADC_AVERAGE_READING;
    // For the double sweep row this waits for 2 x (1 + 4) + 3 = 13 DAC commands plus
    // ADC_AVERAGE_READING queries for each of its 8 points.
    QVERIFY(board.wait_for_trace(commands, std::chrono::milliseconds(5000)));

    std::lock_guard<std::mutex> lock(rec.m);
    QCOMPARE(pattern(rec.rows), rows);
    QVERIFY(!thread.error_message);
    QCOMPARE(board.dac_trace(), expected_dacs(vgs, vds));
    // A check against a literal code: expected_dacs uses current_code itself, so an error in that
    // function would appear on both sides of the comparison above.
    if (vgs.contains(200.0)) QCOMPARE(board.dac_trace().front(), (std::pair<int, int>(3, 4095)));

    // Data rows: base current, collector voltage, the current read, its log.
    int point = 0;
    for (const Row& r : rec.rows) {
        if (is_end_row(r) || is_new_curve_row(r)) continue;
        QCOMPARE(r.size(), module_collector::COL_NUMBER);
        // Rows come curve by curve: with four collector points, data row 5 belongs to base current
        // 5 / 4 = 1 and collector point 5 % 4 = 1. With an empty vds there is no data row, so the
        // division is not reached.
        const double ib = vgs[point / vds.size()];
        const double vc = vds[point % vds.size()];
        QCOMPARE(r[0], ib);
        QCOMPARE(r[1], vc);
        const double expected = model_current(ib, vc);
        // The tolerance is about 1.56e-7 A, half an ADC count, with a sliver added for
        // floating-point error.
        QVERIFY2(std::fabs(r[2] - expected) <= kAdcTolerance,
                 qPrintable(QStringLiteral("%1 vs %2").arg(r[2]).arg(expected)));
        // A reading of exactly zero has no logarithm, so the column holds the floor of -10.
        // Otherwise the sign is dropped first, as noise may make a small current negative.
        QCOMPARE(r[3], r[2] == 0.0 ? -10.0 : std::log10(std::fabs(r[2])));
        ++point;
    }
    QCOMPARE(point, vgs.size() * vds.size());

    // The wait before each point's first reading: the delay where the collector is
    // back at the sweep's first value (at least that long since the thread's previous
    // row), only the settling elsewhere (far less than a delay after the collector
    // command, however slowly the board takes the lines in).
    constexpr double kUndelayedCeiling = 0.4;
    const std::vector<sweeptrace::Point> points = sweeptrace::points(board.timed_trace(), rec.row_times.times(), "d1");
    QCOMPARE(int(points.size()), vgs.size() * vds.size());
    for (int seen = 0; seen < int(points.size()); ++seen) {
        // The delayed list describes one curve and is reused for each base current by taking the
        // point number modulo the curve's length.
        const bool want = delayed[seen % vds.size()];
        const double gap = want ? points[std::size_t(seen)].since_row : points[std::size_t(seen)].since_set;
        // The ceiling of 0.4 s lies below the 0.5 s delay of the double sweep row, so a delay at
        // the wrong point fails there. In the rows without a delay, no point may take longer than
        // the ceiling.
        QVERIFY2(want ? gap >= wait : gap < kUndelayedCeiling,
                 qPrintable(QStringLiteral("point %1: %2 s").arg(seen).arg(gap)));
    }
}

void TestModuleCollector::abort_completes_point_in_progress() {
    sim::BoardSim board(sim::bjt());
    const QVector<double> vds{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), QString::fromStdString(board.port_name()));
    kwargs.insert(QStringLiteral("scan_type"), QStringLiteral("Collector"));
    kwargs.insert(QStringLiteral("vds_list"), QVariant::fromValue(vds));
    kwargs.insert(QStringLiteral("vgs_list"), QVariant::fromValue(QVector<double>{2.0, 4.0}));
    kwargs.insert(QStringLiteral("wait_time"), 0.0);
    module_collector::IO_Thread thread(kwargs);
    std::vector<Row> rows;
    std::mutex m;
    QObject::connect(
        &thread, &IO_Thread_Super::signal, &thread,
        [&](Row row) {
            std::lock_guard<std::mutex> lock(m);
            rows.push_back(row);
        },
        Qt::DirectConnection);
    // ABORT arrives during the third point's reading (its 10th query).
    int reads = 0;
    // The hook sees each command line on its way into the board, so the abort is tied to a query
    // count and not to a clock. The count falls inside the third point as long as a point takes at
    // least 10 queries.
    board.set_command_hook([&](const std::string& line) {
        if (line == "a" && ++reads == 2 * config::ADC_AVERAGE_READING + 10) thread.abort();
    });
    thread.start();
    QVERIFY(thread.wait(20000));
    // Seven DAC commands are expected: one base current, three collector biases and three for
    // zeroing; to these come the queries of three complete points.
    QVERIFY(board.wait_for_trace(7 + 3 * config::ADC_AVERAGE_READING, std::chrono::milliseconds(3000)));
    // The hook refers to local variables, among them the thread, which is destroyed before the
    // board. Removing it keeps the board from calling into them later.
    board.set_command_hook(nullptr);

    std::lock_guard<std::mutex> lock(m);
    // There is a single N after the opening one: the second base current did not start a curve.
    // The E shows that an aborted run still ends with its end row, on which the window depends to
    // close the run.
    QCOMPARE(pattern(rows), QStringLiteral("NNdddE"));
    QVERIFY(!thread.error_message);
    // The third point was read in full; then only the zeroing, base current included.
    const DacTrace expected{{3, current_code(2.0)}, {1, bias_code(0.1)}, {1, bias_code(0.2)}, {1, bias_code(0.3)},
                            {1, 2048},          {2, 2048},          {3, 0}};
    QCOMPARE(board.dac_trace(), expected);
    const std::vector<std::string> trace = board.trace();
    // Exactly three full averages: the abort neither cuts the reading under way short nor lets a
    // fourth begin.
    QCOMPARE(int(std::count(trace.begin(), trace.end(), std::string("a"))), 3 * config::ADC_AVERAGE_READING);
}

void TestModuleCollector::refused_parameters_data() {
    QTest::addColumn<QStringList>("collector");
    QTest::addColumn<QStringList>("base");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("message");

    const QStringList vc{QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("0.02"), QStringLiteral("1")};
    const QStringList ib{QStringLiteral("2"), QStringLiteral("10"), QStringLiteral("2")};
    // Takes the rows by value, so the shared vc and ib lists stay unchanged for the rows that
    // follow.
    auto with = [](QStringList rows, int i, const QString& text) {
        rows[i] = text;
        return rows;
    };
    // Both boxes hold a bad value, and the message names the collector's 12.0. This pins the order
    // of the checks, not just the range.
    QTest::newRow("collector out of range before base current")
        << with(vc, 1, QStringLiteral("12")) << with(ib, 0, QStringLiteral("250")) << false
        << QStringLiteral("Value 12.0 exceeds available range");
    // The delay of 150 is reported ahead of the negative base current, so all four collector
    // fields are checked before the base box.
    QTest::newRow("delay before base current")
        << with(vc, 3, QStringLiteral("150")) << with(ib, 0, QStringLiteral("-1")) << false
        << QStringLiteral("Value 150.0 exceeds available range");
    QTest::newRow("base current negative") << vc << with(ib, 0, QStringLiteral("-1")) << false
                                           << QStringLiteral("Value -1.0 exceeds available range");
    // Pairs with the bounds row of bias_lists, where exactly 200 is accepted: the upper limit is
    // inclusive.
    QTest::newRow("base current just above 200")
        << vc << with(ib, 1, QStringLiteral("200.0001")) << false
        << QStringLiteral("Value 200.0001 exceeds available range");
    // In custom mode the first field holds the whole list, and a bad last entry is enough to
    // refuse it; the 0 and 50 before it are in range.
    QTest::newRow("custom base current out of range")
        << vc << with(ib, 0, QStringLiteral("0, 50, 250")) << true
        << QStringLiteral("Value 250.0 exceeds available range");
    QTest::newRow("base current steps the wrong way")
        << vc << QStringList{QStringLiteral("10"), QStringLiteral("2"), QStringLiteral("2")} << false
        << QStringLiteral("Step direction does not match voltage range");
    // The conversion's own wording is free; it names the refused text.
    QTest::newRow("a list in the linear start field")
        << vc << with(ib, 0, QStringLiteral("2, 4")) << false << QStringLiteral("2, 4");
}

void TestModuleCollector::refused_parameters() {
    QFETCH(QStringList, collector);
    QFETCH(QStringList, base);
    QFETCH(bool, custom);
    QFETCH(QString, message);

    Fixture f;
    f.set_collector(collector);
    f.set_base(base, custom);
    f.tab->Collector_GraphBox->addnew_plot(0);  // a previous run's curve
    f.tab->run_measurement();

    QCOMPARE(f.boxes.count(), 1);
    const QString shown = f.boxes.boxes().front().text;
    QVERIFY2(shown.startsWith(QStringLiteral("Error: ")) && shown.contains(message), qPrintable(shown));
    // The range and step messages must match in full. The row whose message is the refused text
    // "2, 4" starts with neither word and gets just the looser check above.
    if (message.startsWith(QStringLiteral("Value")) || message.startsWith(QStringLiteral("Step")))
        QCOMPARE(shown, QStringLiteral("Error: ") + message);
    // Both prologue lines, then nothing of a start; nothing reached the board.
    QCOMPARE(f.run_lines(), 2);
    QVERIFY(!f.win.log().contains(QStringLiteral("Measurement start!")));
    QVERIFY(f.tab->IO_Thread == nullptr);
    QVERIFY(f.board.trace().empty());
    // The timer stopped is the tab's own; the graph keeps its curves.
    QVERIFY(f.tab->first_destroyed);
    QVERIFY(!f.tab->measurement_timer->isActive());
    // The curve added before the run is still there, so the refusal came before the graph was
    // cleared. In bias_lists, where the fields are accepted, the same curve is gone.
    QCOMPARE(int(f.tab->Collector_GraphBox->subplot_container[0].size()), 1);
    QCOMPARE(f.tab->header, QStringLiteral("column1, column2, column3, column4"));
    // The prologue had disabled the other tabs, so a refusal has to enable all eight again or the
    // window would stay locked.
    QCOMPARE(f.win.tab_states(), (QList<bool>{true, true, true, true, true, true, true, true}));
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
}

void TestModuleCollector::bias_lists_data() {
    QTest::addColumn<QStringList>("collector");
    QTest::addColumn<bool>("double_sweep");
    QTest::addColumn<QStringList>("base");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QVector<double>>("vds");
    QTest::addColumn<QVector<double>>("vgs");

    const QStringList vc{QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("0.02"), QStringLiteral("1")};
    const QStringList ib{QStringLiteral("2"), QStringLiteral("10"), QStringLiteral("2")};
    const QVector<double> vds = default_collector_list();
    QVector<double> there_and_back = vds;
    // The way back repeats the top value, so 2.0 appears twice in a row and the list has 202
    // entries: 0 ... 1.98, 2, 2, 1.98 ... 0.
    for (int i = vds.size() - 1; i >= 0; --i) there_and_back << vds[i];
    const QVector<double> ibs{2.0, 4.0, 6.0, 8.0, 10.0};

    QTest::newRow("defaults") << vc << false << ib << false << vds << ibs;
    QTest::newRow("double sweep") << vc << true << ib << false << there_and_back << ibs;
    QTest::newRow("base current bounds")
        << vc << false << QStringList{QStringLiteral("0"), QStringLiteral("200"), QStringLiteral("200")} << false
        << vds << QVector<double>{0.0, 200.0};
    // The start of -0.00001 lies below zero, yet is expected to come out as -0.0 and to pass the
    // range check that refuses -1. The steps then go on to 2 and 4.
    QTest::newRow("negative zero base current")
        << vc << false << QStringList{QStringLiteral("-0.00001"), QStringLiteral("4"), QStringLiteral("2")} << false
        << vds << QVector<double>{-0.0, 2.0, 4.0};
    QTest::newRow("downward base currents")
        << vc << false << QStringList{QStringLiteral("10"), QStringLiteral("2"), QStringLiteral("-2")} << false
        << vds << QVector<double>{10.0, 8.0, 6.0, 4.0, 2.0};
    // The stop and step fields hold "x" and nothing at all: custom mode must not try to read them.
    // The list is neither sorted nor stripped of repeats.
    QTest::newRow("custom keeps order and repeats")
        << vc << false << QStringList{QStringLiteral("5, 5, 2"), QStringLiteral("x"), QStringLiteral("")} << true
        << vds << QVector<double>{5.0, 5.0, 2.0};
    QTest::newRow("custom single value") << vc << false << QStringList{QStringLiteral("10.5")} << true << vds
                                         << QVector<double>{10.5};
    // Equal start and stop with a step of 0 give an empty list, not a single point and not a step
    // error. The expected total is then 0 points.
    QTest::newRow("collector start equals stop")
        << QStringList{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")} << false
        << ib << false << QVector<double>{} << ibs;
    // The same rule for the base current; run_repeats_prologue_on_its_own_timer uses it to get a
    // run without a curve.
    QTest::newRow("base start equals stop")
        << vc << false << QStringList{QStringLiteral("4"), QStringLiteral("4"), QStringLiteral("0")} << false << vds
        << QVector<double>{};
}

// Every check passes; the port cannot be opened, so the lists, the table and the
// cleared graph are there while no thread runs.
void TestModuleCollector::bias_lists() {
    QFETCH(QStringList, collector);
    QFETCH(bool, double_sweep);
    QFETCH(QStringList, base);
    QFETCH(bool, custom);
    QFETCH(QVector<double>, vds);
    QFETCH(QVector<double>, vgs);

    Fixture f;
    // A path in the fresh temporary directory, where nothing of that name exists, so opening fails
    // on any machine.
    f.set_port(QDir(f.dir.path()).filePath(QStringLiteral("no-such-port")));
    f.set_collector(collector, double_sweep);
    f.set_base(base, custom);
    f.tab->Collector_GraphBox->addnew_plot(0);
    f.tab->run_measurement();

    QVERIFY(same_values(f.tab->vds_list, vds));
    QVERIFY(same_values(f.tab->vgs_list, vgs));
    // One factor is widened before multiplying, so the product is formed as long long. The
    // defaults give 101 x 5 = 505 points, the double sweep 1010.
    QCOMPARE(f.tab->tot_num_measure_points, static_cast<long long>(vds.size()) * vgs.size());
    QCOMPARE(f.tab->result_data.rows(), std::size_t(0));
    QCOMPARE(f.tab->result_data.columns(), std::size_t(module_collector::COL_NUMBER));
    QCOMPARE(f.tab->header, kHeader);
    QCOMPARE(int(f.tab->Collector_GraphBox->subplot_container[0].size()), 0);
    // The one message box is for the port. Its wording comes from the system, so the test looks at
    // the prefix alone.
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.boxes().front().text.startsWith(QStringLiteral("Error: ")));
    QVERIFY(!f.win.log().contains(QStringLiteral("Measurement start!")));
    QVERIFY(f.tab->IO_Thread == nullptr);
    QVERIFY(f.board.trace().empty());
}

void TestModuleCollector::run_repeats_prologue_on_its_own_timer() {
    Fixture f;
    f.set_collector({QStringLiteral("0"), QStringLiteral("0.5"), QStringLiteral("0.5"), QStringLiteral("0")});
    // Start equal to stop gives no base current, so the thread has nothing to measure and the run
    // ends quickly, while the start itself goes through all its steps.
    f.set_base({QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("0")});  // no base current
    f.tab->run_measurement();

    // RUN's timer was running, then replaced and destroyed; the tab's own ticks every
    // 10 ms, the elapsed time started again and the other tabs were disabled again.
    QVERIFY(f.tab->first_was_active);
    QVERIFY(f.tab->first_destroyed);
    QCOMPARE(f.tab->new_interval, module_collector::RUN_TIMER_MS);
    QVERIFY(f.tab->new_active);
    QVERIFY(f.tab->elapsed_restarted);
    // Enabled tabs were forced on just before the base call, so the seven false entries come from
    // the second prologue. Index 3 is the collector tab itself.
    QCOMPARE(f.tab->tabs_at_start, (QList<bool>{false, false, false, true, false, false, false, false}));
    QVERIFY(gui::in_order(f.win.log(), {kRunLine, kRunLine, QStringLiteral("Measurement start!")}));

    QVERIFY(f.wait_end());
    // The end of the run stops the timer the tab holds now.
    QVERIFY(!f.tab->measurement_timer->isActive());
    QCOMPARE(f.run_lines(), 2);
    // A run without data still saves its file, with the header as its single line.
    QCOMPARE(f.csv_lines(), QList<QByteArray>{kHeader.toUtf8()});
}

void TestModuleCollector::run_end_to_end() {
    Fixture f;
    // Start 0, stop 0.5 and step 0.5 give two collector points. With base currents 2 and 4 that
    // makes four data rows, and the delay of 0 keeps the run short.
    f.set_collector({QStringLiteral("0"), QStringLiteral("0.5"), QStringLiteral("0.5"), QStringLiteral("0")});
    f.set_base({QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("2")});
    f.tab->run_measurement();
    QVERIFY(f.wait_end());

    QCOMPARE(f.boxes.count(), 0);
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    const QString saved = QStringLiteral("Data saved to: ") + shown_file_path(f.dir.path(), QStringLiteral("noname.csv"));
    QVERIFY(gui::in_order(f.win.log(), {kRunLine, kRunLine, QStringLiteral("Measurement start!"),
                                        QStringLiteral("Measurement done!"), saved}));
    QVERIFY(QFileInfo(f.path(QStringLiteral("noname.jpg"))).size() > 0);

    const QList<QByteArray> lines = f.csv_lines();
    // One header line and 2 x 2 data rows; new-curve and end rows do not reach the file.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], kHeader.toUtf8());
    const QList<QByteArray> data = lines.mid(1);
    QCOMPARE(column_of(data, 0), (QVector<double>{2.0, 2.0, 4.0, 4.0}));
    QCOMPARE(column_of(data, 1), (QVector<double>{0.0, 0.5, 0.0, 0.5}));
    const QVector<double> amps = column_of(data, 2);
    const QVector<double> logs = column_of(data, 3);
    for (int i = 0; i < data.size(); ++i) {
        const double expected = model_current(column_of(data, 0)[i], column_of(data, 1)[i]);
        // The values were read back from text, so a relative part of 1e-6 is added to the ADC
        // tolerance for digits lost in writing.
        QVERIFY2(std::fabs(amps[i] - expected) <= kAdcTolerance + 1e-6 * std::fabs(expected),
                 data[i].constData());
        // No collector voltage, no collector current: the log column's floor.
        if (expected == 0.0)
            QCOMPARE(logs[i], -10.0);
        else
            QVERIFY(std::fabs(logs[i] - std::log10(std::fabs(amps[i]))) < 1e-5);
    }

    // One empty curve, then one per base current with its two points.
    const auto& curves = f.tab->Collector_GraphBox->subplot_container[0];
    QCOMPARE(int(curves.size()), 3);
    QCOMPARE(curves[0]->size(), 0);
    QCOMPARE(curves[1]->size(), 2);
    QCOMPARE(curves[2]->size(), 2);
    QCOMPARE(f.board.dac_trace(), expected_dacs({2.0, 4.0}, {0.0, 0.5}));
}

void TestModuleCollector::abort_saves_rows_measured() {
    Fixture f;
    // 101 collector points for each base current leave plenty of sweep after the third row, so the
    // abort arrives while the first curve is still running.
    f.set_collector({QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("0.02"), QStringLiteral("0")});
    f.set_base({QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("2")});
    f.tab->run_measurement();
    QVERIFY(gui::wait_until([&] { return f.tab->N >= 3; }));
    // Taken before the abort call, so a collector command sent while the abort is being carried
    // out counts as late as well.
    const auto aborted_at = std::chrono::steady_clock::now();
    f.tab->abort_measurement();
    QVERIFY(f.wait_end());

    // Read after the end of the run, since rows already on their way to the window may still be
    // added after the abort.
    const std::size_t n = f.tab->N;
    QVERIFY(n >= 3);
    // The sweep stops at once: after the abort at most the point under way has its
    // collector bias sent. (Counted on the board, not in rows: the window may be some
    // rows behind the thread when it aborts, on a loaded machine more so.)
    auto timed = f.board.timed_trace();
    QVERIFY(timed.size() > 3);
    QCOMPARE(timed.back().first, std::string("d30"));  // the zeroing's last line
    // The zeroing also writes to channel 1, so its d1 line would be counted as a late collector
    // bias if it stayed in the list.
    timed.resize(timed.size() - 3);
    const auto late = std::count_if(timed.begin(), timed.end(), [&](const auto& line) {
        // rfind with position 0 can match at the start of the line alone, which makes it a test
        // for the prefix d1, the collector channel.
        return line.second > aborted_at && line.first.rfind("d1", 0) == 0;
    });
    QVERIFY2(late <= 1, qPrintable(QString::number(late)));
    // Every row the window counted is in the file, plus the header: an abort loses none of the
    // points received.
    QCOMPARE(f.csv_lines().size(), int(n) + 1);
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    QCOMPARE(f.boxes.count(), 0);
    // The second base current was never set; the run ended on the zeroing commands.
    const DacTrace dacs = f.board.dac_trace();
    QCOMPARE(int(std::count(dacs.begin(), dacs.end(), std::pair<int, int>(3, current_code(4.0)))), 0);
    // Taking the last three entries needs a trace of at least three, which wait_end has already
    // made sure of.
    QCOMPARE(DacTrace(dacs.end() - 3, dacs.end()), (DacTrace{{1, 2048}, {2, 2048}, {3, 0}}));
}

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestModuleCollector)
#include "test_module_collector.moc"
