// The I-V tab and its measurement thread against the pty board simulator with a
// resistor as the device: the thread's rows and commands, where the delay falls,
// whole runs from RUN to the saved files, refusals, ABORT.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/module_IV.h"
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

// QFETCH reads a table column back through QVariant, which needs the element type known to Qt's
// meta-type system; without this the "codes" column of expected DAC codes would not compile.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

using Clock = std::chrono::steady_clock;
// 1 V across the device therefore gives 100 µA, and 0.1 V about 10 µA.
constexpr double kOhms = 10e3;
constexpr int kReadings = 50;  // "a" queries per current reading

// A complete window with the I-V tab, wired to its own simulated board and temporary save folder.
// Member order matters: destruction runs in reverse, so the tab goes first, then the window it was
// built on, and the board and folder outlive both.
struct Fixture {
    QTemporaryDir dir;
    sim::BoardSim board{sim::resistor(kOhms)};
    testwin::PanelWindow win;
    gui::BoxRecorder boxes;
    std::unique_ptr<module_IV::CreateClass> tab;

    Fixture() {
        win.DataSettingsBox->root.dirName = dir.path();
        tab = CreateClass_Super::create<module_IV::CreateClass>(&win);
        win.add_pages(tab->tab, tab->scan_type);
        // The combo box supplies the port name to the run. An empty combo box makes its first
        // added item current, so no selection step follows.
        win.ConnectionControlBox->cb_connect_TFT->addItem(QString::fromStdString(board.port_name()));
        win.show_exposed();
    }
    // This body runs before any member is destroyed, so a measurement thread still going when a
    // check fails gets up to 5 s to finish while the board and window still exist.
    ~Fixture() {
        if (tab->IO_Thread) tab->IO_Thread->wait(5000);
    }
    // start, stop, step, sweeps, delay; toggle 0 single, 1 double, 2 cycle.
    void set_fields(const QStringList& texts, int toggle = 0) {
        // Texts fill the rows from the top; a shorter list leaves the later fields at their
        // present values.
        for (int row = 0; row < texts.size(); ++row) tab->IV_Drain_ParamBox->le_list[std::size_t(row)]->setText(texts[row]);
        tab->IV_Drain_ParamBox->rbtn_list[std::size_t(toggle)]->setChecked(true);
    }
    bool run_enabled() const { return win.run_button_enabled(); }
    bool wait_end() { return testwin::wait_run_end(*tab, win); }
    QStringList log() const { return win.log(); }
    QString status() const { return win.LiveBox->lbl_status_value->text(); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // The saved file's lines, split into values (the header line as one item).
    QList<QStringList> csv_lines(const QString& name = QStringLiteral("noname.csv")) const {
        QFile f(path(name));
        QList<QStringList> out;
        // An empty result means the file is missing or does not end in a newline. A run without
        // data still yields one item, the header, so callers can tell the two cases apart.
        if (!f.open(QIODevice::ReadOnly)) return out;
        const QByteArray all = f.readAll();
        if (!all.endsWith('\n')) return out;
        // The last newline is dropped before splitting, otherwise split() would add an empty line
        // at the end and the row counts would be one too high.
        const QList<QByteArray> lines = all.left(all.size() - 1).split('\n');
        // The header contains commas of its own, so it is kept whole rather than split like the
        // data.
        out << QStringList{QString::fromUtf8(lines[0])};
        for (int i = 1; i < lines.size(); ++i) out << QString::fromUtf8(lines[i]).split(QLatin1Char(','));
        return out;
    }
};

// The digit after "d" is the output and the rest is the code: "d12048" sets output 1 to 2048, not
// output 12.
std::string bias_command(int code) { return "d1" + std::to_string(code); }

// The commands of a run that sets these codes on output 1, then zeroes every output.
std::vector<std::string> expected_trace(const std::vector<int>& codes) {
    std::vector<std::string> out;
    for (int code : codes) {
        out.push_back(bias_command(code));
        // Each point is one bias command followed by 50 queries, 51 commands in all. Three codes
        // thus give 3 * 51 + 3 = 156 commands, and an empty list gives just the three that zero
        // the outputs.
        out.insert(out.end(), kReadings, "a");
    }
    // Zero is code 2048 on outputs 1 and 2 but code 0 on output 3.
    out.insert(out.end(), {"d12048", "d22048", "d30"});
    return out;
}

// The current the resistor gives at the voltage the board really applies (the DAC
// code's), as the program decodes it: within half a count of the most sensitive
// channel in range.
bool current_matches(double volts, double amps) {
    // The requested voltage would be the wrong reference. 0.1 V becomes code 2027, 21 steps below
    // 2048; at 204.8 codes per volt that is about 0.1025 V, or 10.25 µA instead of 10 µA.
    const double exact = sim::bias_volts(bias_code(volts)) / kOhms;
    // The fixed term keeps the check usable at 0 A, where the relative term vanishes. Near 10.25
    // µA the two add up to about 2.4 nA, far less than the 250 nA between the requested and the
    // applied voltage.
    return std::fabs(amps - exact) <= 3.2e-10 + 2e-4 * std::fabs(exact);
}

// A row with the moment it was sent, so that pauses between rows can be measured afterwards.
struct Captured {
    Row row;
    Clock::time_point at;
};

// Runs the thread straight on the simulator (no tab) and collects its rows as sent.
std::vector<Captured> run_thread(sim::BoardSim& board, const QVector<double>& list, int repeat, double wait) {
    // These keys are the thread's whole configuration here; the list is passed ready-made, so no
    // field parsing or sweep building is involved.
    QVariantMap kwargs;
    kwargs.insert(QStringLiteral("com_port"), QString::fromStdString(board.port_name()));
    kwargs.insert(QStringLiteral("scan_type"), QStringLiteral("I-V"));
    kwargs.insert(QStringLiteral("vds_list"), QVariant::fromValue(list));
    kwargs.insert(QStringLiteral("wait_time"), wait);
    kwargs.insert(QStringLiteral("repeat_num"), repeat);
    module_IV::IO_Thread thread(kwargs);
    QMutex m;
    std::vector<Captured> rows;
    // The direct connection runs the lambda in the thread that emits, so the time stamp is that of
    // sending. A queued call would never arrive in time: the receiver belongs to the calling
    // thread, which is blocked in wait() with no event loop running.
    QObject::connect(
        &thread, &IO_Thread_Super::signal, &thread,
        [&](const Row& row) {
            QMutexLocker lock(&m);
            rows.push_back({row, Clock::now()});
        },
        Qt::DirectConnection);
    thread.start();
    thread.wait(10000);
    // wait() can also return on its 10 s limit with the thread still adding rows, so the read
    // takes the lock as well.
    QMutexLocker lock(&m);
    return rows;
}

// 'N' new curve, 'D' data, 'E' end, per row.
QString kinds(const std::vector<Captured>& rows) {
    QString out;
    // One sweep of three points reads "NNDDDE": a new-curve row before any sweep, another for the
    // sweep itself, three data rows and the end row.
    for (const Captured& c : rows) out += is_end_row(c.row) ? 'E' : is_new_curve_row(c.row) ? 'N' : 'D';
    return out;
}

// Positive when b is the later moment.
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

// Qt Test runs the slots in declaration order and calls a slot once per row of the table its
// "_data" partner builds. Each test creates its own board or Fixture, so nothing carries over from
// one to the next.
class TestModuleIV : public QObject {
    Q_OBJECT
private slots:
    void page_and_defaults();
    void thread_rows_and_commands_data();
    void thread_rows_and_commands();
    void delay_comes_once_before_each_sweep();
    void run_saves_rows_and_picture_data();
    void run_saves_rows_and_picture();
    void refused_start_sends_nothing_data();
    void refused_start_sends_nothing();
    void port_that_cannot_open_refuses_the_run();
    void abort_mid_sweep_saves_rows_measured();
    void abort_during_delay_saves_header_alone();
};

void TestModuleIV::page_and_defaults() {
    Fixture f;
    module_IV::CreateClass& t = *f.tab;
    QCOMPARE(t.scan_type, QStringLiteral("I-V"));
    QCOMPARE(t.tab, t.tabIV);
    QVERIFY(f.log().contains(QStringLiteral("I/V loaded")));
    QCOMPARE(t.IV_Drain_ParamBox->groupbox->title(), QStringLiteral("Drain bias setup"));

    // The list positions are the row indices that set_fields() writes to, so a changed field order
    // would show up here first.
    const QStringList names = {"Vds start (Neg. Lim. cycle sweep)", "Vds stop (Pos. Lim. cycle sweep)", "Vds step",
                               "Number of sweeps", "Delay before sweep"};
    const QStringList texts = {"-1", "1", "0.05", "1", "1"};
    const QStringList units = {"V", "V", "V", "cycle(s)", "s"};
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(t.IV_Drain_ParamBox->lbl_param_list[std::size_t(row)]->text(), names[row]);
        QCOMPARE(t.IV_Drain_ParamBox->le_list[std::size_t(row)]->text(), texts[row]);
        QCOMPARE(t.IV_Drain_ParamBox->lbl_unit_list[std::size_t(row)]->text(), units[row]);
    }
    const QStringList toggles = {"Single sweep", "Double sweep", "Cycle sweep"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(t.IV_Drain_ParamBox->rbtn_list[std::size_t(i)]->text(), toggles[i]);
        QCOMPARE(t.IV_Drain_ParamBox->rbtn_list[std::size_t(i)]->isChecked(), i == 0);
    }

