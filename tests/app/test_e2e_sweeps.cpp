// The four sweep tabs through the real main window, as a user drives them: Auto
// find against the board simulator on a pty, the tab chosen, small parameters
// typed into the tab's own fields, RUN, and then the saved files, the log, the
// live status and every command the board received.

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
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "app/App.h"
#include "board/board_recovery.h"
#include "board/config.h"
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
// Code 2048 is 0 V on targets 1 and 2, and code 0 is no current on target 3, by the rules in
// code_for. The order counts too, since the tests compare whole command sequences.
const Dac kZeroing{{1, 2048}, {2, 2048}, {3, 0}};
constexpr double kOhms = 10e3;

enum class Model { Resistor, Fet, Bjt };

// full_run calls this twice, once for the board under test and once for a separate device that
// gives the expected currents.
sim::ModelPtr make_model(Model m) {
    switch (m) {
        case Model::Resistor: return sim::resistor(kOhms);
        case Model::Fet: return sim::fet();
        case Model::Bjt: return sim::bjt();
    }
    return nullptr;
}

// The board's code rules: volts on targets 1 and 2, microamperes on target 3.
int code_for(int target, double value) {
    // The cast drops the fraction: 10 uA gives 204.8 and so code 204, 20 uA gives 409.6 and so
    // 409.
    if (target == 3) return static_cast<int>(value * 1e-6 * 4096 * 10000 / 2);
    // Higher volts give lower codes, again cut and not rounded: 1 V gives 1843.2, so 1843, and -1
    // V gives 2252.8, so 2252. A rounding rule here would be one count off in such cases and break
    // the exact trace comparison.
    return static_cast<int>(2048 * (1 - value / 10));
}

// Half a count of the ADC channel the program decodes for this current.
double quantum(double amps) {
    const sim::Frame f = sim::encode_current(amps);
    // Channels are tried from 3 down to 1 and the first reading strictly between the two cutoffs
    // wins. Channel 0 is the fallback when none of the three lies inside.
    int k = 0;
    for (int ch = 3; ch >= 1; --ch)
        if (f[ch] > sim::ADC_CUTOFF_BOTTOM && f[ch] < sim::ADC_CUTOFF_TOP) {
            k = ch;
            break;
        }
    return 0.5 * sim::V_REF / sim::GAIN_ADC[k] / sim::ADC_RES;
}

// One row of test data, shared by the three tests. The bias values are kept by column, bias[k][r],
// and column k goes to the DAC target targets[k], so both lists must have the same length and
// order.
struct SweepCase {
    const char* name;
    QString title;  // tab title, also in "Run Measurement: ..."
    Model model;
    std::vector<std::pair<QString, QString>> fields;  // label -> text typed
    QStringList clicks;                               // toggle buttons pressed
    QString header;
    std::vector<int> targets;                         // DAC target of each bias column
    // An index into targets and bias, not a DAC target number. In a case with two bias columns the
    // other one is swept: Transfer has 1 here, so its gate column 0 is swept while the drain is
    // held for each curve.
    int stepped;                                      // the column set once per curve, -1: none
    // A double sweep lists its turning point twice: 0, 0.5, 1, 1, 0.5, 0 for each base current,
    // which makes 12 rows for two currents.
    std::vector<std::vector<double>> bias;            // expected bias columns, row by row
    // This text and step_label must match a label in the tab exactly as in the fields list,
    // because the tests type over a value already entered there.
    QString start_label;                              // swept start, for the refusal
    QString step_label;                               // swept step, made fine for ABORT
};

