// The connection panel against a scripted serial backend: each fake port answers the
// probe, stays silent, is held by another program, is missing, or hangs in its open.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <functional>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board/board_recovery.h"
#include "board/config.h"
#include "serial/serial.h"
#include "ui/CreateConnectionControlBox.h"

Q_DECLARE_METATYPE(board::PortState)

namespace {

// What opening a fake port does: Answer and Silent give a port, the others throw, and Hang first
// blocks until the test's cleanup.
enum class Behaviour { Answer, Silent, Busy, Missing, Hang, NoPermission };

// Shared with the serial backend and with the board layer's opener threads, which may
// outlive a test: everything is behind the mutex and kept alive by shared_ptr.
struct FakePorts {
    std::mutex mu;
    // Used both ways: cleanup announces released, and a freed opener announces that hanging went
    // down.
    std::condition_variable cv;
    std::vector<std::vector<serial::PortInfo>> listings;  // one per list_ports call; the last repeats
    bool listing_fails = false;
    std::map<std::string, Behaviour> behaviour;
    std::vector<std::string> opened;
    bool released = false;
    int hanging = 0;
    // Called in the opener thread at each open, before the port's behaviour.
    std::function<void(const std::string&)> on_open;

    std::vector<std::string> opened_copy() {
        std::lock_guard<std::mutex> lock(mu);
        return opened;
    }
};

// An opened port held in memory: a write queues the answer in pending_ and reads take it out
// again, so the probe runs without hardware or waiting.
class FakePort : public serial::Port {
public:
    explicit FakePort(bool answers) : answers_(answers) {}
    void write(const serial::bytes& data) override {
        // Only the exact line "p" in a single write is the probe. A silent port accepts it without
        // error and leaves nothing to read.
        if (data == "p\n" && answers_) pending_ += config::HANDSHAKE;
    }
    serial::bytes read(std::size_t n) override {
        // Gives at most n bytes and returns at once, empty when nothing is queued. Only what was
        // handed out is erased, so a handshake can be read in pieces.
        serial::bytes out = pending_.substr(0, n);
        pending_.erase(0, out.size());
        return out;
    }
    // Also throws away a queued answer, so input has to be discarded before the probe is written,
    // not after.
    void discard_input() override { pending_.clear(); }
    void discard_output() override {}
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    std::string text() const override { return "FakePort"; }

private:
    bool answers_;
    bool open_ = true;
    serial::bytes pending_;
};

std::unique_ptr<serial::Port> fake_open(const std::shared_ptr<FakePorts>& f, const std::string& device) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(f->mu);
        // Copied under the lock but called without it, so a hook may take its time or use
        // FakePorts itself without a deadlock on mu.
        hook = f->on_open;
    }
    if (hook) hook(device);
    std::unique_lock<std::mutex> lock(f->mu);
    // Recorded before the behaviour is looked up, so opens that fail or hang count as probes too.
    f->opened.push_back(device);
    auto it = f->behaviour.find(device);
    // A device no test described is missing. find is used because operator[] would add it as
    // Answer, the enum's first value.
    const Behaviour b = it == f->behaviour.end() ? Behaviour::Missing : it->second;
    switch (b) {
        case Behaviour::Answer: return std::make_unique<FakePort>(true);
        case Behaviour::Silent: return std::make_unique<FakePort>(false);
        case Behaviour::Busy:
            throw serial::SerialError(serial::SerialError::Kind::AccessDenied,
                                      "could not open port " + device + ": PermissionError(16, 'Device or resource busy')");
        // Told apart from Busy by its Kind: a refused right is logged and counts as no port, while
        // a busy port gets its own state.
        case Behaviour::NoPermission:
            throw serial::SerialError(serial::SerialError::Kind::NotPermitted,
                                      "could not open port " + device + ": OSError(13, 'Permission denied')");
        case Behaviour::Hang:
            // wait gives up mu while it blocks, so other ports can be opened and cleanup can set
            // released. Once freed, the open ends in the NotFound error below and never yields a
            // port.
            ++f->hanging;
            f->cv.wait(lock, [&] { return f->released; });
            --f->hanging;
            f->cv.notify_all();
            break;
        case Behaviour::Missing: break;
    }
    throw serial::SerialError(serial::SerialError::Kind::NotFound,
                              "could not open port " + device + ": FileNotFoundError(2, 'No such file or directory')");
}