    const ui::CreateGraphBox& g = *t.IV_GraphBox;
    QCOMPARE(g.groupbox->title(), QStringLiteral("I-V characteristics"));
    QCOMPARE(g.num_graph, 2);
    const QStringList titles = {"I-V curves (Linear)", "I-V curves (Semi-Log)"};
    const QStringList left = {"Ids (A)", "Log(Ids(A))"};
    // Plot 0 is the linear one and plot 1 the semi-log one; both share the voltage axis label.
    for (int p = 0; p < 2; ++p) {
        QCOMPARE(g.title[std::size_t(p)]->text(), titles[p]);
        QCOMPARE(g.plot[std::size_t(p)]->axis(QCPAxis::atBottom)->label(), QStringLiteral("Vds (V)"));
        QCOMPARE(g.plot[std::size_t(p)]->axis(QCPAxis::atLeft)->label(), left[p]);
    }
    // The column of the box on the left, the graphs on the right, four times wider.
    QCOMPARE(t.tabIV->layout(), static_cast<QLayout*>(t.tabIV_hbox));
    QCOMPARE(t.tabIV_hbox->stretch(0), 1);
    QCOMPARE(t.tabIV_hbox->stretch(1), 4);
    // The cast is needed because QCOMPARE wants both sides to be of the same type, and
    // itemAt()->widget() returns a plain QWidget pointer.
    QCOMPARE(t.tabIV_vbox->itemAt(0)->widget(), static_cast<QWidget*>(t.IV_Drain_ParamBox->groupbox));
}

