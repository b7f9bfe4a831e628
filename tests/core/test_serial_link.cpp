// The serial link against the scripted fake serial backend: open errors, the retry
// rules of write and query, reconnect (same name, new name, gone, busy, cancelled,
// wedged), the bias replay and its failure, and the thread's board operations on
// top of the link.

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/module_common.h"
#include "link_test_util.h"
#include "support/board_sim.h"
#include "support/fake_serial.h"

using coretest::CoutCapture;
using coretest::Sleeps;

namespace {

// sizeof counts the terminating null of the array, so one is taken off; with it the scripted probe
// answer would be a byte too long.
const serial::bytes HS(config::HANDSHAKE, sizeof(config::HANDSHAKE) - 1);
// All four readings sit at 32768, which read_current turns into exactly 0.0, so these frames add
// to the frame count but not to the sum.
const serial::bytes ZERO_FRAME = sim::frame_bytes({32768, 32768, 32768, 32768});
// Four 16-bit readings make the 8 bytes the queries ask for. Cut to 5 bytes, the frame ends in the
// middle of the third reading.
const serial::bytes SMALL_FRAME = sim::frame_bytes({33000, 33000, 33000, 33768});  // 3.125e-07 A on A3

// Takes the first argument of each recorded signal, in the order of emission, so a comparison
// checks the order of the messages as well as their text.
QStringList texts(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& args : spy) out << args.at(0).toString();
    return out;
}

// The port here is the name in use when the link dropped; after a change of name, restored() has
// to be given the new one.
QString lost(const QString& port) { return "USB link to " + port + " lost, reconnecting..."; }
// n is the running number of the dropout on this link object, not of the reopen attempt: a reopen
// whose replay fails is announced again with the same n.
QString restored(const QString& port, int n) {
    return "USB link restored on " + port + " (dropout #" + QString::number(n) + "), restoring bias";
}

// The reason in brackets is the error text that fake::fail_write() produces, so this message fits
// replays broken that way.
QString replay_failed(const QString& port) {
    return "Restoring bias on " + port + " failed (write failed: I/O error), reconnecting...";
}

// Keeps the bias commands in the order they were sent and drops the frame requests. The test for
// an empty write comes first because w[0] needs at least one byte.
std::vector<serial::bytes> dacs(const std::vector<serial::bytes>& writes) {
    std::vector<serial::bytes> out;
    for (const auto& w : writes)
        if (!w.empty() && w[0] == 'd') out.push_back(w);
    return out;
}

}  // namespace

class TestSerialLink : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls the slot with the _data suffix first and then runs open_errors once for each
    // row it added.
    void open_errors_data();
    void open_errors();
    void closed_link_drops_unrecovered_commands();
    void is_present_follows_the_listing();
    void short_frame_is_flushed_and_retried();
    void four_short_frames_give_up();
    void unlisted_port_reconnects_at_once();
    void write_failure_reconnects_and_replays_in_order();
    void failed_replay_reconnects_again();
    void write_gives_up_after_four_attempts();
    void comes_back_under_the_same_name_after_three_delays();
    void comes_back_under_a_new_name();
    void board_stays_away_data();
    void board_stays_away();
    void abort_cancels_a_reconnect();
    void wedged_open_ends_the_reconnect();
    void read_current_averages_frames();
    void read_current_survives_a_dropout();
    void bias_and_current_commands();
};

void TestSerialLink::open_errors_data() {
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("state");
    QTest::newRow("missing") << false << false << int(board::NO_PORT);
    QTest::newRow("busy") << true << true << int(board::PORT_BUSY);
}

// Both ways an open can fail must reach the caller as a LinkLostError that carries a port state,
// unlike the errors of a link that drops later, which mostly come without one.
void TestSerialLink::open_errors() {
    QFETCH(bool, busy);
    QFETCH(bool, present);
    QFETCH(int, state);
    fake::Backend backend;
    // For the row without a busy port the backend stays empty, so COM3 is neither listed nor able
    // to open.
    if (busy) backend.add("COM3")->set_busy(true);
    Sleeps sleeps;
    try {
        SerialLink link("COM3", sleeps.hook());
        QFAIL("opened");
    } catch (const LinkLostError& e) {
        // rfind with position 0 tests for a prefix. The reason after the colon comes from the
        // backend and is not compared.
        QVERIFY2(std::string(e.what()).rfind("Cannot open COM3: ", 0) == 0, e.what());
        QCOMPARE(e.board_present, present);
        // The state is optional, so its presence is tested before it is dereferenced.
        QVERIFY(e.state && int(*e.state) == state);
    }
    QCOMPARE(sleeps.seen, std::vector<double>{0.1});  // the settle pause is taken on failure too
}

