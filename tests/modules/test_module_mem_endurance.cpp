// The endurance tab: the checks of its seven fields, its row handling and plots,
// the cycle machine against the pty board simulator's memristor (command order,
// hold times, rows, ABORT at several points, a link lost mid-read), and whole runs
// in a small window built from the real panels.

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
#include "modules/module_mem_endurance.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "support/panels/panel_window.h"
#include "text/text.h"
#include "text/value_error.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBox.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

namespace end = module_mem_endurance;
using Clock = std::chrono::steady_clock;
using DacTrace = std::vector<std::pair<int, int>>;

namespace {

constexpr int kEnduranceTab = 6;  // the seventh tab, as in the program
const QString kRunLine = QStringLiteral("Run Measurement: Endurance");
// Marks a value that has no number: a ratio or conductance without a divisor, or a CSV cell that
// cannot be read.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A memristor that switches fully on every SET or RESET pulse.
sim::MemristorParams switching() {
    sim::MemristorParams p;
    // With a full step, one pulse takes the device from one end of its conductance range to the
    // other. The expected currents depend on this, since they use 1e-4 S after each SET and 1e-6 S
    // after each RESET.
    p.step = 1.0;
    return p;
}

// A window with the endurance tab wired to a simulated board. Members are destroyed in reverse
// order, so the tab goes before the window it was created with, and the folder for its files goes
// last.
struct Fixture {
    QTemporaryDir dir;
    // Shared with the board, and declared before it because the board's initializer reads it.
    std::shared_ptr<sim::Memristor> device = sim::memristor(switching());
    sim::BoardSim board{device};
    testwin::PanelWindow win{{/*time_panel=*/true, /*run_enabled=*/true}};
    gui::BoxRecorder boxes;
    std::unique_ptr<end::CreateClass> tab;