void TestModuleIV::thread_rows_and_commands_data() {
    QTest::addColumn<QVector<double>>("list");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<std::vector<int>>("codes");
    // Codes fall as the voltage rises, by 204.8 per volt from 2048 at 0 V, with the fraction
    // dropped: 0.1 V gives 2027.52, so 2027, and 1 V gives 1843.2, so 1843.
    QTest::newRow("one sweep") << QVector<double>{0.0, 0.1, 1.0} << 1 << "NNDDDE"
                               << std::vector<int>{2048, 2027, 1843};
    // The second sweep adds its own new-curve row and sends -5 V again: 2048 + 1024 = 3072.
    QTest::newRow("two sweeps") << QVector<double>{-5.0, 0.1} << 2 << "NNDDNDDE"
                                << std::vector<int>{3072, 2027, 3072, 2027};
    // With no repeats the list is not touched: the opening new-curve row and the end row still
    // come, and the outputs are still zeroed.
    QTest::newRow("no sweep") << QVector<double>{1.0} << 0 << "NE" << std::vector<int>{};
}

void TestModuleIV::thread_rows_and_commands() {
    QFETCH(QVector<double>, list);
    QFETCH(int, repeat);
    QFETCH(QString, kinds);
    QFETCH(std::vector<int>, codes);
    sim::BoardSim board(sim::resistor(kOhms));
    const std::vector<Captured> rows = run_thread(board, list, repeat, 0.0);
    // The fetched variable hides the helper of the same name, so the call needs the :: prefix.
    QCOMPARE(::kinds(rows), kinds);

    int point = 0;
    for (const Captured& c : rows) {
        // The end row has its own length, 6, and is set aside before the column checks.
        if (is_end_row(c.row)) {
            QCOMPARE(c.row.size(), 6);
            continue;
        }
        QCOMPARE(c.row.size(), module_IV::COL_NUMBER);
        if (is_new_curve_row(c.row)) {
            // NaN compares unequal even to itself, so isnan() is the only usable test.
            for (double v : c.row) QVERIFY(std::isnan(v));
            continue;
        }
        // The counter moves on data rows alone and wraps at each sweep. In the two-sweep case the
        // third data row is point 2, and 2 % 2 = 0 brings back -5 V.
        const double v = list[point++ % list.size()];
        QCOMPARE(c.row[0], v);
        QVERIFY2(current_matches(v, c.row[1]), qPrintable(QString::number(c.row[1])));
        QCOMPARE(c.row[2], sweep::log_magnitude(c.row[1]));
    }
    // The thread may end before the simulator has read its last commands, so the trace is compared
    // once the expected number has arrived. The exact comparison then also catches a wrong order.
    QVERIFY(board.wait_for_trace(expected_trace(codes).size(), std::chrono::milliseconds(5000)));
    QCOMPARE(board.trace(), expected_trace(codes));
}