// With false as the third argument a write on a closed link is dropped without an exception or a
// console line, yet its code is remembered.
void TestSerialLink::closed_link_drops_unrecovered_commands() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    link.close();
    // The second close finds no handle and must do nothing, since callers may close a link that is
    // closed already.
    link.close();
    QVERIFY(!link.s);
    CoutCapture out;
    link.write_dac(1, 2048, false);
    QCOMPARE(out.text(), std::string());
    // The code is stored although nothing reached the device, so last_dac holds what was asked
    // for, not what the board confirmed.
    QCOMPARE(link.last_dac.at(1), 2048);
    QVERIFY(dev->writes().empty());
}

// Presence is read from the port listing at the time of the call, not from the open handle. A
// listing that fails counts as an empty one and does not throw.
void TestSerialLink::is_present_follows_the_listing() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    QVERIFY(link.is_present());
    backend.set_listing_fails(true);
    QVERIFY(!link.is_present());
    QVERIFY(link.available_ports().empty());
    backend.set_listing_fails(false);
    dev->set_present(false);
    QVERIFY(!link.is_present());
}

void TestSerialLink::short_frame_is_flushed_and_retried() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    // Scripted replies are used up in order: the first request gets 5 bytes, the second the whole
    // frame.
    dev->script("a\n", {fake::reply(SMALL_FRAME.substr(0, 5)), fake::reply(SMALL_FRAME)});
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    CoutCapture out;
    QCOMPARE(link.query("a\n", 8), SMALL_FRAME);
    QVERIFY2(out.text().find("USB read failed (short read, 5/8 bytes), attempt 1/4\n") != std::string::npos,
             out.text().c_str());
    QCOMPARE(dev->opens(), 1);  // no reconnect
    QCOMPARE(dev->output_discards(), 1);
    QCOMPARE(dev->input_discards(), 3);  // before each attempt, and the flush
    QCOMPARE(spy.count(), 0);
}

void TestSerialLink::four_short_frames_give_up() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    // The default answers whenever no scripted action is left. With no script at all, each of the
    // four attempts gets 5 bytes.
    dev->set_default("a\n", fake::reply(SMALL_FRAME.substr(0, 5)));
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    try {
        link.query("a\n", 8);
        QFAIL("no error");
    } catch (const LinkLostError& e) {
        QCOMPARE(std::string(e.what()), std::string("USB read from COM7 failed 4 times"));
        QCOMPARE(e.board_present, true);
        // A read that gives up after its retries names no port state; the caller has board_present
        // alone to go by.
        QVERIFY(!e.state);
    }
    // Flush after attempt 1, a reconnect after attempts 2, 3 and 4.
    QCOMPARE(dev->opens(), 4);
    // The flush after the first short frame is silent, so four failures give three pairs of
    // messages. The first open plus three reopens make the four opens checked above.
    QCOMPARE(texts(spy), (QStringList{lost("COM7"), restored("COM7", 1), lost("COM7"), restored("COM7", 2),
                                      lost("COM7"), restored("COM7", 3)}));
    QCOMPARE(link.reconnect_count, 3);
}

// A port that has left the listing cannot be helped by a flush on the old handle, so the first
// failure goes straight to a reconnect, without the flush that a short frame gets.
void TestSerialLink::unlisted_port_reconnects_at_once() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    dev->script("a\n", fake::vanish());
    dev->set_default("a\n", fake::reply(SMALL_FRAME));
    Sleeps sleeps;
    // The device is back during the first delay, so the first look after it succeeds and
    // delay_count stays at 1.
    sleeps.on_delay = [&](int) { dev->set_present(true); };
    SerialLink link("COM7", sleeps.hook());
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    QCOMPARE(link.query("a\n", 8), SMALL_FRAME);
    QCOMPARE(dev->output_discards(), 0);  // no flush path
    QCOMPARE(texts(spy), (QStringList{lost("COM7"), restored("COM7", 1)}));
    QCOMPARE(sleeps.delay_count(), 1);
}