    Fixture() {
        // Sends the saved files into the temporary folder. Without this a run would write to the
        // window's own default folder.
        win.DataSettingsBox->root.dirName = dir.path();
        tab = CreateClass_Super::create<end::CreateClass>(&win);
        win.add_pages(tab->tab, tab->scan_type, kEnduranceTab, 8);
        // Points the connection box at the simulator's port, so that run_measurement() opens this
        // board.
        set_port(QString::fromStdString(board.port_name()));
        win.show_exposed();
    }
    ~Fixture() {
        // A QThread must not be destroyed while it runs. A test that returns early on a failed
        // check can leave one running, so the destructor waits for it before any member goes away.
        if (tab->IO_Thread) tab->IO_Thread->wait(10000);
    }
    void set_port(const QString& port) { win.set_port(port); }
    // The seven fields in panel order; an empty list keeps the defaults.
    void set_fields(const QStringList& texts) {
        for (int i = 0; i < texts.size(); ++i) {
            if (i < 4)
                tab->end_Pulse_ParamBox->le_list[i]->setText(texts[i]);
            else
                tab->end_Cycle_ParamBox->le_list[i - 4]->setText(texts[i]);
        }
    }
    bool wait_end(int ms = 10000) { return testwin::wait_run_end(*tab, win, ms); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QList<QByteArray> csv_lines() const { return gui::file_lines(path(QStringLiteral("noname.csv"))); }
    // Returns the graph box's own container rather than a copy, so its size follows each new-curve
    // row and each clearing of the graph.
    const std::vector<std::unique_ptr<ui::GraphCurve>>& curves(int plot) const {
        return tab->End_GraphBox->subplot_container[static_cast<std::size_t>(plot)];
    }
};

// What the thread sent, and when each command reached the board.
struct ScanRecord {
    std::mutex m;
    std::vector<Row> rows;
    std::vector<std::pair<std::string, Clock::time_point>> lines;
};

// The rows as a pattern: N new curve, d data, E end.
QString pattern(const std::vector<Row>& rows) {
    QString out;
    // The end test comes first, so a row is tried as a new-curve row only if it does not end the
    // run. Whatever matches neither counts as data.
    for (const Row& r : rows) out += is_end_row(r) ? QChar('E') : is_new_curve_row(r) ? QChar('N') : QChar('d');
    return out;
}

// These values go straight to the thread, past the field checks of the tab. Tests can therefore
// use pulse widths under the 50 ms floor, or a cycle count of 0.
QVariantMap scan_kwargs(const sim::BoardSim& board, double v_set, double set_width, double v_reset,
                        double reset_width, double v_read, int cycles, double inter_delay) {
    return {{"com_port", QString::fromStdString(board.port_name())},
            {"scan_type", QStringLiteral("Endurance")},
            {"v_set", v_set},
            {"set_width", set_width},
            {"v_reset", v_reset},
            {"reset_width", reset_width},
            {"v_read", v_read},
            {"cycles", cycles},
            {"inter_delay", inter_delay}};
}

// Runs the thread to its end, recording its rows and the board's commands with
// their arrival times. `hook` sees every command line (in the simulator's thread).
void run_thread(end::IO_Thread& thread, sim::BoardSim& board, ScanRecord& rec,
                std::function<void(const std::string&)> hook = {}) {
    // The hook is captured by value, so the board's copy remains valid, while the record is
    // captured by reference and must outlive the hook.
    board.set_command_hook([&rec, hook](const std::string& line) {
        {
            // The lock covers the append only and is released before the caller's hook runs, so
            // that hook may take its time or call into the thread without blocking the row list.
            std::lock_guard<std::mutex> lock(rec.m);
            rec.lines.emplace_back(line, Clock::now());
        }
        if (hook) hook(line);
    });
    // A direct connection runs the lambda in the emitting thread. The test's thread blocks in
    // wait() without an event loop, so a queued connection would deliver no rows before the
    // checks.
    QObject::connect(
        &thread, &IO_Thread_Super::signal, &thread,
        [&rec](Row row) {
            std::lock_guard<std::mutex> lock(rec.m);
            rec.rows.push_back(row);
        },
        Qt::DirectConnection);
    thread.start();
    QVERIFY(thread.wait(20000));
    // Removes the reference to the record before the caller's locals go out of scope, since the
    // board may still be taking in commands.
    board.set_command_hook(nullptr);
}

// Per cycle: LRS read bias, RESET pulse, HRS read bias, then the next SET pulse
// unless it was the last; then the three zeroing commands.
DacTrace cycle_dacs(double v_set, double v_reset, double v_read, int cycles) {
    // The first SET stands outside the loop because each later one closes the cycle before it. Two
    // cycles give SET, read, RESET, read, SET, read, RESET, read and three zeroing commands: 4 * 2
    // + 3 = 11 entries.
    DacTrace out{{1, bias_code(v_set)}};
    for (int i = 0; i < cycles; ++i) {
        out.insert(out.end(), {{1, bias_code(v_read)}, {1, bias_code(v_reset)}, {1, bias_code(v_read)}});
        if (i + 1 < cycles) out.emplace_back(1, bias_code(v_set));
    }
    // Channels 1 and 2 are zeroed with the code 2048, channel 3 with the code 0.
    out.insert(out.end(), {{1, 2048}, {2, 2048}, {3, 0}});
    return out;
}

// The text of a channel 1 command as the board receives it: code 2048 gives "d12048".
std::string d1(double v) { return "d1" + std::to_string(bias_code(v)); }

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double parse(const QByteArray& t) {
    const std::optional<double> v = text::parse_double(t.trimmed().toStdString());
    // Text that is no number becomes NaN rather than 0. A NaN fails each comparison with a real
    // number, so a broken cell cannot pass for a small current.
    return v ? *v : kNaN;
}

QString dacs_text(const DacTrace& dacs) {
    QStringList out;
    for (const auto& d : dacs) out << QStringLiteral("d%1:%2").arg(d.first).arg(d.second);
    return out.join(QStringLiteral(" "));
}

// The thread has ended, but the simulator may still be taking in its last commands.
bool dacs_become(const sim::BoardSim& board, const DacTrace& want) {
    // Polls for up to two seconds until the whole trace equals the wanted one. An extra or missing
    // command lets the time run out, and then both traces are printed for comparison.
    if (gui::wait_until([&] { return board.dac_trace() == want; }, 2000)) return true;
    qWarning("got  %s\nwant %s", qPrintable(dacs_text(board.dac_trace())), qPrintable(dacs_text(want)));
    return false;
}

// NaN is unequal to itself, so two NaNs are accepted explicitly. All other values must be exactly
// equal.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

class TestModuleMemEndurance : public QObject {
    Q_OBJECT

private slots:
    void page_and_defaults();
    void parameters_data();
    void parameters();
    void plotted_values_data();
    void plotted_values();
    void rows_and_curves();
    void cycle_machine_data();
    void cycle_machine();
    void abort_points_data();
    void abort_points();
    void link_lost_during_lrs_read();
    void run_end_to_end();
    void defaults_then_abort_before_first_cycle();
    void refused_start_keeps_previous_curves_data();
    void refused_start_keeps_previous_curves();
};

void TestModuleMemEndurance::page_and_defaults() {
    Fixture f;
    end::CreateClass& tab = *f.tab;
    QCOMPARE(tab.scan_type, QStringLiteral("Endurance"));
    QCOMPARE(f.win.tabs->tabText(kEnduranceTab), QStringLiteral("Endurance"));
    QCOMPARE(f.win.log(), QStringList{QStringLiteral("Endurance module loaded")});

    struct Expect {
        // Borrowed from the tab, which owns the box and outlives this table.
        CreateParameterSettingsBox* box;
        QString title;
        QStringList names, texts, units;
    };
    const Expect boxes[] = {
        {tab.end_Pulse_ParamBox.get(), QStringLiteral("SET / RESET pulse"),
         {QStringLiteral("V_set"), QStringLiteral("SET width"), QStringLiteral("V_reset"),
          QStringLiteral("RESET width")},
         {QStringLiteral("0.5"), QStringLiteral("100"), QStringLiteral("-0.5"), QStringLiteral("100")},
         {QStringLiteral("V"), QStringLiteral("ms"), QStringLiteral("V"), QStringLiteral("ms")}},
        {tab.end_Cycle_ParamBox.get(), QStringLiteral("Read && cycle setup"),  // shows one "&"
         {QStringLiteral("V_read"), QStringLiteral("Number of cycles"), QStringLiteral("Inter-pulse delay")},
         {QStringLiteral("0.1"), QStringLiteral("100"), QStringLiteral("50")},
         {QStringLiteral("V"), QStringLiteral("cycles"), QStringLiteral("ms")}},
    };
    for (const Expect& e : boxes) {
        QCOMPARE(e.box->groupbox->title(), e.title);
        QCOMPARE(int(e.box->le_list.size()), e.names.size());
        // The order of the fields is checked as well as their texts, because read_params() takes
        // the values by position: a swapped pair would still parse but drive the device with the
        // wrong settings.
        for (int i = 0; i < e.names.size(); ++i) {
            QCOMPARE(e.box->lbl_param_list[i]->text(), e.names[i]);
            QCOMPARE(e.box->le_list[i]->text(), e.texts[i]);
            QCOMPARE(e.box->lbl_unit_list[i]->text(), e.units[i]);
        }
    }
    ui::CreateGraphBox& g = *tab.End_GraphBox;
    QCOMPARE(g.groupbox->title(), QStringLiteral("Endurance characteristics"));
    QCOMPARE(g.num_graph, 2);
    QCOMPARE(g.title[0]->text(), QStringLiteral("LRS / HRS current (Semi-Log)"));
    QCOMPARE(g.plot[0]->axis(QCPAxis::atBottom)->label(), QStringLiteral("Cycle"));
    QCOMPARE(g.plot[0]->axis(QCPAxis::atLeft)->label(), QStringLiteral("Log(|I| (A))"));
    QCOMPARE(g.title[1]->text(), QStringLiteral("On/Off ratio"));
    QCOMPARE(g.plot[1]->axis(QCPAxis::atBottom)->label(), QStringLiteral("Cycle"));
    QCOMPARE(g.plot[1]->axis(QCPAxis::atLeft)->label(), QStringLiteral("I_LRS / I_HRS"));
}

void TestModuleMemEndurance::parameters_data() {
    QTest::addColumn<QStringList>("fields");  // v_set, set_width, v_reset, reset_width, v_read, cycles, delay
    QTest::addColumn<QString>("message");     // empty: accepted
    QTest::addColumn<QVector<double>>("values");

    const QStringList d{"0.5", "100", "-0.5", "100", "0.1", "100", "50"};
    // Starts from the valid defaults and replaces single fields by index, so each table row shows
    // just what makes its input special. Index 0 is V_set and index 6 the delay.
    auto with = [&d](std::initializer_list<std::pair<int, const char*>> changes) {
        QStringList out = d;
        for (const auto& c : changes) out[c.first] = QString::fromUtf8(c.second);
        return out;
    };
    const QString vrange = QStringLiteral(" exceeds available range (-10..10 V)");
    const QString floor = QStringLiteral(" ms is below the 50 ms host-timing floor or too large");

    QTest::newRow("defaults") << d << QString() << QVector<double>{0.5, 100, -0.5, 100, 0.1, 100, 50};
    // Both ends of each range are accepted. Note that the delay may be 0, while a pulse width may
    // not go under 50 ms and the cycle count not under 1.
    QTest::newRow("lower bounds") << QStringList{"-10", "50", "-10", "50", "-10", "1", "0"} << QString()
                                  << QVector<double>{-10, 50, -10, 50, -10, 1, 0};
    QTest::newRow("upper bounds") << QStringList{"10", "100000", "10", "100000", "10", "100000", "100000"}
                                  << QString() << QVector<double>{10, 100000, 10, 100000, 10, 100000, 100000};
    // Values are rounded before they are compared with the limits: 10.00004 becomes 10 and
    // 49.99996 becomes 50, while 10.0001 further down keeps its last digit and is refused. The
    // cycle count accepts blanks, a plus sign and leading zeros.
    QTest::newRow("rounded before the check") << with({{0, "10.00004"}, {1, "49.99996"}, {5, " +007 "}}) << QString()
                                              << QVector<double>{10, 50, -0.5, 100, 0.1, 7, 50};

    QTest::newRow("V_set 12") << with({{0, "12"}}) << "V_set 12.0" + vrange << QVector<double>{};
    QTest::newRow("V_set 10.0001") << with({{0, "10.0001"}}) << "V_set 10.0001" + vrange << QVector<double>{};
    QTest::newRow("V_reset -10.0001") << with({{2, "-10.0001"}}) << "V_reset -10.0001" + vrange << QVector<double>{};
    static const std::string huge = "1" + std::string(400, '0');  // beyond any double
    // The 401 digits overflow a double to infinity. This is not a conversion error: the value
    // reaches the range check and is named there as "inf".
    QTest::newRow("V_read huge") << with({{4, huge.c_str()}}) << "V_read inf" + vrange
                                 << QVector<double>{};
    QTest::newRow("SET width 20") << with({{1, "20"}}) << "SET width 20.0" + floor << QVector<double>{};
    QTest::newRow("SET width 49.9999") << with({{1, "49.9999"}}) << "SET width 49.9999" + floor << QVector<double>{};
    QTest::newRow("RESET width 200000") << with({{3, "200000"}}) << "RESET width 200000.0" + floor
                                        << QVector<double>{};
    QTest::newRow("cycles 0") << with({{5, "0"}}) << "Number of cycles 0 exceeds available range"
                              << QVector<double>{};
    QTest::newRow("cycles 100001") << with({{5, "100001"}}) << "Number of cycles 100001 exceeds available range"
                                   << QVector<double>{};
    // This count does not fit in 64 bits, yet the message repeats it digit for digit. It must be
    // refused as out of range, not wrapped or cut to some valid number.
    QTest::newRow("cycles beyond any integer")
        << with({{5, "-99999999999999999999"}}) << "Number of cycles -99999999999999999999 exceeds available range"
        << QVector<double>{};
    QTest::newRow("delay -1") << with({{6, "-1"}}) << "Inter-pulse delay -1.0 exceeds available range"
                              << QVector<double>{};
    // The rounding keeps four decimals here, so the value does not collapse to 0 and slip through
    // as a valid delay.
    QTest::newRow("delay -0.0001") << with({{6, "-0.0001"}}) << "Inter-pulse delay -0.0001 exceeds available range"
                                   << QVector<double>{};
    QTest::newRow("delay 100000.0001") << with({{6, "100000.0001"}})
                                       << "Inter-pulse delay 100000.0001 exceeds available range" << QVector<double>{};

    // Only the first refusal in check order is reported.
    QTest::newRow("read voltage before SET width") << with({{4, "20"}, {1, "10"}}) << "V_read 20.0" + vrange
                                                   << QVector<double>{};
    QTest::newRow("V_set before V_reset") << with({{2, "20"}, {0, "20"}}) << "V_set 20.0" + vrange
                                          << QVector<double>{};
    QTest::newRow("widths before cycles and delay") << with({{3, "10"}, {5, "0"}, {6, "-5"}})
                                                    << "RESET width 10.0" + floor << QVector<double>{};

    // Conversions fail before any range is checked (their wording is the reader's own).
    QTest::newRow("cycles with a point") << with({{5, "100.0"}, {0, "20"}}) << "*" << QVector<double>{};
    QTest::newRow("empty field") << with({{6, ""}, {0, "20"}}) << "*" << QVector<double>{};
    QTest::newRow("lone sign") << with({{1, "-"}}) << "*" << QVector<double>{};
    QTest::newRow("two numbers") << with({{5, "1 2"}, {4, "99"}}) << "*" << QVector<double>{};
    QTest::newRow("trailing comma") << with({{2, "-0.5,"}}) << "*" << QVector<double>{};
}

void TestModuleMemEndurance::parameters() {
    QFETCH(QStringList, fields);
    QFETCH(QString, message);
    QFETCH(QVector<double>, values);

    try {
        // The split matches the two boxes: four pulse fields, then the three cycle fields.
        const end::Params p = end::read_params(fields.mid(0, 4), fields.mid(4));
        QVERIFY2(message.isEmpty(), "accepted, should have been refused");
        // The integer count is widened to double so that all seven values fit into one comparison,
        // in field order.
        const QVector<double> got{p.v_set, p.set_width, p.v_reset, p.reset_width, p.v_read, double(p.cycles),
                                  p.inter_delay};
        QCOMPARE(got, values);
    } catch (const ValueError& e) {
        const QString text = QString::fromStdString(e.what());
        QVERIFY2(!message.isEmpty(), qPrintable(text));
        // The star accepts any wording, but not a range message: words from the range checks would
        // mean that a limit was tested before the conversions were finished.
        if (message == QStringLiteral("*"))
            QVERIFY2(!text.contains(QStringLiteral("exceeds")) && !text.contains(QStringLiteral("floor")),
                     qPrintable(text));
        else
            QCOMPARE(text, message);
    }
}

void TestModuleMemEndurance::plotted_values_data() {
    QTest::addColumn<double>("lrs");
    QTest::addColumn<double>("hrs");
    QTest::addColumn<double>("log_lrs");
    QTest::addColumn<double>("log_hrs");
    QTest::addColumn<double>("ratio");

    // A current of 0 is drawn at -10 on the logarithmic graph. With no HRS current there is
    // nothing to divide by, so the ratio is NaN and not infinity.
    QTest::newRow("HRS exactly 0") << 1e-5 << 0.0 << -5.0 << -10.0 << kNaN;
    QTest::newRow("LRS exactly 0") << 0.0 << 1e-6 << -10.0 << -6.0 << 0.0;
    QTest::newRow("both 0") << -0.0 << 0.0 << -10.0 << -10.0 << kNaN;
    // Signs are dropped before both calculations: -2 uA against 1 uA gives a ratio of 2, not -2.
    QTest::newRow("magnitudes") << -2e-6 << 1e-6 << std::log10(2e-6) << -6.0 << 2.0;
    // A NaN current is drawn at -10 like a zero one, but it stays NaN in the ratio.
    QTest::newRow("NaN current") << kNaN << 1e-6 << -10.0 << -6.0 << kNaN;
}

void TestModuleMemEndurance::plotted_values() {
    QFETCH(double, lrs);
    QFETCH(double, hrs);
    QFETCH(double, log_lrs);
    QFETCH(double, log_hrs);
    QFETCH(double, ratio);
    QCOMPARE(end::log_point(lrs), log_lrs);
    QCOMPARE(end::log_point(hrs), log_hrs);
    // Compared through same(), because NaN is the expected ratio in several table rows.
    QVERIFY2(same(end::on_off_ratio(lrs, hrs), ratio), qPrintable(QString::number(end::on_off_ratio(lrs, hrs))));
}

// Rows handed straight to the tab: stored unchanged, three curves per new-curve row,
// one point on each per data row, the LRS curve blue and the HRS curve red.
void TestModuleMemEndurance::rows_and_curves() {
    Fixture f;
    end::CreateClass& tab = *f.tab;
    // No run is started here, so the test itself has to give the data store its column count
    // before rows arrive.
    tab.result_data.reset(end::COL_NUMBER);
    // A row filled with NaN opens a new set of curves: LRS and HRS on graph 0, the ratio on graph
    // 1.
    tab.update_plot(Row(end::COL_NUMBER, kNaN));
    QCOMPARE(int(f.curves(0).size()), 2);
    QCOMPARE(int(f.curves(1).size()), 1);
    QCOMPARE(tab.count, std::size_t(1));

    // The columns are the cycle, V_set, V_reset, the LRS and HRS currents, then their
    // conductances. The negative LRS current checks that the plots use magnitudes while the stored
    // row keeps its sign.
    const Row r0{0, 1.0, -1.0, -2e-6, 1e-6, -2e-5, 1e-5};
    const Row r1{1, 1.0, -1.0, 1e-5, 0.0, 1e-4, 0.0};
    tab.update_plot(r0);
    tab.update_plot(r1);
    QCOMPARE(tab.N, std::size_t(2));
    // count includes the new-curve row and N does not, hence 3 against 2 after two data rows.
    QCOMPARE(tab.count, std::size_t(3));
    for (int c = 0; c < end::COL_NUMBER; ++c) {
        QCOMPARE(tab.result_data.at(0, c), r0[c]);
        QCOMPARE(tab.result_data.at(1, c), r1[c]);
    }
    const ui::GraphCurve& lrs = *f.curves(0)[0];
    const ui::GraphCurve& hrs = *f.curves(0)[1];
    const ui::GraphCurve& ratio = *f.curves(1)[0];
    QCOMPARE(lrs.size(), 2);
    QCOMPARE(lrs.x(1), 1.0);
    QVERIFY(std::fabs(lrs.y(0) - std::log10(2e-6)) < 1e-12);
    QCOMPARE(lrs.y(1), -5.0);
    QCOMPARE(hrs.y(0), -6.0);
    QCOMPARE(hrs.y(1), -10.0);
    QCOMPARE(ratio.y(0), 2.0);
    // A cycle with no HRS current still gets its point on the ratio curve, so all three curves
    // keep one point per data row.
    QVERIFY(std::isnan(ratio.y(1)));
    QCOMPARE(lrs.pen().color(), QColor(Qt::blue));
    QCOMPARE(hrs.pen().color(), QColor(Qt::red));

    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Running..."));
    QStringList live;
    for (QLabel* l : f.win.LiveBox->lbl_value_list) live << l->text();
    // The live box shows the currents of the latest row, r1. The first two entries still hold
    // their placeholders, as these rows give them no value.
    QCOMPARE(live, (QStringList{"- A", "- V", "1.00e-05A", "0.00e+00A"}));
}

void TestModuleMemEndurance::cycle_machine_data() {
    QTest::addColumn<double>("v_read");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<double>("width");  // SET and RESET, ms
    QTest::addColumn<double>("delay");  // ms
    QTest::addColumn<int>("rows");      // data rows expected

    QTest::newRow("one cycle") << 0.1 << 1 << 20.0 << 20.0 << 1;
    QTest::newRow("three cycles with a delay") << 0.1 << 3 << 15.0 << 25.0 << 3;
    QTest::newRow("no delay") << 0.1 << 2 << 15.0 << 0.0 << 2;
    QTest::newRow("read at 0 V: no conductance") << 0.0 << 2 << 10.0 << 0.0 << 2;
    // The expected row count is 1 although 0 cycles are requested: the count is looked at only
    // after a cycle has been completed.
    QTest::newRow("cycle count below 1 still runs one cycle") << 0.1 << 0 << 10.0 << 0.0 << 1;
}

void TestModuleMemEndurance::cycle_machine() {
    QFETCH(double, v_read);
    QFETCH(int, cycles);
    QFETCH(double, width);
    QFETCH(double, delay);
    QFETCH(int, rows);

    // Kept in a local variable because its pulse counters are read at the end.
    auto device = sim::memristor(switching());
    sim::BoardSim board(device);
    const double v_set = 1.0, v_reset = -1.0;
    end::IO_Thread thread(scan_kwargs(board, v_set, width, v_reset, width, v_read, cycles, delay));
    ScanRecord rec;
    run_thread(thread, board, rec);

    std::lock_guard<std::mutex> lock(rec.m);
    QCOMPARE(pattern(rec.rows), "N" + QString(rows, QChar('d')) + "E");
    QCOMPARE(rec.rows.front().size(), end::COL_NUMBER);
    QVERIFY(!thread.error_message);
    // Built from the expected row count and not from the requested cycles, which differ when the
    // request is 0. Waiting here also ensures that the trace read next holds all the commands.
    QVERIFY(dacs_become(board, cycle_dacs(v_set, v_reset, v_read, rows)));
    const auto trace = board.trace();
    // Each cycle reads twice, once in LRS and once in HRS, and each read averages the same fixed
    // number of "a" queries.
    QCOMPARE(int(std::count(trace.begin(), trace.end(), "a")), 2 * rows * config::ADC_AVERAGE_READING);

    // The board's read bias is the code's voltage; the device sits at g_max after SET
    // and at g_min after RESET.
    const double v_board = sim::bias_volts(bias_code(v_read));
    for (int i = 0; i < rows; ++i) {
        // Index 0 is the new-curve row, so cycle i is found one place further on.
        const Row& r = rec.rows[std::size_t(i) + 1];
        QCOMPARE(r.size(), end::COL_NUMBER);
        QCOMPARE(r[0], double(i));
        QCOMPARE(r[1], v_set);
        QCOMPARE(r[2], v_reset);
        // Current is conductance times voltage: at about 0.1 V this gives 1e-5 A in LRS and 1e-7 A
        // in HRS. The fixed 2e-9 A in the tolerance matters for HRS, where 0.1 % would be only
        // 1e-10 A.
        const double lrs = 1e-4 * v_board, hrs = 1e-6 * v_board;
        QVERIFY2(std::fabs(r[3] - lrs) <= 1e-3 * std::fabs(lrs) + 2e-9, qPrintable(QString::number(r[3])));
        QVERIFY2(std::fabs(r[4] - hrs) <= 1e-3 * std::fabs(hrs) + 2e-9, qPrintable(QString::number(r[4])));
        if (v_read == 0.0) {
            QVERIFY(std::isnan(r[5]) && std::isnan(r[6]));
        } else {
            // The conductance is divided by the requested read voltage, not by the slightly
            // different one the converter code stands for. At 0 V there is no divisor, so both
            // conductances are NaN.
            QCOMPARE(r[5], r[3] / v_read);
            QCOMPARE(r[6], r[4] / v_read);
        }
    }

    // Hold times, from points the board saw before the host could go on: the board
    // stamps the last query of a read before answering it (its hook runs only after
    // the answer), so before the host takes the time the next hold starts from.
    // After the LRS read: the RESET hold until the HRS read bias. After an HRS read:
    // the delay until V_set, then the SET hold until the next LRS read.
    const double tol = 0.5;  // the two sides' clocks
    const auto lines = board.timed_trace();
    std::vector<std::size_t> last_queries;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Finds where each run of queries ends. Two reads always have a bias command between them,
        // so the runs cannot merge and there must be two per cycle.
        if (lines[i].first == "a" && (i + 1 == lines.size() || lines[i + 1].first != "a"))
            last_queries.push_back(i);
    }
    QCOMPARE(int(last_queries.size()), 2 * rows);
    auto gap_to = [&](std::size_t from, const std::string& what) {
        std::size_t j = from + 1;
        while (j < lines.size() && lines[j].first != what) ++j;
        // A command that does not follow gives -1, which fails the checks below even when the
        // delay is 0, since the limit is then -0.5.
        return j < lines.size() ? ms_between(lines[from].second, lines[j].second) : -1.0;
    };
    for (std::size_t k = 0; k < last_queries.size(); ++k) {
        const std::size_t i = last_queries[k];
        // Reads alternate, so even positions are LRS reads and odd ones HRS reads. The next read
        // bias after an LRS read comes once the RESET pulse has been held.
        if (k % 2 == 0) {
            const double hold = gap_to(i, d1(v_read));
            QVERIFY2(hold >= width - tol, qPrintable(QStringLiteral("RESET held %1 ms").arg(hold)));
        } else if (k + 1 < last_queries.size()) {
            const double to_set = gap_to(i, d1(v_set));
            const double to_read = gap_to(i, d1(v_read));
            QVERIFY2(to_set >= delay - tol, qPrintable(QStringLiteral("delay %1 ms").arg(to_set)));
            // With a delay of 25 ms and a width of 15 ms, the next read bias must come at least
            // 39.5 ms after the HRS read. Only lower limits are checked, as a busy host may be
            // late but must not cut a hold short.
            QVERIFY2(to_read >= delay + width - tol, qPrintable(QStringLiteral("delay + SET %1 ms").arg(to_read)));
        }
    }
    // The device counts the pulses itself, so this confirms that each cycle switched it once in
    // each direction and that neither the reads nor the zeroing counted as pulses.
    QCOMPARE(device->set_pulses(), rows);
    QCOMPARE(device->reset_pulses(), rows);
}

void TestModuleMemEndurance::abort_points_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("rows");
    // Counts from the start of the full sequence SET, read, RESET, read, SET: 5 includes the
    // second SET, and 3 stops after the first RESET.
    QTest::addColumn<int>("dacs");  // machine commands before the zeroing

