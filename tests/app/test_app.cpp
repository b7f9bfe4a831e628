// The real main window end to end: the board simulator on a pty behind the real
// serial layer, the tests' own measurement tab, every modal box answered through
// the box seam, the data folder in a temporary folder.

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QElapsedTimer>
#include <QTimer>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWindow>
#include <QtTest>

#include <qcustomplot.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/App.h"
#include "app_test_tab.h"
#include "board/board_recovery.h"
#include "serial/serial.h"
#include "support/board_sim.h"
#include "support/fake_dfu.h"
#include "support/fake_serial.h"
#include "support/gui_helpers.h"
#include "support/screen_area.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"
#include "ui/CreateSWInfoBox.h"
#include "ui/TimeDisplayBox.h"

using apptest::TestTab;

Q_DECLARE_METATYPE(QMargins)

namespace {

const QString kStart = QStringLiteral("Start by pressing the Auto find button.");
const QString kNoDevice = QStringLiteral("No device found. Connect the device and try again.");
// A3 = 40000 is the channel the program reads: ((40000 - 32768) / 65536) * 10.24 / 500000 A.
const sim::Frame kFrame{32768, 32768, 32768, 40000};
const char* const kFrameAmps = "2.260000E-06";

// One window with its board, listing and data folder; the window goes first.
struct Rig {
    explicit Rig(int tabs = 2) : seam(sim) {
        TestTab::script = apptest::Script{};
        app = std::make_unique<App>(apptest::test_tabs(tabs));
        app->DataSettingsBox->root.dirName = dir.path();
    }
    ~Rig() { app.reset(); }

    QStringList log() const { return gui::log_lines(app->LogBox->te_status_panel); }
    QString status() const { return app->ConnectionControlBox->lbl_status->text(); }
    bool run_panel_enabled() const { return app->RunBox->groupbox->isEnabled(); }
    TestTab* tab(int i = 0) const { return static_cast<TestTab*>(app->module_list[static_cast<std::size_t>(i)].get()); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    bool auto_find_ready() {
        app->ConnectionControlBox->btn_autofind->click();
        return app->ConnectionControlBox->state == board::READY && run_panel_enabled();
    }
    // RUN, then wait until the run's thread has ended and the end of the run is handled.
    bool run_to_end(int timeout_ms = 10000) {
        app->RunBox->btn_run->click();
        return wait_run_end(timeout_ms);
    }
    bool wait_run_end(int timeout_ms = 10000) {
        return gui::wait_until(
            [this] {
                for (const auto& t : app->module_list)
                    if (t->IO_Thread && t->IO_Thread->isRunning()) return false;
                return app->RunBox->btn_run->isEnabledTo(app->RunBox->groupbox);
            },
            timeout_ms);
    }

    QTemporaryDir dir;
    sim::BoardSim sim;
    sim::ListingSeam seam;
    gui::BoxRecorder boxes;
    std::unique_ptr<App> app;
};

QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The fake dfu-util, copied executable into dir.
QString install_fake_dfu(const QString& dir) { return fake::install_dfu_util(dir); }

std::vector<std::pair<int, int>> tail(const std::vector<std::pair<int, int>>& v, std::size_t n) {
    if (v.size() < n) return v;
    return {v.end() - static_cast<std::ptrdiff_t>(n), v.end()};
}

const std::vector<std::pair<int, int>> kZeroing{{1, 2048}, {2, 2048}, {3, 0}};

// The board takes in the last commands of a run a moment after the thread wrote them.
bool ends_zeroed(const sim::BoardSim& board) {
    return gui::wait_until([&] { return tail(board.dac_trace(), 3) == kZeroing; });
}

// Runs the application's own event loop (the one the program runs), calling first
// from inside it; returns its exit code, 99 when it did not end within limit_ms.
int run_event_loop(const std::function<void()>& first, int limit_ms = 10000) {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, qApp, [] { qApp->exit(99); });
    limit.start(limit_ms);
    QTimer::singleShot(0, qApp, first);
    return qApp->exec();
}

// Whether a field shows the whole of `text`: its two ends are as far apart on the
// screen as the text is wide (a field too narrow scrolls one end out of sight).
bool shows_whole(QLineEdit* field, const QString& text) {
    field->setText(text);
    field->end(false);
    field->grab();  // a line edit settles its scroll when it paints
    const int end_x = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    field->home(false);
    field->grab();
    const int start_x = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    return end_x - start_x >= field->fontMetrics().horizontalAdvance(text);
}

using screenarea::roomy_desktop;
using screenarea::ScreenArea;

// The program's own window, with a board on the listing and every box answered.
struct ProgramWindow {
    ProgramWindow() : seam(board) { app = std::make_unique<App>(); }
    ~ProgramWindow() { app.reset(); }
    sim::BoardSim board;
    sim::ListingSeam seam;
    gui::BoxRecorder boxes;
    std::unique_ptr<App> app;
};

}  // namespace

class TestApp : public QObject {
    Q_OBJECT

private slots:
    // The fake tool reboots a simulator only where a test names one: the variable may
    // come from outside with another meaning (the COM-port suites' control port).
    void initTestCase() {
        qunsetenv("BRIMO_SIM_CONTROL");
        // The offscreen platform's one screen is 800 x 600, smaller than the window
        // under its fonts; the windows get the room a desktop gives them.
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) App::available_area = roomy_desktop;
    }
    void startup_state();
    void program_tab_set();
    void auto_find_outcome_data();
    void auto_find_outcome();
    void auto_find_wedged();
    void full_run_saves_files();
    void abort_mid_run_saves_rows_so_far();
    void board_vanishing_mid_run_data();
    void board_vanishing_mid_run();
    void refused_start_data();
    void refused_start();
    void recovery_success();
    void recovery_failure();
    void auto_find_after_recovery_waits_for_probe();
    void link_message_reaches_log();
    void close_during_run();
    void close_waits_out_of_sight();
    void close_when_idle();
    void close_during_recovery();
    void every_title_shows_as_written();
    void fit_window_data();
    void fit_window();
    void values_fit_at_every_size_data();
    void values_fit_at_every_size();
    void minimum_is_what_the_panels_need();
    void window_keeps_its_size();
};

