// The FET output tab: its sweep thread against the pty board simulator (order of
// the bias commands, where the delay falls, the rows), and whole runs through the
// tab in a small window built from the real panels.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/module_fet_output.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "support/panels/fet_tab_run.h"
#include "support/panels/panel_window.h"
#include "support/sweep_run.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

using module_fet_output::CreateClass;
using module_fet_output::IO_Thread;

namespace {

using Clock = std::chrono::steady_clock;

using sweeptrace::folded;

using fettab::fet_amps;
using fettab::kHeader;
using fettab::near_reading;

// Binds the shared thread harness to this tab's thread and the scan type "Output". A test can pass
// its own device model to decide which current the board reports; without one it gets the default
// FET.
struct ThreadRun : fettab::ThreadRun<IO_Thread> {
    explicit ThreadRun(sim::ModelPtr model = sim::fet()) : fettab::ThreadRun<IO_Thread>(QStringLiteral("Output"), std::move(model)) {}
};

// Tells the shared tab harness which members hold the drain and gate boxes, so that its fields()
// can fill them for this tab.
struct TabRun : fettab::TabRun<CreateClass> {
    TabRun() : fettab::TabRun<CreateClass>(&CreateClass::Output_Drain_ParamBox, &CreateClass::Output_Gate_ParamBox) {}
};

}  // namespace

class TestModuleFetOutput : public QObject {
    Q_OBJECT

private slots:
    void scan_order_data();
    void scan_order();
    void delay_falls_on_first_drain_value();
    void log_column_data();
    void log_column();
    void abort_finishes_the_point_under_way();
    void page_and_defaults();
    void run_saves_rows_in_list_order();
    void refused_field_sends_nothing_data();
    void refused_field_sends_nothing();
    void abort_mid_sweep_saves_rows_measured();
};

// Expected traffic for small bias lists. "a*50" stands for fifty read commands in a row, folded
// into one entry. In the row string N is a new-curve row, D a data row and E the end row, so two
// gate values with two drain values give NDDNDDE.
void TestModuleFetOutput::scan_order_data() {
    QTest::addColumn<QVector<double>>("vds");
    QTest::addColumn<QVector<double>>("vgs");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("rows");
    const QString read = QStringLiteral("a*50");
    QTest::newRow("two curves") << QVector<double>{0.0, 0.5} << QVector<double>{2.0, 3.0}
                                << (QStringList{dac_line(2, 2.0), dac_line(1, 0.0), read, dac_line(1, 0.5), read, dac_line(2, 3.0),
                                                dac_line(1, 0.0), read, dac_line(1, 0.5), read} +
                                    kZeroingLines)
                                << QStringLiteral("NDDNDDE");
    // The drain is not returned to 0 V between curves: the next curve starts with
    // the gate change alone.
    QTest::newRow("drain list empty") << QVector<double>{} << QVector<double>{2.0, 3.0}
                                      << (QStringList{dac_line(2, 2.0), dac_line(2, 3.0)} + kZeroingLines) << QStringLiteral("NNE");
    // Without gate values no curve is opened: the run goes straight to zeroing the outputs and
    // sending the end row.
    QTest::newRow("gate list empty") << QVector<double>{0.0, 1.0} << QVector<double>{} << kZeroingLines
                                     << QStringLiteral("E");
}

void TestModuleFetOutput::scan_order() {
    QFETCH(QVector<double>, vds);
    QFETCH(QVector<double>, vgs);
    QFETCH(QStringList, commands);
    QFETCH(QString, rows);
    ThreadRun r;
    QVERIFY(r.run(vds, vgs));
    // Compares the complete command list, so an extra, missing or swapped bias command fails as
    // well as a wrong value.
    QCOMPARE(folded(r.board.trace()), commands);
    QCOMPARE(row_kinds(r.rows), rows);
    // Data rows: gate, drain as the lists hold them, the current read, its log10.
    std::size_t i = 0;
    // Gate outside, drain inside, the order in which the thread sweeps; `i` walks the data rows
    // alongside. With either list empty the body does not run.
    for (double g : vgs)
        for (double d : vds) {
            const Row row = r.data_rows().at(i++);
            QCOMPARE(row.size(), module_fet_output::COL_NUMBER);
            QCOMPARE(row[0], g);
            QCOMPARE(row[1], d);
            QVERIFY2(near_reading(row[2], fet_amps(d, g)), qPrintable(QString::number(row[2])));
            // The logarithm is taken of the absolute current, and -10 replaces it at exactly zero,
            // where log10 would give minus infinity.
            QCOMPARE(row[3], row[2] == 0.0 ? -10.0 : std::log10(std::fabs(row[2])));
        }
    QVERIFY(!r.thread->error_message);
}