    // During the second SET hold: the machine commands nothing more.
    QTest::newRow("during a hold") << "second V_set" << "NdE" << 5;
    // Mid LRS read: the tick finishes its phase end, V_reset is still commanded.
    QTest::newRow("during the LRS read") << "LRS read" << "NE" << 3;
    // Mid HRS read: the row still goes out and the cycle counts.
    QTest::newRow("during the HRS read") << "HRS read" << "NdE" << 4;
}

void TestModuleMemEndurance::abort_points() {
    QFETCH(QString, when);
    QFETCH(QString, rows);
    QFETCH(int, dacs);

    sim::BoardSim board(sim::memristor(switching()));
    const double v_set = 1.0, v_reset = -1.0, v_read = 0.1;
    // Long holds, so a run that missed the ABORT would show further commands.
    end::IO_Thread thread(scan_kwargs(board, v_set, 40.0, v_reset, 40.0, v_read, 5, 40.0));
    int sets = 0, reads = 0;
    ScanRecord rec;
    run_thread(thread, board, rec, [&](const std::string& line) {
        // The counter goes up on each V_set command, whichever case is running. The abort comes
        // from the simulator's thread while the measuring thread is at work, much as a button
        // press would.
        if (line == d1(v_set) && ++sets == 2 && when == "second V_set") thread.abort();
        if (line == "a") {
            ++reads;
            // The tenth query lies inside the first read, which is the LRS one. Adding one full
            // read on the next line moves the same point into the HRS read.
            if (when == "LRS read" && reads == 10) thread.abort();
            if (when == "HRS read" && reads == config::ADC_AVERAGE_READING + 10) thread.abort();
        }
    });

    std::lock_guard<std::mutex> lock(rec.m);
    QCOMPARE(pattern(rec.rows), rows);
    QVERIFY(!thread.error_message);
    DacTrace want = cycle_dacs(v_set, v_reset, v_read, 5);
    // Cuts the full five-cycle sequence down to the commands sent before the abort. This also
    // drops its zeroing commands, so they are appended again.
    want.resize(std::size_t(dacs));
    want.insert(want.end(), {{1, 2048}, {2, 2048}, {3, 0}});
    QVERIFY(dacs_become(board, want));
}