void TestApp::startup_state() {
    Rig rig;
    App& app = *rig.app;
    QCOMPARE(app.windowTitle(), QStringLiteral("Brimo I-V"));
    QVERIFY(app.isVisible());

    // Every panel in its cell span of the 100 x 100 grid, each row and column stretch 1.
    auto* grid = qobject_cast<QGridLayout*>(app.layout());
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), 100);
    QCOMPARE(grid->columnCount(), 100);
    for (int i = 0; i < 100; ++i) {
        QCOMPARE(grid->rowStretch(i), 1);
        QCOMPARE(grid->columnStretch(i), 1);
    }
    struct Cell {
        QWidget* w;
        int r, c, rs, cs;
    };
    const Cell cells[] = {
        {app.ConnectionControlBox->groupbox, 0, 0, 20, 20}, {app.tabs, 8, 20, 92, 80},
        {app.LogBox->groupbox, 20, 0, 60, 20},             {app.DataSettingsBox->groupbox, 0, 20, 8, 50},
        {app.TimeDisplayBox->groupbox, 0, 70, 8, 20},      {app.RunBox->groupbox, 0, 90, 8, 10},
        {app.LiveBox->groupbox, 80, 0, 10, 20},            {app.SWInfoBox->groupbox, 90, 0, 10, 20},
    };
    QCOMPARE(grid->count(), 8);
    for (int i = 0; i < 8; ++i) {
        int r = -1, c = -1, rs = -1, cs = -1;
        QCOMPARE(grid->itemAt(i)->widget(), cells[i].w);  // placed in this order
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        QCOMPARE(QVector<int>({r, c, rs, cs}), QVector<int>({cells[i].r, cells[i].c, cells[i].rs, cells[i].cs}));
    }

    // Run panel off as a whole, RUN itself on inside it; nothing probed.
    QVERIFY(!rig.run_panel_enabled());
    QVERIFY(app.RunBox->btn_run->isEnabledTo(app.RunBox->groupbox));
    QVERIFY(!app.RunBox->btn_abort->isEnabledTo(app.RunBox->groupbox));
    QCOMPARE(rig.status(), kStart);
    QVERIFY(!app.ConnectionControlBox->btn_recover->isEnabled());
    QCOMPARE(app.ConnectionControlBox->cb_connect_TFT->count(), 1);
    QCOMPARE(app.ConnectionControlBox->cb_connect_TFT->currentText(), QString::fromStdString(rig.sim.port_name()));
    gui::pump(100);
    QVERIFY(rig.sim.trace().empty());

    QCOMPARE(app.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    QStringList titles, values;
    for (QLabel* l : app.LiveBox->lbl_title_list) titles << l->text();
    for (QLabel* l : app.LiveBox->lbl_value_list) values << l->text();
    QCOMPARE(titles, QStringList({"I-Source", "V-Source", "Voltage", "Current"}));
    QCOMPARE(values, QStringList({"- A", "- V", "- V", "- A"}));
    QCOMPARE(app.SWInfoBox->lbl_sw->text(), QStringLiteral("Brimo I-V"));
    QCOMPARE(app.SWInfoBox->lbl_name->text(), QStringLiteral("Version 1.2"));
    QCOMPARE(app.SWInfoBox->lbl_aff->text(), QStringLiteral("Tandrel"));
    QVERIFY(app.SWInfoBox->lbl_contact->text().startsWith(QStringLiteral("Email: ")));

    QCOMPARE(app.tabtotalnum, 2);
    QCOMPARE(app.tabs->count(), 2);
    QCOMPARE(app.tabs->currentIndex(), 0);
    QCOMPARE(app.tabs->tabText(0), QStringLiteral("Test"));
    QCOMPARE(rig.log(), QStringList({"Test module loaded", "Test module loaded"}));
    QVERIFY(gui::all_stamped(app.LogBox->te_status_panel));
    QVERIFY(!app.recovery_thread);
    QCOMPARE(rig.boxes.count(), 0);
}

void TestApp::program_tab_set() {
    // The program's own tabs, as far as they exist: in the fixed order, each having
    // logged its load line while the window was built.
    const QStringList order{"I-V", "Output", "Transfer", "Collector", "I-t", "Retention", "Endurance", "P-D"};
    const QStringList lines{"I/V loaded",        "FET:Output loaded",       "FET:Transfer loaded",
                            "BJT Collector module loaded", "I-t module loaded", "Retention module loaded",
                            "Endurance module loaded",     "P-D module loaded"};
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    gui::BoxRecorder boxes;
    App app;
    QCOMPARE(app.tabtotalnum, static_cast<int>(modules::tab_factories().size()));
    QCOMPARE(app.tabs->count(), app.tabtotalnum);
    QStringList titles, expected_log;
    for (int i = 0; i < app.tabs->count(); ++i) {
        titles << app.tabs->tabText(i);
        QCOMPARE(app.module_list[static_cast<std::size_t>(i)]->tab, app.tabs->widget(i));
        const int k = order.indexOf(app.tabs->tabText(i));
        QVERIFY2(k >= 0, qPrintable(app.tabs->tabText(i)));
        expected_log << lines[k];
    }
    QVERIFY(gui::in_order(order, titles));
    QCOMPARE(gui::log_lines(app.LogBox->te_status_panel).mid(0, expected_log.size()), expected_log);
    QVERIFY(board.trace().empty());
}

void TestApp::auto_find_outcome_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("message");  // %1: the board's port
    QTest::addColumn<bool>("recover");
    QTest::newRow("answers") << "" << int(board::READY) << "Device found at %1, ready to go!" << false;
    QTest::newRow("silent") << "silent" << int(board::NOT_ANSWERING)
                            << "Board is connected but not answering. Press Recover board." << true;
    QTest::newRow("held by another program")
        << "busy" << int(board::PORT_BUSY)
        << "%1 is in use by another program (e.g. the Arduino IDE Serial Monitor). Close it, then press Auto find."
        << false;
    QTest::newRow("unplugged") << "vanish" << int(board::NO_PORT) << kNoDevice << false;
}

