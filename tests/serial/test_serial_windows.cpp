// The Windows serial port through a real COM port: the board simulator program
// (tests/support/sim_server, built natively) serving a pty that the Wine prefix
// maps as COM ports, and driven over its loopback control port.
//
// How it is started (a script or CTest fixture does this):
//   1. run sim_server natively; it prints "port <path>" and "control <tcp port>";
//   2. declare the port twice in the Wine prefix, below and above COM9, and restart
//      the wineserver, which then links dosdevices/com5 and com12 to the path and
//      lists both under HARDWARE\DEVICEMAP\SERIALCOMM:
//        wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /d <path> /f
//        wine reg add 'HKLM\Software\Wine\Ports' /v COM12 /d <path> /f
//        wineserver -k
//   3. run this suite with, in the environment (Wine passes it through):
//        BRIMO_SIM_COM=COM5  BRIMO_SIM_COM_HIGH=COM12  BRIMO_SIM_COM_CONTROL=<tcp port>
// Without BRIMO_SIM_COM and BRIMO_SIM_COM_CONTROL every test is skipped.

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include "serial/serial.h"

#include "board/config.h"
#include "support/sim_server/sim_control.h"

#include <QtTest>

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using serial::SerialError;
using Kind = SerialError::Kind;
using Clock = std::chrono::steady_clock;

namespace {

const std::string HS(config::HANDSHAKE, sizeof(config::HANDSHAKE) - 1);

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string env(const char* name) { return qEnvironmentVariable(name).toStdString(); }

bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string control(const std::string& command) {
    return sim::server_command(static_cast<unsigned short>(std::stoi(env("BRIMO_SIM_COM_CONTROL"))), command);
}

std::optional<Kind> kind_of(const std::function<void()>& op, std::string* text = nullptr) {
    try {
        op();
    } catch (const SerialError& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    return std::nullopt;
}

QString lower(const std::string& s) { return QString::fromStdString(s).toLower(); }

// A read with the 1 s time-out that nothing completes: not before it, and not
// much later (our own cancel is 0.5 s behind the driver's). The upper bound only
// tells a bounded read from a hung one, with room for a loaded machine.
bool ends_at_the_time_out(double took) { return took >= 0.95 && took < 3.0; }

}  // namespace

class TestSerialWindows : public QObject {
    Q_OBJECT

    std::string com_;

    std::unique_ptr<serial::Port> open(double read_timeout = 1.0, const std::string& name = {}) {
        return serial::open(name.empty() ? com_ : name, 115200, read_timeout, 1.0);
    }

private slots:
    void initTestCase() {
        com_ = env("BRIMO_SIM_COM");
        if (com_.empty() || env("BRIMO_SIM_COM_CONTROL").empty())
            QSKIP("needs BRIMO_SIM_COM, BRIMO_SIM_COM_HIGH and BRIMO_SIM_COM_CONTROL (a sim_server mapped as COM ports)");
    }

    // Every test starts from a present, answering board.
    void init() { QCOMPARE(control("serve"), std::string("ok")); }

    void open_and_answer() {
        auto port = open();
        QVERIFY(port->is_open());
        const QString text = QString::fromStdString(port->text());
        QVERIFY(text.contains(QString::fromStdString(com_)) && text.contains("115200") && text.contains("(open)"));
        port->write("p\n");
        QCOMPARE(port->read(7), HS);
        port->close();
        port->close();
        QVERIFY(!port->is_open());
        QCOMPARE(kind_of([&] { port->read(1); }), std::optional<Kind>(Kind::NotOpen));
    }

    void held_port_is_refused() {
        auto holder = open();
        std::string text;
        const auto kind = kind_of([&] { open(); }, &text);
        if (!kind && under_wine()) QSKIP("Wine opens a COM port twice; exclusive use shows on Windows only");
        QCOMPARE(kind, std::optional<Kind>(Kind::AccessDenied));
        QVERIFY2(lower(text).contains("permissionerror"), text.c_str());
    }

    void read_time_out_on_silence() {
        auto port = open(1.0);
        QCOMPARE(control("silent"), std::string("ok"));
        port->write("p\n");
        const auto t0 = Clock::now();
        QCOMPARE(port->read(7), std::string());
        const double took = seconds_since(t0);
        QVERIFY2(ends_at_the_time_out(took), qPrintable(QString::number(took)));
    }