// "NAME=behaviour"; a leading "!" gives the port foreign USB ids instead of the board's.
void add_ports(FakePorts& f, const QStringList& specs) {
    static const std::map<QString, Behaviour> names = {{"answer", Behaviour::Answer}, {"silent", Behaviour::Silent},
                                                       {"busy", Behaviour::Busy},     {"missing", Behaviour::Missing},
                                                       {"hang", Behaviour::Hang},     {"denied", Behaviour::NoPermission}};
    std::vector<serial::PortInfo> listing;
    for (QString spec : specs) {
        const bool foreign = spec.startsWith('!');
        if (foreign) spec.remove(0, 1);
        const QStringList parts = spec.split('=');
        const std::string device = parts.at(0).toStdString();
        f.behaviour[device] = names.at(parts.at(1));
        serial::PortInfo info{device, uint16_t(foreign ? 0x1234 : 0x2341), uint16_t(foreign ? 0x0001 : 0x0070)};
        listing.push_back(info);
    }
    // Each call adds one listing, so two calls describe ports that change between two list_ports
    // calls.
    f.listings.push_back(listing);
}

QStringList strings(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}

QStringList combo_items(const QComboBox* cb) {
    QStringList out;
    for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
    return out;
}

const QString kStart = "Start by pressing the Auto find button.";
const QString kNotAnswering = "Board is connected but not answering. Press Recover board.";
const QString kNoDevice = "No device found. Connect the device and try again.";
QString ready_text(const QString& p) { return "Device found at " + p + ", ready to go!"; }
QString busy_text(const QString& p) {
    return p + " is in use by another program (e.g. the Arduino IDE Serial Monitor). Close it, then press Auto find.";
}
QString wedged_text(const QString& p) {
    return p + " is not responding at all. Try Recover board; if that fails the instrument needs a power cycle.";
}
// Holds the very message fake_open throws for NoPermission; the two must be changed together.
QString denied_log(const QString& p) {
    return "No permission to open " + p + " (could not open port " + p +
           ": OSError(13, 'Permission denied')). Ask for access to the port, e.g. membership of the group that owns it.";
}

// Records the text a label shows each time it is painted.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QLabel* label) : label_(label) { label->installEventFilter(this); }
    QStringList texts() {
        // The texts are added in the GUI thread but read from an opener thread in on_open, hence
        // the mutex.
        std::lock_guard<std::mutex> lock(mu_);
        return texts_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter sees the event before the label does, so this is the text about to be drawn.
        if (watched == label_ && event->type() == QEvent::Paint) {
            std::lock_guard<std::mutex> lock(mu_);
            texts_ << label_->text();
        }
        // false passes the event on; true would keep the label from being painted.
        return false;
    }

private:
    QLabel* label_;
    std::mutex mu_;
    QStringList texts_;
};

}  // namespace

// Runs the panel on a fake serial backend, with fresh ports for each test function and data row.
// init builds FakePorts and installs it, add_ports describes the ports, a click or call drives the
// panel, and the checks read its widgets, its signals and the list of opened ports. cleanup frees
// hanging opens before the backend is reset.
class TestConnection : public QObject {
    Q_OBJECT

    std::shared_ptr<FakePorts> fake;

    void install() {
        // The lambdas hold their own shared_ptr and not this, so an opener thread that outlives
        // its test still works on that test's ports after init has replaced fake.
        auto f = fake;
        serial::Backend backend;
        backend.open = [f](const std::string& device, int, double, double) { return fake_open(f, device); };
        backend.list_ports = [f]() {
            std::lock_guard<std::mutex> lock(f->mu);
            if (f->listing_fails) throw serial::SerialError(serial::SerialError::Kind::Io, "listing failed");
            if (f->listings.empty()) return std::vector<serial::PortInfo>{};
            auto out = f->listings.front();
            if (f->listings.size() > 1) f->listings.erase(f->listings.begin());
            return out;
        };
        serial::set_backend(backend);
    }

private slots:
    void init() {
        fake = std::make_shared<FakePorts>();
        install();
    }