void TestApp::auto_find_outcome() {
    QFETCH(QString, fault);
    QFETCH(int, state);
    QFETCH(QString, message);
    QFETCH(bool, recover);
    Rig rig;
    std::unique_ptr<serial::Port> held;
    const QString port = QString::fromStdString(rig.sim.port_name());
    if (fault == "silent") rig.sim.set_silent(true);
    if (fault == "busy") held = serial::open(rig.sim.port_name(), 115200, 0.1, 0.1);
    if (fault == "vanish") rig.sim.vanish();

    // The run panel follows the state: first READY, then the fault's state.
    if (fault != "") {
        rig.sim.set_silent(false);
        held.reset();
        if (fault == "vanish") rig.sim.reappear();
        QVERIFY(rig.auto_find_ready());
        if (fault == "silent") rig.sim.set_silent(true);
        if (fault == "busy") held = serial::open(rig.sim.port_name(), 115200, 0.1, 0.1);
        if (fault == "vanish") rig.sim.vanish();
    }
    rig.app->ConnectionControlBox->btn_autofind->click();
    QCOMPARE(int(rig.app->ConnectionControlBox->state), state);
    QCOMPARE(rig.status(), message.arg(port));
    QCOMPARE(rig.app->ConnectionControlBox->btn_recover->isEnabled(), recover);
    QCOMPARE(rig.run_panel_enabled(), state == int(board::READY));
    QCOMPARE(rig.boxes.count(), 0);
}

void TestApp::auto_find_wedged() {
    // An open that never returns: the probe gives up at its deadline and the port reads WEDGED.
    fake::Backend backend;
    auto dev = backend.add("/dev/ttyFAKE0");
    dev->set_open_blocks(true);
    gui::BoxRecorder boxes;
    App app(apptest::test_tabs(1));
    app.ConnectionControlBox->btn_autofind->click();
    dev->release();
    QCOMPARE(app.ConnectionControlBox->state, board::WEDGED);
    QCOMPARE(app.ConnectionControlBox->lbl_status->text(),
             QStringLiteral("/dev/ttyFAKE0 is not responding at all. Try Recover board; if that fails the "
                            "instrument needs a power cycle."));
    QVERIFY(app.ConnectionControlBox->btn_recover->isEnabled());
    QVERIFY(!app.RunBox->groupbox->isEnabled());
}

void TestApp::full_run_saves_files() {
    Rig rig;
    App& app = *rig.app;
    rig.sim.set_frame_override(kFrame);
    QVERIFY(rig.auto_find_ready());
    rig.sim.clear_trace();
    app.DataSettingsBox->le_filename->setText(QStringLiteral("run"));
    app.tabs->setCurrentIndex(1);

    app.RunBox->btn_run->click();
    // While it runs: the other tab, RUN and the connection panel are out of reach.
    QVERIFY(!app.tabs->isTabEnabled(0));
    QVERIFY(app.tabs->isTabEnabled(1));
    QVERIFY(!app.RunBox->btn_run->isEnabled());
    QVERIFY(app.RunBox->btn_abort->isEnabled());
    QVERIFY(!app.ConnectionControlBox->groupbox->isEnabled());
    QVERIFY(rig.wait_run_end());

    const QByteArray expected = QByteArray("V, I\n0.000000E+00,") + kFrameAmps + "\n5.000000E-01," + kFrameAmps +
                                "\n-1.000000E+00," + kFrameAmps + "\n";
    QCOMPARE(read_file(rig.path("run.csv")), expected);
    QImage picture(rig.path("run.jpg"));
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() > 100 && picture.height() > 100);

    const QString saved = shown_file_path(rig.dir.path(), QStringLiteral("run.csv"));
    QVERIFY(gui::in_order(rig.log(), {"Run Measurement: Test", "Measurement start!", "Measurement done!",
                                      "Data saved to: " + saved}));
    QVERIFY(!rig.log().join('\n').contains("interrupted"));
    QCOMPARE(app.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    QVERIFY(app.tabs->isTabEnabled(0));
    QVERIFY(app.ConnectionControlBox->groupbox->isEnabled());
    QCOMPARE(app.ConnectionControlBox->state, board::READY);
    QCOMPARE(rig.boxes.count(), 0);
    // The biases in order, then every output to zero after the end row.
    QVERIFY(ends_zeroed(rig.sim));
    QCOMPARE(rig.sim.dac_trace(), (std::vector<std::pair<int, int>>{{1, 2048}, {1, 1945}, {1, 2252}, {1, 2048},
                                                                     {2, 2048}, {3, 0}}));

    // The same name again: a new file beside the first.
    QVERIFY(rig.run_to_end());
    QCOMPARE(read_file(rig.path("run(1).csv")), expected);
    QVERIFY(QFile::exists(rig.path("run(1).jpg")));
    QCOMPARE(read_file(rig.path("run.csv")), expected);
    QVERIFY(rig.log().contains("Data saved to: " + shown_file_path(rig.dir.path(), "run(1).csv")));
}

