// The FET transfer tab: its sweep thread against the pty board simulator (order of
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

#include "modules/module_fet_transfer.h"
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

using module_fet_transfer::CreateClass;
using module_fet_transfer::IO_Thread;

namespace {

using Clock = std::chrono::steady_clock;

using sweeptrace::folded;

using fettab::fet_amps;
using fettab::kHeader;
using fettab::near_reading;

// Binds the shared harness to this module's thread and its scan type. The default argument is
// evaluated at each construction, so sim::fet() is called anew for every run that names no model.
struct ThreadRun : fettab::ThreadRun<IO_Thread> {
    explicit ThreadRun(sim::ModelPtr model = sim::fet()) : fettab::ThreadRun<IO_Thread>(QStringLiteral("Transfer"), std::move(model)) {}
};

// The two member pointers tell the shared harness which box is the gate's and which the drain's.
// The order matters: fields() takes the gate texts first, then the drain texts.
struct TabRun : fettab::TabRun<CreateClass> {
    TabRun() : fettab::TabRun<CreateClass>(&CreateClass::Transfer_Gate_ParamBox, &CreateClass::Transfer_Drain_ParamBox) {}
};

}  // namespace

// Each slot whose name has a _data partner runs once per row of that partner's table. The thread
// tests work on ThreadRun and its row list, the tab tests on TabRun and its window, log and saved
// files.
class TestModuleFetTransfer : public QObject {
    Q_OBJECT

private slots:
    void scan_order_data();
    void scan_order();
    void delay_falls_on_first_gate_value();
    void abort_during_delay_finishes_the_point();
    void page_and_defaults();
    void run_saves_curves_per_drain_value();
    void refused_start_sends_nothing_data();
    void refused_start_sends_nothing();
};

// The expected trace follows two nested loops, drain outside and gate inside. Channel 1 carries
// the drain bias and channel 2 the gate bias, and kZeroingLines closes the trace in each table
// row, even where nothing was measured.
void TestModuleFetTransfer::scan_order_data() {
    QTest::addColumn<QVector<double>>("vds");
    QTest::addColumn<QVector<double>>("vgs");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("rows");
    // One reading is 50 "a" queries in a row, which the folded trace writes as a single entry.
    const QString read = QStringLiteral("a*50");
    // One leading new-curve row, then one per drain value; the gate is not returned
    // to 0 V between curves.
    QTest::newRow("two curves") << QVector<double>{0.1, 1.0} << QVector<double>{0.0, 2.5}
                                << (QStringList{dac_line(1, 0.1), dac_line(2, 0.0), read, dac_line(2, 2.5), read, dac_line(1, 1.0),
                                                dac_line(2, 0.0), read, dac_line(2, 2.5), read} +
                                    kZeroingLines)
                                << QStringLiteral("NNDDNDDE");
    // With no gate values the drain bias is still commanded for both curves, and each still opens
    // with its new-curve row: the leading N, one N per drain value, then E, with no reading in
    // between.
    QTest::newRow("gate list empty") << QVector<double>{0.1, 1.0} << QVector<double>{}
                                     << (QStringList{dac_line(1, 0.1), dac_line(1, 1.0)} + kZeroingLines) << QStringLiteral("NNNE");
    // Without drain values the gate list is never reached, so its two values leave no command.
    // Only the leading new-curve row, the end row and the zeroing remain.
    QTest::newRow("drain list empty") << QVector<double>{} << QVector<double>{0.0, 1.0} << kZeroingLines
                                      << QStringLiteral("NE");
}

