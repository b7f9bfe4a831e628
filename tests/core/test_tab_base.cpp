// The measurement tab base in a small window built from the real panels, with a
// test tab whose thread talks to the pty board simulator.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

#include <QStandardPaths>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/create_class_super.h"
#include "core/io_thread_super.h"
#include "core/link_errors.h"
#include "platform/platform.h"
#include "serial/serial.h"
#include "support/board_sim.h"
#include "support/gate.h"
#include "support/gui_helpers.h"
#include "support/panels/panel_window.h"
#include "text/value_error.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

namespace {

// Fills the row that opens a curve. NaN compares unequal even to itself, so the table test looks
// at such cells with std::isnan rather than QCOMPARE.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Index of the tab under test among the eight pages. kOnlyCurrent has its one true at this same
// position, so the two must change together.
constexpr int kTestTab = 3;

// What the test thread does in run_scan.
struct Script {
    // Rows sent before until_abort, fail or hold are looked at. Row i is {i, 0.5 * i, -0.001 * i},
    // which the expected CSV texts spell out.
    int rows = 3;
    bool until_abort = false;  // then rows keep coming until ABORT
    bool fail = false;         // LinkLostError after the rows
    QString message;
    bool present = false;
    // Left default-constructed, it stands for a lost link with no port state attached; the tab
    // then has only `present` to choose the state it shows.
    board::OptState state;
    // The thread works on its own copy of the script, so the test and the running thread share
    // this one gate, and resetting the tab's pointer does not take it from the thread.
    std::shared_ptr<support::Gate> hold;  // stop() itself, then stay alive until opened
};

// Plays a Script against the tab. The script is taken by value when the thread is made, so
// changing the tab's script during a run affects only the next run.
class TestThread : public IO_Thread_Super {
public:
    TestThread(const QVariantMap& kwargs, Script script) : IO_Thread_Super(kwargs), script_(std::move(script)) {}
    void run_scan() override {
        // Opens the curve: update_plot answers it by setting start and count and stores nothing,
        // so three data rows still give three CSV lines. The parentheses matter: they make three
        // NaN values, while braces would make the two-value row 3, NaN.
        signal(Row(3, kNaN));
        // Stops early once flag is no longer 1. For i = 2 the row is 2, 1, -0.002; for i = 0 the
        // last value is negative zero, which is why the expected files show -0.000000E+00.
        for (int i = 0; i < script_.rows && flag == 1; ++i) signal(Row{double(i), 0.5 * i, -1e-3 * i});
        // Ends only through flag, so a test that sets until_abort has to abort the run. The 5 ms
        // pause holds the thread to about 200 rows a second at most.
        while (script_.until_abort && flag == 1) {
            signal(Row{1.0, 2.0, 3.0});
            QThread::msleep(5);
        }
        // Thrown after the rows are out, so a failing run has data to save: with rows = 2 the file
        // still gets its header and two lines.
        if (script_.fail) throw LinkLostError(script_.message.toStdString(), script_.present, script_.state);
        // The order matters: stop() lets the window finish the run first, and the wait then keeps
        // the thread running behind it. Waiting first would hold back the end of the run until the
        // gate opens.
        if (script_.hold) {
            stop();
            script_.hold->wait();
        }
    }

private:
    Script script_;
};

// Picks the way out of run_measurement_start. ValueErr and OtherErr throw before a thread exists,
// BadPort fails while the thread is made or adopted, and ThreadThenRefuse throws once the tab owns
// a thread that has not been started.
enum class Start { Run, ValueErr, OtherErr, BadPort, ThreadThenRefuse };

// The smallest tab that can measure: tab_setup builds the page, run_measurement_start makes and
// starts the thread, and update_plot takes its rows. Tests set mode, script, port and at_end_row
// before a run and read the remaining public fields afterwards.
class TestTab : public CreateClass_Super {
public:
    using CreateClass_Super::CreateClass_Super;

    void tab_setup() override {
        // Copied here because the order is what is tested: main has to be set already when the
        // base calls tab_setup.
        main_at_setup = main;
        tab = new QWidget;
        scan_type = QStringLiteral("Test");
        // This text does not survive construction. The default four-column header goes in after
        // tab_setup, and the construction test checks for that one.
        header = QStringLiteral("set in tab_setup");
    }
    void run_measurement_start() override {
        ++starts;
        // Has to be read before adopt_thread below puts the new thread in place. With no earlier
        // thread it is true as well, so it says something only from the second run on.
        previous_finished_at_start = !IO_Thread || IO_Thread->isFinished();
        if (mode == Start::ValueErr) throw ValueError("bad parameter");
        if (mode == Start::OtherErr) throw std::logic_error("unexpected");
        // Each run begins with an empty three-column table, matching the three names in header. N
        // is the index of the next row to store, and start is the index where the current curve
        // begins.
        result_data.reset(3);
        N = 0;
        start = 0;
        header = QStringLiteral("A, B, C");
        QVariantMap kwargs;
        kwargs[QStringLiteral("com_port")] = mode == Start::BadPort ? QStringLiteral("/nonexistent/tty") : port;
        kwargs[QStringLiteral("scan_type")] = scan_type;
        // The unique_ptr hands ownership to the tab; the returned plain pointer serves only to
        // start the thread below. The script is copied at this point.
        auto* thread = adopt_thread(std::make_unique<TestThread>(kwargs, script));
        // The thread is adopted but not started here, so the tab has to drop it and release its
        // port. refused_start checks both.
        if (mode == Start::ThreadThenRefuse) throw ValueError("late refusal");
        // Logged before start(), so this line comes ahead of whatever the thread causes to be
        // logged. Its absence from the log also shows that a refused start got no further than the
        // lines above.
        main->LogBox->update_log(QStringLiteral("Measurement start!"));
        thread->start();
    }
    // Tells the three kinds of row apart. The end row and the new-curve row return early, so
    // neither reaches the table or moves N.
    void update_plot(const Row& array) override {
        if (is_end_row(array)) {
            measurement_done_flag = true;
            // Runs before stop_measurement(), so a test can prepare something for the saving that
            // follows. save_failure arms its paint hook here, which keeps repaints during the run
            // from setting it off.
            if (at_end_row) at_end_row();
            stop_measurement();
            return;
        }
        // The next stored row will have index N, so that is where the new curve starts.
        if (is_new_curve_row(array)) {
            count = 1;
            start = N;
            return;
        }
        // The row goes in at N before N moves on, so after k data rows N is k and the table holds
        // rows 0 to k - 1.
        result_data.store_row(N, array);
        ++N;
        ++count;
        main->LiveBox->set_status_run();
    }