void TestModuleFetOutput::delay_falls_on_first_drain_value() {
    // A double sweep ends on its first value, so the delay falls at both ends of a curve.
    ThreadRun r;
    // Long enough that a point without it, even slowed down, stays well below it.
    const double delay = 0.5;
    // Four drain values for two gate values make eight points. The delay goes by the drain value,
    // not by the position: 0.0 is the first value of the list and comes back as the last, so both
    // ends of the curve get it.
    QVERIFY(r.run({0.0, 0.5, 0.5, 0.0}, {2.0, 3.0}, delay));
    const std::vector<sweeptrace::Point> points = r.points("d1");
    QCOMPARE(points.size(), std::size_t(8));
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Delayed: at least the delay passed between the thread's previous row and the
        // point's first reading. Not delayed: the reading followed its bias command
        // by far less than the delay.
        const bool delayed = i % 4 == 0 || i % 4 == 3;
        const double seconds = delayed ? points[i].since_row : points[i].since_set;
        QVERIFY2(delayed ? seconds >= delay : seconds < delay,
                 qPrintable(QStringLiteral("point %1: %2 s").arg(i).arg(seconds)));
    }
    // This tab also pauses 0.01 s after each row, before the next bias command.
    const auto gaps = sweeptrace::gaps_after_reading(r.board.timed_trace());
    QVERIFY(!gaps.empty());
    for (double gap : gaps) QVERIFY2(gap >= sweep::SETTLE_S, qPrintable(QString::number(gap)));
}

// Nominal currents and the logarithm expected for them. The negative one checks that the sign is
// dropped first: -2e-9 A gives log10(2e-9), about -8.7.
void TestModuleFetOutput::log_column_data() {
    QTest::addColumn<double>("amps");
    QTest::addColumn<double>("log");
    QTest::newRow("exactly zero") << 0.0 << -10.0;
    QTest::newRow("negative") << -2e-9 << std::log10(2e-9);
    QTest::newRow("positive") << 3e-4 << std::log10(3e-4);
}

void TestModuleFetOutput::log_column() {
    QFETCH(double, amps);
    QFETCH(double, log);
    // This model ignores the bias and returns the same current for every call, so one point is
    // enough to test the column.
    ThreadRun r(sim::custom([amps](int, int, int) { return amps; }));
    QVERIFY(r.run({1.0}, {1.0}));
    const Row row = r.data_rows().at(0);
    QVERIFY2(near_reading(row[2], amps), qPrintable(QString::number(row[2])));
    // The tolerance above would also let a tiny nonzero reading pass, but the -10 rule holds for
    // exactly zero, so the reading itself must be zero.
    if (amps == 0.0) QCOMPARE(row[2], 0.0);
    // Loose, because the thread takes the logarithm of the current it read and not of the nominal
    // one. The next line repeats the check strictly against the reading in the row.
    QVERIFY2(std::fabs(row[3] - log) < 0.05, qPrintable(QString::number(row[3])));
    QCOMPARE(row[3], amps == 0.0 ? -10.0 : std::log10(std::fabs(row[2])));
}

void TestModuleFetOutput::abort_finishes_the_point_under_way() {
    // Declared before the run: the board may still call its hook while it winds down.
    std::atomic<IO_Thread*> target{nullptr};
    // Atomic, like the pointer above, because the board's hook can run outside the test's own
    // thread.
    std::atomic<int> drain_commands{0};
    ThreadRun r;
    // ABORT arrives right after the second drain bias went out.
    r.board.set_command_hook([&](const std::string& line) {
        // rfind with position 0 tests for the prefix "d1", the drain command. Only those raise the
        // counter, and the zeroing at the end also sends one, so the test for exactly 2 keeps
        // abort() from being called again. The pointer is null until the thread has been made.
        if (line.rfind("d1", 0) == 0 && ++drain_commands == 2 && target.load()) target.load()->abort();
    });
    QVariantMap kwargs;
    kwargs[QStringLiteral("vds_list")] = QVariant::fromValue(QVector<double>{0.0, 0.5, 1.0});
    kwargs[QStringLiteral("vgs_list")] = QVariant::fromValue(QVector<double>{2.0, 3.0});
    kwargs[QStringLiteral("wait_time")] = 0.0;
    r.make(kwargs);
    // Published before finish(), so the hook can reach the thread by the time the run is waited
    // for.
    target = r.thread.get();
    QVERIFY(r.finish());
    // The point whose bias was already out is still read and reported. The third drain value and
    // the second gate value are not sent; the outputs go straight to zero.
    QCOMPARE(row_kinds(r.rows), QStringLiteral("NDDE"));
    QCOMPARE(folded(r.board.trace()),
             QStringList({dac_line(2, 2.0), dac_line(1, 0.0), QStringLiteral("a*50"), dac_line(1, 0.5), QStringLiteral("a*50")}) +
                 kZeroingLines);
}