void TestModuleIV::delay_comes_once_before_each_sweep() {
    // A list that returns to its first value: the delay is still taken once per sweep.
    sim::BoardSim board(sim::resistor(kOhms));
    constexpr double wait = 0.3;
    const std::vector<Captured> rows = run_thread(board, {0.0, 0.1, 0.1, 0.0}, 2, wait);
    QCOMPARE(kinds(rows), QStringLiteral("NNDDDDNDDDDE"));
    // The zeroing closes a run's commands, so checking it before the trace is copied ensures that
    // the bias commands searched for below have been recorded.
    QVERIFY(board_zeroed(board));
    const auto commands = board.timed_trace();
    // The first bias command the board took in after a row was sent.
    const auto next_bias = [&](Clock::time_point after) {
        for (const auto& [line, at] : commands)
            if (at > after && line.rfind("d1", 0) == 0) return at;
        // With no later bias command the gap becomes enormous and the check below fails instead of
        // passing unnoticed.
        return Clock::time_point::max();
    };
    // Row 0 is skipped because another new-curve row follows it, not a point. Writing i + 1 <
    // size() keeps rows[i + 1] valid and cannot wrap around on an empty list. After the last data
    // row, the command found is the zeroing "d12048", which must also go out without a pause.
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
        if (is_new_curve_row(rows[i].row)) {
            // Both stamps are the thread's own: the pause really lasted this long.
            const double gap = seconds(rows[i].at, rows[i + 1].at);
            // Only a lower limit is tested, so a slow machine cannot make this fail.
            QVERIFY2(gap >= wait, qPrintable(QString::number(gap)));
        } else if (!is_new_curve_row(rows[i + 1].row)) {
            // Between points the next bias goes out at once; only a slow board's
            // late reading makes this more than nothing.
            const double gap = seconds(rows[i].at, next_bias(rows[i].at));
            QVERIFY2(gap < wait, qPrintable(QString::number(gap)));
        }
    }
}