    MainWindowBase* main_at_setup = nullptr;
    std::function<void()> at_end_row;
    Start mode = Start::Run;
    Script script;
    QString port;
    int starts = 0;
    bool previous_finished_at_start = false;
};

// Everything one test needs, built afresh for it. Member order matters: tab is declared last and
// so destroyed first, while the window, the board and the folder it uses still exist.
struct Fixture {
    QTemporaryDir dir;
    sim::BoardSim board;
    testwin::PanelWindow win{{/*time_panel=*/true, /*run_enabled=*/true, /*run_follows_connection=*/true}};
    gui::BoxRecorder boxes;
    std::unique_ptr<TestTab> tab;

    Fixture() {
        win.DataSettingsBox->root.dirName = dir.path();
        tab = CreateClass_Super::create<TestTab>(&win);
        // Points the tab at the simulator's port; BadPort ignores this value and uses a path that
        // does not exist.
        tab->port = QString::fromStdString(board.port_name());
        win.add_pages(tab->tab, tab->scan_type, kTestTab, 8);
        win.show_exposed();
    }
    ~Fixture() {
        // The destructor body runs before any member is destroyed, so a thread still finishing has
        // up to 5 seconds to end while its board and window are alive. This also covers a test
        // that left early on a failed check.
        if (tab->IO_Thread) tab->IO_Thread->wait(5000);
    }
    bool wait_end() { return testwin::wait_run_end(*tab, win); }
    QString folder() const { return dir.path(); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QByteArray csv(const QString& name = QStringLiteral("noname.csv")) const { return gui::read_file(path(name)); }
    // True when the buttons stand as they do between runs. isEnabledTo the group box gives each
    // button's own state, so a disabled box or window around them does not change the answer.
    bool run_shows_run() const {
        return win.RunBox->btn_run->isEnabledTo(win.RunBox->groupbox) &&
               !win.RunBox->btn_abort->isEnabledTo(win.RunBox->groupbox);
    }
    QStringList live_values() const {
        QStringList out;
        for (QLabel* l : win.LiveBox->lbl_value_list) out << l->text();
        return out;
    }
    QString status() const { return win.LiveBox->lbl_status_value->text(); }
};

// Acts once, the next time the widget it watches is drawn after it is armed: the
// picture at the end of a run draws the window after the data file is written.
class PaintHook : public QObject {
public:
    explicit PaintHook(std::function<void()> action) : action_(std::move(action)) {}
    bool armed = false;

protected:
    // Disarms before acting, so a paint caused by the action itself cannot run it a second time.
    // The base call returns false, which lets the paint event go on to the widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint) {
            armed = false;
            action_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> action_;
};

// Checks the effective user, since that is the identity the system uses for file access. Where
// there is no such call the answer is false.
bool running_as_root() {
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}

// The data folder on a small file system of its own, for as long as it lives.
class SmallDisk {
public:
    SmallDisk(const QString& folder, const QByteArray& size) : folder_(folder) {
#ifdef Q_OS_LINUX
        // A mount needs an existing directory. If this or the mount fails, mounted_ stays false
        // and the test is skipped instead of failing.
        if (!QDir().mkpath(folder)) return;
        mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           ("size=" + size).constData()) == 0;
#else
        Q_UNUSED(size);
#endif
    }
    ~SmallDisk() {
#ifdef Q_OS_LINUX
        // A lazy unmount works even while a file there is still open. In full_disk this object is
        // declared after the Fixture, so the disk is gone before the temporary folder below it is
        // removed.
        if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
#endif
    }
    // A copy would unmount the same folder a second time, so copying is ruled out.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    QString folder_;
    bool mounted_ = false;
};

// The fallback folder, empty before a test and gone after it.
struct FreshFallback {
    // Initialised before the constructor body runs, so clear() already has its path.
    QString folder = platform::fallback_data_folder();
    FreshFallback() { clear(); }
    ~FreshFallback() { clear(); }
    void clear() const {
        // Two calls because the path may hold a folder with files or a plain file:
        // removeRecursively takes away the first, QFile::remove the second.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
    }
};

// Hidden and system entries are listed too, so a leftover temporary file would show up in a
// comparison. The names come back sorted, which the exact list comparisons rely on.
QStringList entries_of(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

const QList<bool> kAllEnabled = {true, true, true, true, true, true, true, true};
const QList<bool> kOnlyCurrent = {false, false, false, true, false, false, false, false};
// Compared character by character in label order, including the leading space of the second text.
const QStringList kResetValues = {QStringLiteral("- A"), QStringLiteral(" - V"), QStringLiteral("- V"),
                                  QStringLiteral("- A")};

}  // namespace

// Qt Test runs these slots in the order declared and calls a slot once for each row of its _data
// partner. Apart from the table test, each test builds its own Fixture, so no window, folder or
// board carries over.
class TestTabBase : public QObject {
    Q_OBJECT

private slots:
    // Data that misses its folder goes to the program's data folder: the test one.
    void initTestCase() {
        // Runs once before the first test, so the test folders are in force before a path is asked
        // for. With process id 1234 the name set below becomes test_tab_base_1234.
        QStandardPaths::setTestModeEnabled(true);
        // The test-mode folders are shared by every process of the same name; the
        // pty and in-memory runs of this suite go side by side, each in its own.
        QCoreApplication::setApplicationName(QStringLiteral("test_tab_base_") +
                                             QString::number(QCoreApplication::applicationPid()));
    }
    void result_table_grows_slices_and_cuts();
    void construction_sets_main_before_setup_and_default_header_after();
    void refused_start_data();
    void refused_start();
    void normal_end_saves_csv_and_picture();
    void abort_enables_tabs_at_once_and_saves_rows();
    void failure_end_data();
    void failure_end();
    void save_failure_data();
    void save_failure();
    void full_disk_data();
    void full_disk();
    void non_ascii_data_folder();
    void name_edited_during_run_falls_back_to_run_name();
    void run_waits_for_previous_thread();
};

void TestTabBase::result_table_grows_slices_and_cuts() {
    ResultTable t(2);
    t.append_row(Row{1.0, 2.0});
    t.store_row(2, Row{5.0, 6.0});  // row 1 never written: NaN, as in a NaN-filled table
    QCOMPARE(t.rows(), std::size_t(3));
    QVERIFY(std::isnan(t.at(1, 0)) && std::isnan(t.at(1, 1)));
    // A curve's slice stops at the rows held.
    QCOMPARE(t.column(0, 1, 10).size(), 2);
    // The arguments are column, first row and number of rows: one value from row 2, the 5.0 stored
    // above. The call before it asked for ten rows from row 1 and got the two that exist.
    QCOMPARE(t.column(0, 2, 1), QVector<double>{5.0});
    // A first row past the end gives an empty slice, whereas a column past the end, as on the next
    // line, is an error. A two-column table has columns 0 and 1 only.
    QVERIFY(t.column(0, 7, 2).isEmpty());
    QVERIFY_EXCEPTION_THROWN(t.column(2, 0, 1), std::out_of_range);
    // A row of the wrong length changes nothing.
    QVERIFY_EXCEPTION_THROWN(t.append_row(Row{1.0}), std::invalid_argument);
    QCOMPARE(t.rows(), std::size_t(3));
    // Cut to N: later rows go, missing ones read as NaN.
    t.cut(1);
    QCOMPARE(t.rows(), std::size_t(1));
    QCOMPARE(t.at(0, 1), 2.0);
    // Cutting to more rows than are held makes the table longer: from one row to two, the added
    // one filled with NaN.
    t.cut(2);
    QVERIFY(std::isnan(t.at(1, 0)));
    // Drops the rows and changes the width at once, from two columns to three.
    t.reset(3);
    QVERIFY(t.empty());
    QCOMPARE(t.columns(), std::size_t(3));
}

void TestTabBase::construction_sets_main_before_setup_and_default_header_after() {
    Fixture f;
    QCOMPARE(f.tab->main_at_setup, static_cast<MainWindowBase*>(&f.win));
    QCOMPARE(f.tab->header, QStringLiteral("column1, column2, column3, column4"));
    QCOMPARE(f.tab->scan_type, QStringLiteral("Test"));
    QVERIFY(f.tab->IO_Thread == nullptr);
}

void TestTabBase::refused_start_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("box");
    // The mode is Run, so only the file name can cause this refusal.
    QTest::newRow("bad file name") << int(Start::Run) << QStringLiteral("a/b") << QStringLiteral("Error: Invalid filename.");
    QTest::newRow("bad parameter") << int(Start::ValueErr) << QStringLiteral("noname")
                                   << QStringLiteral("Error: bad parameter");
    QTest::newRow("any other exception") << int(Start::OtherErr) << QStringLiteral("noname")
                                         << QStringLiteral("Error: unexpected");
    QTest::newRow("port cannot be opened") << int(Start::BadPort) << QStringLiteral("noname")
                                           << QStringLiteral("Error: Cannot open /nonexistent/tty");
    QTest::newRow("refused after the thread was made")
        << int(Start::ThreadThenRefuse) << QStringLiteral("noname") << QStringLiteral("Error: late refusal");
}

