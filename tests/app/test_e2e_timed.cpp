// The timed tabs through the real main window: Auto find against the board
// simulator on a pty, the tab chosen, the shortest sensible run typed into its
// own fields, RUN, then the saved files, the log, the live status, the pulses the
// device received and the outputs set to zero at the end. A tab the program does
// not offer (yet) is skipped, not failed.

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "app/App.h"
#include "board/board_recovery.h"
#include "core/create_class_super.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"

namespace {

using Dac = std::vector<std::pair<int, int>>;
// Zero volts on targets 1 and 2 and zero on target 3, in the order the run has to send them at its
// end.
const Dac kZeroing{{1, 2048}, {2, 2048}, {3, 0}};

// One timed tab with its shortest run and what must come out of it. Values that depend on the
// clock are left out, so a slow machine does not change the expectation.
struct TimedCase {
    const char* name;
    QString title;
    bool memristor;  // else a FET
    std::vector<std::pair<QString, QString>> fields;  // label -> text typed
    QString header;
    int columns;
    // Runs bounded by time, I-t and Retention, have -1 because their row count depends on timing.
    // Endurance writes one row per cycle, and P-D one per pulse: one potentiation and one
    // depression pulse in one loop make 2.
    int exact_rows;                // -1: at least one
    // The column index counts from 0. P-D uses column 4, the read voltage, since the pulse voltage
    // in column 3 changes between its two phases.
    std::pair<int, double> fixed;  // a column every row holds at this value
    // Retention programs once with +0.5 V, so it expects one SET and no RESET. Endurance and P-D
    // with one cycle or loop expect one of each.
    int set_pulses;                // memristor only: SET and RESET pulses the device saw
    int reset_pulses;
};

const std::vector<TimedCase>& cases() {
    static const std::vector<TimedCase> all{
        {"I-t",
         "I-t",
         false,
         {{"Vds", "1"},
          {"Measurement time", "0.3"},
          {"Delay between each data point", "50"},
          {"Delay before sweep starts", "0"}},
         "Time(s), Vds(V), Current(A), Log(Current(A))",
         4,
         -1,
         {1, 1.0},
         0,
         0},
        {"Retention",
         "Retention",
         true,
         {{"V_program (SET/RESET)", "0.5"},
          {"Program width", "50"},
          {"V_read", "0.1"},
          {"Total retention time", "0.3"},
          {"Read interval", "50"},
          {"Delay before first read", "0"}},
         "Time(s), V_read(V), Current(A), Conductance(S)",
         4,
         -1,
         {1, 0.1},
         1,
         0},
        {"Endurance",
         "Endurance",
         true,
         {{"V_set", "0.5"},
          {"SET width", "50"},
          {"V_reset", "-0.5"},
          {"RESET width", "50"},
          {"V_read", "0.1"},
          {"Number of cycles", "1"},
          {"Inter-pulse delay", "0"}},
         "Cycle, V_set(V), V_reset(V), I_LRS(A), I_HRS(A), G_LRS(S), G_HRS(S)",
         7,
         1,
         {1, 0.5},
         1,
         1},
        {"P-D",
         "P-D",
         true,
         {{"V_set (potentiation)", "0.5"},
          {"SET width", "50"},
          {"V_reset (depression)", "-0.5"},
          {"RESET width", "50"},
          {"Inter-pulse delay", "0"},
          {"V_read", "0.1"},
          {"Potentiation pulses", "1"},
          {"Depression pulses", "1"},
          {"Number of P-D loops", "1"}},
         "Pulse #, Phase(1=pot -1=dep), Loop, V_pulse(V), V_read(V), Current(A), Conductance(S)",
         7,
         2,
         {4, 0.1},
         1,
         1},
    };
    return all;
}

using gui::Csv;
using gui::field_for;
using gui::read_csv;
using gui::type_into;

}  // namespace

// Qt Test runs short_run once for each row that short_run_data adds, each time with a new board
// and window.
class TestE2ETimed : public QObject {
    Q_OBJECT

private slots:
    void short_run_data();
    void short_run();
};

void TestE2ETimed::short_run_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << static_cast<int>(i);
}