void TestModuleIV::run_saves_rows_and_picture_data() {
    QTest::addColumn<QStringList>("fields");  // start, stop, step, sweeps, delay
    QTest::addColumn<int>("toggle");
    QTest::addColumn<QVector<double>>("sweep");  // the list of one sweep
    QTest::addColumn<int>("sweeps");
    QTest::newRow("single") << QStringList{"0", "0.1", "0.05", "1", "0"} << 0 << QVector<double>{0.0, 0.05, 0.1} << 1;
    // The turning point is measured twice, 0.1 and again 0.1, so a sweep has six points and the
    // run twelve rows.
    QTest::newRow("double, two sweeps") << QStringList{"0", "0.1", "0.05", "2", "0"} << 1
                                        << QVector<double>{0.0, 0.05, 0.1, 0.1, 0.05, 0.0} << 2;
    // The cycle starts at 0 V, goes up to the stop value, back through 0 V to the start value and
    // home again. Both limits appear twice, the 0 V in the middle once.
    QTest::newRow("cycle") << QStringList{"-0.5", "0.5", "0.5", "1", "0"} << 2
                           << QVector<double>{0.0, 0.5, 0.5, 0.0, -0.5, -0.5, 0.0} << 1;
    QTest::newRow("no sweep") << QStringList{"0", "0.1", "0.05", "0", "0"} << 0 << QVector<double>{} << 0;
}

void TestModuleIV::run_saves_rows_and_picture() {
    QFETCH(QStringList, fields);
    QFETCH(int, toggle);
    QFETCH(QVector<double>, sweep);
    QFETCH(int, sweeps);
    Fixture f;
    f.set_fields(fields, toggle);
    f.tab->run_measurement();
    QVERIFY(f.wait_end());
    QCOMPARE(f.boxes.summary(), QStringList());

    QVector<double> expected;
    for (int s = 0; s < sweeps; ++s) expected += sweep;
    const QList<QStringList> lines = f.csv_lines();
    // Guards the lines[0] access below, since csv_lines() returns an empty list for an unusable
    // file.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines[0], QStringList{QStringLiteral("Voltage(V), Current(A), Log(Current(A))")});
    QCOMPARE(lines.size() - 1, expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QStringList& values = lines[i + 1];
        QCOMPARE(values.size(), 3);
        QCOMPARE(values[0], QString::fromStdString(text::csv_value(expected[i])));
        const double amps = values[1].toDouble();
        QVERIFY2(current_matches(expected[i], amps), qPrintable(values[1]));
        // Comparing with 0.0 exactly is fine because the expected values are literals. The
        // logarithm of 0 A does not exist, so the file holds -10 there; other rows are checked
        // against the current as saved, with room for the rounding of both printed numbers.
        if (expected[i] == 0.0)
            QCOMPARE(values[2], QStringLiteral("-1.000000E+01"));  // an exact 0 A from the board
        else
            QVERIFY(std::fabs(values[2].toDouble() - std::log10(std::fabs(amps))) < 1e-5);
    }
    // size() is 0 for a missing file too, so this covers existence as well as content.
    QVERIFY(QFileInfo(f.path(QStringLiteral("noname.jpg"))).size() > 0);
    QVERIFY(gui::in_order(f.log(), {QStringLiteral("Run Measurement: I-V"), QStringLiteral("Measurement start!"),
                                    QStringLiteral("Measurement done!"),
                                    QStringLiteral("Data saved to: ") + shown_file_path(f.dir.path(), QStringLiteral("noname.csv"))}));
    QCOMPARE(f.status(), QStringLiteral("Idle"));
    // An empty first curve, then one curve per sweep, the way back on the same curve.
    for (int p = 0; p < 2; ++p) {
        const auto& curves = f.tab->IV_GraphBox->subplot_container[std::size_t(p)];
        // Checked before indexing: two sweeps must give three curves.
        QCOMPARE(int(curves.size()), 1 + sweeps);
        QCOMPARE(curves[0]->size(), 0);
        for (int s = 1; s <= sweeps; ++s) QCOMPARE(curves[std::size_t(s)]->size(), sweep.size());
    }
    // Every point set on output 1 in list order, then the outputs zeroed.
    QVERIFY(board_zeroed(f.board));
    std::vector<std::pair<int, int>> dacs = f.board.dac_trace();
    // The three extra entries are the zeroing of the outputs; the loop below stops before them.
    QCOMPARE(int(dacs.size()), expected.size() + 3);
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(dacs[std::size_t(i)].first, 1);
        QCOMPARE(dacs[std::size_t(i)].second, bias_code(expected[i]));
    }
}

