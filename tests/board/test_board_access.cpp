// Port states, the board's candidate ports and the deadline-bounded open.

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include "board/board_recovery.h"
#include "board/opener.h"
#include "board/fake_backend.h"
#include "platform/platform.h"

using namespace board;

// Exercises the board-access layer from the outside: how states and error texts map to each other,
// which listed ports count as candidates, and how an open behaves when it succeeds, is refused or
// hangs. Port tests build their own fake::Backend, which replaces the process-wide serial backend
// until its destructor restores the real one. An open runs on a thread of its own; one that misses
// its deadline stays findable through _pending_lookup, and the hang test follows it there until
// the thread ends. The two metatypes let vectors travel through QTest data columns.
Q_DECLARE_METATYPE(std::vector<serial::PortInfo>)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Ids left out stay nullopt, which gives a listing entry that has a name but no vendor or product.
serial::PortInfo port(const char* name, std::optional<uint16_t> vid = std::nullopt,
                      std::optional<uint16_t> pid = std::nullopt) {
    return serial::PortInfo{name, vid, pid};
}

// Runs f, expecting a PortOpenError; returns it.
template <class F>
PortOpenError open_error(F f) {
    try {
        f();
    } catch (const PortOpenError& e) {
        return e;
    }
    // Reached only when f returned normally. READY matches none of the error states the callers
    // compare with, so an open that wrongly succeeds fails there; other exception types pass
    // through.
    return PortOpenError(READY, "no error raised");
}

}  // namespace

class TestBoardAccess : public QObject {
    Q_OBJECT
private slots:
    void resource_path_is_below_program_folder() {
        const QString rel = QDir(QStringLiteral("tools")).filePath(QStringLiteral("dfu-util.exe"));
        const QString p = config::resource_path(rel);
        QVERIFY(QDir::isAbsolutePath(p));
        QCOMPARE(p, QDir(platform::program_folder()).filePath(QStringLiteral("tools/dfu-util.exe")));
        // The path is built without looking for the file. This check holds only while no
        // tools/dfu-util.exe lies beside the test program.
        QVERIFY(!QFileInfo::exists(p));
    }

    void state_texts_and_recoverable() {
        const std::pair<PortState, const char*> texts[] = {
            {READY, "ready"}, {NOT_ANSWERING, "not_answering"}, {PORT_BUSY, "port_busy"},
            {WEDGED, "wedged"}, {NO_PORT, "no_port"}};
        for (const auto& [s, t] : texts) QCOMPARE(state_text(s), t);
        QVERIFY(is_recoverable(NOT_ANSWERING));
        QVERIFY(is_recoverable(WEDGED));
        QVERIFY(!is_recoverable(READY) && !is_recoverable(PORT_BUSY) && !is_recoverable(NO_PORT));
        // An unknown state counts as not recoverable.
        QVERIFY(!is_recoverable(std::nullopt));
        QCOMPARE(QByteArray(DFU_ID), QByteArray("2341:0070"));
        QCOMPARE(NO_WINDOW, platform::no_window_flag());

        const PortOpenError e(WEDGED, "COM5 stuck");
        QCOMPARE(QByteArray(e.what()), QByteArray("COM5 stuck"));
        QCOMPARE(e.state, WEDGED);
    }