void TestApp::abort_mid_run_saves_rows_so_far() {
    Rig rig;
    App& app = *rig.app;
    QVERIFY(rig.auto_find_ready());
    TestTab::script.volts = QVector<double>(200, 0.25);
    TestTab::script.pause_ms = 10;
    app.RunBox->btn_run->click();
    QVERIFY(gui::wait_until([&] { return rig.tab()->N >= 3; }));
    app.RunBox->btn_abort->click();
    // ABORT hands the tabs back at once; RUN waits for the end row.
    QVERIFY(app.tabs->isTabEnabled(1));
    QVERIFY(rig.wait_run_end());

    const std::size_t rows = rig.tab()->N;
    QVERIFY(rows >= 3 && rows < 200);
    const QList<QByteArray> lines = read_file(rig.path("noname.csv")).split('\n');
    QCOMPARE(static_cast<std::size_t>(lines.size()), rows + 2);  // header, rows, empty after the last LF
    QCOMPARE(lines.front(), QByteArray("V, I"));
    QVERIFY(lines[1].startsWith("2.500000E-01,"));
    QVERIFY(QFile::exists(rig.path("noname.jpg")));
    QCOMPARE(app.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    QVERIFY(!rig.log().join('\n').contains("interrupted"));
    QVERIFY(ends_zeroed(rig.sim));
    QCOMPARE(rig.boxes.count(), 0);
}

void TestApp::board_vanishing_mid_run_data() {
    QTest::addColumn<bool>("still_listed");
    QTest::addColumn<int>("answer");
    QTest::newRow("unplugged") << false << int(QMessageBox::NoButton);
    QTest::newRow("listed, reboot declined") << true << int(QMessageBox::No);
    QTest::newRow("listed, reboot accepted") << true << int(QMessageBox::Yes);
}

void TestApp::board_vanishing_mid_run() {
    QFETCH(bool, still_listed);
    QFETCH(int, answer);
    Rig rig;
    App& app = *rig.app;
    QVERIFY(rig.auto_find_ready());
    // No dfu-util here: an accepted reboot ends at once, as a failed recovery.
    app.configure_recovery = [](board::RecoveryThread& t) { t.set_finder([] { return std::optional<QString>(); }); };
    TestTab::script.volts = QVector<double>(50, 1.0);
    const std::string port = rig.sim.port_name();
    // In the middle of the third reading the port goes away; still listed, it looks
    // like a board whose firmware hangs on a live USB connection.
    auto reads = std::make_shared<std::atomic<int>>(0);
    rig.sim.set_command_hook([&rig, reads, port, still_listed](const std::string& line) {
        if (line != "a" || ++*reads != 120) return;
        if (still_listed) rig.seam.set_extra({{port, sim::BOARD_VID, sim::BOARD_PID}});
        rig.sim.vanish();
    });
    if (answer != int(QMessageBox::NoButton)) rig.boxes.answer_next(QMessageBox::StandardButton(answer));
    QVERIFY(rig.run_to_end(20000));

    const QStringList log = rig.log();
    const QString interrupted = log.filter(QRegularExpression("^Measurement interrupted: .+")).value(0);
    QVERIFY2(!interrupted.isEmpty(), qPrintable(log.join('\n')));
    const QString error = interrupted.mid(QStringLiteral("Measurement interrupted: ").size());
    QVERIFY(gui::in_order(log, {"Measurement done!", interrupted, "Data saved to: " + shown_file_path(rig.dir.path(), "noname.csv")}));
    QCOMPARE(app.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
    QVERIFY(!rig.run_panel_enabled());
    // Two whole points were measured before the port went away.
    const QList<QByteArray> lines = read_file(rig.path("noname.csv")).split('\n');
    QCOMPARE(lines.size(), 4);

    const auto boxes = rig.boxes.boxes();
    QVERIFY(!boxes.empty());
    if (!still_listed) {
        QCOMPARE(app.ConnectionControlBox->state, board::NO_PORT);
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].text, "The USB connection was interrupted:\n\n" + error +
                                    "\n\nThe data measured so far has been saved. Check the USB cable, then run "
                                    "'Auto find'.");
        return;
    }
    QCOMPARE(boxes[0].icon, QMessageBox::Question);
    QCOMPARE(boxes[0].title, QStringLiteral("Board not answering"));
    QCOMPARE(boxes[0].parent, static_cast<QWidget*>(&app));
    QCOMPARE(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(boxes[0].default_button, QMessageBox::Yes);
    QVERIFY(boxes[0].text.startsWith("The measurement stopped because the board stopped answering:\n\n" + error));
    QVERIFY(boxes[0].text.endsWith("Reboot the board now? The bias returns to 0 V."));
    if (answer == int(QMessageBox::No)) {
        QCOMPARE(app.ConnectionControlBox->state, board::NOT_ANSWERING);
        QVERIFY(app.ConnectionControlBox->btn_recover->isEnabled());
        QVERIFY(!app.recovery_thread);
        QCOMPARE(boxes.size(), std::size_t(1));
        return;
    }
    QVERIFY(gui::wait_until([&] { return rig.boxes.count() == 2; }));
    QVERIFY(gui::in_order(rig.log(), {"Board recovery requested",
                                      "dfu-util was not found, so the board cannot be rebooted from here. Unplug "
                                      "and replug the USB cable."}));
    QCOMPARE(rig.boxes.boxes()[1].title, QStringLiteral("Board recovery failed"));
    QCOMPARE(app.ConnectionControlBox->state, board::NO_PORT);
}

void TestApp::refused_start_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<bool>("port_gone");
    QTest::addColumn<QString>("error_start");
    QTest::newRow("bad file name") << "a:b" << false << "Error: Invalid filename.";
    QTest::newRow("port cannot be opened") << "run" << true << "Error: Cannot open ";
}