void TestTabBase::refused_start() {
    QFETCH(int, mode);
    QFETCH(QString, filename);
    QFETCH(QString, box);
    Fixture f;
    f.tab->mode = static_cast<Start>(mode);
    f.win.DataSettingsBox->le_filename->setText(filename);

    QList<bool> tabs_during_box;
    bool abort_on_during_box = false;
    bool connection_off_during_box = false;
    // Looks at the window while the error box is up. By the time run_measurement returns the
    // window is back to normal, so its measuring state could not be seen afterwards.
    f.boxes.on_box([&](const ui::BoxRequest&) {
        tabs_during_box = f.win.tab_states();
        abort_on_during_box = f.win.RunBox->btn_abort->isEnabledTo(f.win.RunBox->groupbox);
        connection_off_during_box = !f.win.ConnectionControlBox->groupbox->isEnabled();
    });
    f.tab->run_measurement();

    QCOMPARE(f.boxes.count(), 1);
    const ui::BoxRequest req = f.boxes.boxes().front();
    QCOMPARE(req.icon, QMessageBox::Critical);
    QCOMPARE(req.title, QStringLiteral("Error"));
    QVERIFY(req.parent == nullptr);
    QCOMPARE(req.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY2(req.text.startsWith(box), qPrintable(req.text));
    // A port that cannot be opened may add the system's reason after the path, so for that case
    // only the beginning is compared.
    if (f.tab->mode != Start::BadPort) QCOMPARE(req.text, box);

    // The prologue had put the window in its measuring state.
    QCOMPARE(tabs_during_box, kOnlyCurrent);
    QVERIFY(abort_on_during_box);
    QVERIFY(connection_off_during_box);

    // Only the first line is there: each of these starts is refused before "Measurement start!" is
    // logged.
    QCOMPARE(f.win.log(), QStringList{QStringLiteral("Run Measurement: Test")});
    QCOMPARE(f.win.tab_states(), kAllEnabled);
    QVERIFY(f.run_shows_run());
    QVERIFY(f.win.ConnectionControlBox->groupbox->isEnabled());
    QVERIFY(!f.tab->measurement_timer->isActive());
    QCOMPARE(f.live_values(), kResetValues);
    QCOMPARE(f.status(), QStringLiteral("Abort"));
    QVERIFY(f.tab->IO_Thread == nullptr);
    QVERIFY(QDir(f.folder()).entryList(QDir::Files).isEmpty());
    // No port is left open: the simulator's port can be taken again.
    QVERIFY(serial::open(f.board.port_name(), 115200, 0.1, 0.1) != nullptr);
    // No command reached the board, not even in the case where the thread had been made before the
    // refusal.
    QVERIFY(f.board.trace().empty());
}

void TestTabBase::normal_end_saves_csv_and_picture() {
    Fixture f;
    QList<bool> tabs_during;
    bool connection_off_during = false;
    f.tab->script.rows = 3;
    f.tab->run_measurement();
    // Read before wait_end, because the end of the run enables the tabs and the connection box
    // again.
    tabs_during = f.win.tab_states();
    connection_off_during = !f.win.ConnectionControlBox->groupbox->isEnabled();
    QVERIFY(f.tab->measurement_timer->isActive());
    QVERIFY(f.wait_end());

    QCOMPARE(tabs_during, kOnlyCurrent);
    QVERIFY(connection_off_during);
    QCOMPARE(f.win.log(), (QStringList{QStringLiteral("Run Measurement: Test"), QStringLiteral("Measurement start!"),
                                       QStringLiteral("Measurement done!"),
                                       QStringLiteral("Data saved to: ") + shown_file_path(f.folder(), QStringLiteral("noname.csv"))}));
    QCOMPARE(f.csv(), QByteArray("A, B, C\n"
                                 "0.000000E+00,0.000000E+00,-0.000000E+00\n"
                                 "1.000000E+00,5.000000E-01,-1.000000E-03\n"
                                 "2.000000E+00,1.000000E+00,-2.000000E-03\n"));
    QVERIFY(QFileInfo(f.path(QStringLiteral("noname.jpg"))).size() > 0);
    QCOMPARE(f.boxes.count(), 0);
    QVERIFY(f.win.offers.isEmpty());
    QCOMPARE(f.status(), QStringLiteral("Idle"));
    QCOMPARE(f.live_values(), kResetValues);
    QCOMPARE(f.win.tab_states(), kAllEnabled);
    QVERIFY(f.run_shows_run());
    QVERIFY(f.win.ConnectionControlBox->groupbox->isEnabled());
    QVERIFY(!f.tab->measurement_timer->isActive());
    QCOMPARE(f.win.ConnectionControlBox->state, board::NO_PORT);  // untouched
    QCOMPARE(f.tab->result_data.rows(), std::size_t(3));
    // update_plot set this flag at the end row, and ending the run has to clear it for the next
    // one.
    QVERIFY(!f.tab->measurement_done_flag);
    const auto dacs = f.board.dac_trace();
    // Needed before the iterator arithmetic below, since end() - 3 is undefined on a shorter list.
    // Only the last three writes are compared, so earlier writes are allowed.
    QVERIFY(dacs.size() >= 3);
    using Dacs = std::vector<std::pair<int, int>>;
    const Dacs zeroing = {{1, 2048}, {2, 2048}, {3, 0}};
    QVERIFY(Dacs(dacs.end() - 3, dacs.end()) == zeroing);
}

void TestTabBase::abort_enables_tabs_at_once_and_saves_rows() {
    Fixture f;
    // No fixed rows: what is saved comes from the loop that runs until the abort.
    f.tab->script.rows = 0;
    f.tab->script.until_abort = true;
    f.tab->run_measurement();
    QVERIFY(gui::wait_until([&] { return f.tab->N >= 3; }));
    f.tab->abort_measurement();
    // Checked with no waiting in between: abort_measurement itself enables the tabs, while the
    // Abort button stays on until the run has really ended.
    QCOMPARE(f.win.tab_states(), kAllEnabled);
    QVERIFY(f.win.RunBox->btn_abort->isEnabledTo(f.win.RunBox->groupbox));
    QVERIFY(f.wait_end());
    QCOMPARE(f.status(), QStringLiteral("Idle"));
    const QList<QByteArray> lines = f.csv().split('\n');
    // Three rows make "header, row, row, row" with a newline after each, which splits into five
    // parts; 5 - 2 = 3.
    QCOMPARE(lines.size() - 2, int(f.tab->N));  // header, N rows, empty tail
    QVERIFY(f.tab->N >= 3);
    QCOMPARE(f.boxes.count(), 0);
}

void TestTabBase::failure_end_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("state");  // -1: none
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("prefix");  // box text start; empty: reboot offer instead
    const QString usb = QStringLiteral("The USB connection was interrupted:\n\nlink gone\n\n"
                                       "The data measured so far has been saved. Check the USB cable, then run 'Auto find'.");
    // present is false here and WEDGED is still shown: a state carried by the error wins over the
    // flag. The next two rows carry no state, and there present alone decides between
    // NOT_ANSWERING and NO_PORT.
    QTest::newRow("wedged") << false << int(board::WEDGED) << int(board::WEDGED) << QString();
    QTest::newRow("no state, board present") << true << -1 << int(board::NOT_ANSWERING) << QString();
    QTest::newRow("no state, board gone") << false << -1 << int(board::NO_PORT) << usb;
    QTest::newRow("port busy") << true << int(board::PORT_BUSY) << int(board::PORT_BUSY)
                               << QStringLiteral("Another program took the instrument's port:\n\nlink gone\n\n"
                                                 "The data measured so far has been saved. Close the other program "
                                                 "(the Arduino IDE Serial Monitor is the usual one), then run 'Auto find'.");
}