void TestModuleFetTransfer::scan_order() {
    QFETCH(QVector<double>, vds);
    QFETCH(QVector<double>, vgs);
    QFETCH(QStringList, commands);
    QFETCH(QString, rows);
    ThreadRun r;
    QVERIFY(r.run(vds, vgs));
    // The whole trace is compared, so an extra, missing or swapped command fails as surely as a
    // wrong voltage.
    QCOMPARE(folded(r.board.trace()), commands);
    QCOMPARE(row_kinds(r.rows), rows);
    // Data rows: gate, drain as the lists hold them, the current read, its log10.
    const std::vector<Row> data = r.data_rows();
    // Runs on across both loops: the data rows form one flat list, with the gate changing fastest.
    // For two drain and two gate values, index 2 is the second drain value with the first gate
    // value.
    std::size_t i = 0;
    for (double d : vds)
        for (double g : vgs) {
            // at() throws when there are fewer data rows than drain and gate pairs, where
            // operator[] would read past the end.
            const Row row = data.at(i++);
            QCOMPARE(row.size(), module_fet_transfer::COL_NUMBER);
            QCOMPARE(row[0], g);
            QCOMPARE(row[1], d);
            // The current has gone through the simulated converter and averaging, so it is
            // compared within a tolerance, while the two voltages must be the list values
            // themselves.
            QVERIFY2(near_reading(row[2], fet_amps(d, g)), qPrintable(QString::number(row[2])));
            // A current of exactly 0 has no logarithm, so the row carries -10 in its place.
            // Otherwise the magnitude is used, which lets a slightly negative reading through:
            // -1e-6 A gives -6.
            QCOMPARE(row[3], row[2] == 0.0 ? -10.0 : std::log10(std::fabs(row[2])));
        }
    QVERIFY(!r.thread->error_message);
}

void TestModuleFetTransfer::delay_falls_on_first_gate_value() {
    // A double sweep ends on its first value, so the delay falls at both ends of a curve.
    ThreadRun r;
    // Long enough that a point without it, even slowed down, stays well below it.
    const double delay = 0.5;
    // Two drain values with four gate values each make eight points. The gate list ends on the
    // value it starts with, which separates a delay tied to the value from one tied to the
    // position.
    QVERIFY(r.run({0.1, 1.0}, {0.0, 0.5, 0.5, 0.0}, delay));
    // The trace is cut into points at the gate commands, which begin with "d2".
    const std::vector<sweeptrace::Point> points = r.points("d2");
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
}

void TestModuleFetTransfer::abort_during_delay_finishes_the_point() {
    // Declared before the run: the board may still call its hook while it winds down.
    std::atomic<IO_Thread*> target{nullptr};
    // Atomic like the target, because the hook runs in the simulator's thread while the test runs
    // in its own.
    std::atomic<int> gate_commands{0};
    ThreadRun r;
    // ABORT arrives while the first point of the second curve waits its delay.
    r.board.set_command_hook([&](const std::string& line) {
        // Each curve has two gate commands, so the third one opens the second curve. Testing for
        // exactly 3 makes the abort fire once, and the null test covers the time before the thread
        // exists.
        if (line.rfind("d2", 0) == 0 && ++gate_commands == 3 && target.load()) target.load()->abort();
    });
    QVariantMap kwargs;
    // The third drain value is there to be left out: neither its bias nor its new-curve row may
    // appear after the abort.
    kwargs[QStringLiteral("vds_list")] = QVariant::fromValue(QVector<double>{0.1, 1.0, 2.0});
    kwargs[QStringLiteral("vgs_list")] = QVariant::fromValue(QVector<double>{0.0, 2.5});
    kwargs[QStringLiteral("wait_time")] = 0.1;
    r.make(kwargs);
    // Set before finish(), so that the hook has a thread to abort when the third gate command
    // arrives.
    target = r.thread.get();
    QVERIFY(r.finish());
    // The interrupted point still delivers its data row, hence one D in the second curve instead
    // of two. The end row follows at once.
    QCOMPARE(row_kinds(r.rows), QStringLiteral("NNDDNDE"));
    const QString read = QStringLiteral("a*50");
    // The last reading belongs to the interrupted point. The second gate value of that curve is
    // not commanded, and the outputs are still zeroed after an abort.
    QCOMPARE(folded(r.board.trace()), QStringList({dac_line(1, 0.1), dac_line(2, 0.0), read, dac_line(2, 2.5), read, dac_line(1, 1.0),
                                                   dac_line(2, 0.0), read}) +
                                          kZeroingLines);
}