    void short_answer() {
        auto port = open(1.0);
        QCOMPARE(control("short 1 5"), std::string("ok"));
        port->write("a\n");
        const auto t0 = Clock::now();
        QCOMPARE(port->read(8).size(), std::size_t(5));
        const double took = seconds_since(t0);
        QVERIFY2(ends_at_the_time_out(took), qPrintable(QString::number(took)));
        port->write("a\n");
        QCOMPARE(port->read(8).size(), std::size_t(8));  // the next answer is whole
    }

    void discard_drops_buffered_answer() {
        auto port = open(1.0);
        port->write("p\n");
        QTRY_COMPARE_WITH_TIMEOUT(control("pending"), std::string("ok 7"), 5000);  // the answer waits on the port
        port->discard_input();
        port->discard_output();
        QCOMPARE(control("pending"), std::string("ok 0"));
        QCOMPARE(port->read(7), std::string());
        port->write("p\n");
        QCOMPARE(port->read(7), HS);
    }

    // Unplugged while a read waits: the read fails at once as an I/O error (the link's
    // dropout), not at its time-out; reopening fails until the port is back under its name.
    void unplug_during_read_and_return() {
        auto port = open(5.0);
        std::thread unplug([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            control("vanish");
        });
        const auto t0 = Clock::now();
        std::string text;
        const auto kind = kind_of([&] { port->read(8); }, &text);
        const double took = seconds_since(t0);
        unplug.join();
        QCOMPARE(kind, std::optional<Kind>(Kind::Io));
        QVERIFY2(took < 3.0, qPrintable(QString::number(took)));
        QVERIFY2(text.find(com_) != std::string::npos, text.c_str());
        QCOMPARE(kind_of([&] { port->write("p\n"); }), std::optional<Kind>(Kind::Io));
        port->close();

        // Windows: the port is not there. Wine, for a port declared in its registry, opens
        // something that is no serial port (GetCommState: "Invalid function"); either way
        // no port, and never one "in use by another program".
        text = "opened";
        const auto reopened = kind_of([&] { open(); }, &text);
        QVERIFY2(reopened == std::optional<Kind>(Kind::NotFound) ||
                     (under_wine() && reopened == std::optional<Kind>(Kind::Other)),
                 text.c_str());
        QCOMPARE(control("reappear"), std::string("ok"));
        port = open();
        port->write("p\n");
        QCOMPARE(port->read(7), HS);
    }

    void missing_port() {
        std::string text;
        QCOMPARE(kind_of([&] { open(1.0, "COM199"); }, &text), std::optional<Kind>(Kind::NotFound));
        QVERIFY2(lower(text).startsWith("could not open port com199: filenotfounderror(2, "), text.c_str());
        QVERIFY(!lower(text).contains("permissionerror"));
    }

    // Ports above COM9 are reached only as \\.\COMn.
    void com10_and_above() {
        const std::string high = env("BRIMO_SIM_COM_HIGH");
        if (high.empty()) QSKIP("needs BRIMO_SIM_COM_HIGH");
        QVERIFY(high.size() > 4);
        auto port = open(1.0, high);
        port->write("p\n");
        QCOMPARE(port->read(7), HS);
        QVERIFY(QString::fromStdString(port->text()).contains(QString::fromStdString(high)));
    }

    // Wine's SetupAPI lists no COM port, so the names come from SERIALCOMM, without ids.
    void listing_holds_the_ports() {
        const auto ports = serial::list_ports();
        QStringList names;
        for (const auto& p : ports) {
            QVERIFY(!p.device.empty());
            names << QString::fromStdString(p.device);
            if (under_wine()) QVERIFY(!p.vid && !p.pid);
        }
        QVERIFY2(names.contains(QString::fromStdString(com_)), qPrintable(names.join(' ')));
        const std::string high = env("BRIMO_SIM_COM_HIGH");
        if (!high.empty()) QVERIFY2(names.contains(QString::fromStdString(high)), qPrintable(names.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestSerialWindows)
#include "test_serial_windows.moc"