    void classify_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::newRow("access denied, mixed case") << "could not open port 'COM5': Access Is Denied." << int(PORT_BUSY);
        // The type name decides here, not the number or the words: the row "no right to the port"
        // has the same 13 and 'Permission denied' under OSError and is NO_PORT.
        QTest::newRow("permission error") << "could not open port x: PermissionError(13, 'Permission denied')" << int(PORT_BUSY);
        QTest::newRow("PERMISSIONERROR") << "PERMISSIONERROR" << int(PORT_BUSY);
        QTest::newRow("file not found") << "FileNotFoundError(2, 'The system cannot find the file specified.')" << int(NO_PORT);
        QTest::newRow("permission denied alone") << "Permission denied" << int(NO_PORT);
        QTest::newRow("no right to the port")
            << "could not open port /dev/ttyACM0: OSError(13, 'Permission denied')" << int(NO_PORT);
        // Text that matches nothing falls back to NO_PORT.
        QTest::newRow("empty") << "" << int(NO_PORT);
    }
    void classify() {
        QFETCH(QString, text);
        QFETCH(int, state);
        // A plain runtime_error carries no error kind, so the message text alone can decide the
        // state.
        QCOMPARE(int(classify_open_error(std::runtime_error(text.toStdString()))), state);
    }

    void board_ports_order_data() {
        QTest::addColumn<std::vector<serial::PortInfo>>("listing");
        QTest::addColumn<std::vector<std::string>>("expected");
        QTest::newRow("none") << std::vector<serial::PortInfo>{} << std::vector<std::string>{};
        // COM3 has another vendor and drops out; the two matches come back in reverse listing
        // order, so COM7 precedes COM5.
        QTest::newRow("board ports newest first")
            << std::vector<serial::PortInfo>{port("COM3", 0x0403, 0x6001), port("COM5", 0x2341, 0x0070),
                                             port("COM7", 0x2341, 0x0070)}
            << std::vector<std::string>{"COM7", "COM5"};
        QTest::newRow("no board: every port reversed")
            << std::vector<serial::PortInfo>{port("COM3"), port("COM4", 0x0403, 0x6001)}
            << std::vector<std::string>{"COM4", "COM3"};
        // COM3 fails on the product and COM6 has none. The single match COM4 is enough to keep the
        // fallback to every port from applying.
        QTest::newRow("same vendor, other product is not the board")
            << std::vector<serial::PortInfo>{port("COM3", 0x2341, 0x0043), port("COM4", 0x2341, 0x0070),
                                             port("COM6", 0x2341, std::nullopt)}
            << std::vector<std::string>{"COM4"};
    }
    void board_ports_order() {
        QFETCH(std::vector<serial::PortInfo>, listing);
        QFETCH(std::vector<std::string>, expected);
        fake::Backend backend(listing);
        QCOMPARE(board_ports(), expected);
    }

    // A listing that throws is turned into an empty result; the SerialError must not reach the
    // caller.
    void board_ports_listing_fails() {
        serial::Backend b;
        b.list_ports = []() -> std::vector<serial::PortInfo> { throw serial::SerialError(serial::SerialError::Kind::Other, "no"); };
        serial::set_backend(b);
        QVERIFY(board_ports().empty());
        serial::reset_backend();
    }

    void open_success() {
        fake::Backend backend;
        backend.add("COM1", {});
        backend.add("/dev/serial/by-id/usb-board", {});
        std::shared_ptr<_Opener> opener;
        // The hook gets the opener before the wait. Taking shared ownership keeps it valid after
        // the call returns, so the end of its thread can be observed.
        auto p = _open_port_with("COM1", 1.0, [&](_Opener& o) { opener = o.shared_from_this(); });
        QVERIFY(p && p->is_open());
        QVERIFY(!_pending_lookup("COM1"));
        // The result is handed over before the thread has fully ended, hence the polling.
        QTRY_VERIFY_WITH_TIMEOUT(!opener->alive(), 2000);
        QCOMPARE(backend.thread_name("COM1"), std::string("open-COM1"));
        // The returned port is a temporary and closes at the end of this statement; the recorded
        // thread name stays in the backend.
        QVERIFY(open_port("/dev/serial/by-id/usb-board"));
#if defined(Q_OS_WIN)
        // Windows keeps the whole name.
        QCOMPARE(backend.thread_name("/dev/serial/by-id/usb-board"), std::string("open-/dev/serial/by-id/usb-board"));
#else
        // Linux keeps 15 bytes of a thread name.
        QCOMPARE(backend.thread_name("/dev/serial/by-id/usb-board"), std::string("open-/dev/seria"));
#endif
    }

    void open_refused_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("not_permitted");
        QTest::newRow("busy") << int(fake::Open::Busy) << int(PORT_BUSY)
                              << "could not open port COM2: PermissionError(16, 'Device or resource busy')" << false;
        QTest::newRow("missing") << int(fake::Open::Missing) << int(NO_PORT)
                                 << "could not open port COM2: FileNotFoundError(2, 'No such file or directory')"
                                 << false;
        // Nobody holds it: the user may not open it, which no waiting or closing mends.
        QTest::newRow("no permission") << int(fake::Open::NoPermission) << int(NO_PORT)
                                       << "could not open port COM2: OSError(13, 'Permission denied')" << true;
    }
    void open_refused() {
        QFETCH(int, mode);
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(bool, not_permitted);
        fake::Backend backend;
        backend.add("COM2", {fake::Open(mode), {}, false, false});
        const PortOpenError e = open_error([] { open_port("COM2"); });
        QCOMPARE(int(e.state), state);
        QCOMPARE(QString::fromStdString(e.what()), text);
        // Missing and forbidden ports are both NO_PORT; only this flag tells them apart.
        QCOMPARE(e.not_permitted, not_permitted);
        const ProbeOutcome outcome = probe_outcome("COM2");
        QCOMPARE(int(outcome.state), state);
        QVERIFY(outcome.open_error);
        QCOMPARE(outcome.open_error->not_permitted, not_permitted);
        QCOMPARE(QString::fromStdString(outcome.open_error->what()), text);
        // A refusal arrives within the deadline, so nothing stays registered as pending.
        QVERIFY(!_pending_lookup("COM2"));
        QCOMPARE(backend.live_ports(), 0);
    }

    // A hung open: WEDGED at the deadline, later opens fail at once, the late port is
    // closed by its own thread, and the port opens anew once that thread has ended.
    void open_hangs() {
        fake::Backend backend;
        backend.add("COM5", {fake::Open::Block, {}, false, false});
        backend.add("COM6", {});
        QElapsedTimer t;
        t.start();
        PortOpenError e = open_error([] { open_port("COM5", 0.6); });
        const qint64 waited = t.elapsed();
        QCOMPARE(e.state, WEDGED);
        // The message rounds the deadline to whole seconds, so 0.6 reads as 1 s; the elapsed time
        // below checks the real limit.
        QCOMPARE(QString::fromStdString(e.what()),
                 QStringLiteral("opening COM5 did not return within 1 s (driver or board wedged)"));
        QVERIFY2(waited >= 550 && waited < 1500, QByteArray::number(waited));
        // Shared ownership keeps the opener readable after the registry has dropped it.
        auto stuck = _pending_lookup("COM5");
        QVERIFY(stuck && stuck->alive());

        t.restart();
        e = open_error([] { open_port("COM5"); });
        QVERIFY2(t.elapsed() < 500, QByteArray::number(t.elapsed()));  // well inside the 1 s deadline
        QCOMPARE(e.state, WEDGED);
        QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("COM5 did not answer an earlier open attempt either"));
        QCOMPARE(backend.opens("COM5"), 1);  // no second thread started

        QVERIFY(open_port("COM6", 1.0));  // registry keys are exact port names

        backend.release();
        QTRY_VERIFY_WITH_TIMEOUT(!stuck->alive(), 2000);
        QCOMPARE(backend.live_ports(), 0);  // the late port was closed, nobody holds it
        {
            // The opener's fields are shared with its thread and are read under its lock.
            std::lock_guard<std::mutex> g(stuck->lock);
            QVERIFY(stuck->abandoned && !stuck->ser && !stuck->error);
        }
        // The device is still set to Block, but the gate stays released once opened, so this
        // second open returns at once.
        auto p = open_port("COM5", 1.0);
        QVERIFY(p);
        QCOMPARE(backend.opens("COM5"), 2);
        QVERIFY(!_pending_lookup("COM5"));
    }

    void open_result_between_wait_and_lock() {
        fake::Backend backend;
        backend.add("COM8", {fake::Open::Block, {}, false, false});
        auto p = _open_port_with("COM8", 0.05, [&](_Opener& o) {
            // Forces the narrow race: the 0.05 s wait has expired, then the open completes before
            // the caller inspects the result. The finished port must be delivered, not reported as
            // WEDGED.
            o.after_wait = [&backend, &o] {
                backend.release();
                o.wait_finished();
            };
        });
        QVERIFY(p && p->is_open());
        QVERIFY(!_pending_lookup("COM8"));
        // The one live port is the one p holds; it was not closed as a late arrival.
        QCOMPARE(backend.live_ports(), 1);
    }

    void close_quiet_swallows() {
        close_quiet(nullptr);
        struct Failing : fake::Port {
            using fake::Port::Port;
            // Only an explicit call gets here. The base destructor runs fake::Port's own close, so
            // leaving the scope does not throw.
            void close() override { throw serial::SerialError(serial::SerialError::Kind::Io, "gone"); }
        } failing(std::make_shared<fake::State>(), "X", {});
        close_quiet(&failing);
    }
};

QTEST_GUILESS_MAIN(TestBoardAccess)
#include "test_board_access.moc"