void TestModuleMemEndurance::link_lost_during_lrs_read() {
    sim::BoardSim board(sim::memristor(switching()));
    sim::ListingSeam seam(board);
    end::IO_Thread thread(scan_kwargs(board, 1.0, 10.0, -1.0, 10.0, 0.1, 3, 0.0));
    // Has to be replaced before the thread starts, since the thread uses it while it tries to
    // reconnect.
    thread.link->sleep = [](double) {};  // the reconnect attempts without their pauses
    int reads = 0;
    ScanRecord rec;
    run_thread(thread, board, rec, [&](const std::string& line) {
        // The second cycle's LRS read: the port goes away for good.
        if (line == "a" && ++reads == 2 * config::ADC_AVERAGE_READING + 5) board.vanish();
    });

    std::lock_guard<std::mutex> lock(rec.m);
    // The first cycle's row is kept, the broken read yields none, and the end row is still sent
    // although the link is gone.
    QCOMPARE(pattern(rec.rows), QStringLiteral("NdE"));
    QVERIFY(thread.error_message.has_value());
    QVERIFY2(thread.error_message->contains(QStringLiteral("could not be restored")), qPrintable(*thread.error_message));
    QVERIFY(!thread.board_present);
    // Nothing after the read that failed: no RESET of the second cycle.
    const DacTrace dacs = board.dac_trace();
    // The first five commands are the complete first cycle and the SET that opens the second one.
    QCOMPARE(DacTrace(dacs.begin(), dacs.begin() + 5),
             (DacTrace{{1, bias_code(1.0)}, {1, bias_code(0.1)}, {1, bias_code(-1.0)}, {1, bias_code(0.1)},
                       {1, bias_code(1.0)}}));
    // Counted over the whole trace: the RESET code appears once, from the first cycle, so the
    // failed read did not let the machine go on to the next pulse.
    QCOMPARE(int(std::count(dacs.begin(), dacs.end(), std::pair<int, int>(1, bias_code(-1.0)))), 1);
}