void TestModuleIV::refused_start_sends_nothing_data() {
    QTest::addColumn<QStringList>("fields");  // start, stop, step, sweeps, delay
    QTest::addColumn<int>("toggle");
    QTest::addColumn<QString>("message");  // after "Error: "; empty: any text
    const QString dir = QStringLiteral("Step direction does not match voltage range");
    // The sweep does run downward here, yet the negative step is refused by its own range. The
    // next row has the same limits with a positive step and gets the direction message instead.
    QTest::newRow("negative step") << QStringList{"1", "-1", "-0.05", "1", "0"} << 0
                                   << "Value -0.05 exceeds available range";
    QTest::newRow("downward sweep") << QStringList{"1", "-1", "0.05", "1", "0"} << 1 << dir;
    QTest::newRow("step below 0.01") << QStringList{"0", "1", "0.0099", "1", "0"} << 0
                                     << "Value 0.0099 exceeds available range";
    // The field holds "-12" but the message shows "-12.0": voltages are reported as decimals,
    // while the sweep count below appears as the integer 10001.
    QTest::newRow("start out of range") << QStringList{"-12", "1", "0.05", "1", "0"} << 0
                                        << "Value -12.0 exceeds available range";
    QTest::newRow("too many sweeps") << QStringList{"0", "1", "0.05", "10001", "0"} << 0
                                     << "Value 10001 exceeds available range";
    QTest::newRow("delay too long") << QStringList{"0", "1", "0.05", "1", "100.0001"} << 0
                                    << "Value 100.0001 exceeds available range";
    QTest::newRow("cycle above 0 V") << QStringList{"0.5", "1", "0.05", "1", "0"} << 2 << dir;
    QTest::newRow("negative sweeps") << QStringList{"0", "1", "0.05", "-1", "0"} << 0 << "";
    QTest::newRow("fractional sweeps") << QStringList{"0", "1", "0.05", "2.5", "0"} << 0 << "";
    QTest::newRow("empty delay") << QStringList{"0", "1", "0.05", "1", ""} << 0 << "";
}

void TestModuleIV::refused_start_sends_nothing() {
    QFETCH(QStringList, fields);
    QFETCH(int, toggle);
    QFETCH(QString, message);
    Fixture f;
    f.set_fields(fields, toggle);
    f.tab->run_measurement();

    // Must hold before front() is called on the summary.
    QCOMPARE(f.boxes.count(), 1);
    const QString shown = f.boxes.summary().front();
    // The prefix is 13 characters long, so a longer text means that some explanation follows it.
    if (message.isEmpty())
        QVERIFY2(shown.startsWith(QStringLiteral("Error|Error: ")) && shown.size() > 13, qPrintable(shown));
    else
        QCOMPARE(shown, QStringLiteral("Error|Error: ") + message);
    QVERIFY(f.tab->IO_Thread == nullptr);
    QVERIFY(f.run_enabled());
    // A refused run leaves "Abort" in the status, whereas finished and aborted runs end at "Idle".
    QCOMPARE(f.status(), QStringLiteral("Abort"));
    // The result is ignored on purpose: nothing should arrive, and the 100 ms merely give a stray
    // command time to show up before the trace is compared.
    f.board.wait_for_trace(1, std::chrono::milliseconds(100));
    QCOMPARE(f.board.trace(), std::vector<std::string>{});
    QVERIFY(QDir(f.dir.path()).entryList(QDir::Files).isEmpty());
    QCOMPARE(f.tab->IV_Drain_ParamBox->le_list[3]->text(), fields[3]);  // fields keep their text
}

void TestModuleIV::port_that_cannot_open_refuses_the_run() {
    Fixture f;
    // Valid fields, so that the port is the only possible reason for refusal.
    f.set_fields({"0", "0.1", "0.05", "1", "0"});
    f.win.ConnectionControlBox->cb_connect_TFT->clear();
    // A name inside the fresh temporary folder cannot exist, whatever devices the machine has.
    f.win.ConnectionControlBox->cb_connect_TFT->addItem(QDir(f.dir.path()).filePath(QStringLiteral("no-such-port")));
    f.tab->run_measurement();
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.summary().front().startsWith(QStringLiteral("Error|Error: ")));
    QVERIFY(f.tab->IO_Thread == nullptr);
    QVERIFY(!f.log().contains(QStringLiteral("Measurement start!")));
    QVERIFY(f.run_enabled());
    QVERIFY(QDir(f.dir.path()).entryList(QDir::Files).isEmpty());
}