void TestE2ETimed::short_run() {
    QFETCH(int, index);
    const TimedCase& c = cases()[static_cast<std::size_t>(index)];

    QTemporaryDir dir;
    // The test keeps its own pointer to the device so that it can ask for the pulse counts after
    // the run. For the I-t case it is created but not connected to the board.
    const std::shared_ptr<sim::Memristor> device = sim::memristor();
    sim::BoardSim board(c.memristor ? sim::ModelPtr(device) : sim::fet());
    sim::ListingSeam seam(board);
    gui::BoxRecorder boxes;
    // Declared after the board, the seam and the recorder, so it is destroyed before them.
    App app;
    app.DataSettingsBox->root.dirName = dir.path();

    // The index found here serves for both the tab bar and module_list, which must therefore have
    // the same order.
    int page = -1;
    for (int i = 0; i < app.tabs->count(); ++i)
        if (app.tabs->tabText(i) == c.title) page = i;
    // QSKIP leaves the function for this row alone; the remaining rows still run.
    if (page < 0) QSKIP(qPrintable("the program has no \"" + c.title + "\" tab yet (see modules/tab_registry.cpp)"));
    CreateClass_Super* tab = app.module_list[static_cast<std::size_t>(page)].get();

    app.ConnectionControlBox->btn_autofind->click();
    QCOMPARE(app.ConnectionControlBox->state, board::READY);
    app.tabs->setCurrentIndex(page);
    for (const auto& [label, text] : c.fields) QVERIFY2(type_into(tab->tab, label, text), qPrintable(label));
    app.DataSettingsBox->le_filename->setText(QStringLiteral("timed"));
    // Drops what Auto find sent, so that the zeroing looked for at the end cannot come from before
    // the run.
    board.clear_trace();

    app.RunBox->btn_run->click();
    QVERIFY2(gui::wait_until(
                 [&] {
                     for (const auto& t : app.module_list)
                         if (t->IO_Thread && t->IO_Thread->isRunning()) return false;
                     // The thread stops before the window has necessarily dealt with the end of
                     // the run, so the run button must be back as well. isEnabledTo leaves out the
                     // state of the group box itself.
                     return app.RunBox->btn_run->isEnabledTo(app.RunBox->groupbox);
                 },
                 15000),
             "the run did not end");

    const QStringList log = gui::log_lines(app.LogBox->te_status_panel);
    // Comparing the texts and not just a count makes a failure show which message appeared. It
    // comes before the file checks because such a message often explains a missing file.
    QCOMPARE(boxes.summary(), QStringList());
    const Csv csv = read_csv(QDir(dir.path()).filePath(QStringLiteral("timed.csv")));
    QCOMPARE(csv.header, c.header.toUtf8());
    QVERIFY(csv.ends_with_lf);
    if (c.exact_rows >= 0)
        QCOMPARE(static_cast<int>(csv.rows.size()), c.exact_rows);
    else
        QVERIFY(!csv.rows.empty());
    // The rows in the file must equal the rows the tab counted, which also covers the cases
    // without an exact number.
    QCOMPARE(csv.rows.size(), tab->N);
    for (const std::vector<double>& row : csv.rows) {
        QCOMPARE(static_cast<int>(row.size()), c.columns);
        QCOMPARE(row[static_cast<std::size_t>(c.fixed.first)], c.fixed.second);
    }
    const QImage picture(QDir(dir.path()).filePath(QStringLiteral("timed.jpg")));
    QVERIFY(!picture.isNull());

    // The timed tabs log the run line once more when they start their own timer.
    QCOMPARE(log.count("Run Measurement: " + c.title), 2);
    QVERIFY2(gui::in_order(log, {"Run Measurement: " + c.title, "Measurement start!", "Measurement done!",
                                 "Data saved to: " + shown_file_path(dir.path(), "timed.csv")}),
             qPrintable(log.join('\n')));
    QVERIFY(!log.join('\n').contains("interrupted"));
    QCOMPARE(app.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    // The simulator may take in the last commands a little after the window reports the end, hence
    // the wait. The size test keeps end() - 3 inside the vector.
    QVERIFY(gui::wait_until([&] {
        const Dac d = board.dac_trace();
        return d.size() >= 3 && Dac(d.end() - 3, d.end()) == kZeroing;
    }, 3000));
    // The pulse counts come from the device itself, so they show what reached it and not what the
    // tab wrote to the file.
    if (c.memristor) {
        QCOMPARE(device->set_pulses(), c.set_pulses);
        QCOMPARE(device->reset_pulses(), c.reset_pulses);
    }
}

QTEST_MAIN(TestE2ETimed)
#include "test_e2e_timed.moc"