void TestTabBase::failure_end() {
    QFETCH(bool, present);
    QFETCH(int, state);
    QFETCH(int, shown);
    QFETCH(QString, prefix);
    Fixture f;
    f.tab->script.rows = 2;
    f.tab->script.fail = true;
    f.tab->script.message = QStringLiteral("link gone");
    f.tab->script.present = present;
    // With -1 the optional is left empty, so the tab has to work out the state by itself.
    if (state >= 0) f.tab->script.state = static_cast<board::PortState>(state);
    f.tab->run_measurement();
    QVERIFY(f.wait_end());

    QCOMPARE(f.win.ConnectionControlBox->state, static_cast<board::PortState>(shown));
    QCOMPARE(f.status(), QStringLiteral("Abort"));
    const QStringList log = f.win.log();
    QVERIFY(gui::in_order(log, {QStringLiteral("Measurement done!"), QStringLiteral("Measurement interrupted: link gone"),
                                QStringLiteral("Data saved to: ") + shown_file_path(f.folder(), QStringLiteral("noname.csv"))}));
    QCOMPARE(f.csv().count('\n'), 3);  // header and both rows
    // A board that could come back by rebooting leads to an offer made through the window, and no
    // message box; the other cases lead to one box and no offer.
    if (prefix.isEmpty()) {
        QCOMPARE(f.boxes.count(), 0);
        QCOMPARE(log.last(),
                 QStringLiteral("The board is still connected but not answering (see docs/USB_HANG_ANALYSIS.md)."));
        QCOMPARE(f.win.offers,
                 QStringList{QStringLiteral(
                     "The measurement stopped because the board stopped answering:\n\nlink gone\n\n"
                     "The data measured so far has been saved. The board is still connected, so rebooting it "
                     "usually brings it back.\n\nReboot the board now? The bias returns to 0 V.")});
    } else {
        QVERIFY(f.win.offers.isEmpty());
        // summary() gives one "title|text" entry per box, so this also checks that just one box
        // came up.
        QCOMPARE(f.boxes.summary(), QStringList{QStringLiteral("Error|") + prefix});
    }
}