void TestSerialLink::write_failure_reconnects_and_replays_in_order() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    // Target 3 is set before target 2 on purpose: a replay in the order of sending would then
    // differ from one in ascending target order.
    link.write_dac(3, 2047);
    link.write_dac(2, 1024);
    // One failure is scripted, so the same command goes through when the replay sends it.
    dev->script("d11843\n", fake::fail_write());
    dev->clear_writes();
    // Drops the settle pause taken by the constructor, leaving the waits of the reconnect for the
    // comparison.
    sleeps.seen.clear();
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    {
        CoutCapture out;
        link.write_dac(1, 1843);
        QVERIFY2(out.text().find("USB write failed (write failed: I/O error), attempt 1/4\n") != std::string::npos,
                 out.text().c_str());
    }
    // The failed command, the replay in ascending target order, the command again.
    QCOMPARE(dev->writes(), (std::vector<serial::bytes>{"d11843\n", "d11843\n", "d21024\n", "d32047\n", "d11843\n"}));
    // 0.5 s before looking for the port, 0.1 s to settle after opening it, 0.2 s after the
    // replayed codes.
    QCOMPARE(sleeps.seen, (std::vector<double>{0.5, 0.1, 0.2}));
    QCOMPARE(texts(spy), (QStringList{lost("COM7"), restored("COM7", 1)}));

    // A second dropout in the same run is numbered #2.
    dev->script("d22048\n", fake::fail_write());
    link.write_dac(2, 2048);
    QCOMPARE(texts(spy).last(), restored("COM7", 2));
}

// A reconnect is complete only when the replay has gone through. Until then the link stays inside
// the same dropout, keeps its number and uses up further attempts.
void TestSerialLink::failed_replay_reconnects_again() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    link.write_dac(2, 1024);
    // The command fails, then its replay (target 1 first) fails too: target 2 is not
    // sent, the settle pause is skipped, the log says so and the next attempt reopens
    // and replays in full before the command is sent again.
    dev->script("d11843\n", {fake::fail_write(), fake::fail_write()});
    dev->clear_writes();
    sleeps.seen.clear();
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    link.write_dac(1, 1843);
    // In order: the command and the first replayed code, both failing; then after the second
    // reopen targets 1 and 2; then the command again.
    QCOMPARE(dev->writes(),
             (std::vector<serial::bytes>{"d11843\n", "d11843\n", "d11843\n", "d21024\n", "d11843\n"}));
    // The first round ends after 0.5 and 0.1 because its replay broke off; the 0.2 pause belongs
    // to the second round.
    QCOMPARE(sleeps.seen, (std::vector<double>{0.5, 0.1, 0.5, 0.1, 0.2}));
    QCOMPARE(texts(spy), (QStringList{lost("COM7"), restored("COM7", 1), replay_failed("COM7"), restored("COM7", 1)}));
    QCOMPARE(link.reconnect_count, 1);  // one dropout
    // One open by the constructor and two reopens; two handles were closed on the way and the
    // third is still in use.
    QCOMPARE(dev->opens(), 3);
    QCOMPARE(dev->closes(), 2);

    // A replay that fails on every reopen uses up the reconnect window.
    dev->set_default("d21024\n", fake::fail_write());
    // This starts the dropout. In each replay target 1 then passes and target 2 fails by its
    // default.
    dev->script("d11843\n", fake::fail_write());
    spy.clear();
    try {
        link.write_dac(1, 1843);
        QFAIL("no error");
    } catch (const LinkLostError& e) {
        QCOMPARE(std::string(e.what()), std::string("USB link to COM7 could not be restored within 10 s"));
        QCOMPARE(e.board_present, true);
        QVERIFY(!e.state);
    }
    // One message for the loss, then a "restored" and a "failed" message for each attempt in the
    // window.
    QCOMPARE(spy.count(), 1 + 2 * config::RECONNECT_ATTEMPTS);
    QCOMPARE(texts(spy).last(), replay_failed("COM7"));
    // The count keeps the value of the earlier, completed reconnect: the second dropout was never
    // fully restored.
    QCOMPARE(link.reconnect_count, 1);
    QVERIFY(!link.s);

    // Nothing remembered: the replay only pauses.
    fake::Backend backend2;
    backend2.add("COM8");
    Sleeps s2;
    SerialLink bare("COM8", s2.hook());
    s2.seen.clear();
    QVERIFY(!bare.restore_bias());
    // restore_bias takes its 0.2 s pause even with an empty map of codes, as the list was emptied
    // after the constructor's own pause.
    QCOMPARE(s2.seen, std::vector<double>{0.2});
}