const std::vector<SweepCase>& cases() {
    static const std::vector<SweepCase> all{
        {"I-V",
         "I-V",
         Model::Resistor,
         {{"Vds start (Neg. Lim. cycle sweep)", "-1"},
          {"Vds stop (Pos. Lim. cycle sweep)", "1"},
          {"Vds step", "0.5"},
          {"Number of sweeps", "1"},
          {"Delay before sweep", "0"}},
         {},
         "Voltage(V), Current(A), Log(Current(A))",
         {1},
         -1,
         {{-1, -0.5, 0, 0.5, 1}},
         "Vds start (Neg. Lim. cycle sweep)",
         "Vds step"},
        {"Output",
         "Output",
         Model::Fet,
         {{"Vds start", "0"},
          {"Vds stop", "1"},
          {"Vds step", "0.5"},
          {"Delay before sweep", "0"},
          {"Vgs (start)", "2"},
          {"Vgs stop", "3"},
          {"Vgs step", "1"}},
         {},
         "Gate Voltage(V), Drain Voltage(V), Current(A), Log(Current(A))",
         {2, 1},
         0,
         {{2, 2, 2, 3, 3, 3}, {0, 0.5, 1, 0, 0.5, 1}},
         "Vds start",
         "Vds step"},
        {"Transfer, custom drain list",
         "Transfer",
         Model::Fet,
         {{"Vgs start", "0"},
          {"Vgs stop", "2"},
          {"Vgs step", "1"},
          {"Delay before sweep", "0"},
          {"Vds (start)", "1, 2"}},
         {"Custom steps"},
         "Gate Voltage(V), Drain Voltage(V), Current(A), Log(Current(A))",
         {2, 1},
         1,
         {{0, 1, 2, 0, 1, 2}, {1, 1, 1, 2, 2, 2}},
         "Vgs start",
         "Vgs step"},
        {"Collector, double sweep",
         "Collector",
         Model::Bjt,
         {{"Vc start", "0"},
          {"Vc stop", "1"},
          {"Vc step", "0.5"},
          {"Delay before sweep", "0"},
          {"Ib (start)", "10"},
          {"Ib stop", "20"},
          {"Ib step", "10"}},
         {"Double sweep"},
         "I_be(uA), Voltage(V), Current(A), Log(Current(A))",
         {3, 1},
         0,
         {{10, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 20}, {0, 0.5, 1, 1, 0.5, 0, 0, 0.5, 1, 1, 0.5, 0}},
         "Vc start",
         "Vc step"},
    };
    return all;
}

using gui::Csv;
using gui::field_for;
using gui::read_csv;
using gui::type_into;

// Everything one test needs around the main window. The window is created in the constructor body,
// when the board, the seam and the box recorder already exist, and its data folder is pointed at
// the temporary directory before any run.
struct Rig {
    explicit Rig(Model model) : sim(make_model(model)), seam(sim) {
        app = std::make_unique<App>();
        app->DataSettingsBox->root.dirName = dir.path();
    }
    // The window goes first, while the simulator, the seam and the recorder it works with are
    // still alive. Reverse member order gives the same result as long as app stays the last
    // member.
    ~Rig() { app.reset(); }