void TestModuleMemEndurance::run_end_to_end() {
    Fixture f;
    // The widths are the smallest the fields accept, and the delay is 0, which keeps a real
    // three-cycle run short.
    f.set_fields({"1", "50", "-1", "50", "0.2", "3", "0"});
    f.tab->run_measurement();
    QVERIFY(f.wait_end());

    QCOMPARE(f.boxes.count(), 0);
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    const QString saved = QStringLiteral("Data saved to: ") + shown_file_path(f.dir.path(), QStringLiteral("noname.csv"));
    const QStringList log = f.win.log();
    QCOMPARE(log.count(kRunLine), 2);
    QVERIFY(gui::in_order(log, {kRunLine, kRunLine, QStringLiteral("Measurement start!"),
                                QStringLiteral("Measurement done!"), saved}));
    QVERIFY(QFileInfo(f.path(QStringLiteral("noname.jpg"))).size() > 0);
    // The total is the cycle count plus 10: 13 for 3 cycles here, and 110 for the default 100
    // cycles in the next test.
    QCOMPARE(f.tab->tot_num_measure_points, 13LL);

    const QList<QByteArray> lines = f.csv_lines();
    // The header and one line per cycle. The new-curve and end rows are not written to the file.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], end::HEADER.toUtf8());
    const double v_board = sim::bias_volts(bias_code(0.2));
    for (int i = 0; i < 3; ++i) {
        const QList<QByteArray> cells = lines[i + 1].split(',');
        QCOMPARE(cells.size(), end::COL_NUMBER);
        QCOMPARE(cells[0], QByteArray(text::csv_value(i).c_str()));
        QCOMPARE(parse(cells[1]), 1.0);
        QCOMPARE(parse(cells[2]), -1.0);
        QVERIFY(std::fabs(parse(cells[3]) - 1e-4 * v_board) < 1e-3 * 1e-4 * v_board);
        // At 0.2 V the HRS current is about 2e-7 A, so 0.1 % of it would be 2e-10 A. The fixed
        // 2e-9 A leaves room for the converter, which the LRS check above does not need.
        QVERIFY(std::fabs(parse(cells[4]) - 1e-6 * v_board) < 1e-3 * 1e-6 * v_board + 2e-9);
        // Both cells are read back from text, so the quotient can differ in its last written
        // digits. The allowance is relative to the conductance itself.
        QVERIFY(std::fabs(parse(cells[5]) - parse(cells[3]) / 0.2) <= 1e-6 * std::fabs(parse(cells[5])));
    }
    // One run: LRS and HRS curves on graph 0, the ratio on graph 1, every row drawn.
    QCOMPARE(int(f.curves(0).size()), 2);
    QCOMPARE(int(f.curves(1).size()), 1);
    QCOMPARE(f.curves(0)[0]->size(), 3);
    QCOMPARE(f.curves(0)[1]->size(), 3);
    QCOMPARE(f.curves(1)[0]->size(), 3);
    // The ideal ratio is 1e-4 / 1e-6 = 100. Half of that still proves the switching, while
    // allowing for the error in the very small HRS current.
    QVERIFY(f.curves(1)[0]->y(2) > 50.0);
    QVERIFY(dacs_become(f.board, cycle_dacs(1.0, -1.0, 0.2, 3)));
}