    void cleanup() {
        // Let a hanging open return before its backend goes away.
        {
            std::unique_lock<std::mutex> lock(fake->mu);
            // Set under the lock so that a waiting opener cannot miss it. The wait lets go of the
            // lock, which the openers need to leave, and ends after 5 s so a stuck thread cannot
            // stop the whole run.
            fake->released = true;
            fake->cv.notify_all();
            fake->cv.wait_for(lock, std::chrono::seconds(5), [&] { return fake->hanging == 0; });
        }
        serial::reset_backend();
    }

    void construction() {
        CreateConnectionControlBox box;
        QCOMPARE(box.groupbox->title(), QString("Setup connections:"));
        QCOMPARE(box.lbl_status->text(), kStart);
        QCOMPARE(box.lbl_status->textFormat(), Qt::PlainText);
        QCOMPARE(box.state, ui::NO_PORT);
        // Three values are in use: none until a find has run, then 0 or 1 for its result.
        QVERIFY(!box.port_found.has_value());
        QVERIFY(box.btn_autofind->isEnabled());
        QVERIFY(!box.btn_recover->isEnabled());
        QCOMPARE(box.btn_recover->toolTip(),
                 QString("Reboot a board that is connected but not answering. The bias returns to 0 V."));
        QCOMPARE(box.cb_connect_TFT->count(), 0);
        // An unticked checkable group box disables its children, which is why the manual controls
        // start disabled while Auto find works.
        QVERIFY(box.inner_groupbox->isCheckable());
        QVERIFY(!box.inner_groupbox->isChecked());
        QVERIFY(!box.cb_connect_TFT->isEnabled());
        QVERIFY(!box.btn_manualfind->isEnabled());
        QVERIFY(!box.btn_search->isEnabled());

        // Ticking only enables the group's contents: no listing, no probe, no signal.
        QSignalSpy run(&box, &CreateConnectionControlBox::enable_run_signal);
        box.inner_groupbox->setChecked(true);
        QVERIFY(box.cb_connect_TFT->isEnabled() && box.btn_manualfind->isEnabled() && box.btn_search->isEnabled());
        box.inner_groupbox->setChecked(false);
        QVERIFY(!box.btn_manualfind->isEnabled());
        QCOMPARE(run.count(), 0);
        QCOMPARE(box.lbl_status->text(), kStart);
        QVERIFY(fake->opened_copy().empty());
    }

    void set_state_data() {
        QTest::addColumn<board::PortState>("state");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("run");
        QTest::addColumn<bool>("recover");

        const QStringList list{"COM4", "COM9"};
        // With no port given the text names the combo box's current entry, COM4 as the first one
        // added; with an empty list it says "the port". NO_PORT ignores the name altogether.
        // Recover is offered only for NOT_ANSWERING and WEDGED, a run only for READY.
        QTest::newRow("ready, port given") << board::READY << "COM9" << list << ready_text("COM9") << 1 << false;
        QTest::newRow("ready, list entry") << board::READY << "" << list << ready_text("COM4") << 1 << false;
        QTest::newRow("not answering") << board::NOT_ANSWERING << "COM9" << list << kNotAnswering << 0 << true;
        QTest::newRow("busy, port given") << board::PORT_BUSY << "COM9" << list << busy_text("COM9") << 0 << false;
        QTest::newRow("busy, empty list") << board::PORT_BUSY << "" << QStringList() << busy_text("the port") << 0
                                          << false;
        QTest::newRow("wedged, list entry") << board::WEDGED << "" << list << wedged_text("COM4") << 0 << true;
        QTest::newRow("no port") << board::NO_PORT << "COM9" << list << kNoDevice << 0 << false;
        QTest::newRow("markup stays text") << board::READY << "<b>x</b>" << list << ready_text("<b>x</b>") << 1
                                           << false;
    }

