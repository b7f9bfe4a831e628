// The handshake probe, against the board simulator through the real serial layer,
// and against scripted ports for the faults a pty cannot show.

#include <QElapsedTimer>
#include <QtTest>

#include <iostream>
#include <sstream>

#include "board/board_recovery.h"
#include "board/fake_backend.h"
#include "support/board_sim.h"

using namespace board;

namespace {

const std::string HS(config::HANDSHAKE, sizeof(config::HANDSHAKE) - 1);

// Collects what the code under test writes to standard output.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

private:
    std::ostringstream buf_;
    std::streambuf* old_;
};

}  // namespace

class TestProbe : public QObject {
    Q_OBJECT
private slots:
    void reply_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<int>("state");
        QTest::newRow("handshake") << QByteArray() << 0 << int(READY);
        QTest::newRow("longer reply: first 7 bytes count") << QByteArray::fromStdString(HS + "xyz") << 0 << int(READY);
        QTest::newRow("reply late but within the read time-out") << QByteArray() << 400 << int(READY);
        QTest::newRow("short reply") << QByteArray::fromStdString(HS.substr(0, 5)) << 0 << int(NOT_ANSWERING);
        QTest::newRow("one byte differs") << QByteArray::fromStdString(HS.substr(0, 6) + "#") << 0 << int(NOT_ANSWERING);
        QTest::newRow("reply after the read time-out") << QByteArray() << 1500 << int(NOT_ANSWERING);
    }
    void reply() {
        QFETCH(QByteArray, reply);
        QFETCH(int, delay_ms);
        QFETCH(int, state);
        sim::BoardSim board;
        if (!reply.isEmpty()) board.set_probe_reply(reply.toStdString());
        board.set_answer_delay(std::chrono::milliseconds(delay_ms));
        QCOMPARE(int(probe(board.port_name())), state);
        QCOMPARE(board.trace(), std::vector<std::string>{"p"});
    }

    // A silent board costs the open, 0.2 s of sleeps and one read time-out, no more.
    void silent_board_is_bounded() {
        sim::BoardSim board;
        board.set_silent(true);
        QElapsedTimer t;
        t.start();
        QCOMPARE(probe(board.port_name(), 0.5), NOT_ANSWERING);
        // The margin is for a loaded machine; one more read time-out would pass it.
        QVERIFY2(t.elapsed() < 0.5 * 1000 + 200 + 1000 + 800, QByteArray::number(t.elapsed()));
        // The port was closed: the board, awake again, is found at the next probe.
        board.set_silent(false);
        QVERIFY(handshake(board.port_name()));
    }

    void held_port_is_busy() {
        sim::BoardSim board;
        auto holder = serial::open(board.port_name(), config::BAUD_RATE, config::TIMEOUT, config::WRITE_TIMEOUT);
        CoutCapture out;
        QCOMPARE(probe(board.port_name()), PORT_BUSY);
        const QString line = QString::fromStdString(out.text());
        QVERIFY2(line.startsWith(QString::fromStdString("probe " + board.port_name() + ": port_busy (")) &&
                     line.contains("PermissionError") && line.endsWith(")\n"),
                 qPrintable(line));
        QVERIFY(board.trace().empty());  // nothing was sent
    }

    void missing_port() {
        sim::BoardSim board;
        board.vanish();
        CoutCapture out;
        QCOMPARE(probe(board.port_name()), NO_PORT);
        QVERIFY(QString::fromStdString(out.text()).startsWith(QString::fromStdString("probe " + board.port_name() + ": no_port (")));
    }

    // A stuck open: WEDGED within the given deadline, then WEDGED at once without sleeps.
    void stuck_open_is_wedged() {
        fake::Backend backend;
        backend.add("COM9", {fake::Open::Block, {}, false, false});
        CoutCapture out;
        QElapsedTimer t;
        t.start();
        QCOMPARE(probe("COM9", 0.2), WEDGED);
        QVERIFY(t.elapsed() < 600);
        QCOMPARE(out.text(), std::string("probe COM9: wedged (opening COM9 did not return within 0 s (driver or board wedged))\n"));
        t.restart();
        QCOMPARE(probe("COM9"), WEDGED);
        QVERIFY2(t.elapsed() < 500, QByteArray::number(t.elapsed()));  // well inside the 1 s deadline
        backend.release();
        QTRY_VERIFY_WITH_TIMEOUT(backend.live_ports() == 0 && !_pending_alive("COM9"), 2000);
    }

    void exchange_errors() {
        fake::Backend backend;
        backend.add("UNPLUGGED", {fake::Open::Ok, HS, true, false});
        backend.add("ODD", {fake::Open::Ok, HS, false, true});
        QCOMPARE(probe("UNPLUGGED"), NOT_ANSWERING);
        QCOMPARE(backend.live_ports(), 0);
        QVERIFY_EXCEPTION_THROWN(probe("ODD"), std::logic_error);
        QCOMPARE(backend.live_ports(), 0);  // closed before the error went on
    }

    void responding_port_order() {
        {
            fake::Backend none;
            QCOMPARE(responding_port(), std::nullopt);
            QCOMPARE(none.opens("any"), 0);
        }
        sim::BoardSim older, newer;
        sim::ListingSeam seam({&older, &newer});
        QCOMPARE(responding_port(), std::optional<std::string>(newer.port_name()));
        QVERIFY(older.trace().empty());  // not probed after the first answer
        newer.vanish();
        QCOMPARE(responding_port(), std::optional<std::string>(older.port_name()));
    }

private:
    static bool _pending_alive(const std::string& port);
};

#include "board/opener.h"
bool TestProbe::_pending_alive(const std::string& port) {
    auto o = _pending_lookup(port);
    return o && o->alive();
}

QTEST_GUILESS_MAIN(TestProbe)
#include "test_probe.moc"