    bool auto_find_ready() {
        app->ConnectionControlBox->btn_autofind->click();
        // The state is read straight after the click with no waiting, so the search has to finish
        // inside click().
        return app->ConnectionControlBox->state == board::READY && app->RunBox->groupbox->isEnabled();
    }
    // Selects the tab titled `title`; its page, or null when the window has no such tab.
    CreateClass_Super* select(const QString& title) {
        for (int i = 0; i < app->tabs->count(); ++i)
            if (app->tabs->tabText(i) == title) {
                app->tabs->setCurrentIndex(i);
                // The tab index is used for module_list as well, so both must stay in the same
                // order.
                return app->module_list[static_cast<std::size_t>(i)].get();
            }
        return nullptr;
    }
    // Call this after a click that has already started the run: an idle window meets both
    // conditions, so the wait would end at once.
    bool wait_run_end(int timeout_ms = 15000) {
        return gui::wait_until(
            [this] {
                // A stopped thread is not enough, as the window may still have the end of the run
                // to handle. The run button coming back is the second sign.
                for (const auto& t : app->module_list)
                    if (t->IO_Thread && t->IO_Thread->isRunning()) return false;
                // isEnabledTo asks about the button up to the group box and leaves out whether the
                // group box itself is enabled.
                return app->RunBox->btn_run->isEnabledTo(app->RunBox->groupbox);
            },
            timeout_ms);
    }
    QStringList log() const { return gui::log_lines(app->LogBox->te_status_panel); }
    QString live_status() const { return app->LiveBox->lbl_status_value->text(); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
    sim::BoardSim sim;
    sim::ListingSeam seam;
    gui::BoxRecorder boxes;
    std::unique_ptr<App> app;
};

// Auto find, the tab selected, the case's fields typed and its toggles pressed.
bool prepare(Rig& rig, const SweepCase& c, const QString& file, CreateClass_Super** tab_out) {
    if (!rig.auto_find_ready()) return false;
    CreateClass_Super* tab = rig.select(c.title);
    if (!tab) return false;
    // Fields are typed before the toggles are pressed, so the Transfer case enters "1, 2" while
    // "Custom steps" is still off.
    for (const auto& [label, text] : c.fields)
        if (!type_into(tab->tab, label, text)) {
            qWarning("field %s not typed", qPrintable(label));
            return false;
        }
    for (const QString& button : c.clicks) {
        QAbstractButton* b = gui::find_button(tab->tab, button);
        if (!b) return false;
        b->click();
    }
    rig.app->DataSettingsBox->le_filename->setText(file);
    // Comes last so that the commands sent by Auto find are not counted. The exact trace in
    // full_run and the empty one in refused_start both depend on it.
    rig.sim.clear_trace();
    *tab_out = tab;
    return true;
}

void add_case_rows() {
    // The column holds an index because an int needs no metatype registration, which a SweepCase
    // would.
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << static_cast<int>(i);
}

}  // namespace

// Qt Test pairs each slot with the one of the same name plus "_data" and runs it once per row, so
// each test builds its own Rig for each sweep tab.
class TestE2ESweeps : public QObject {
    Q_OBJECT

private slots:
    void full_run_data() { add_case_rows(); }
    void full_run();
    void refused_start_data() { add_case_rows(); }
    void refused_start();
    void abort_mid_sweep_data() { add_case_rows(); }
    void abort_mid_sweep();
};