    void set_state() {
        QFETCH(board::PortState, state);
        QFETCH(QString, port);
        QFETCH(QStringList, list);
        QFETCH(QString, text);
        QFETCH(int, run);
        QFETCH(bool, recover);

        CreateConnectionControlBox box;
        box.cb_connect_TFT->addItems(list);
        // Start from the opposite Recover state so both directions are seen.
        box.set_state(recover ? board::READY : board::WEDGED);
        // Created after the preparing call, so its signal is not counted.
        QSignalSpy spy(&box, &CreateConnectionControlBox::enable_run_signal);
        box.set_state(state, port);
        box.set_state(state, port);  // every call emits, also without a change
        QCOMPARE(box.state, state);
        QCOMPARE(box.lbl_status->text(), text);
        QCOMPARE(box.btn_recover->isEnabled(), recover);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toInt(), run);
        QCOMPARE(spy.at(1).at(0).toInt(), run);
    }

    void recover_click() {
        CreateConnectionControlBox box;
        // The button starts disabled and a click on a disabled button does nothing, so a state
        // that allows Recover comes first.
        box.set_state(board::NOT_ANSWERING);
        QSignalSpy recover(&box, &CreateConnectionControlBox::recover_signal);
        QSignalSpy run(&box, &CreateConnectionControlBox::enable_run_signal);
        QTest::mouseClick(box.btn_recover, Qt::LeftButton);
        QCOMPARE(recover.count(), 1);
        // The click only announces the request; button, text and run permission stay as they were.
        QCOMPARE(run.count(), 0);
        QVERIFY(box.btn_recover->isEnabled());
        QCOMPARE(box.lbl_status->text(), kNotAnswering);
    }

    void auto_find_data() {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("probed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("run");
        QTest::addColumn<bool>("recover");

        // Candidates are the board's ports newest first; the foreign port is skipped.
        QTest::newRow("newest answering wins")
            << QStringList{"!COM1=answer", "COM3=answer", "COM5=answer"} << QStringList{"COM5"}
            << ready_text("COM5") << "COM5" << 1 << false;
        // Silent and busy ports do not stop the search: COM7 and COM5 are passed over and COM3,
        // the oldest, still wins.
        QTest::newRow("later answering port")
            << QStringList{"COM3=answer", "COM5=silent", "COM7=busy"} << QStringList{"COM7", "COM5", "COM3"}
            << ready_text("COM3") << "COM3" << 1 << false;
        QTest::newRow("busy then silent") << QStringList{"COM3=silent", "COM5=busy"} << QStringList{"COM5", "COM3"}
                                          << kNotAnswering << "COM3" << 0 << true;
        // COM6 stays blocked until cleanup, yet the search goes on to COM4 and COM2.
        QTest::newRow("wedged outranks busy and missing")
            << QStringList{"COM2=missing", "COM4=busy", "COM6=hang"} << QStringList{"COM6", "COM4", "COM2"}
            << wedged_text("COM2") << "COM2" << 0 << true;
        // Here the search selects no port, so the combo box stays on its first entry and the text
        // names that.
        QTest::newRow("busy names the list's first entry")
            << QStringList{"COM2=missing", "COM4=busy"} << QStringList{"COM4", "COM2"} << busy_text("COM2") << "COM2"
            << 0 << false;
        QTest::newRow("every port missing") << QStringList{"COM2=missing"} << QStringList{"COM2"} << kNoDevice
                                            << "COM2" << 0 << false;
        // No right to the port is not "in use by another program".
        QTest::newRow("no permission is no port") << QStringList{"COM2=missing", "COM4=denied"}
                                                  << QStringList{"COM4", "COM2"} << kNoDevice << "COM2" << 0 << false;
        QTest::newRow("no port at all") << QStringList{} << QStringList{} << kNoDevice << "" << 0 << false;
    }

    void auto_find() {
        QFETCH(QStringList, ports);
        QFETCH(QStringList, probed);
        QFETCH(QString, text);
        QFETCH(QString, current);
        QFETCH(int, run);
        QFETCH(bool, recover);

        add_ports(*fake, ports);
        CreateConnectionControlBox box;
        QSignalSpy spy(&box, &CreateConnectionControlBox::enable_run_signal);
        QTest::mouseClick(box.btn_autofind, Qt::LeftButton);  // works with Manual connection unticked

        QCOMPARE(strings(fake->opened_copy()), probed);
        QCOMPARE(box.lbl_status->text(), text);
        QCOMPARE(box.cb_connect_TFT->currentText(), current);
        // Every listed port is in the combo box, the foreign COM1 included, although it is no
        // candidate for a probe.
        QCOMPARE(box.cb_connect_TFT->count(), ports.size());
        QCOMPARE(box.btn_recover->isEnabled(), recover);
        QCOMPARE(box.port_found, std::optional<int>(run));
        QCOMPARE(box.state == board::READY, run == 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), run);
    }

    // The one hint the user gets that the port exists but may not be opened: the port and
    // the system's reason, once per Auto find however often the port is listed.
    void no_permission_is_logged_once_per_auto_find() {
        add_ports(*fake, {"COM4=denied", "COM6=busy", "COM4=denied", "COM8=missing"});
        CreateConnectionControlBox box;
        QSignalSpy log(&box, &CreateConnectionControlBox::log_signal);
        box.auto_find();
        // Newest first, so the reverse of the listing, with COM4 opened at both its places; still
        // one log line. The busy COM6 decides the state.
        QCOMPARE(strings(fake->opened_copy()), (QStringList{"COM8", "COM4", "COM6", "COM4"}));
        QCOMPARE(box.state, board::PORT_BUSY);
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.at(0).at(0).toString(), denied_log("COM4"));
        box.auto_find();  // the next Auto find tells it again
        QCOMPARE(log.count(), 2);
        box.manual_find("COM6");  // a busy port is no permission problem
        QCOMPARE(log.count(), 2);
    }

    // The status line is painted before each probe blocks, but a click that comes in
    // meanwhile waits: no Auto find runs inside another; the click is handled after it.
    void probing_repaints_but_nests_no_click() {
        // Neither port answers, so each Auto find opens both, COM5 first. Two searches make the
        // four opens waited for at the end.
        add_ports(*fake, {"COM3=silent", "COM5=silent"});
        CreateConnectionControlBox box;
        box.groupbox->show();
        // A window that is not exposed gets no paint events, and the recorder would stay empty.
        QVERIFY(QTest::qWaitForWindowExposed(box.groupbox));
        PaintRecorder painted(box.lbl_status);

        // Set only around the direct call below and read in the click handler; a true in clicks
        // would mean a nested search.
        bool in_auto_find = false;
        QList<bool> clicks;  // in_auto_find at each click on Auto find
        connect(box.btn_autofind, &QPushButton::clicked, this, [&] { clicks << in_auto_find; });

        QWindow* window = box.groupbox->windowHandle();
        QVERIFY(window);
        const QPointF at = box.btn_autofind->mapTo(box.groupbox, box.btn_autofind->rect().center());
        QStringList painted_before_open;
        bool clicked_once = false;
        {
            std::lock_guard<std::mutex> lock(fake->mu);
            fake->on_open = [&](const std::string& device) {
                // Taken in the opener thread at the moment of the open: the status text must have
                // been painted by then, not just set.
                const QStringList texts = painted.texts();
                painted_before_open << (texts.isEmpty() ? QString() : texts.last());
                // Only the first open of COM5 sends a click. The queued Auto find opens COM5
                // again, and without the flag each search would queue the next one.
                if (device != "COM5" || clicked_once) return;
                clicked_once = true;
                // A real click, queued as the window system queues it, while the GUI thread waits.
                const QPointF global = window->mapToGlobal(at.toPoint());
                // Asynchronous delivery only puts the event in the queue, so it is not handled in
                // this thread but waits for the GUI thread to process events.
                QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
                // A button reports clicked on release, so the press alone would start nothing.
                // NoButton is the state after the release, LeftButton the button that changed.
                QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
            };
        }

        in_auto_find = true;
        box.auto_find();
        in_auto_find = false;
        // No event loop has run since auto_find returned, so a click seen here could only have
        // come from inside the search.
        QVERIFY(clicks.isEmpty());
        QCOMPARE(painted_before_open, (QStringList{"Finding device at port COM5...", "Finding device at port COM3..."}));
        // QTRY_COMPARE processes events while it waits, which is when the queued click arrives;
        // false shows it came outside the first search.
        QTRY_COMPARE(clicks, QList<bool>{false});
        // The queued click ran its own Auto find, after the first one.
        QTRY_COMPARE(fake->opened_copy().size(), std::size_t(4));
        {
            // The hook refers to local variables of this function, so it must be gone before they
            // are.
            std::lock_guard<std::mutex> lock(fake->mu);
            fake->on_open = nullptr;
        }
    }

    void auto_find_appends_port_listed_late() {
        // The answering port appears between the refill and the candidate listing.
        add_ports(*fake, {"COM3=silent"});
        // The first listing fills the combo box, the second gives the candidates: COM8 is newest,
        // is probed first and answers, but is not in the box yet.
        add_ports(*fake, {"COM3=silent", "COM8=answer"});
        CreateConnectionControlBox box;
        box.auto_find();
        QCOMPARE(combo_items(box.cb_connect_TFT), (QStringList{"COM3", "COM8"}));
        QCOMPARE(box.cb_connect_TFT->currentText(), QString("COM8"));
        QCOMPARE(box.lbl_status->text(), ready_text("COM8"));
    }

    void search_ports_keeps_state() {
        add_ports(*fake, {"COM3=answer"});
        CreateConnectionControlBox box;
        box.auto_find();
        QCOMPARE(box.state, board::READY);
        const auto probes = fake->opened_copy().size();
        {
            std::lock_guard<std::mutex> lock(fake->mu);
            // Without this the old listing would still be first in line and the search would see
            // COM3 again.
            fake->listings.clear();
        }
        add_ports(*fake, {"COM1=silent", "COM2=busy"});

        QSignalSpy spy(&box, &CreateConnectionControlBox::enable_run_signal);
        box.inner_groupbox->setChecked(true);
        QTest::mouseClick(box.btn_search, Qt::LeftButton);
        QCOMPARE(fake->opened_copy().size(), probes);
        QCOMPARE(box.com_ports, (QStringList{"COM1", "COM2"}));
        QCOMPARE(combo_items(box.cb_connect_TFT), box.com_ports);
        QCOMPARE(box.cb_connect_TFT->currentText(), QString("COM1"));
        // Searching only refills the list. State, text and run permission stay those of the last
        // probe, even though COM3 is no longer listed.
        QCOMPARE(box.state, board::READY);
        QCOMPARE(box.lbl_status->text(), ready_text("COM3"));
        QCOMPARE(spy.count(), 0);
    }

    void listing_failure_changes_nothing() {
        add_ports(*fake, {"COM3=silent"});
        CreateConnectionControlBox box;
        // Puts COM3 in the combo box and, with the next line, a known text in the status line, so
        // that leaving them alone can be told from resetting them.
        box.search_connection();
        box.set_state(board::NOT_ANSWERING);
        {
            std::lock_guard<std::mutex> lock(fake->mu);
            fake->listing_fails = true;
        }

        QVERIFY_EXCEPTION_THROWN(box.search_connection(), serial::SerialError);
        // A failed listing leaves com_ports empty but the combo box as it was.
        QVERIFY(box.com_ports.isEmpty());
        QCOMPARE(combo_items(box.cb_connect_TFT), QStringList{"COM3"});

        // From the button the error stops at the handler: nothing probed, nothing shown.
        QSignalSpy spy(&box, &CreateConnectionControlBox::enable_run_signal);
        QTest::mouseClick(box.btn_autofind, Qt::LeftButton);
        QVERIFY(fake->opened_copy().empty());
        QCOMPARE(box.lbl_status->text(), kNotAnswering);
        QCOMPARE(spy.count(), 0);
    }

    void find_device_data() {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<int>("select");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("run");

        const QStringList ports{"COM3=answer", "COM5=busy"};
        QTest::newRow("selected port answers") << ports << 0 << ready_text("COM3") << 1;
        QTest::newRow("selected port busy") << ports << 1 << busy_text("COM5") << 0;
        // -1 is the combo box's index for no selection; the panel then reports no device and still
        // emits the signal once.
        QTest::newRow("empty list") << QStringList{} << -1 << kNoDevice << 0;
    }

    void find_device() {
        QFETCH(QStringList, ports);
        QFETCH(int, select);
        QFETCH(QString, text);
        QFETCH(int, run);

        add_ports(*fake, ports);
        CreateConnectionControlBox box;
        box.search_connection();
        box.cb_connect_TFT->setCurrentIndex(select);
        const QString selected = box.cb_connect_TFT->currentText();
        // Without the tick the button is disabled and the click would do nothing.
        box.inner_groupbox->setChecked(true);
        QSignalSpy spy(&box, &CreateConnectionControlBox::enable_run_signal);
        QTest::mouseClick(box.btn_manualfind, Qt::LeftButton);

        // Only the selected port is tried: with COM5 busy, COM3 is not opened although it would
        // answer.
        if (!selected.isEmpty()) QCOMPARE(strings(fake->opened_copy()), QStringList{selected});
        QCOMPARE(box.lbl_status->text(), text);
        QCOMPARE(box.cb_connect_TFT->currentIndex(), select);
        QCOMPARE(box.port_found, std::optional<int>(run));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), run);
    }
};

QTEST_MAIN(TestConnection)
#include "test_connection.moc"