void TestModuleIV::abort_mid_sweep_saves_rows_measured() {
    Fixture f;
    f.set_fields({"0", "1", "0.01", "1", "0"});  // 101 points
    f.tab->run_measurement();
    // Waiting for three rows makes sure the abort falls within the sweep and that there is
    // something to save.
    QVERIFY(gui::wait_until([&] { return f.tab->N >= 3; }));
    f.tab->abort_measurement();
    QVERIFY(f.wait_end());
    QCOMPARE(f.boxes.summary(), QStringList());
    QCOMPARE(f.status(), QStringLiteral("Idle"));

    const QList<QStringList> lines = f.csv_lines();
    const int saved = lines.size() - 1;
    QCOMPARE(std::size_t(saved), f.tab->N);
    // Fewer than 101 rows proves the abort cut the sweep short, and at least 3 that the rows
    // already measured were kept.
    QVERIFY2(saved >= 3 && saved < 101, qPrintable(QString::number(saved)));
    // Row i must hold point i, for example 0.07 V in row 7, so the saved part is an unbroken start
    // of the sweep.
    for (int i = 0; i < saved; ++i)
        QCOMPARE(lines[i + 1][0], QString::fromStdString(text::csv_value(text::round4(0.01 * i))));
    // One point per row saved, none after the request (the point in progress ends first).
    QVERIFY(board_zeroed(f.board));
    QCOMPARE(int(f.board.dac_trace().size()), saved + 3);
    QVERIFY(QFileInfo::exists(f.path(QStringLiteral("noname.jpg"))));
}

void TestModuleIV::abort_during_delay_saves_header_alone() {
    Fixture f;
    // A delay long enough for the abort to land inside it also when the window takes
    // a while to see the run's first rows (a loaded machine).
    f.set_fields({"0", "0.1", "0.05", "3", "1"});
    f.tab->run_measurement();
    // The first sweep's new-curve row has arrived: its delay is under way.
    QVERIFY(gui::wait_until([&] { return f.tab->IV_GraphBox->subplot_container[0].size() == 2; }));
    // The first point is due only after the 1 s delay, so an abort now must prevent the bias
    // command as well as the row.
    f.tab->abort_measurement();
    QVERIFY(f.wait_end());
    const QList<QStringList> lines = f.csv_lines();
    // One line is the header alone; zero lines would mean that no complete file was written.
    QVERIFY2(lines.size() == 1, qPrintable(QString::number(lines.size())));
    QCOMPARE(lines[0], QStringList{QStringLiteral("Voltage(V), Current(A), Log(Current(A))")});
    QCOMPARE(f.status(), QStringLiteral("Idle"));
    // The sweep's curve stays empty and no further sweep starts.
    for (int p = 0; p < 2; ++p) {
        const auto& curves = f.tab->IV_GraphBox->subplot_container[std::size_t(p)];
        // The opening curve and that of the first sweep; carrying on with all three sweeps would
        // have made four.
        QCOMPARE(int(curves.size()), 2);
        QCOMPARE(curves[1]->size(), 0);
    }
    // Only the final zeroing reached the board.
    QVERIFY(board_zeroed(f.board));
    // The whole trace is compared, so a single bias command sent before the zeroing would fail it,
    // even one for 0 V.
    QCOMPARE(f.board.dac_trace(), (std::vector<std::pair<int, int>>{{1, 2048}, {2, 2048}, {3, 0}}));
}

// Supplies main() with the application object the widgets need. The moc include below belongs to
// it, because the Q_OBJECT class is defined in a .cpp file and its generated code has to be
// compiled in here.
QTEST_MAIN(TestModuleIV)
#include "test_module_IV.moc"