void TestSerialLink::write_gives_up_after_four_attempts() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    link.write_dac(2, 1024);
    // Every send of the command fails; every reconnect, with its replay, succeeds.
    const serial::bytes cmd = SerialLink::dac_payload(1, 1843);
    // A default never runs out, unlike a script, so each of the four sends fails.
    dev->set_default(cmd, fake::fail_write());
    dev->clear_writes();
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    CoutCapture out;
    try {
        // Calls write, not write_dac, so target 1 is not remembered. The replay then holds target
        // 2 alone and does not trip over the failing command.
        link.write(cmd);
        QFAIL("no error");
    } catch (const LinkLostError& e) {
        QCOMPARE(QString(e.what()), QString("USB write to COM7 failed 4 times"));
        QCOMPARE(e.board_present, true);
        QVERIFY(!e.state);
    }
    // Four sends, a reconnect (with its replay) after each, the last one included; no fifth send.
    std::vector<serial::bytes> want;
    for (int n = 0; n < 4; ++n) want.insert(want.end(), {cmd, "d21024\n"});
    QCOMPARE(dev->writes(), want);
    // The constructor's open and one reopen after each of the four failed sends.
    QCOMPARE(dev->opens(), 5);
    QCOMPARE(link.reconnect_count, 4);
    QCOMPARE(spy.count(), 8);
    QCOMPARE(texts(spy).last(), restored("COM7", 4));
    for (int n = 1; n <= 4; ++n) {
        const std::string line = "USB write failed (write failed: I/O error), attempt " + std::to_string(n) + "/4\n";
        QVERIFY2(out.text().find(line) != std::string::npos, out.text().c_str());
    }
}

void TestSerialLink::comes_back_under_the_same_name_after_three_delays() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    Sleeps sleeps;
    sleeps.on_delay = [&](int n) {
        // Delays are counted from 1. Three of them pass with the port away; it returns during the
        // fourth, before the look that follows.
        if (n == 4) dev->set_present(true);
    };
    SerialLink link("COM7", sleeps.hook());
    link.write_dac(1, 1843);
    link.write_dac(3, 2047);
    dev->set_present(false);  // unplugged: the open handle is dead
    dev->clear_writes();
    sleeps.seen.clear();
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    link.write_dac(2, 1024);
    QCOMPARE(sleeps.delay_count(), 4);
    // Looks that do not find the port make no open call, so there is one open by the constructor
    // and one at the end.
    QCOMPARE(backend.device("COM7")->opens(), 2);
    QCOMPARE(texts(spy), (QStringList{lost("COM7"), restored("COM7", 1)}));
    // The failed send; the replay, which already holds 2 (remembered before sending); the retry.
    QCOMPARE(dev->writes(),
             (std::vector<serial::bytes>{"d21024\n", "d11843\n", "d21024\n", "d32047\n", "d21024\n"}));
    QCOMPARE(sleeps.seen, (std::vector<double>{0.5, 0.5, 0.5, 0.5, 0.1, 0.2}));
}