void TestE2ESweeps::full_run() {
    QFETCH(int, index);
    const SweepCase& c = cases()[static_cast<std::size_t>(index)];
    Rig rig(c.model);
    CreateClass_Super* tab = nullptr;
    QVERIFY(prepare(rig, c, QStringLiteral("run"), &tab));
    rig.app->RunBox->btn_run->click();
    QVERIFY(rig.wait_run_end());

    // What the board must have seen: per row the stepped output when it changes, the
    // swept output, one averaged reading; then every output to zero.
    const std::size_t n_rows = c.bias[0].size();
    // With two bias columns 1 - stepped is the other index: Output steps column 0 and sweeps 1,
    // Transfer the reverse. I-V has just column 0.
    const int swept = c.stepped < 0 ? 0 : 1 - c.stepped;
    Dac expected_dac;
    for (std::size_t r = 0; r < n_rows; ++r) {
        if (c.stepped >= 0 && (r == 0 || c.bias[c.stepped][r] != c.bias[c.stepped][r - 1]))
            expected_dac.emplace_back(c.targets[c.stepped], code_for(c.targets[c.stepped], c.bias[c.stepped][r]));
        expected_dac.emplace_back(c.targets[swept], code_for(c.targets[swept], c.bias[swept][r]));
    }
    // For Output this gives 11 commands: two gate settings, six drain settings and the three
    // zeroing ones. The first two are (2, 1638) for 2 V on the gate and (1, 2048) for 0 V on the
    // drain.
    expected_dac.insert(expected_dac.end(), kZeroing.begin(), kZeroing.end());
    const std::size_t lines = expected_dac.size() + n_rows * config::ADC_AVERAGE_READING;
    // The result is not checked here: if commands are missing after the wait, the comparisons that
    // follow fail and show the difference.
    rig.sim.wait_for_trace(lines, std::chrono::milliseconds(10000));
    QCOMPARE(rig.sim.dac_trace(), expected_dac);
    // The DAC sequence is already compared, so the total count catches a missing or additional
    // reading.
    QCOMPARE(rig.sim.trace().size(), lines);

    const Csv csv = read_csv(rig.path("run.csv"));
    QCOMPARE(csv.header, c.header.toUtf8());
    QVERIFY(csv.ends_with_lf);
    QCOMPARE(csv.rows.size(), n_rows);
    // The bias columns are followed by the current and its logarithm.
    const std::size_t cols = c.bias.size() + 2;
    const sim::ModelPtr model = make_model(c.model);  // the device again, to know what it conducts
    for (std::size_t r = 0; r < n_rows; ++r) {
        const std::vector<double>& row = csv.rows[r];
        QCOMPARE(row.size(), cols);
        sim::Codes codes;
        for (std::size_t k = 0; k < c.bias.size(); ++k) {
            // QCOMPARE allows doubles a tiny relative difference, but next to 0 that allowance is
            // nothing, so a sweep point at 0 V must be saved as exactly 0.
            QCOMPARE(row[k], c.bias[k][r]);
            const int code = code_for(c.targets[k], c.bias[k][r]);
            (c.targets[k] == 1 ? codes.c1 : c.targets[k] == 2 ? codes.c2 : codes.c3) = code;
        }
        const double amps = row[cols - 2];
        const double want = model->current(codes);
        // Half an ADC count covers the rounding of the reading, and one part in a million the
        // remaining calculation and text conversion.
        QVERIFY2(std::abs(amps - want) <= quantum(want) + std::abs(want) * 1e-6,
                 qPrintable(QStringLiteral("row %1: %2 A, device %3 A").arg(r).arg(amps).arg(want)));
        const double log_col = row[cols - 1];
        // The logarithm of zero has no finite value, so the file holds -10 there. Otherwise the
        // sign is dropped first: -1e-4 A is logged as -4.
        if (amps == 0)
            QCOMPARE(log_col, -10.0);
        else
            QVERIFY2(std::abs(log_col - std::log10(std::abs(amps))) < 1e-6, qPrintable(QString::number(r)));
    }
    // The resistor: the current is the applied voltage over R.
    if (c.model == Model::Resistor)
        for (std::size_t r = 0; r < n_rows; ++r) {
            // The voltage is worked out from the code and not taken from the bias list, since the
            // code is cut: -1 V becomes 2252, which is about -0.996 V.
            const double v = sim::bias_volts(code_for(1, c.bias[0][r]));
            QVERIFY(std::abs(csv.rows[r][1] - v / kOhms) <= quantum(v / kOhms) + std::abs(v / kOhms) * 1e-6);
        }

    const QImage picture(rig.path("run.jpg"));
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() > 100 && picture.height() > 100);
    QVERIFY2(gui::in_order(rig.log(), {"Run Measurement: " + c.title, "Measurement start!", "Measurement done!",
                                       "Data saved to: " + shown_file_path(rig.dir.path(), "run.csv")}),
             qPrintable(rig.log().join('\n')));
    QVERIFY(!rig.log().join('\n').contains("interrupted"));
    QCOMPARE(rig.live_status(), QStringLiteral("Idle"));
    QCOMPARE(rig.app->ConnectionControlBox->state, board::READY);
    QCOMPARE(rig.boxes.count(), 0);
    QCOMPARE(tab->N, n_rows);
}