// What stands in the way of the end-of-run data file.
enum class Fault {
    None,                // the data folder takes it
    DataFolderUnderFile, // the data folder cannot be made: a file is in its path
    DataFolderReadOnly,  // the data folder exists but takes no new file
    NoFolderUsable,      // neither the data folder nor the fallback folder
};

void TestTabBase::save_failure_data() {
    QTest::addColumn<int>("fault_value");
    QTest::addColumn<bool>("picture_blocked");  // the picture's name is taken once the data file is written
    QTest::addColumn<bool>("link_lost");
    QTest::newRow("picture unwritable") << int(Fault::None) << true << false;
    QTest::newRow("picture unwritable, link lost") << int(Fault::None) << true << true;
    QTest::newRow("data folder under a file") << int(Fault::DataFolderUnderFile) << false << false;
    QTest::newRow("data folder under a file, picture unwritable, link lost")
        << int(Fault::DataFolderUnderFile) << true << true;
    QTest::newRow("read-only data folder, link lost") << int(Fault::DataFolderReadOnly) << false << true;
    QTest::newRow("no folder usable, link lost") << int(Fault::NoFolderUsable) << false << true;
}

void TestTabBase::save_failure() {
    QFETCH(int, fault_value);
    QFETCH(bool, picture_blocked);
    QFETCH(bool, link_lost);
    const Fault fault = static_cast<Fault>(fault_value);
    if (fault == Fault::DataFolderReadOnly && running_as_root())
        QSKIP("file modes do not stop root from writing; the data folder under a file covers the fallback");
#ifdef Q_OS_WIN
    if (fault == Fault::DataFolderReadOnly) QSKIP("folder modes do not stop writes on Windows");
#endif
    Fixture f;
    const QString fallback = platform::fallback_data_folder();
    QVERIFY(!fallback.isEmpty());
    // Clears what an earlier data row may have left, as a folder or as a plain file, because a
    // leftover name would change the one this run gets.
    QDir(fallback).removeRecursively();
    QFile::remove(fallback);
    // Works from a destructor because a failed check returns early. It is declared after the
    // Fixture and so runs first, giving the data folder its write permission back before the
    // temporary folder has to be deleted.
    struct Cleanup {
        QString fallback, data;
        ~Cleanup() {
            QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QFile::remove(fallback);
            QDir(fallback).removeRecursively();
        }
    } cleanup{fallback, f.folder()};

    // With NoFolderUsable this is false although the data folder fails too: nothing is saved
    // anywhere, so saved_in only serves to build names there and that case returns before using
    // them.
    const bool use_fallback = fault == Fault::DataFolderUnderFile || fault == Fault::DataFolderReadOnly;
    const QString data_folder = fault == Fault::DataFolderUnderFile || fault == Fault::NoFolderUsable
                                    ? f.path(QStringLiteral("file/sub"))
                                    : f.folder();
    // The fallback folder has taken names of its own.
    const QString name = fault == Fault::DataFolderUnderFile ? QStringLiteral("noname(1)") : QStringLiteral("noname");
    const QString saved_in = use_fallback ? fallback : data_folder;
    const QString csv = shown_file_path(saved_in, name + QStringLiteral(".csv"));
    const QString picture = shown_file_path(saved_in, name + QStringLiteral(".jpg"));
    const QString picture_file = QDir(saved_in).filePath(name + QStringLiteral(".jpg"));

    switch (fault) {
        case Fault::None:
            break;
        case Fault::DataFolderReadOnly:
            // Without the write permission the folder can be entered and listed, but no new file
            // can be made in it.
            QVERIFY(QFile::setPermissions(f.folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            break;
        case Fault::NoFolderUsable: {
            // The parent folder has to exist for the blocking file to be created. A plain file at
            // the fallback path then keeps a folder of that name from being made, and the
            // fall-through blocks the data folder as well.
            QVERIFY(QDir().mkpath(QFileInfo(fallback).absolutePath()));
            QFile blocker(fallback);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
            [[fallthrough]];
        case Fault::DataFolderUnderFile: {
            // "file" becomes an empty plain file, so the data folder "file/sub" below it cannot be
            // created.
            QFile blocker(f.path(QStringLiteral("file")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            break;
        }
    }
    if (fault == Fault::DataFolderUnderFile) {
        QVERIFY(QDir().mkpath(fallback));
        // Only the picture's name is taken, not the data file's. The run still has to move both to
        // noname(1), so that the CSV and its picture keep the same name.
        QFile old(QDir(fallback).filePath(QStringLiteral("noname.jpg")));
        QVERIFY(old.open(QIODevice::WriteOnly));
    }
    // The picture draws the window after the data file is written: a folder then
    // takes the picture's name.
    PaintHook take_picture_path([&] { QDir().mkpath(picture_file); });
    if (picture_blocked) {
        // The filter sits on the tab's page and does nothing until the end row arms it. Its first
        // paint after that turns the picture's path into a folder, and a folder cannot be written
        // as a file.
        f.tab->tab->installEventFilter(&take_picture_path);
        f.tab->at_end_row = [&] { take_picture_path.armed = true; };
    }
    f.win.DataSettingsBox->root.dirName = data_folder;
    f.tab->script.rows = 2;
    f.tab->script.fail = link_lost;
    f.tab->script.message = QStringLiteral("link gone");
    f.tab->run_measurement();
    QVERIFY(f.wait_end());
    QFile::setPermissions(f.folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QStringList log = f.win.log();
    const QStringList boxes = f.boxes.summary();
    // The USB message is kept in pieces because its middle varies: the sentence about saved data
    // belongs there only if the data was saved, and a note on the picture may follow it.
    const QString usb_box = QStringLiteral("Error|The USB connection was interrupted:\n\nlink gone\n\n");
    const QString usb_end = QStringLiteral("Check the USB cable, then run 'Auto find'.");
    const QString saved_sentence = QStringLiteral("The data measured so far has been saved. ");
    QCOMPARE(f.status(), link_lost ? QStringLiteral("Abort") : QStringLiteral("Idle"));
    QVERIFY(f.run_shows_run());

    if (fault == Fault::NoFolderUsable) {
        QVERIFY(log.filter(QStringLiteral("Data saved to: ")).isEmpty());
        const QStringList failed = log.filter(QStringLiteral("Could not save the data: "));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].contains(data_folder) && failed[0].contains(fallback), qPrintable(failed[0]));
        // The save error comes first, then the USB box without the sentence that the data has been
        // saved.
        QCOMPARE(boxes, (QStringList{QStringLiteral("Error|") + failed[0], usb_box + usb_end}));
        return;
    }

    // The rows are on disk, with their "Data saved to" line; nothing says they are not.
    QCOMPARE(gui::read_file(QDir(saved_in).filePath(name + QStringLiteral(".csv"))), QByteArray("A, B, C\n"
                                             "0.000000E+00,0.000000E+00,-0.000000E+00\n"
                                             "1.000000E+00,5.000000E-01,-1.000000E-03\n"));
    QVERIFY(log.filter(QStringLiteral("Could not save the data: ")).isEmpty());
    QVERIFY(log.contains(QStringLiteral("Data saved to: ") + csv));
    QStringList expected_boxes;
    QString note;  // the picture's failure, in the first box shown
    if (picture_blocked) {
        // Shows that the hook did run; otherwise the failure checked below would have another
        // cause.
        QVERIFY(QFileInfo(picture_file).isDir());
        const QString prefix = QStringLiteral("Could not save the window picture ") + picture + QStringLiteral(": ");
        // The reason is cut from the log line after the known prefix and used again in the
        // expected box text. The test thus requires the log and the box to agree without fixing
        // the system's wording.
        const QStringList picture_lines = log.filter(QStringLiteral("Could not save the window picture "));
        QCOMPARE(picture_lines.size(), 1);
        QVERIFY2(picture_lines[0].startsWith(prefix), qPrintable(picture_lines[0]));
        QVERIFY(gui::in_order(log, {QStringLiteral("Data saved to: ") + csv, picture_lines[0]}));
        note = QStringLiteral("The window picture ") + picture + QStringLiteral(" could not be saved: ") +
               picture_lines[0].mid(prefix.size()) + QStringLiteral(".");
    } else {
        QVERIFY(QFileInfo(picture_file).size() > 0);
    }
    if (use_fallback) {
        QVERIFY(QDir(f.folder()).entryList({QStringLiteral("*.csv")}, QDir::Files).isEmpty());
        const QStringList not_there = log.filter(QStringLiteral("Could not save the data in the data folder: "));
        QCOMPARE(not_there.size(), 1);
        QVERIFY2(not_there[0].contains(data_folder), qPrintable(not_there[0]));
        QVERIFY(gui::in_order(log, {not_there[0], QStringLiteral("Data saved to: ") + csv}));
        const ui::BoxRequest where = f.boxes.boxes().front();
        QCOMPARE(where.icon, QMessageBox::Warning);
        expected_boxes << QStringLiteral("Data saved elsewhere|") + not_there[0] +
                              QStringLiteral("\n\nThe data was saved to ") + csv + QStringLiteral(" instead.") +
                              (note.isEmpty() ? QString() : QStringLiteral("\n\n") + note);
        // The picture's failure is told once. With a fallback, a blocked picture and a lost link
        // there are two boxes, and only the first mentions the picture.
        note.clear();
    }
    // With a blocked picture, a usable data folder and a good link, neither branch adds a box: the
    // failed picture is then reported in the log alone.
    if (link_lost)
        expected_boxes << usb_box + saved_sentence + (note.isEmpty() ? QString() : note + QStringLiteral(" ")) +
                              usb_end;
    QCOMPARE(boxes, expected_boxes);
}

void TestTabBase::full_disk_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("left_kib");  // free on the data folder's disk when the run starts
    // Each row is 40 bytes of text and the header 8, so 4000 rows need 160008 bytes while the disk
    // holds 65536. The write fails part of the way through.
    QTest::newRow("data file beyond the disk") << 4000 << 64;
    // Two rows and the header take 88 bytes and fit into the 8 KiB left; the picture does not.
    QTest::newRow("picture beyond the disk") << 2 << 8;
}

// A disk that fills up part of the way through a file: what is on it stays whole,
// nothing cut off is left under the run's name, and the reason is the system's.
void TestTabBase::full_disk() {
    QFETCH(int, rows);
    QFETCH(int, left_kib);
    Fixture f;
    const QString disk = f.path(QStringLiteral("disk"));
    SmallDisk small(disk, "64k");
    if (!small.mounted()) QSKIP("a small tmpfs cannot be mounted here (Linux, as root)");
    // For left_kib = 8 the filler takes 64 - 8 = 56 KiB. The first case needs no filler, as its
    // data file alone is larger than the disk.
    if (left_kib < 64) {
        QFile filler(QDir(disk).filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QCOMPARE(filler.write(QByteArray((64 - left_kib) * 1024, 'x')), qint64((64 - left_kib) * 1024));
    }
    // Taken after the filler is written, so the filler counts as already there and only what the
    // run adds or leaves behind makes a difference.
    const QStringList before = entries_of(disk);
    const FreshFallback fallback;
    f.win.DataSettingsBox->root.dirName = disk;
    f.tab->script.rows = rows;
    f.tab->run_measurement();
    QVERIFY(f.wait_end());

    const QStringList log = f.win.log();
    const QString no_space = QStringLiteral("No space left on device");
    // The row count tells the two cases apart: 4000 rows overflow with the data file, 2 rows only
    // with the picture.
    if (rows > 2) {
        const QString reason = QStringLiteral("Cannot write ") + shown_file_path(disk, QStringLiteral("noname.csv")) +
                               QStringLiteral(": ") + no_space;
        const QString csv = shown_file_path(fallback.folder, QStringLiteral("noname.csv"));
        QVERIFY2(gui::in_order(log, {QStringLiteral("Could not save the data in the data folder: ") + reason,
                                     QStringLiteral("Data saved to: ") + csv}),
                 qPrintable(log.join('\n')));
        QCOMPARE(f.boxes.summary(), QStringList{QStringLiteral("Data saved elsewhere|Could not save the data in the "
                                                               "data folder: ") +
                                                reason + QStringLiteral("\n\nThe data was saved to ") + csv +
                                                QStringLiteral(" instead.")});
        const QByteArray saved = gui::read_file(QDir(fallback.folder).filePath(QStringLiteral("noname.csv")));
        // The fallback file has to be complete: 4000 rows and the header give 4001 line ends, and
        // the last row is i = 3999, that is 3999, 1999.5, -3.999.
        QCOMPARE(saved.count('\n'), rows + 1);
        QVERIFY(saved.endsWith("3.999000E+03,1.999500E+03,-3.999000E+00\n"));
        QVERIFY(QFileInfo(QDir(fallback.folder).filePath(QStringLiteral("noname.jpg"))).size() > 0);
        // The part of noname.csv that did fit must have been removed from the full disk again.
        QCOMPARE(entries_of(disk), before);
    } else {
        QVERIFY(log.contains(QStringLiteral("Data saved to: ") + shown_file_path(disk, QStringLiteral("noname.csv"))));
        QVERIFY2(log.contains(QStringLiteral("Could not save the window picture ") +
                              shown_file_path(disk, QStringLiteral("noname.jpg")) + QStringLiteral(": ") + no_space),
                 qPrintable(log.join('\n')));
        QCOMPARE(gui::read_file(QDir(disk).filePath(QStringLiteral("noname.csv"))).count('\n'), rows + 1);
        // Only the data file is added. The picture that ran out of room leaves nothing behind, and
        // by itself it brings up no box.
        QCOMPARE(entries_of(disk), before + QStringList{QStringLiteral("noname.csv")});
        QCOMPARE(f.boxes.count(), 0);
    }
}

void TestTabBase::non_ascii_data_folder() {
    Fixture f;
    const QString folder = f.path(QString::fromUtf8("dane_Łódź_ツール"));
    // The folder does not exist yet, so the run has to create it under this name as well as write
    // into it.
    f.win.DataSettingsBox->root.dirName = folder;
    f.tab->script.rows = 1;
    f.tab->run_measurement();
    QVERIFY(f.wait_end());
    QCOMPARE(gui::read_file(QDir(folder).filePath(QStringLiteral("noname.csv"))),
             QByteArray("A, B, C\n0.000000E+00,0.000000E+00,-0.000000E+00\n"));
    // Opens the picture through Qt's image reader, which shows that it is a real JPEG and not just
    // a file with that ending.
    QCOMPARE(QImageReader(QDir(folder).filePath(QStringLiteral("noname.jpg"))).format(), QByteArray("jpeg"));
    QCOMPARE(entries_of(folder), (QStringList{QStringLiteral("noname.csv"), QStringLiteral("noname.jpg")}));
    QVERIFY(f.win.log().contains(QStringLiteral("Data saved to: ") + shown_file_path(folder, QStringLiteral("noname.csv"))));
    QCOMPARE(f.boxes.count(), 0);
}

void TestTabBase::name_edited_during_run_falls_back_to_run_name() {
    Fixture f;
    f.win.DataSettingsBox->le_filename->setText(QStringLiteral("first"));
    f.tab->run_measurement();
    // Typed while the run is on. The name is looked at again when the data is saved, and an
    // invalid one then gives way to the name that was valid at the start.
    f.win.DataSettingsBox->le_filename->setText(QStringLiteral("bad:name"));
    QVERIFY(f.wait_end());
    QVERIFY(QFileInfo::exists(f.path(QStringLiteral("first.csv"))));
    QVERIFY(QFileInfo::exists(f.path(QStringLiteral("first.jpg"))));
    QCOMPARE(f.win.DataSettingsBox->le_filename->text(), QStringLiteral("bad:name"));  // the typed text stays
    QVERIFY(gui::in_order(f.win.log(), {QStringLiteral("Invalid filename \"bad:name\": the data is saved under the "
                                                       "name given at RUN, \"first\"."),
                                        QStringLiteral("Data saved to: ") +
                                            shown_file_path(f.folder(), QStringLiteral("first.csv"))}));
}

void TestTabBase::run_waits_for_previous_thread() {
    Fixture f;
    auto hold = std::make_shared<support::Gate>();
    f.tab->script.hold = hold;  // end row out, thread still alive until let go
    f.tab->run_measurement();
    // The window already offers a new run here, while the check below confirms that the first
    // thread is still alive.
    QVERIFY(gui::wait_until([&] { return f.run_shows_run(); }));
    QVERIFY(f.tab->IO_Thread->isRunning());
    // Takes the gate out of the script so the second run does not stop at it. The first thread has
    // its own copy of the pointer, and the local one is still needed to open the gate.
    f.tab->script.hold.reset();
    hold->open();  // it ends a moment later: the new run waits for that
    f.tab->run_measurement();
    QCOMPARE(f.tab->starts, 2);
    // Recorded at the start of the second run, before the first thread was replaced, so it shows
    // that run_measurement did wait.
    QVERIFY(f.tab->previous_finished_at_start);
    QVERIFY(f.wait_end());
    // The first run had already taken noname.csv, so the second one is saved under the next free
    // name.
    QVERIFY(QFileInfo::exists(f.path(QStringLiteral("noname(1).csv"))));
}

QTEST_MAIN(TestTabBase)
#include "test_tab_base.moc"
