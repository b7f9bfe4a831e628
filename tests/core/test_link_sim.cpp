// The serial link through the real serial layer against the pty board simulator:
// a short frame retried, and the port vanishing and coming back under the same name
// and under a new one, with the remembered codes replayed in order.

#include <QSignalSpy>
#include <QtTest>

#include "core/module_common.h"
#include "link_test_util.h"
#include "support/board_sim.h"

using coretest::Sleeps;

namespace {

QStringList texts(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& args : spy) out << args.at(0).toString();
    return out;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

class TestLinkSim : public QObject {
    Q_OBJECT
private slots:
    void short_frame_is_retried_on_the_same_handle();
    void port_comes_back_data();
    void port_comes_back();
};

void TestLinkSim::short_frame_is_retried_on_the_same_handle() {
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    Sleeps sleeps;
    SerialLink link(board.port_name(), sleeps.hook());
    board.set_frame_override(sim::Frame{32768, 32768, 32768, 33768});
    board.set_short_frames(1, 5);
    board.clear_trace();
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    const serial::bytes frame = link.query("a\n", 8);
    QCOMPARE(frame, sim::frame_bytes({32768, 32768, 32768, 33768}));
    QCOMPARE(board.trace(), (std::vector<std::string>{"a", "a"}));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(link.reconnect_count, 0);
}

void TestLinkSim::port_comes_back_data() {
    QTest::addColumn<bool>("new_name");
    QTest::newRow("same name") << false;
    QTest::newRow("new name") << true;
}

void TestLinkSim::port_comes_back() {
    QFETCH(bool, new_name);
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    const std::string old_name = board.port_name();
    std::string back_name = old_name;
    Sleeps sleeps;
    sleeps.on_delay = [&](int n) {
        if (n != 2) return;
        if (new_name)
            back_name = board.reappear_new_name();
        else
            board.reappear();
    };
    SerialLink link(old_name, sleeps.hook());
    link.write_dac(3, 2047);
    link.write_dac(1, 1843);
    QVERIFY(board.wait_for_trace(2, std::chrono::milliseconds(2000)));
    board.vanish();
    board.clear_trace();
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);

    link.write_dac(2, 1024);

    QCOMPARE(link.com_port, back_name);
    QCOMPARE(new_name, back_name != old_name);
    QCOMPARE(texts(spy), (QStringList{"USB link to " + q(old_name) + " lost, reconnecting...",
                                      "USB link restored on " + q(back_name) + " (dropout #1), restoring bias"}));
    // Under a new name the board is found by its probe; the codes come back in target order.
    std::vector<std::string> expected{"d11843", "d21024", "d32047", "d21024"};
    if (new_name) expected.insert(expected.begin(), "p");
    QVERIFY(board.wait_for_trace(expected.size(), std::chrono::milliseconds(2000)));
    QCOMPARE(board.trace(), expected);
    QCOMPARE(board.codes().c1, 1843);
    QCOMPARE(board.codes().c2, 1024);
    QCOMPARE(board.codes().c3, 2047);
    QCOMPARE(sleeps.delay_count(), 2);
}

QTEST_GUILESS_MAIN(TestLinkSim)
#include "test_link_sim.moc"