void TestModuleFetTransfer::page_and_defaults() {
    TabRun t;
    CreateClass& tab = *t.tab;
    QCOMPARE(tab.scan_type, QStringLiteral("Transfer"));
    QCOMPARE(tab.tab, tab.tabTransfer);
    QCOMPARE(t.win.log(), QStringList{QStringLiteral("FET:Transfer loaded")});
    // Flattens a box into text, one "name|value|unit" entry per field, then one "name|on" or
    // "name|off" per radio button. A single comparison then covers order, wording and defaults
    // together.
    const auto rows = [](const CreateParameterSettingsBoxWithToggle& box) {
        QStringList out;
        for (std::size_t i = 0; i < box.le_list.size(); ++i)
            out << box.lbl_param_list[i]->text() + '|' + box.le_list[i]->text() + '|' + box.lbl_unit_list[i]->text();
        for (QRadioButton* b : box.rbtn_list) out << b->text() + (b->isChecked() ? "|on" : "|off");
        return out;
    };
    QCOMPARE(tab.Transfer_Gate_ParamBox->groupbox->title(), QStringLiteral("Gate bias setup"));
    QCOMPARE(rows(*tab.Transfer_Gate_ParamBox),
             QStringList({"Vgs start|0.0|V", "Vgs stop|5.0|V", "Vgs step|0.05|V", "Delay before sweep|1|s",
                          "Single sweep|on", "Double sweep|off"}));
    QCOMPARE(tab.Transfer_Drain_ParamBox->groupbox->title(), QStringLiteral("Drain bias setup"));
    // With "Custom steps" on, the first field holds the whole list of drain values. The stop and
    // step fields keep their texts but belong to the linear mode.
    QCOMPARE(rows(*tab.Transfer_Drain_ParamBox), QStringList({"Vds (start)|0.1, 1.0, 5.0|V", "Vds stop|1|V",
                                                              "Vds step|0.2|V", "Linear steps|off", "Custom steps|on"}));
    ui::CreateGraphBox& g = *tab.Transfer_GraphBox;
    QCOMPARE(g.groupbox->title(), QStringLiteral("Transfer characteristics"));
    QCOMPARE(g.num_graph, 2);
    const QStringList titles = {g.title[0]->text() + '|' + g.plot[0]->axis(QCPAxis::atBottom)->label() + '|' +
                                    g.plot[0]->axis(QCPAxis::atLeft)->label(),
                                g.title[1]->text() + '|' + g.plot[1]->axis(QCPAxis::atBottom)->label() + '|' +
                                    g.plot[1]->axis(QCPAxis::atLeft)->label()};
    QCOMPARE(titles, QStringList({"Transfer curves (Ids-Vgs, Linear)|Vgs (V)|Ids (A)",
                                  "Transfer curves (Ids-Vgs, Semi-Log)|Vgs (V)|Log(Ids (A))"}));
}

void TestModuleFetTransfer::run_saves_curves_per_drain_value() {
    TabRun t;
    // The drain box keeps its custom list; only the two values are changed.
    t.fields({"0", "0.2", "0.1", "0"}, {"0.1, 1.0"}, false, true);
    QVERIFY(t.run_to_end());
    QCOMPARE(t.boxes.count(), 0);
    const QVector<double> vgs{0.0, 0.1, 0.2}, vds{0.1, 1.0};
    QCOMPARE(t.tab->vgs_list, vgs);
    QCOMPARE(t.tab->vds_list, vds);
    // Three gate values for each of two drain values.
    QCOMPARE(t.tab->tot_num_measure_points, 6LL);

    const QStringList lines = t.csv_lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines[0], kHeader);
    const auto rows = t.csv_rows();
    QCOMPARE(rows.size(), std::size_t(6));
    std::size_t i = 0;
    for (double d : vds)
        for (double g : vgs) {
            const auto& row = rows[i++];
            QCOMPARE(row.size(), std::size_t(4));
            QCOMPARE(row[0], g);
            QCOMPARE(row[1], d);
            QVERIFY2(near_reading(row[2], fet_amps(d, g)), qPrintable(QString::number(row[2])));
            // Both numbers come from the file's text, so the logarithm is recomputed from a
            // current that may have been rounded on writing. That is why a small tolerance is used
            // here.
            QVERIFY(std::fabs(row[3] - (row[2] == 0.0 ? -10.0 : std::log10(std::fabs(row[2])))) < 1e-5);
        }
    QVERIFY(QFileInfo(t.path(QStringLiteral("noname.jpg"))).size() > 0);
    // Checks the order of these messages in the log: the file may be reported only after the
    // measurement is done.
    QVERIFY(gui::in_order(t.win.log(), {QStringLiteral("Run Measurement: Transfer"),
                                        QStringLiteral("Measurement start!"), QStringLiteral("Measurement done!"),
                                        QStringLiteral("Data saved to: ") + shown_file_path(t.dir.path(), QStringLiteral("noname.csv"))}));
    // Each plot: the run's empty first curve, then one per drain value; plot 0 draws
    // the current, plot 1 its log10, both against the gate voltage.
    for (int p = 0; p < 2; ++p) {
        const auto& curves = t.tab->Transfer_GraphBox->subplot_container[p];
        QCOMPARE(curves.size(), std::size_t(3));
        QCOMPARE(curves[0]->size(), 0);
        QCOMPARE(curves[2]->size(), 3);
        // Curve 2 belongs to the drain value 1.0, and its point 2 is the last gate value.
        QCOMPARE(curves[2]->x(2), 0.2);
        // Row 5 is the last of the six: one full curve of three rows, plus index 2 in the second.
        // Column 2 is the current and column 3 its logarithm.
        QCOMPARE(curves[2]->y(2), t.tab->result_data.at(5, p == 0 ? 2 : 3));
    }
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