void TestE2ESweeps::refused_start() {
    QFETCH(int, index);
    const SweepCase& c = cases()[static_cast<std::size_t>(index)];
    Rig rig(c.model);
    CreateClass_Super* tab = nullptr;
    QVERIFY(prepare(rig, c, QStringLiteral("refused"), &tab));
    QVERIFY(type_into(tab->tab, c.start_label, QStringLiteral("12")));
    rig.app->RunBox->btn_run->click();
    // Gives a wrongly started run time to show itself, so that the checks for no commands, no
    // files and no thread mean something.
    gui::pump(200);

    QCOMPARE(rig.boxes.summary(), QStringList{"Error|Error: Value 12.0 exceeds available range"});
    QCOMPARE(rig.boxes.boxes()[0].icon, QMessageBox::Critical);
    QVERIFY(rig.sim.trace().empty());  // the port was not even opened
    QVERIFY(QDir(rig.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(rig.log().contains("Run Measurement: " + c.title));
    QVERIFY(!rig.log().contains("Measurement start!"));
    QVERIFY(!tab->IO_Thread);
    // Unlike in wait_run_end, isEnabled also demands that the panel around the button is enabled.
    QVERIFY(rig.app->RunBox->btn_run->isEnabled());
    QVERIFY(!rig.app->RunBox->btn_abort->isEnabled());
    for (int i = 0; i < rig.app->tabs->count(); ++i) QVERIFY(rig.app->tabs->isTabEnabled(i));
}

void TestE2ESweeps::abort_mid_sweep() {
    QFETCH(int, index);
    const SweepCase& c = cases()[static_cast<std::size_t>(index)];
    Rig rig(c.model);
    CreateClass_Super* tab = nullptr;
    QVERIFY(prepare(rig, c, QStringLiteral("aborted"), &tab));
    // Makes the sweep long enough to be cut short: 0 to 1 V in steps of 0.02 is 51 points for one
    // curve, far above the limit of 20 rows checked below.
    QVERIFY(type_into(tab->tab, c.step_label, QStringLiteral("0.02")));
    rig.sim.set_answer_delay(std::chrono::milliseconds(1));  // a reading lasts 50 ms or more
    rig.app->RunBox->btn_run->click();
    QVERIFY(gui::wait_until([&] { return tab->N >= 2; }, 10000));
    rig.app->RunBox->btn_abort->click();
    QVERIFY(rig.wait_run_end());

    // Read after the run has ended, because a row may still arrive between the abort click and the
    // stop.
    const std::size_t rows = tab->N;
    const Csv csv = read_csv(rig.path("aborted.csv"));
    QCOMPARE(csv.header, c.header.toUtf8());
    QCOMPARE(csv.rows.size(), rows);
    QVERIFY2(rows >= 2 && rows < 20, qPrintable(QString::number(rows)));
    // The finer step changes the later rows but not the starting point, so the first row can still
    // be compared with the case.
    for (std::size_t k = 0; k < c.bias.size(); ++k) QCOMPARE(csv.rows[0][k], c.bias[k][0]);
    QVERIFY(QFile::exists(rig.path("aborted.jpg")));
    QVERIFY(gui::in_order(rig.log(), {"Measurement start!", "Measurement done!",
                                      "Data saved to: " + shown_file_path(rig.dir.path(), "aborted.csv")}));
    QVERIFY(!rig.log().join('\n').contains("interrupted"));
    QCOMPARE(rig.live_status(), QStringLiteral("Idle"));
    QVERIFY(gui::wait_until([&] {
        const Dac d = rig.sim.dac_trace();
        // The number of points before the abort varies, so just the last three commands are
        // compared. The size test comes first to keep end() - 3 inside the vector.
        return d.size() >= 3 && Dac(d.end() - 3, d.end()) == kZeroing;
    }, 3000));
    QCOMPARE(rig.boxes.count(), 0);
}

QTEST_MAIN(TestE2ESweeps)
#include "test_e2e_sweeps.moc"
