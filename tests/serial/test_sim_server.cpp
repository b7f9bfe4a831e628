// The simulator program that the Windows suites reach as a COM port: started as
// they start it, driven over its control port, talked to through the real serial
// layer on the port path it prints.

#include "serial/serial.h"

#include "board/config.h"

#include <QProcess>
#include <QtTest>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <memory>
#include <string>

namespace {

const std::string HS(config::HANDSHAKE, sizeof(config::HANDSHAKE) - 1);

class SimServer {
public:
    explicit SimServer(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        proc_.setProgram(QString::fromLocal8Bit(qgetenv("BRIMO_TEST_BINARY_DIR")) + "/tests/sim_server");
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
    }
    ~SimServer() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) proc_.kill();
        proc_.waitForFinished(2000);
    }
    // Reads the two start lines; false when they did not come.
    bool started() {
        for (int i = 0; i < 2; ++i) {
            while (!proc_.canReadLine())
                if (!proc_.waitForReadyRead(5000)) return false;
            const QString line = QString::fromLocal8Bit(proc_.readLine()).trimmed();
            if (line.startsWith("port ")) port = line.mid(5).toStdString();
            if (line.startsWith("control ")) control = line.mid(8).toUShort();
        }
        return !port.empty() && control != 0;
    }
    QProcess proc_;
    std::string port;
    unsigned short control = 0;
};

class Control {
public:
    explicit Control(unsigned short port) : socket_(io_) {
        asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        socket_.connect(at);
    }
    std::string send(const std::string& command) {
        asio::write(socket_, asio::buffer(command + "\n"));
        asio::read_until(socket_, buf_, '\n');
        std::istream in(&buf_);
        std::string line;
        std::getline(in, line);
        return line;
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    asio::streambuf buf_;
};

}  // namespace

class TestSimServer : public QObject {
    Q_OBJECT
private slots:
    void driven_over_its_control_port() {
        SimServer server;
        QVERIFY(server.started());
        Control control(server.control);
        QCOMPARE(control.send("port"), "ok " + server.port);

        auto port = serial::open(server.port, 115200, 0.3, 0.3);
        port->write("p\n");
        QCOMPARE(port->read(7), HS);

        QCOMPARE(control.send("short 1 5"), std::string("ok"));
        port->write("a\n");
        QCOMPARE(port->read(8).size(), std::size_t(5));
        port->write("a\n");
        QCOMPARE(port->read(8).size(), std::size_t(8));

        QCOMPARE(control.send("silent"), std::string("ok"));
        port->write("p\n");
        QCOMPARE(port->read(7), std::string());

        QCOMPARE(control.send("vanish"), std::string("ok"));
        QVERIFY_EXCEPTION_THROWN(port->read(1), serial::SerialError);
        port.reset();
        QVERIFY_EXCEPTION_THROWN(serial::open(server.port, 115200, 0.3, 0.3), serial::SerialError);

        // A second connection while the first stays open; serve undoes every fault.
        Control other(server.control);
        QCOMPARE(other.send("serve"), std::string("ok"));
        port = serial::open(server.port, 115200, 0.3, 0.3);
        port->write("p\n");
        QCOMPARE(port->read(7), HS);
        QCOMPARE(control.send("trace"), std::string("ok 5"));  // p, a, a, p (unanswered), p
        // The bytes sent that wait on the port unread.
        QCOMPARE(control.send("pending"), std::string("ok 0"));
        port->write("p\n");
        QTRY_COMPARE_WITH_TIMEOUT(control.send("pending"), std::string("ok 7"), 5000);
        QCOMPARE(port->read(7), HS);
        QCOMPARE(control.send("pending"), std::string("ok 0"));
        QVERIFY(QString::fromStdString(control.send("bogus")).startsWith("error "));

        QCOMPARE(control.send("quit"), std::string("ok"));
        QVERIFY(server.proc_.waitForFinished(5000));
        QCOMPARE(server.proc_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.proc_.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(server.port)));  // its folder went with it
    }

    // Its port is for other processes: a pty, also where the suites' in-process
    // memory transport is asked for.
    void serves_a_pty_whatever_the_transport_asked() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BRIMO_SIM_TRANSPORT", "memory");
        SimServer server(env);
        QVERIFY(server.started());
        QVERIFY2(QFileInfo(QString::fromStdString(server.port)).isSymLink(), server.port.c_str());
        auto port = serial::open(server.port, 115200, 0.3, 0.3);
        port->write("p\n");
        QCOMPARE(port->read(7), HS);
    }
};

QTEST_GUILESS_MAIN(TestSimServer)
#include "test_sim_server.moc"