void TestModuleFetTransfer::refused_start_sends_nothing_data() {
    QTest::addColumn<QStringList>("gate");
    QTest::addColumn<QStringList>("drain");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<bool>("no_port");
    // A message ending in a space is matched as a beginning only, because the rest is the reader's
    // or the system's wording. Any other message must match in full.
    QTest::addColumn<QString>("message");
    // The gate box is read first, delay included, so its error wins over the drain's.
    QTest::newRow("both axes wrong") << QStringList{"0", "1", "0.5", "-1"} << QStringList{"12"} << true << false
                                     << QStringLiteral("Error: Value -1.0 exceeds available range");
    // The first item, 0.1, is within range, so the refusal shows that the items after it are
    // checked too.
    QTest::newRow("custom drain item out of range") << QStringList{"0", "1", "0.5", "0"} << QStringList{"0.1, 12"}
                                                    << true << false
                                                    << QStringLiteral("Error: Value 12.0 exceeds available range");
    // From 1 down to 0 with a step of +0.5 the sweep would move away from its stop value.
    QTest::newRow("linear drain against its direction")
        << QStringList{"0", "1", "0.5", "0"} << QStringList{"1", "0", "0.5"} << false << false
        << QStringLiteral("Error: Step direction does not match voltage range");
    // The starting custom text is no single number once "Linear steps" is chosen.
    QTest::newRow("linear drain with the list text") << QStringList{"0", "1", "0.5", "0"} << QStringList{}
                                                     << false << false << QStringLiteral("Error: ");
    // Both boxes hold valid values here, so the start gets past the field checks and fails on
    // opening the port.
    QTest::newRow("empty port list") << QStringList{"0", "1", "0.5", "0"} << QStringList{} << true << true
                                     << QStringLiteral("Error: Cannot open ");
}

void TestModuleFetTransfer::refused_start_sends_nothing() {
    QFETCH(QStringList, gate);
    QFETCH(QStringList, drain);
    QFETCH(bool, custom);
    QFETCH(bool, no_port);
    QFETCH(QString, message);
    TabRun t;
    // Emptied after construction, because the fixture has already put the simulator's port in the
    // list.
    if (no_port) t.win.ConnectionControlBox->cb_connect_TFT->clear();
    t.fields(gate, drain, false, custom);
    t.tab->run_measurement();
    QCOMPARE(t.boxes.count(), 1);
    const ui::BoxRequest box = t.boxes.boxes().front();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QVERIFY2(message.endsWith(' ') ? box.text.startsWith(message) : box.text == message, qPrintable(box.text));
    // This prefix alone would match any error, so the text must also quote the field that could
    // not be read as one number.
    if (message == QStringLiteral("Error: ")) QVERIFY2(box.text.contains(QStringLiteral("0.1, 1.0, 5.0")), qPrintable(box.text));
    QVERIFY(t.tab->IO_Thread == nullptr);
    // Gives a thread that was started by mistake time to reach the board before the trace is
    // checked for being empty.
    QTest::qWait(50);
    QVERIFY(t.board.trace().empty());
    QVERIFY(!QFileInfo::exists(t.path(QStringLiteral("noname.csv"))));
    // A refused start leaves "Abort" in the status, whereas a completed run ends on "Idle".
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
}

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it, at the end of the same file.
QTEST_MAIN(TestModuleFetTransfer)
#include "test_module_fet_transfer.moc"