void TestModuleFetOutput::page_and_defaults() {
    TabRun t;
    CreateClass& tab = *t.tab;
    QCOMPARE(tab.scan_type, QStringLiteral("Output"));
    QCOMPARE(tab.tab, tab.tabOutput);
    QCOMPARE(t.win.log(), QStringList{QStringLiteral("FET:Output loaded")});
    // Flattens a box into text: one "label|value|unit" entry per field, then one entry per radio
    // button with its state. A single comparison then covers wording, order, defaults and the
    // selected mode.
    const auto rows = [](const CreateParameterSettingsBoxWithToggle& box) {
        QStringList out;
        for (std::size_t i = 0; i < box.le_list.size(); ++i)
            out << box.lbl_param_list[i]->text() + '|' + box.le_list[i]->text() + '|' + box.lbl_unit_list[i]->text();
        for (QRadioButton* b : box.rbtn_list) out << b->text() + (b->isChecked() ? "|on" : "|off");
        return out;
    };
    QCOMPARE(tab.Output_Drain_ParamBox->groupbox->title(), QStringLiteral("Drain bias setup"));
    QCOMPARE(rows(*tab.Output_Drain_ParamBox),
             QStringList({"Vds start|0.0|V", "Vds stop|5.0|V", "Vds step|0.05|V", "Delay before sweep|1|s",
                          "Single sweep|on", "Double sweep|off"}));
    QCOMPARE(tab.Output_Gate_ParamBox->groupbox->title(), QStringLiteral("Gate bias setup"));
    QCOMPARE(rows(*tab.Output_Gate_ParamBox), QStringList({"Vgs (start)|0.0|V", "Vgs stop|5.0|V", "Vgs step|1.0|V",
                                                           "Linear steps|on", "Custom steps|off"}));
    QCOMPARE(tab.Output_GraphBox->groupbox->title(), QStringLiteral("Output characteristics"));
    QCOMPARE(tab.Output_GraphBox->num_graph, 1);
    QCOMPARE(tab.Output_GraphBox->title[0]->text(), QStringLiteral("Output curves (Ids-Vds)"));
    QCOMPARE(tab.Output_GraphBox->plot[0]->axis(QCPAxis::atBottom)->label(), QStringLiteral("Vds (V)"));
    QCOMPARE(tab.Output_GraphBox->plot[0]->axis(QCPAxis::atLeft)->label(), QStringLiteral("Ids (A)"));
}

void TestModuleFetOutput::run_saves_rows_in_list_order() {
    TabRun t;
    // The last argument selects custom steps: the first gate field is read as a list, and the two
    // 9s in the other gate fields are ignored. The drain fields are start, stop, step and delay.
    t.fields({"0", "0.2", "0.1", "0"}, {"2, 3", "9", "9"}, false, true);
    QVERIFY(t.run_to_end());
    QCOMPARE(t.boxes.count(), 0);
    const QVector<double> vds{0.0, 0.1, 0.2}, vgs{2.0, 3.0};
    QCOMPARE(t.tab->vds_list, vds);
    QCOMPARE(t.tab->vgs_list, vgs);
    // Three drain values times two gate values, with no way back, since the sweep is single.
    QCOMPARE(t.tab->tot_num_measure_points, 6LL);

    const QStringList lines = t.csv_lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines[0], kHeader);
    const auto rows = t.csv_rows();
    QCOMPARE(rows.size(), std::size_t(6));
    std::size_t i = 0;
    for (double g : vgs)
        for (double d : vds) {
            // Rows are saved in sweep order, gate outside and drain inside, so the index simply
            // runs on through both loops.
            const auto& row = rows[i++];
            QCOMPARE(row.size(), std::size_t(4));
            QCOMPARE(row[0], g);
            QCOMPARE(row[1], d);
            QVERIFY2(near_reading(row[2], fet_amps(d, g)), qPrintable(QString::number(row[2])));
            // Current and logarithm both come back from text with limited digits, so recomputing
            // one from the other needs a small tolerance.
            QVERIFY(std::fabs(row[3] - (row[2] == 0.0 ? -10.0 : std::log10(std::fabs(row[2])))) < 1e-5);
        }
    QVERIFY(QFileInfo(t.path(QStringLiteral("noname.jpg"))).size() > 0);
    QVERIFY(gui::in_order(t.win.log(), {QStringLiteral("Run Measurement: Output"),
                                        QStringLiteral("Measurement start!"), QStringLiteral("Measurement done!"),
                                        QStringLiteral("Data saved to: ") + shown_file_path(t.dir.path(), QStringLiteral("noname.csv"))}));
    // One curve per gate value on the one plot, drain against current.
    const auto& curves = t.tab->Output_GraphBox->subplot_container[0];
    QCOMPARE(curves.size(), std::size_t(2));
    QCOMPARE(curves[1]->size(), 3);
    QCOMPARE(curves[1]->x(2), 0.2);
    // The last point of the second curve is table row 1 * 3 + 2 = 5, and column 2 holds the
    // current.
    QCOMPARE(curves[1]->y(2), t.tab->result_data.at(5, 2));
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