// With the old name gone, other listed ports are probed with "p\n" and the one that answers with
// the handshake is taken. A port that stays silent gets the probe and no bias command.
void TestSerialLink::comes_back_under_a_new_name() {
    fake::Backend backend;
    auto old_dev = backend.add("COM7");
    fake::DevicePtr silent, fresh;
    Sleeps sleeps;
    sleeps.on_delay = [&](int n) {
        if (n != 2) return;
        fresh = backend.add("COM9");
        fresh->set_default("p\n", fake::reply(HS));
        // Adding COM8 after COM9 makes it the newest port; the other way round the right board
        // would answer first and the silent port would not be tried.
        silent = backend.add("COM8");  // newest, probed first, does not answer
    };
    SerialLink link("COM7", sleeps.hook());
    link.write_dac(1, 1843);
    backend.remove("COM7");
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    link.write_dac(2, 1024);
    QCOMPARE(link.com_port, std::string("COM9"));
    QCOMPARE(texts(spy), (QStringList{lost("COM7"), restored("COM9", 1)}));
    QCOMPARE(silent->writes(), std::vector<serial::bytes>{"p\n"});
    // Code 1024 appears twice: once in the replay, since it was remembered before the failed send,
    // and once as the retried command.
    QCOMPARE(fresh->writes(), (std::vector<serial::bytes>{"p\n", "d11843\n", "d21024\n", "d21024\n"}));
    QVERIFY(link.is_present());
}

void TestSerialLink::board_stays_away_data() {
    QTest::addColumn<bool>("busy");
    QTest::newRow("port gone") << false;
    QTest::newRow("port listed but busy") << true;
}

void TestSerialLink::board_stays_away() {
    QFETCH(bool, busy);
    fake::Backend backend;
    auto dev = backend.add("COM7");
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    link.write_dac(1, 1843);
    dev->clear_writes();
    // A busy port refuses the reopen, so here the dropout itself is started by a scripted write
    // failure; a removed port makes the write fail by itself.
    if (busy) {
        dev->script("d21024\n", fake::fail_write());
        dev->set_busy(true);
    } else {
        backend.remove("COM7");
    }
    QSignalSpy spy(&link_notifier, &LinkNotifier::message);
    try {
        link.write_dac(2, 1024);
        QFAIL("no error");
    } catch (const LinkLostError& e) {
        QCOMPARE(std::string(e.what()), std::string("USB link to COM7 could not be restored within 10 s"));
        // A port that is listed but cannot be opened counts as a board that is present.
        QCOMPARE(e.board_present, busy);
        QVERIFY(!e.state);
    }
    // 20 delays of 0.5 s make up the 10 s named in the error text.
    QCOMPARE(sleeps.delay_count(), 20);
    QCOMPARE(sleeps.delay_total(), 10.0);
    QCOMPARE(texts(spy), QStringList{lost("COM7")});
    QVERIFY(!link.s);
    // The code stays remembered even though the command was given up.
    QCOMPARE(link.last_dac.at(2), 1024);
}

void TestSerialLink::abort_cancels_a_reconnect() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    Sleeps sleeps;
    SerialLink link("COM7", sleeps.hook());
    int checks = 0;
    // && leaves checks alone until two delays have passed; from then on each call counts and
    // answers true.
    link.abort_check = [&] { return sleeps.delay_count() >= 2 && ++checks > 0; };
    dev->script("d12048\n", fake::fail_write());
    dev->set_busy(true);  // still listed: the cancel still reports the board as absent
    try {
        link.write_dac(1, 2048);
        QFAIL("no error");
    } catch (const LinkLostError& e) {
        QCOMPARE(std::string(e.what()), std::string("USB link to COM7 lost, reconnecting cancelled by the user"));
        QCOMPARE(e.board_present, false);
        QVERIFY(!e.state);
    }
    QCOMPARE(sleeps.delay_count(), 2);
    // A single true answer must end the reconnect, with no further question asked.
    QCOMPARE(checks, 1);
}

