// The production serial port against a pty pair made here: the test plays the
// device on the master side.

#include "serial/serial.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using serial::SerialError;
using Kind = SerialError::Kind;
using Clock = std::chrono::steady_clock;

Q_DECLARE_METATYPE(SerialError::Kind)

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

QString lower(const std::string& s) { return QString::fromStdString(s).toLower(); }

// A pty whose master side is the fake device. The slave fd from openpty stays
// open for the whole test so the pty lives on while ports come and go.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;

    Pty() {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ~Pty() {
        close_master();
        if (slave >= 0) ::close(slave);
    }
    bool ok() const { return master >= 0 && !path.empty(); }
    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // Bytes that reached the port's side and wait there unread.
    int pending() const {
        int n = -1;
        return ::ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
    }
    void send(const std::string& s) const { QCOMPARE(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // What the port sent, up to n bytes, waiting at most timeout_ms in all.
    std::string receive(std::size_t n, int timeout_ms = 1000) const {
        std::string out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < n && Clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            const ssize_t got = ::read(master, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0) out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }
};

std::unique_ptr<serial::Port> open_pty(const Pty& pty, double read_timeout = 0.3, double write_timeout = 0.3) {
    return serial::open(pty.path, 115200, read_timeout, write_timeout);
}

constexpr auto kNoError = static_cast<Kind>(-1);

Kind kind_of(const std::function<void()>& op, std::string* text = nullptr) {
    try {
        op();
    } catch (const SerialError& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    return kNoError;
}

// A scripted port for the backend seam.
class FakePort : public serial::Port {
public:
    void write(const serial::bytes&) override {}
    serial::bytes read(std::size_t) override { return "fake"; }
    void discard_input() override {}
    void discard_output() override {}
    void close() override {}
    bool is_open() const override { return true; }
    std::string text() const override { return "fake port"; }
};

}  // namespace

class TestSerial : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { serial::reset_backend(); }

    void round_trip() {
        Pty pty;
        QVERIFY(pty.ok());
        auto port = open_pty(pty, 1.0);  // room for the late piece on a loaded machine
        QVERIFY(port->is_open());

        port->write("p\n");
        QCOMPARE(pty.receive(2), std::string("p\n"));

        // The answer arrives in two pieces within the read time-out: one read gets it all.
        pty.send("BRI");
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            pty.send("MOIV+");
        });
        const auto got = port->read(7);
        late.join();
        QCOMPARE(got, std::string("BRIMOIV"));
        QCOMPARE(port->read(1), std::string("+"));  // a longer answer leaves the rest for later

        const QString text = QString::fromStdString(port->text());
        QVERIFY(!text.contains('\n'));
        QVERIFY(text.contains(QString::fromStdString(pty.path)));
        QVERIFY(text.contains("115200"));
    }

    void read_time_out_returns_short() {
        Pty pty;
        QVERIFY(pty.ok());
        auto port = open_pty(pty, 0.2);

        pty.send("abc");
        auto t0 = Clock::now();
        QCOMPARE(port->read(8), std::string("abc"));
        double took = seconds_since(t0);
        QVERIFY2(took >= 0.18 && took < 0.8, qPrintable(QString::number(took)));

        t0 = Clock::now();
        QCOMPARE(port->read(8), std::string());
        took = seconds_since(t0);
        QVERIFY2(took >= 0.18 && took < 0.8, qPrintable(QString::number(took)));
    }

    void write_time_out_throws() {
        Pty pty;
        QVERIFY(pty.ok());
        auto port = open_pty(pty, 0.2, 0.2);
        // Nobody reads the master side, so the queue fills and the write cannot finish.
        const std::string big(4 << 20, 'x');
        const auto t0 = Clock::now();
        std::string text;
        QCOMPARE(kind_of([&] { port->write(big); }, &text), Kind::Timeout);
        QVERIFY2(seconds_since(t0) < 1.5, qPrintable(QString::number(seconds_since(t0))));
        QVERIFY(text.find(pty.path) != std::string::npos);
    }

    void held_port_is_refused() {
        Pty pty;
        QVERIFY(pty.ok());
        auto holder = open_pty(pty);

        std::string text;
        QCOMPARE(kind_of([&] { serial::open(pty.path, 9600, 0.1, 0.1); }, &text), Kind::AccessDenied);
        QVERIFY2(lower(text).contains("permissionerror"), text.c_str());
        QVERIFY(text.find(pty.path) != std::string::npos);

        // The refused open left the holder's line settings alone.
        termios tio{};
        QCOMPARE(::tcgetattr(pty.slave, &tio), 0);
        QCOMPARE(::cfgetospeed(&tio), static_cast<speed_t>(B115200));

        // Released, the port opens again.
        holder->close();
        auto again = open_pty(pty);
        QVERIFY(again->is_open());
    }

    // A port nobody holds but this user may not open (mode 0600, another owner): not
    // "in use by another program", and the text keeps the system's reason.
    void no_permission_is_not_busy() {
        Pty pty;
        QVERIFY(pty.ok());
        Kind kind = kNoError;
        std::string text;
        if (::geteuid() != 0) {
            QCOMPARE(::chmod(pty.path.c_str(), 0), 0);
            kind = kind_of([&] { serial::open(pty.path, 115200, 0.1, 0.1); }, &text);
        } else {
            // Root may open any mode: an unprivileged child tries it and reports back.
            QCOMPARE(::chmod(pty.path.c_str(), 0600), 0);
            int fds[2];
            QCOMPARE(::pipe(fds), 0);
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::close(fds[0]);
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
                std::string t;
                const int k = static_cast<int>(kind_of([&] { serial::open(pty.path, 115200, 0.1, 0.1); }, &t));
                const std::string msg = std::to_string(k) + "\n" + t;
                (void)!::write(fds[1], msg.data(), msg.size());
                ::_exit(0);
            }
            ::close(fds[1]);
            std::string msg;
            char buf[512];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<std::size_t>(n));
            ::close(fds[0]);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 99) QSKIP("cannot become an unprivileged user here");
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            const auto nl = msg.find('\n');
            QVERIFY(nl != std::string::npos);
            kind = static_cast<Kind>(std::stoi(msg.substr(0, nl)));
            text = msg.substr(nl + 1);
        }
        QCOMPARE(kind, Kind::NotPermitted);
        QVERIFY2(!lower(text).contains("permissionerror") && !lower(text).contains("access is denied"), text.c_str());
        QVERIFY2(lower(text).startsWith("could not open port " + QString::fromStdString(pty.path).toLower() + ": oserror(" +
                                        QString::number(EACCES) + ", "),
                 text.c_str());
    }

    void open_errors_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<SerialError::Kind>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("missing") << "/dev/brimo-no-such-port" << Kind::NotFound << "filenotfounderror(2, ";
        QTest::newRow("directory") << "/" << Kind::Other << "oserror(";
        QTest::newRow("not a tty") << "<plain file>" << Kind::Other << "oserror(";
    }
    void open_errors() {
        QFETCH(QString, path);
        QFETCH(SerialError::Kind, kind);
        QFETCH(QString, label);
        QTemporaryFile plain;
        if (path == "<plain file>") {
            QVERIFY(plain.open());
            path = plain.fileName();
        }
        std::string text;
        QCOMPARE(kind_of([&] { serial::open(path.toStdString(), 115200, 0.1, 0.1); }, &text), kind);
        QVERIFY2(lower(text).startsWith("could not open port " + path.toLower() + ": " + label), text.c_str());
        QVERIFY(!lower(text).contains("permissionerror"));
    }

    void vanished_device_is_io_error() {
        Pty pty;
        QVERIFY(pty.ok());
        auto port = open_pty(pty, 3.0, 3.0);
        pty.close_master();

        const auto t0 = Clock::now();
        QCOMPARE(kind_of([&] { port->read(8); }), Kind::Io);
        // Reported at once, not after the time-out.
        QVERIFY2(seconds_since(t0) < 1.5, qPrintable(QString::number(seconds_since(t0))));
        QCOMPARE(kind_of([&] { port->write("a\n"); }), Kind::Io);
    }

    void discard_input_drops_pending_bytes() {
        Pty pty;
        QVERIFY(pty.ok());
        auto port = open_pty(pty, 0.2);
        pty.send("stale bytes");
        QTRY_COMPARE_WITH_TIMEOUT(pty.pending(), 11, 5000);
        port->discard_input();
        QCOMPARE(pty.pending(), 0);
        port->discard_output();
        pty.send("ok");
        QCOMPARE(port->read(8), std::string("ok"));
    }

    // The close lets the last commands out (a run ends with its zeroing, then closes at
    // once) and never waits long on a device that takes nothing: at most the write
    // time-out. (A pty reports an empty output queue, so the drop of output a wedged
    // driver keeps cannot be shown here.)
    void close_keeps_last_commands_and_is_bounded() {
        Pty pty;
        QVERIFY(pty.ok());
        auto port = open_pty(pty, 0.2, 0.2);
        port->write("d10\n");
        port->write("d20\n");
        port->write("d30\n");
        port->close();
        QCOMPARE(pty.receive(15, 500), std::string("d10\nd20\nd30\n"));

        port = open_pty(pty, 0.05, 0.05);
        // Nobody reads the master side: fill the queue until a write times out.
        const std::string chunk(1024, 'x');
        for (int i = 0; i < 1000; ++i) {
            if (kind_of([&] { port->write(chunk); }) != kNoError) break;
        }
        const auto t0 = Clock::now();
        port->close();
        QVERIFY2(seconds_since(t0) < 0.5, qPrintable(QString::number(seconds_since(t0))));
    }

    void closed_port_is_not_open() {
        Pty pty;
        QVERIFY(pty.ok());
        auto port = open_pty(pty);
        port->close();
        port->close();  // idempotent
        QVERIFY(!port->is_open());
        const std::vector<std::function<void()>> ops = {
            [&] { port->write("p\n"); },
            [&] { port->read(1); },
            [&] { port->discard_input(); },
            [&] { port->discard_output(); },
        };
        for (const auto& op : ops) {
            std::string text;
            QCOMPARE(kind_of(op, &text), Kind::NotOpen);
            QCOMPARE(text, std::string("port is not open"));
        }
        QVERIFY(QString::fromStdString(port->text()).contains("(closed)"));
    }

    void backend_replaces_open_and_listing() {
        std::string seen_device;
        int seen_baud = 0;
        double seen_read = 0, seen_write = 0;
        serial::Backend b;
        b.open = [&](const std::string& d, int baud, double rt, double wt) -> std::unique_ptr<serial::Port> {
            seen_device = d;
            seen_baud = baud;
            seen_read = rt;
            seen_write = wt;
            return std::make_unique<FakePort>();
        };
        b.list_ports = [] { return std::vector<serial::PortInfo>{{"/dev/ttyS0", {}, {}}, {"/dev/ttyACM0", 0x2341, 0x0070}}; };
        serial::set_backend(b);

        auto port = serial::open("COM5", 115200, 1.0, 0.5);
        QCOMPARE(port->read(4), std::string("fake"));
        QCOMPARE(seen_device, std::string("COM5"));
        QCOMPARE(seen_baud, 115200);
        QCOMPARE(seen_read, 1.0);
        QCOMPARE(seen_write, 0.5);
        const auto ports = serial::list_ports();
        QCOMPARE(ports.size(), std::size_t(2));
        QCOMPARE(ports[1].device, std::string("/dev/ttyACM0"));
        QCOMPARE(ports[1].vid, std::optional<uint16_t>(0x2341));
        QVERIFY(!ports[0].pid);

        // A backend with only a listing leaves open to the real ports.
        serial::Backend listing_only;
        listing_only.list_ports = [] { return std::vector<serial::PortInfo>{}; };
        serial::set_backend(listing_only);
        QVERIFY(serial::list_ports().empty());
        QCOMPARE(kind_of([] { serial::open("/dev/brimo-no-such-port", 115200, 0.1, 0.1); }), Kind::NotFound);

        // Replaced while other threads call through it.
        std::atomic<bool> stop{false};
        std::thread caller([&] {
            while (!stop) (void)serial::list_ports();
        });
        for (int i = 0; i < 200; ++i) {
            serial::set_backend(i % 2 ? b : listing_only);
        }
        stop = true;
        caller.join();

        serial::reset_backend();
        QCOMPARE(kind_of([] { serial::open("/dev/brimo-no-such-port", 115200, 0.1, 0.1); }), Kind::NotFound);
    }
};

QTEST_GUILESS_MAIN(TestSerial)
#include "test_serial.moc"