// With the defaults the thread gets the checked values; ABORT right away ends the
// run before its first cycle: a file with the header only.
void TestModuleMemEndurance::defaults_then_abort_before_first_cycle() {
    Fixture f;
    f.tab->run_measurement();
    QVERIFY(f.tab->IO_Thread != nullptr);
    // Called straight after the start, before this thread returns to its event loop, so the abort
    // falls into the first SET hold of 100 ms.
    f.tab->abort_measurement();
    // Copied before the wait for the end of the run, so the checks do not depend on the thread
    // object afterwards.
    const QVariantMap kw = f.tab->IO_Thread->kwargs;
    QCOMPARE(kw.value("v_set"), QVariant(0.5));
    QCOMPARE(kw.value("set_width"), QVariant(100.0));
    QCOMPARE(kw.value("v_reset"), QVariant(-0.5));
    QCOMPARE(kw.value("reset_width"), QVariant(100.0));
    QCOMPARE(kw.value("v_read"), QVariant(0.1));
    QCOMPARE(kw.value("cycles"), QVariant(100));
    QCOMPARE(kw.value("inter_delay"), QVariant(50.0));
    QCOMPARE(kw.value("scan_type"), QVariant(QStringLiteral("Endurance")));
    QCOMPARE(kw.value("com_port").toString(), QString::fromStdString(f.board.port_name()));
    QCOMPARE(f.tab->tot_num_measure_points, 110LL);
    QVERIFY(f.wait_end());

    QCOMPARE(f.tab->N, std::size_t(0));
    QCOMPARE(f.csv_lines(), QList<QByteArray>{end::HEADER.toUtf8()});
    // An aborted run that had started ends on "Idle" with its file saved. "Abort" is what a
    // refused start shows.
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    QCOMPARE(f.boxes.count(), 0);
    // The first SET is still commanded, then the outputs are zeroed. No read bias appears, so the
    // hold was left without entering the LRS read.
    QVERIFY(dacs_become(f.board, DacTrace{{1, bias_code(0.5)}, {1, 2048}, {2, 2048}, {3, 0}}));
}