void TestApp::refused_start() {
    QFETCH(QString, file_name);
    QFETCH(bool, port_gone);
    QFETCH(QString, error_start);
    Rig rig;
    App& app = *rig.app;
    QVERIFY(rig.auto_find_ready());
    app.DataSettingsBox->le_filename->setText(file_name);
    if (port_gone) rig.sim.vanish();
    rig.sim.clear_trace();
    app.RunBox->btn_run->click();

    QCOMPARE(rig.boxes.count(), 1);
    QCOMPARE(rig.boxes.boxes()[0].title, QStringLiteral("Error"));
    QVERIFY2(rig.boxes.boxes()[0].text.startsWith(error_start), qPrintable(rig.boxes.boxes()[0].text));
    QVERIFY(!rig.tab()->IO_Thread);
    QVERIFY(QDir(rig.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(rig.sim.trace().empty());
    QVERIFY(rig.log().contains("Run Measurement: Test"));
    QVERIFY(!rig.log().contains("Measurement done!"));
    QVERIFY(app.RunBox->btn_run->isEnabled());
    QVERIFY(!app.RunBox->btn_abort->isEnabled());
    QVERIFY(app.tabs->isTabEnabled(1));
    QVERIFY(app.ConnectionControlBox->groupbox->isEnabled());
    QCOMPARE(app.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
}

void TestApp::recovery_success() {
    Rig rig;
    App& app = *rig.app;
    const QString tool = install_fake_dfu(rig.path("tools"));
    QVERIFY(!tool.isEmpty());
    const QString tool_log = rig.path("dfu.log");
    qputenv("BRIMO_SIM_CONTROL", QFile::encodeName(QString::fromStdString(rig.sim.control_path())));
    qputenv("FAKE_DFU_LOG", QFile::encodeName(tool_log));
    app.configure_recovery = [tool](board::RecoveryThread& t) {
        t.set_finder([tool] { return std::optional<QString>(tool); });
        t.set_limits(5.0, 0.05, 5.0);
    };
    rig.sim.set_silent(true);  // wakes after one reboot
    app.ConnectionControlBox->btn_autofind->click();
    QCOMPARE(app.ConnectionControlBox->state, board::NOT_ANSWERING);

    app.ConnectionControlBox->btn_recover->click();
    QVERIFY(!app.ConnectionControlBox->groupbox->isEnabled());
    QVERIFY(!rig.run_panel_enabled());
    QVERIFY(app.tabs->isTabEnabled(0));
    // A second request while it runs starts nothing and logs nothing.
    app.start_recovery();
    QVERIFY(gui::wait_until([&] { return app.ConnectionControlBox->state == board::READY; }, 15000));
    qunsetenv("BRIMO_SIM_CONTROL");
    qunsetenv("FAKE_DFU_LOG");

    const QString port = QString::fromStdString(rig.sim.port_name());
    const QStringList log = rig.log();
    QCOMPARE(log.filter("Board recovery requested").size(), 1);
    QVERIFY(gui::in_order(log, {"Board recovery requested", "Board recovery: rebooting via USB DFU detach...",
                                "Board recovery: the board is answering on " + port}));
    QVERIFY(gui::all_stamped(app.LogBox->te_status_panel));
    QVERIFY(app.ConnectionControlBox->groupbox->isEnabled());
    QVERIFY(rig.run_panel_enabled());
    QCOMPARE(rig.status(), "Device found at " + port + ", ready to go!");
    QCOMPARE(read_file(tool_log), QByteArray("-d 2341:0070 -e\n"));
    QCOMPARE(rig.sim.reboot_count(), 1);
    QCOMPARE(rig.boxes.count(), 0);
}

void TestApp::recovery_failure() {
    Rig rig;
    App& app = *rig.app;
    const QString tool = install_fake_dfu(rig.path("tools"));
    app.configure_recovery = [tool](board::RecoveryThread& t) {
        t.set_finder([tool] { return std::optional<QString>(tool); });
        t.set_poll([] { return std::optional<std::string>(); });
        t.set_limits(0.1, 0.02, 5.0);
    };
    rig.sim.set_silent(true);
    rig.sim.set_reboots_to_revive(0);
    app.ConnectionControlBox->btn_autofind->click();
    QCOMPARE(app.ConnectionControlBox->state, board::NOT_ANSWERING);
    // The panels are already in their final state while the warning is up.
    QString status_at_box;
    bool recover_at_box = true;
    rig.boxes.on_box([&](const ui::BoxRequest&) {
        status_at_box = rig.status();
        recover_at_box = app.ConnectionControlBox->btn_recover->isEnabled();
    });
    app.ConnectionControlBox->btn_recover->click();
    QVERIFY(gui::wait_until([&] { return rig.boxes.count() == 1; }, 10000));

    const QString message =
        QStringLiteral("Board recovery: the board did not come back. Power-cycle the instrument (unplug the USB cable).");
    const auto box = rig.boxes.boxes()[0];
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Board recovery failed"));
    QCOMPARE(box.text, message);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, static_cast<QWidget*>(&app));
    QCOMPARE(status_at_box, kNoDevice);
    QVERIFY(!recover_at_box);
    QCOMPARE(app.ConnectionControlBox->state, board::NO_PORT);
    QVERIFY(app.ConnectionControlBox->groupbox->isEnabled());
    QVERIFY(!rig.run_panel_enabled());
    QVERIFY(gui::in_order(rig.log(), {"Board recovery requested", "Board recovery: rebooting via USB DFU detach...",
                                      "Board recovery: still quiet, sending a second detach...", message}));
}

void TestApp::auto_find_after_recovery_waits_for_probe() {
    // The end of a recovery can be delivered while a probe lets events through: its
    // Auto find waits until that probe has shown its state instead of nesting in it.
    Rig rig;
    App& app = *rig.app;
    app.ConnectionControlBox->lbl_status->setText(QStringLiteral("Finding device at port COM3..."));
    app.recovery_done(true, QStringLiteral("Board recovery: the board is answering on COM3"));
    gui::pump(300);
    QVERIFY(rig.sim.trace().empty());
    app.ConnectionControlBox->set_state(board::NOT_ANSWERING);  // that probe is over
    QVERIFY(gui::wait_until([&] { return app.ConnectionControlBox->state == board::READY; }));
    QCOMPARE(rig.sim.trace(), std::vector<std::string>{"p"});
}

void TestApp::link_message_reaches_log() {
    Rig rig;
    // Emitted in another thread, shown as one stamped line.
    std::thread([] { link_notifier.message(QStringLiteral("USB link to COM9 lost, reconnecting...")); }).join();
    QVERIFY(gui::wait_until([&] { return rig.log().contains("USB link to COM9 lost, reconnecting..."); }));
    QVERIFY(gui::all_stamped(rig.app->LogBox->te_status_panel));
}

void TestApp::close_during_run() {
    Rig rig;
    App& app = *rig.app;
    QVERIFY(rig.auto_find_ready());
    TestTab::script.volts = QVector<double>(500, 0.5);
    TestTab::script.pause_ms = 5;
    app.RunBox->btn_run->click();
    QVERIFY(gui::wait_until([&] { return rig.tab()->N >= 2; }));

    // Closed from inside the event loop, as the user does: the run ends as after
    // ABORT, then the window goes and the loop ends.
    bool accepted = false;
    QCOMPARE(run_event_loop([&] { accepted = app.close(); }), 0);
    QVERIFY(accepted);
    QVERIFY(!app.isVisible());
    QVERIFY(!app.busy());
    const std::size_t rows = rig.tab()->N;
    QVERIFY(rows >= 2 && rows < 500);
    QCOMPARE(static_cast<std::size_t>(read_file(rig.path("noname.csv")).count('\n')), rows + 1);
    QVERIFY(QFile::exists(rig.path("noname.jpg")));
    QVERIFY(rig.log().contains("Measurement done!"));
    QVERIFY(ends_zeroed(rig.sim));
    QCOMPARE(rig.boxes.count(), 0);
}

void TestApp::close_waits_out_of_sight() {
    // A run that takes longer to wind down than the close waits with the window
    // shown: the window hides, and the loop ends once the thread has ended.
    Rig rig;
    App& app = *rig.app;
    app.close_wait_ms = 50;
    QVERIFY(rig.auto_find_ready());
    TestTab::script.volts = QVector<double>(1, 0.5);
    auto wind_down = std::make_shared<support::Gate>();
    TestTab::script.hold = wind_down;
    app.RunBox->btn_run->click();
    QVERIFY(gui::wait_until([&] { return rig.tab()->N >= 1; }));

    bool accepted = true, hidden = false, busy = false;
    QCOMPARE(run_event_loop([&] {
                 accepted = app.close();
                 hidden = !app.isVisible();
                 busy = app.busy();
                 wind_down->open();
             }),
             0);
    QVERIFY(!accepted);
    QVERIFY(hidden);
    QVERIFY(busy);
    QVERIFY(!app.busy());
    QCOMPARE(read_file(rig.path("noname.csv")).count('\n'), 2);
    QVERIFY(ends_zeroed(rig.sim));
}

void TestApp::close_when_idle() {
    Rig rig;
    QCOMPARE(run_event_loop([&] { QVERIFY(rig.app->close()); }), 0);
    QVERIFY(!rig.app->isVisible());
}

void TestApp::close_during_recovery() {
    // The recovery thread is never destroyed while it runs: the window hides at once
    // and the loop ends after the recovery's end, which then shows nothing more.
    Rig rig;
    App& app = *rig.app;
    const QString tool = install_fake_dfu(rig.path("tools"));
    app.configure_recovery = [tool](board::RecoveryThread& t) {
        t.set_finder([tool] { return std::optional<QString>(tool); });
        t.set_poll([] { return std::optional<std::string>(); });
        t.set_limits(0.3, 0.05, 5.0);
    };
    app.start_recovery();
    bool accepted = true, hidden = false;
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(run_event_loop([&] {
                 accepted = app.close();
                 hidden = !app.isVisible();
             }),
             0);
    QVERIFY(!accepted);
    QVERIFY(hidden);
    QVERIFY(waited.elapsed() >= 500);
    QVERIFY(!app.busy());
    QVERIFY(rig.log().contains(
        "Board recovery: the board did not come back. Power-cycle the instrument (unplug the USB cable)."));
    QCOMPARE(rig.boxes.count(), 0);
    QVERIFY(rig.sim.trace().empty());
}

void TestApp::every_title_shows_as_written() {
    // Every group-box title, button text and tab title of the whole window, as the
    // user reads it on the screen (and in every saved picture).
    ProgramWindow w;
    App& app = *w.app;
    QStringList titles, buttons, tabs;
    for (QGroupBox* g : app.findChildren<QGroupBox*>()) titles << gui::shown_text(g->title());
    for (QAbstractButton* b : app.findChildren<QAbstractButton*>())
        if (!qobject_cast<QTabBar*>(b->parent())) buttons << gui::shown_text(b->text());  // not the tab bar's arrows
    for (int i = 0; i < app.tabs->count(); ++i) tabs << gui::shown_text(app.tabs->tabText(i));
    QStringList want_titles{
        "Setup connections:", "Manual connection", "Data location and filename", "Time Display:", "Measurement",
        "System log", "Live status", "SW Information",
        // I-V, Output, Transfer, Collector
        "Drain bias setup", "I-V characteristics", "Drain bias setup", "Gate bias setup", "Output characteristics",
        "Gate bias setup", "Drain bias setup", "Transfer characteristics", "Collector bias setup",
        "Base current setup", "Collector characteristics",
        // I-t, Retention, Endurance, P-D
        "Drain bias setup", "Measurement speed setup", "I-t characteristics", "Program & read setup",
        "Measurement speed setup", "Retention characteristics", "SET / RESET pulse", "Read & cycle setup",
        "Endurance characteristics", "Potentiation / depression pulses", "Read & train setup",
        "Weight update characteristics"};
    QStringList want_buttons{"Auto find", "Recover board", "Search ports", "Find device", "Select folder", "RUN",
                             "ABORT",
                             // I-V, then the sweep and step choices of Output, Transfer, Collector
                             "Single sweep", "Double sweep", "Cycle sweep"};
    for (int tab = 0; tab < 3; ++tab)
        want_buttons << "Single sweep" << "Double sweep" << "Linear steps" << "Custom steps";
    for (QStringList* list : {&titles, &buttons, &want_titles, &want_buttons}) list->sort();
    QCOMPARE(titles, want_titles);
    QCOMPARE(buttons, want_buttons);
    QCOMPARE(tabs, QStringList({"I-V", "Output", "Transfer", "Collector", "I-t", "Retention", "Endurance", "P-D"}));
}

void TestApp::fit_window_data() {
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("fit_minimum");
    QTest::addColumn<QPoint>("moved_to");  // (-1, -1): stays
    const QMargins frame(8, 31, 8, 8);
    const QPoint stays(-1, -1);
    QTest::newRow("fits") << QSize(1300, 700) << QSize(1200, 580) << frame << QPoint(26, 26)
                          << QRect(0, 0, 1600, 1400) << QSize(1300, 700) << QSize(1200, 580) << stays;
    QTest::newRow("fits to the pixel") << QSize(1264, 665) << QSize(1200, 580) << frame << QPoint(0, 0)
                                       << QRect(0, 0, 1280, 704) << QSize(1264, 665) << QSize(1200, 580) << stays;
    QTest::newRow("placed reaching past the edges")
        << QSize(1283, 1142) << QSize(1254, 975) << QMargins(4, 23, 4, 4) << QPoint(476, 437)
        << QRect(0, 0, 1600, 1400) << QSize(1283, 1142) << QSize(1254, 975) << QPoint(309, 231);
    QTest::newRow("wider than the screen") << QSize(1367, 699) << QSize(1315, 580) << frame << QPoint(26, 26)
                                           << QRect(0, 0, 1280, 984) << QSize(1264, 699) << QSize(1264, 580)
                                           << QPoint(0, 26);
    QTest::newRow("taller than the screen") << QSize(1300, 900) << QSize(1200, 580) << QMargins() << QPoint(0, 0)
                                            << QRect(0, 0, 1600, 720) << QSize(1300, 720) << QSize(1200, 580)
                                            << stays;
    QTest::newRow("taskbar at the left") << QSize(1300, 700) << QSize(1200, 580) << frame << QPoint(0, 0)
                                         << QRect(48, 0, 1232, 1024) << QSize(1216, 700) << QSize(1200, 580)
                                         << QPoint(48, 0);
    QTest::newRow("asks for less than its minimum")
        << QSize(100, 100) << QSize(1200, 580) << frame << QPoint(26, 26) << QRect(0, 0, 1600, 1400)
        << QSize(1200, 580) << QSize(1200, 580) << stays;
    QTest::newRow("no screen") << QSize(1367, 699) << QSize(1315, 580) << frame << QPoint(476, 437) << QRect()
                               << QSize(1367, 699) << QSize(1315, 580) << stays;
}

void TestApp::fit_window() {
    QFETCH(QSize, wanted);
    QFETCH(QSize, minimum);
    QFETCH(QMargins, frame);
    QFETCH(QPoint, at);
    QFETCH(QRect, available);
    QFETCH(QPoint, moved_to);
    const WindowFit fit = ::fit_window(wanted, minimum, frame, at, available);
    QTEST(fit.size, "size");
    QTEST(fit.minimum, "fit_minimum");
    QCOMPARE(fit.frame_position.value_or(QPoint(-1, -1)), moved_to);
}

namespace {

// Whether `label` is wide enough for `text` in its own font.
bool label_holds(QLabel* label, const QString& text) {
    return label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(text);
}

}  // namespace

void TestApp::values_fit_at_every_size_data() {
    QTest::addColumn<QString>("size");
    QTest::newRow("as it opens") << "opened";
    QTest::newRow("at its minimum") << "minimum";
    QTest::newRow("screen narrower than it needs") << "narrow";
}

void TestApp::values_fit_at_every_size() {
    // However narrow the window gets, down to a screen too small for it, every
    // parameter field shows a value of ten characters whole (however long the row's
    // name), the live values and the clock their widest texts, and no panel is
    // squeezed below its minimum: where the screen lacks room, the plots give it up.
    QFETCH(QString, size);
    QRect area;
    int natural_width = 0;
    {
        ProgramWindow probe;
        natural_width = probe.app->minimumWidth();
        area = App::available_area ? App::available_area(*probe.app) : probe.app->screen()->availableGeometry();
    }
    std::unique_ptr<ScreenArea> narrow;
    if (size == QLatin1String("narrow")) {
        area.setWidth(natural_width - 40);
        narrow = std::make_unique<ScreenArea>(area);
    }
    ProgramWindow w;
    App& app = *w.app;
    if (size == QLatin1String("minimum")) app.resize(app.minimumSize());
    QVERIFY(QTest::qWaitForWindowExposed(app.windowHandle()));
    gui::pump(50);
    QVERIFY2(area.contains(app.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(app.frameGeometry().x())
                                                               .arg(app.frameGeometry().y())
                                                               .arg(app.frameGeometry().width())
                                                               .arg(app.frameGeometry().height())));
    if (narrow) QVERIFY(app.width() < natural_width);

    QList<QWidget*> panels{app.ConnectionControlBox->groupbox, app.DataSettingsBox->groupbox,
                           app.RunBox->groupbox,               app.LogBox->groupbox,
                           app.TimeDisplayBox->groupbox,       app.LiveBox->groupbox,
                           app.SWInfoBox->groupbox};
    for (QWidget* panel : panels)
        QVERIFY2(panel->width() >= panel->minimumSizeHint().width(), qPrintable(panel->objectName()));
    QVERIFY(label_holds(app.LiveBox->lbl_status_value, QStringLiteral("Running...")));
    for (QLabel* value : app.LiveBox->lbl_value_list) QVERIFY(label_holds(value, QStringLiteral("-0.00e-00A")));
    QVERIFY(label_holds(app.TimeDisplayBox->lbl_current_time, QStringLiteral("0000/00/00 00:00:00")));

    int fields = 0;
    for (int i = 0; i < app.tabs->count(); ++i) {
        app.tabs->setCurrentIndex(i);
        QWidget* page = app.tabs->widget(i);
        gui::pump(20);
        for (QGroupBox* box : page->findChildren<QGroupBox*>()) {
            if (box->findChildren<QLineEdit*>().isEmpty()) continue;  // the plots' box
            QVERIFY2(box->width() >= box->minimumSizeHint().width(), qPrintable(app.tabs->tabText(i) + ": " + box->title()));
        }
        for (QLabel* name : page->findChildren<QLabel*>()) {
            QLineEdit* field = gui::field_for(page, name->text());
            if (!field || !field->isVisibleTo(page)) continue;
            const QString before = field->text();
            for (const QString& value :
                 {QStringLiteral("-123456.78"), QStringLiteral("1, 2, 3, 4"), QStringLiteral("+123456789")})
                QVERIFY2(shows_whole(field, value), qPrintable(app.tabs->tabText(i) + ": " + name->text() + " is " +
                                                               QString::number(field->width()) + " px wide"));
            field->setText(before);
            ++fields;
        }
    }
    QVERIFY(fields >= 8 * 3);
}

void TestApp::minimum_is_what_the_panels_need() {
    // The smallest window is the left column of panels beside the tab widget and
    // the top strip, with the grid's margins and spacing: panels that span many
    // cells lend each other no room they do not need. (On a screen with room for it:
    // a smaller one takes width from the plots, values_fit_at_every_size.)
    const ScreenArea desktop(QRect(0, 0, 4000, 3000));
    ProgramWindow w;
    App& app = *w.app;
    QVERIFY(QTest::qWaitForWindowExposed(app.windowHandle()));
    auto* grid = static_cast<QGridLayout*>(app.layout());
    const int hs = std::max(0, grid->horizontalSpacing()), vs = std::max(0, grid->verticalSpacing());
    const QSize conn = app.ConnectionControlBox->groupbox->minimumSizeHint(),
                log = app.LogBox->groupbox->minimumSizeHint(), live = app.LiveBox->groupbox->minimumSizeHint(),
                sw = app.SWInfoBox->groupbox->minimumSizeHint(), data = app.DataSettingsBox->groupbox->minimumSizeHint(),
                time = app.TimeDisplayBox->groupbox->minimumSizeHint(), run = app.RunBox->groupbox->minimumSizeHint(),
                tabs = app.tabs->minimumSizeHint();
    const QMargins m = grid->contentsMargins();
    const int width = m.left() + std::max({conn.width(), log.width(), live.width(), sw.width()}) + hs +
                      std::max(data.width() + time.width() + run.width() + 2 * hs, tabs.width()) + m.right();
    const int height = m.top() +
                       std::max(conn.height() + log.height() + live.height() + sw.height() + 3 * vs,
                                std::max({data.height(), time.height(), run.height()}) + vs + tabs.height()) +
                       m.bottom();
    const QMargins frame = app.windowHandle()->frameMargins();
    qInfo("%s: opens at %dx%d, minimum %dx%d, frame %d+%d x %d+%d, panels need %dx%d",
          qPrintable(QGuiApplication::platformName()), app.width(), app.height(), app.minimumWidth(),
          app.minimumHeight(), frame.left(), frame.right(), frame.top(), frame.bottom(), width, height);
    QVERIFY2(app.minimumWidth() <= width, qPrintable(QString::number(app.minimumWidth())));
    QVERIFY2(app.minimumHeight() <= height, qPrintable(QString::number(app.minimumHeight())));
    // Wine's fonts are those of the Windows leg: there the window and its frame fit
    // a 1280-px-wide screen with room to spare. So does it under X's own fonts (a
    // frameless Xvfb here), where long plot titles wrap instead of widening the tabs.
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        QVERIFY2(app.minimumWidth() + frame.left() + frame.right() <= 1270, "wider than a 1280-px screen allows");
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QVERIFY2(app.minimumWidth() + frame.left() + frame.right() <= 1260, qPrintable(QString::number(app.minimumWidth())));
    // Wine's substitute font has lines three times as tall: its height is its own.
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        QVERIFY2(app.minimumHeight() <= 700, qPrintable(QString::number(app.minimumHeight())));

    // And no smaller: at its minimum every panel has its room.
    app.resize(app.minimumSize());
    gui::pump(50);
    for (int i = 0; i < grid->count(); ++i) {
        QWidget* panel = grid->itemAt(i)->widget();
        QVERIFY(panel->width() >= panel->minimumSizeHint().width());
        QVERIFY(panel->height() >= panel->minimumSizeHint().height());
    }
}

void TestApp::window_keeps_its_size() {
    // The window opens at one size and keeps it while a run's texts change and its
    // plots fill with points whose tick labels grow; the plots keep their size too.
    ProgramWindow w;
    App& app = *w.app;
    const QSize opened = app.size();
    QVERIFY(QTest::qWaitForWindowExposed(app.windowHandle()));
    gui::pump(250);  // the clock's first ticks replace its placeholder
    QCOMPARE(app.size(), opened);
    app.ConnectionControlBox->btn_autofind->click();  // the status names the board's port
    QCOMPARE(app.ConnectionControlBox->state, board::READY);
    gui::pump(50);
    QCOMPARE(app.size(), opened);

    for (int i = 0; i < app.tabs->count(); ++i) {
        app.tabs->setCurrentIndex(i);
        gui::pump(20);
        const QList<QCustomPlot*> plots = app.tabs->widget(i)->findChildren<QCustomPlot*>();
        QVERIFY(!plots.isEmpty());
        QList<QSize> sizes;
        for (QCustomPlot* p : plots) sizes << p->size();
        app.LiveBox->set_status_run();
        for (int n = 1; n <= 300; ++n) {
            // From "0.5" to labels such as "-3.5e+06" on both axes.
            const double x = -n * 1.2345e-7, y = -12345.678 * n;
            for (QCustomPlot* p : plots) {
                if (p->graphCount() == 0) p->addGraph();
                p->graph(0)->addData(x, y);
                if (n % 30 == 0) {
                    p->rescaleAxes();
                    p->replot();
                }
            }
            if (n % 30 == 0) {
                app.LiveBox->set_values({QString::number(y * 1e-9, 'e', 2) + "A", "- V",
                                         QString::number(-9.99, 'f', 2) + "V", QString::number(y, 'e', 2) + "A"});
                gui::pump(5);
            }
        }
        gui::pump(50);
        QCOMPARE(app.size(), opened);
        QList<QSize> after;
        for (QCustomPlot* p : plots) after << p->size();
        QCOMPARE(after, sizes);
        app.LiveBox->set_status_idle();
    }
    // A status line far longer than the panel wraps inside it.
    app.ConnectionControlBox->set_state(board::PORT_BUSY,
                                        QStringLiteral("/dev/serial/by-id/usb-Tandrel_Brimo_0123456789ABCDEF-if00"));
    gui::pump(50);
    QCOMPARE(app.size(), opened);
}

QTEST_MAIN(TestApp)
#include "test_app.moc"