void TestSerialLink::wedged_open_ends_the_reconnect() {
    fake::Backend backend;
    auto dev = backend.add("COM5");
    Sleeps sleeps;
    SerialLink link("COM5", sleeps.hook());
    dev->script("d12048\n", fake::fail_write());
    dev->set_open_blocks(true);  // the reopen never returns: 3 s, then WEDGED
    try {
        link.write_dac(1, 2048);
        QFAIL("no error");
    } catch (const LinkLostError& e) {
        QVERIFY2(std::string(e.what()).rfind("Cannot open COM5: ", 0) == 0, e.what());
        QCOMPARE(e.board_present, true);
        // Comparing an empty optional with a value gives false, so this also requires a state to
        // be set.
        QVERIFY(e.state == board::WEDGED);
    }
    // A wedged open is not tried again, unlike a busy one, which goes through all the delays.
    QCOMPARE(sleeps.delay_count(), 1);
    // Lets the blocked open return before the backend and the device go out of scope.
    dev->release();
}

void TestSerialLink::read_current_averages_frames() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    std::vector<fake::Action> frames;
    for (int i = 0; i < 50; ++i) frames.push_back(fake::reply(i % 2 ? SMALL_FRAME : ZERO_FRAME));
    dev->script("a\n", frames);
    // The thread object is never started: its constructor opens the port and read_current runs in
    // the test's own thread.
    IO_Thread_Super t(nullptr, {{"com_port", "COM7"}});
    CoutCapture out;
    const double amps = t.read_current();
    // Odd indexes carry the small frame, so 25 of 50 frames count: 25 * 3.125e-07 / 50 =
    // 1.5625e-07 A.
    QCOMPARE(amps, 25 * 3.125e-07 / 50.0);
    QCOMPARE(dev->writes(), std::vector<serial::bytes>(50, "a\n"));
    QCOMPARE(out.text(), std::string());  // no trace with VERBOSE_IO off

    dev->set_default("a\n", fake::reply(ZERO_FRAME));
    // QCOMPARE's tolerance for doubles is relative, so against 0.0 the result has to be exactly
    // zero.
    QCOMPARE(t.read_current(), 0.0);
}

void TestSerialLink::read_current_survives_a_dropout() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    std::vector<fake::Action> frames(10, fake::reply(SMALL_FRAME));
    frames.push_back(fake::vanish());
    dev->script("a\n", frames);
    dev->set_default("a\n", fake::reply(ZERO_FRAME));
    IO_Thread_Super t(nullptr, {{"com_port", "COM7"}});
    Sleeps sleeps;
    sleeps.on_delay = [&](int) { dev->set_present(true); };
    // The link was made in the thread's constructor, so the hook can be put in place only
    // afterwards.
    t.link->sleep = sleeps.hook();
    t.apply_bias(1, 1.0);
    dev->clear_writes();
    // 10 frames before the dropout, 40 after it: the mean covers both.
    QCOMPARE(t.read_current(), 10 * 3.125e-07 / 50.0);
    const auto w = dev->writes();
    // 10 good requests, the one that was lost and 40 after the reconnect; a mean restarted from
    // zero would need 61.
    QCOMPARE(std::count(w.begin(), w.end(), serial::bytes("a\n")), 51);
    QCOMPARE(dacs(w), std::vector<serial::bytes>{"d11843\n"});  // the replay
}

void TestSerialLink::bias_and_current_commands() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    IO_Thread_Super t(nullptr, {{"com_port", "COM7"}});
    t.apply_bias(1, -10.0);
    t.apply_bias(2, 0.1);
    t.apply_current(100.0);
    // A command is "d", one digit for the target, then the code: "d22027" is target 2, code 2027.
    // The codes fit 2048 - 204.8 * volts with the fraction dropped: 0.1 V gives 2027.52, sent as
    // 2027.
    QCOMPARE(dev->writes(), (std::vector<serial::bytes>{"d14096\n", "d22027\n", "d32047\n"}));
    dev->clear_writes();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A value that cannot become a code is refused before it is sent or remembered; otherwise a
    // later replay would put it on the board.
    QVERIFY_EXCEPTION_THROWN(t.apply_bias(1, nan), ValueError);
    QVERIFY_EXCEPTION_THROWN(t.apply_current(std::numeric_limits<double>::infinity()), std::overflow_error);
    QVERIFY(dev->writes().empty());
    QCOMPARE(t.link->last_dac, (std::map<int, int>{{1, 4096}, {2, 2027}, {3, 2047}}));
}

QTEST_GUILESS_MAIN(TestSerialLink)
#include "test_serial_link.moc"