void TestModuleFetOutput::refused_field_sends_nothing_data() {
    QTest::addColumn<QStringList>("drain");
    QTest::addColumn<QStringList>("gate");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("message");
    // The drain box is read first, so its error wins over the gate's.
    QTest::newRow("both axes wrong") << QStringList{"0", "12", "0.1", "0"} << QStringList{"-11", "1", "1"} << false
                                     << QStringLiteral("Error: Value 12.0 exceeds available range");
    // Rising from 0 to 5 with a step of -1 would not reach the stop value, so the start is
    // refused.
    QTest::newRow("gate against its direction") << QStringList{"0", "1", "0.5", "0"} << QStringList{"0", "5", "-1"}
                                                << false
                                                << QStringLiteral("Error: Step direction does not match voltage range");
    // Custom items are not rounded to four decimals as the single fields are: 10.00001 is refused
    // as typed, while the delay in the next row is reported as 100.0001.
    QTest::newRow("custom gate item out of range") << QStringList{"0", "1", "0.5", "0"}
                                                   << QStringList{"3, 10.00001", "1", "1"} << true
                                                   << QStringLiteral("Error: Value 10.00001 exceeds available range");
    QTest::newRow("delay too long") << QStringList{"0", "1", "0.5", "100.00005"} << QStringList{"0", "1", "1"} << false
                                    << QStringLiteral("Error: Value 100.0001 exceeds available range");
}

void TestModuleFetOutput::refused_field_sends_nothing() {
    QFETCH(QStringList, drain);
    QFETCH(QStringList, gate);
    QFETCH(bool, custom);
    QFETCH(QString, message);
    TabRun t;
    t.fields(drain, gate, false, custom);
    t.tab->run_measurement();
    QCOMPARE(t.boxes.summary(), QStringList{QStringLiteral("Error|") + message});
    QVERIFY(t.tab->IO_Thread == nullptr);
    // Gives the event loop and the board 50 ms, so that a command sent late would show up in the
    // trace before it is checked for being empty.
    QTest::qWait(50);
    QVERIFY(t.board.trace().empty());
    QVERIFY(!QFileInfo::exists(t.path(QStringLiteral("noname.csv"))));
    // A start refused at the fields leaves the status at "Abort", unlike a run stopped with ABORT,
    // which ends at "Idle".
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
}

void TestModuleFetOutput::abort_mid_sweep_saves_rows_measured() {
    TabRun t;
    t.fields({"0", "1", "0.1", "0"}, {"2", "4", "1"}, false, false);  // 33 points
    t.tab->run_measurement();
    // Aborting only after three stored rows makes sure there is something to save, and with 11
    // drain values times 3 gate values plenty is left to cut off.
    QVERIFY(gui::wait_until([&] { return t.tab->N >= 3; }));
    t.tab->abort_measurement();
    // This wait blocks the GUI thread, so rows and the end of the run stay queued meanwhile. The
    // next line lets the event loop handle them, and only then is the file ready to be read.
    QVERIFY(t.tab->IO_Thread->wait(20000));
    QVERIFY(gui::wait_until([&] { return t.win.log().contains(QStringLiteral("Measurement done!")); }));
    QVERIFY(board_zeroed(t.board));
    const auto rows = t.csv_rows();
    const int reads = folded(t.board.trace()).filter(QStringLiteral("a*50")).size();
    QVERIFY(rows.size() >= 3 && rows.size() < 33);
    // Each folded "a*50" entry is one finished reading. Equal counts show that no measured point
    // was lost on the way to the file, the one under way at the abort included.
    QCOMPARE(rows.size(), std::size_t(reads));
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

QTEST_MAIN(TestModuleFetOutput)
#include "test_module_fet_output.moc"