void TestModuleMemEndurance::refused_start_keeps_previous_curves_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("bad_port");
    QTest::addColumn<QString>("shown");  // empty: any "Error: " text
    QTest::addColumn<int>("curves_left");

    // The fields are checked before the graphs are cleared, so a mistyped value does not cost the
    // user the curves on screen.
    QTest::newRow("value refused: previous curves stay")
        << QStringList{"12"} << false << QStringLiteral("Error: V_set 12.0 exceeds available range (-10..10 V)") << 1;
    // The empty field list keeps the valid defaults. The start therefore passes the checks and
    // clears the graphs before the port fails to open.
    QTest::newRow("port cannot be opened: graphs cleared") << QStringList{} << true << QString() << 0;
}

void TestModuleMemEndurance::refused_start_keeps_previous_curves() {
    QFETCH(QStringList, fields);
    QFETCH(bool, bad_port);
    QFETCH(QString, shown);
    QFETCH(int, curves_left);

    Fixture f;
    f.set_fields(fields);
    // A path in the temporary folder where no file exists, so opening it must fail.
    if (bad_port) f.set_port(f.path(QStringLiteral("no-such-port")));
    f.tab->End_GraphBox->addnew_plot(0);  // a previous run's curve
    f.tab->run_measurement();

    QCOMPARE(f.boxes.count(), 1);
    const QString text = f.boxes.boxes().front().text;
    if (shown.isEmpty())
        QVERIFY2(text.startsWith(QStringLiteral("Error: ")), qPrintable(text));
    else
        QCOMPARE(text, shown);
    QCOMPARE(int(f.curves(0).size()), curves_left);
    // The run line is logged twice for a refused start too, exactly as in a full run.
    QCOMPARE(f.win.log().count(kRunLine), 2);
    QVERIFY(!f.win.log().contains(QStringLiteral("Measurement start!")));
    QVERIFY(f.tab->IO_Thread == nullptr);
    // A timer left active would go on updating the progress of a run that does not exist.
    QVERIFY(!f.tab->measurement_timer->isActive());
    QCOMPARE(f.win.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
    QVERIFY(f.board.trace().empty());
    // The header shows how far the start came: it is set once the fields are accepted, so a
    // refused value leaves the general column names while a port failure leaves the endurance
    // header.
    QCOMPARE(f.tab->header, bad_port ? end::HEADER : QStringLiteral("column1, column2, column3, column4"));
}

QTEST_MAIN(TestModuleMemEndurance)
#include "test_module_mem_endurance.moc"
