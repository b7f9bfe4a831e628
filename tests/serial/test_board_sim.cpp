// Self-test of the board simulator, driven through the real serial layer.

#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <future>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "board/config.h"
#include "serial/serial.h"
#include "support/board_sim.h"
#include "support/fake_serial.h"
#include "support/sim_port.h"

using namespace std::chrono_literals;
using Kind = serial::SerialError::Kind;

namespace {

// The sizeof needs HANDSHAKE to be an array, not a pointer. The minus 1 drops the terminating NUL,
// which the board does not send.
const std::string kHandshake(config::HANDSHAKE, sizeof(config::HANDSHAKE) - 1);

// Short time-outs: a missing answer costs 0.2 s, not the program's 1 s.
std::unique_ptr<serial::Port> open_client(const std::string& name) { return serial::open(name, 115200, 0.2, 0.2); }

// Discards old input before writing, or late bytes of an earlier answer would be taken for this
// one. The result may be shorter than n when the read times out, so callers that care check its
// size.
std::string exchange(serial::Port& port, const std::string& cmd, std::size_t n) {
    port.discard_input();
    port.write(cmd + "\n");
    return port.read(n);
}

// The program's decoding rule, written out independently of the simulator.
struct Decoded {
    int channel;
    double amps;
};
// Expects at least 8 bytes: four 16-bit readings, channel 0 first, low byte first. The bytes 34 12
// become 0x1234, which is 4660.
Decoded decode(const std::string& raw) {
    double a[4];
    for (int i = 0; i < 4; ++i) {
        // Without the unsigned cast a byte of 0x80 or more would turn negative where char is
        // signed, and its sign bits would spoil the combined value.
        const auto lo = static_cast<unsigned char>(raw[2 * i]);
        const auto hi = static_cast<unsigned char>(raw[2 * i + 1]);
        a[i] = static_cast<double>(lo | (hi << 8));
    }
    const double gain[4] = {500.0, 5000.0, 50000.0, 500000.0};
    int k = 0;
    // Tries the highest gain first and takes the first reading strictly between 10000 and 55000.
    // Channel 0 is the fallback and is not range-checked. At 2.0e-5 A, channel 3 would need 10 V
    // and saturates, while channel 2 sees 1 V and reads 39168, so k becomes 2.
    for (int c = 3; c >= 1; --c) {
        if (a[c] < 55000.0 && a[c] > 10000.0) {
            k = c;
            break;
        }
    }
    // A reading of 32768 is zero current. For 39168 on channel 2, 6400 / 65536 * 10.24 V is 1 V,
    // and dividing by 50000 gives 2.0e-5 A.
    return {k, ((a[k] - 32768.0) / 65536.0) * 10.24 / gain[k]};
}

// Half an ADC step of the channel in amps, the largest error that rounding to the nearest count
// can cause: 1.5625e-7 A on channel 0, 1.5625e-10 A on channel 3. The last factor leaves room for
// floating-point rounding.
double half_count(int channel) {
    const double gain[4] = {500.0, 5000.0, 50000.0, 500000.0};
    return 0.5 / 65536.0 * 10.24 / gain[channel] * 1.0000001;
}

// Another process writes one line to the simulator's control path, as a fake
// tool would: the shell on POSIX, cmd's redirection on Windows (a named pipe).
bool write_control(const std::string& path, const QString& line) {
    QProcess sh;
#if defined(Q_OS_WIN)
    sh.setProgram(QStringLiteral("cmd.exe"));
    // Native arguments reach cmd without QProcess's own quoting. The > follows the text directly
    // because echo would otherwise write the space before it as part of the line.
    sh.setNativeArguments(QStringLiteral("/c echo ") + line + QStringLiteral(">") + QString::fromStdString(path));
#else
    sh.setProgram(QStringLiteral("/bin/sh"));
    // The extra "sh" fills $0, so the text becomes $1 and the path $2. Passed as quoted
    // parameters, a line with spaces such as "vanish-reappear 50 new" stays in one piece.
    sh.setArguments({"-c", "echo \"$1\" > \"$2\"", "sh", line, QString::fromStdString(path)});
#endif
    sh.start();
    // False when the shell does not finish within 5 s, crashes or returns a non-zero code, for
    // instance because the path cannot be opened.
    return sh.waitForFinished(5000) && sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
}

// The kind of the SerialError that f throws, or nullopt when it throws none.
template <typename F>
std::optional<Kind> error_kind(F f) {
    // Only SerialError is turned into a result. An exception of another type passes through to the
    // caller instead of being mistaken for "no error".
    try {
        f();
    } catch (const serial::SerialError& e) {
        return e.kind();
    }
    return std::nullopt;
}

}  // namespace

// The class has no fields. Each test builds its simulator, fake backend or models as locals, so
// their destructors also run when a failed check returns early.
class TestBoardSim : public QObject {
    Q_OBJECT

private slots:
    void probe_reply();
    void dac_codes_are_remembered_and_traced();
    void adc_frame_decodes_to_model_current_data();
    void adc_frame_decodes_to_model_current();
    void resistor_frame_through_codes();
    void default_models_stay_inside_adc_span();
    void memristor_moves_with_pulses();
    void short_frames();
    void silence_and_answer_delay();
    void vanish_and_reappear_same_name();
    void reappear_under_new_name();
    void command_hook_can_pull_the_plug();
    void reboot_through_control_path();
    void client_port_semantics();
    void unplug_during_a_read();
    void transport_follows_environment();
    void open_hook_outlives_other_backends();
    void listing_seam();
    void fake_backend_scripts();
    void fake_backend_ports();
};

void TestBoardSim::probe_reply() {
    sim::BoardSim sim;
    auto port = open_client(sim.port_name());
    QCOMPARE(exchange(*port, "p", 7), kHandshake);

    sim.set_wrong_probe(true);
    const std::string wrong = exchange(*port, "p", 7);
    // The wrong reply is as long as the real one, so a client that checks only the length would
    // accept it.
    QCOMPARE(wrong.size(), std::size_t(7));
    QVERIFY(wrong != kHandshake);

    sim.set_wrong_probe(false);
    QCOMPARE(exchange(*port, "p", 7), kHandshake);
    // The trace holds commands without their newline, and the probe that got the wrong reply is
    // traced like the others.
    QCOMPARE(sim.trace(), (std::vector<std::string>{"p", "p", "p"}));
}

void TestBoardSim::dac_codes_are_remembered_and_traced() {
    sim::BoardSim sim;
    // Code 2048 is the 0 V point of the bias outputs, since 10 * (1 - 2048 / 2048) is 0. The third
    // output starts at code 0 instead.
    QCOMPARE(sim.codes().c1, 2048);
    QCOMPARE(sim.codes().c2, 2048);
    QCOMPARE(sim.codes().c3, 0);

    auto port = open_client(sim.port_name());
    // The digit after d is the output and the rest is the code: d11843 sets output 1 to 1843, and
    // d3-1 sets output 3 to -1.
    port->write("d11843\n");
    port->write("d21024\nd32047\n");  // two commands in one write
    port->write("d3");                 // a command split across writes
    port->write("-1\n");
    port->write("x9\n");               // unknown: traced, ignored
    // The simulator handles commands in its own thread, so the test waits for all five lines
    // before it compares anything. The split command counts once, when its newline arrives.
    QVERIFY(sim.wait_for_trace(5, 2s));

    QCOMPARE(sim.trace(), (std::vector<std::string>{"d11843", "d21024", "d32047", "d3-1", "x9"}));
    // Holds only the DAC commands, as pairs of output and code, so x9 does not appear here.
    QCOMPARE(sim.dac_trace(), (std::vector<std::pair<int, int>>{{1, 1843}, {2, 1024}, {3, 2047}, {3, -1}}));
    QCOMPARE(sim.codes().c1, 1843);
    QCOMPARE(sim.codes().c2, 1024);
    QCOMPARE(sim.codes().c3, -1);

    sim.clear_trace();
    QVERIFY(sim.trace().empty());
    QVERIFY(sim.dac_trace().empty());
}

void TestBoardSim::adc_frame_decodes_to_model_current_data() {
    QTest::addColumn<double>("amps");
    QTest::addColumn<int>("channel");  // the range the program picks; -1: don't care
    // At zero current every channel reads 32768, and channel 3 wins because it is tried first.
    QTest::newRow("zero") << 0.0 << 3;
    // On channel 3 this is 0.15625 V, exactly 1000 counts above the middle, so the frame carries
    // 33768.
    QTest::newRow("A3 small") << 3.125e-7 << 3;
    QTest::newRow("A3 negative") << -2.0e-6 << 3;
    QTest::newRow("A2") << 2.0e-5 << 2;
    QTest::newRow("A1") << 2.0e-4 << 1;
    QTest::newRow("A1 negative") << -3.0e-4 << 1;
    QTest::newRow("A0") << 5.0e-3 << 0;
    // Close to the end of the widest range: -4.95 V at gain 500 is 31680 counts below the middle,
    // a reading of 1088.
    QTest::newRow("A0 negative") << -9.9e-3 << 0;
    QTest::newRow("A3 top edge") << 3.4e-6 << -1;
    QTest::newRow("A2 top edge") << 3.47e-5 << -1;
}

void TestBoardSim::adc_frame_decodes_to_model_current() {
    QFETCH(double, amps);
    QFETCH(int, channel);
    // The model ignores the three codes, so the current is the same whatever the outputs are set
    // to.
    sim::BoardSim sim(sim::custom([amps](int, int, int) { return amps; }));
    auto port = open_client(sim.port_name());
    const std::string raw = exchange(*port, "a", 8);
    // Must come before decode, which indexes all 8 bytes without a check of its own.
    QCOMPARE(raw.size(), std::size_t(8));
    const Decoded d = decode(raw);
    if (channel >= 0) QCOMPARE(d.channel, channel);
    // The limit is half a step of the channel actually picked, so the simulator has to round to
    // the nearest count; cutting off the fraction could miss by almost a full step.
    QVERIFY2(std::fabs(d.amps - amps) <= half_count(d.channel),
             qPrintable(QString("decoded %1 for %2 on A%3").arg(d.amps).arg(amps).arg(d.channel)));
}

void TestBoardSim::resistor_frame_through_codes() {
    // V = 10 * (1 - code / 2048): code 1843 is 1.0009766 V, over 10 kOhm.
    sim::BoardSim sim(sim::resistor(10e3));
    auto port = open_client(sim.port_name());
    const struct {
        int code;
        double volts;
    } rows[] = {{2048, 0.0}, {1843, 10.0 * (1.0 - 1843.0 / 2048.0)}, {0, 10.0}, {4096, -10.0}, {2027, 10.0 * (1.0 - 2027.0 / 2048.0)}};
    for (const auto& r : rows) {
        // No wait is needed before the frame is requested: both commands travel through the same
        // port in order, and exchange discards only input on the client's side. Code 0 puts 10 V
        // over 10 kOhm, 1 mA; channel 1 then reads 64768, above 55000, so decode falls back to
        // channel 0.
        port->write("d1" + std::to_string(r.code) + "\n");
        const Decoded d = decode(exchange(*port, "a", 8));
        const double want = r.volts / 10e3;
        QVERIFY2(std::fabs(d.amps - want) <= half_count(d.channel), qPrintable(QString::number(r.code)));
    }

    // Saturation: beyond A0's span the frame carries the largest readings.
    sim.set_model(sim::custom([](int, int, int) { return 1.0; }));
    // All four readings are 65535, so every byte is 0xff.
    QCOMPARE(exchange(*port, "a", 8), std::string(8, '\xff'));
    sim.set_model(sim::custom([](int, int, int) { return -1.0; }));
    // Eight zero bytes, not an empty string; the opposite end of the span.
    QCOMPARE(exchange(*port, "a", 8), std::string(8, '\0'));

    // A fixed frame, for decoder edge cases.
    sim.set_frame_override(sim::Frame{40000, 40000, 40000, 60000});
    // The override replaces the model's readings, although the model for -1 A is still set.
    QCOMPARE(exchange(*port, "a", 8), sim::frame_bytes({40000, 40000, 40000, 60000}));
    // Low byte first within each reading. The explicit length of 8 is needed because the literal
    // contains zero bytes, which would otherwise end the string early.
    QCOMPARE(sim::frame_bytes({0x1234, 1, 0, 0xFFFF}), std::string("\x34\x12\x01\x00\x00\x00\xff\xff", 8));
}

void TestBoardSim::default_models_stay_inside_adc_span() {
    // Every code the tabs can send (bias 0..4096, base current 0..4095).
    const sim::ModelPtr models[] = {sim::resistor(), sim::fet(), sim::bjt(), sim::memristor(sim::MemristorParams{1e-6, 1e-4, 1e-4})};
    for (const auto& m : models) {
        for (int c1 : {0, 1024, 2048, 3072, 4096})
            for (int c2 : {0, 2048, 4096})
                for (int c3 : {0, 4095}) {
                    // Asks the model directly, without a simulator or port, so this covers the
                    // models' arithmetic alone.
                    const double i = m->current({c1, c2, c3});
                    QVERIFY(std::isfinite(i));
                    // 0.01 A at channel 0's gain of 500 is 5 V, just inside the 5.12 V at which
                    // the readings saturate.
                    QVERIFY2(std::fabs(i) < 0.01, qPrintable(QString("%1 at %2/%3/%4").arg(i).arg(c1).arg(c2).arg(c3)));
                }
    }
    // The transistors conduct where they should.
    QVERIFY(sim::fet()->current({0, 1946, 0}) == 0.0);            // Vgs 0.5 V: below threshold
    // Exact comparison with 0.0 is meant: an off transistor has to give no current at all, not
    // merely a small one.
    QVERIFY(sim::fet()->current({0, 2048, 0}) == 0.0);            // Vgs 0: off
    QVERIFY(sim::fet()->current({0, 0, 0}) > 1e-3);               // Vds = Vgs = 10 V
    QVERIFY(sim::bjt()->current({1024, 2048, 2047}) > 1e-3);      // 5 V, 100 uA
    // Same 5 V as the line above but with code 0 for the base current, so nothing may flow.
    QVERIFY(sim::bjt()->current({1024, 2048, 0}) == 0.0);
}

void TestBoardSim::memristor_moves_with_pulses() {
    sim::MemristorParams p;
    // Each SET pulse now closes half of the remaining distance to g_max, which makes the expected
    // conductance easy to compute.
    p.step = 0.5;
    auto mem = sim::memristor(p);
    // The test keeps its own handle to the model given to the simulator, so it can look at
    // conductance and pulse counts while pulses arrive over the port.
    sim::BoardSim sim(mem);
    auto port = open_client(sim.port_name());
    // 0.5 V SET pulse (code 1945), read at 0.1 V (2027), -0.5 V RESET (2150).
    const auto read_at_01 = [&] {
        // The read voltage is a DAC command too. The pulse count checked below shows that reading
        // at 0.1 V is not taken for a SET pulse.
        port->write("d12027\n");
        return decode(exchange(*port, "a", 8)).amps;
    };
    const double g0 = mem->conductance();
    const double i0 = read_at_01();
    port->write("d11945\n");
    const double i1 = read_at_01();
    port->write("d11945\n");
    const double i2 = read_at_01();
    QVERIFY(i0 < i1 && i1 < i2);
    // The answer to the last read proves that the simulator has already handled both pulses, as
    // commands are processed in order.
    QCOMPARE(mem->set_pulses(), 2);
    // Two pulses at step 0.5 leave 0.5 * 0.5 = 0.25 of the original gap between g0 and g_max.
    QVERIFY(std::fabs(mem->conductance() - (p.g_max - (p.g_max - g0) * 0.25)) < 1e-12);
    QVERIFY(std::fabs(i2 - mem->conductance() * sim::bias_volts(2027)) <= half_count(2) * 10);

    port->write("d12150\n");
    const double i3 = read_at_01();
    QVERIFY(i3 < i2);
    QCOMPARE(mem->reset_pulses(), 1);
    sim.reboot();  // the device keeps its state
    QCOMPARE(mem->reset_pulses(), 1);
    // The read sets the bias again, which is needed because a reboot returns the code to 2048, 0
    // V.
    QVERIFY(std::fabs(read_at_01() - i3) <= half_count(1));
}

void TestBoardSim::short_frames() {
    sim::BoardSim sim;
    auto port = open_client(sim.port_name());
    // The next two frames are cut to 5 bytes and the third is whole again. Each short one costs
    // the client its full 0.2 s time-out.
    sim.set_short_frames(2, 5);
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(5));
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(5));
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(8));

    sim.set_short_frames(-1, 0);  // always, nothing at all
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(0));
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(0));
    sim.set_short_frames(0);
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(8));
}

void TestBoardSim::silence_and_answer_delay() {
    sim::BoardSim sim;
    auto port = open_client(sim.port_name());
    sim.set_silent(true);
    QCOMPARE(exchange(*port, "p", 7), std::string());
    QCOMPARE(exchange(*port, "a", 8), std::string());
    port->write("d1100\n");
    // A silent board still traces what it receives. That tells the test that d1100 has arrived, so
    // the unchanged code below is not just a matter of looking too early.
    QVERIFY(sim.wait_for_trace(3, 2s));
    QCOMPARE(sim.codes().c1, 2048);  // a silent board does not act on commands
    QCOMPARE(sim.trace().back(), std::string("d1100"));

    sim.set_silent(false);
    sim.set_answer_delay(120ms);
    const auto t0 = std::chrono::steady_clock::now();
    port->discard_input();
    port->write("p\n");
    std::string got = port->read(7);
    // The delay of 120 ms leaves little of the 0.2 s time-out on a loaded machine, so a second
    // read collects whatever is still missing.
    if (got.size() < 7) got += port->read(7 - got.size());
    QCOMPARE(got, kHandshake);
    // Counted from before the write, so the whole delay lies within the measured time.
    QVERIFY(std::chrono::steady_clock::now() - t0 >= 120ms);
}

void TestBoardSim::vanish_and_reappear_same_name() {
    sim::BoardSim sim;
    const std::string name = sim.port_name();
    auto port = open_client(name);
    QCOMPARE(exchange(*port, "p", 7), kHandshake);

    sim.vanish();
    QVERIFY(!sim.present());
    QVERIFY(sim.port_names().empty());
    // The simulator remembers its last name while it is gone; only the list of present names is
    // empty.
    QCOMPARE(sim.port_name(), name);
    // The two failures differ: a port that was already open reports an I/O error, while a new open
    // finds no such port.
    QCOMPARE(error_kind([&] { exchange(*port, "a", 8); }), std::optional<Kind>(Kind::Io));
    QCOMPARE(error_kind([&] { open_client(name); }), std::optional<Kind>(Kind::NotFound));
    port.reset();

    sim.reappear();
    QCOMPARE(sim.port_names(), std::vector<std::string>{name});
    port = open_client(name);
    QCOMPARE(exchange(*port, "p", 7), kHandshake);

    // Asynchronous: gone now, back after the gap.
    sim.vanish_and_reappear(150ms);
    QVERIFY(!sim.present());
    QTRY_VERIFY_WITH_TIMEOUT(sim.present(), 3000);
    // The new port is opened before the assignment destroys the old one, so a dead port must not
    // count as holding the name.
    port = open_client(name);
    QCOMPARE(exchange(*port, "p", 7), kHandshake);
}

void TestBoardSim::reappear_under_new_name() {
    sim::BoardSim sim;
    const std::string old_name = sim.port_name();
    auto port = open_client(old_name);
    port->write("d11024\n");
    // The command has to be handled before the plug is pulled, or the code checked after the
    // replug might never have been set.
    QVERIFY(sim.wait_for_trace(1, 2s));

    sim.vanish();
    const std::string new_name = sim.reappear_new_name();
    QVERIFY(new_name != old_name);
    QCOMPARE(sim.port_name(), new_name);
    QCOMPARE(sim.port_names(), std::vector<std::string>{new_name});
    QCOMPARE(error_kind([&] { open_client(old_name); }), std::optional<Kind>(Kind::NotFound));
    QCOMPARE(sim.codes().c1, 1024);  // a replug alone is no reboot

    port = open_client(new_name);
    QCOMPARE(exchange(*port, "p", 7), kHandshake);
}

void TestBoardSim::command_hook_can_pull_the_plug() {
    sim::BoardSim sim;
    int reads = 0;
    sim.set_command_hook([&](const std::string& line) {
        // The short-circuit counts only frame requests. Calling vanish from inside the hook also
        // requires that the simulator can unplug itself from its own thread.
        if (line == "a" && ++reads == 3) sim.vanish();  // in the sim thread
    });
    auto port = open_client(sim.port_name());
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(8));
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(8));
    // The third answer may still get out before the port goes; after it, I/O fails.
    const auto kind = error_kind([&] {
        exchange(*port, "a", 8);
        exchange(*port, "a", 8);
    });
    QCOMPARE(kind, std::optional<Kind>(Kind::Io));
    QVERIFY(!sim.present());
    // The hook refers to reads, which is declared after sim and so ends before it. Clearing the
    // hook keeps the simulator from holding a reference to a dead variable.
    sim.set_command_hook(nullptr);
}

void TestBoardSim::reboot_through_control_path() {
    sim::BoardSim sim;
    auto port = open_client(sim.port_name());
    port->write("d11024\nd21024\nd3100\n");
    QVERIFY(sim.wait_for_trace(3, 2s));
    sim.set_silent(true);  // hung firmware
    QCOMPARE(exchange(*port, "p", 7), std::string());

    // Another process triggers the reboot, as a fake tool script would.
    QVERIFY(write_control(sim.control_path(), "reboot"));
    // The helper process ends once the line is written, but the simulator acts on it in its own
    // time, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(sim.reboot_count(), 1, 3000);
    QCOMPARE(sim.codes().c1, 2048);
    QCOMPARE(sim.codes().c2, 2048);
    QCOMPARE(sim.codes().c3, 0);
    // The reboot has also ended the silence set above, not just reset the codes.
    QCOMPARE(exchange(*port, "p", 7), kHandshake);

    // A board that needs two detaches, and a reboot with a silent start.
    sim.set_silent(true);
    // The first of the next two reboots leaves the board silent, and the second revives it.
    sim.set_reboots_to_revive(2);
    sim.reboot();
    QCOMPARE(exchange(*port, "p", 7), std::string());
    sim.reboot(300ms);
    // One reboot came through the control path and two were direct calls; the one that did not
    // revive the board counts as well.
    QCOMPARE(sim.reboot_count(), 3);
    // The read gives up after 0.2 s, while the board is still in its 300 ms of silence. The wait
    // of 300 ms that follows takes it well past the end.
    QCOMPARE(exchange(*port, "p", 7), std::string());
    QTest::qWait(300);
    QCOMPARE(exchange(*port, "p", 7), kHandshake);

    // Replug from the control path, under a new name.
    const std::string old_name = sim.port_name();
    port.reset();
    QVERIFY(write_control(sim.control_path(), "vanish-reappear 50 new"));
    // Both conditions are needed: until the command takes effect the board is still present under
    // its old name, so presence alone would pass too soon.
    QTRY_VERIFY_WITH_TIMEOUT(sim.present() && sim.port_name() != old_name, 3000);
}

// What the link relies on, whichever transport carries the bytes.
void TestBoardSim::client_port_semantics() {
    using Clock = std::chrono::steady_clock;
    sim::BoardSim sim;
    const std::string name = sim.port_name();
    // The program's 1 s read time-out: an answer read at once stays far below it
    // even on a loaded machine.
    auto port = serial::open(name, 115200, 1.0, 0.2);
    QCOMPARE(error_kind([&] { open_client(name); }), std::optional<Kind>(Kind::AccessDenied));  // exclusive use

    // A read returns once its bytes are there, not at the time-out ...
    auto t0 = Clock::now();
    QCOMPARE(exchange(*port, "p", 7), kHandshake);
    QVERIFY(Clock::now() - t0 < 500ms);
    // ... and with what came when the time-out passes.
    sim.set_short_frames(1, 5);
    t0 = Clock::now();
    QCOMPARE(exchange(*port, "a", 8).size(), std::size_t(5));
    // Only 5 of the 8 bytes arrive, so the read has to wait out its full 1 s before it returns
    // them.
    QVERIFY(Clock::now() - t0 >= 1s);

    // An answer waiting on the client's side is dropped by discard_input.
    port->write("p\n");
    // Waits until all 7 bytes are on the client's side. Discarding sooner could leave the rest to
    // arrive afterwards and be read as a new answer.
    QTRY_COMPARE_WITH_TIMEOUT(sim.client_pending(), std::size_t(7), 5000);
    port->discard_input();
    QCOMPARE(sim.client_pending(), std::size_t(0));
    // Nothing arriving within the time-out gives an empty string, not an exception.
    QCOMPARE(port->read(7), std::string());

    // Closed: I/O is refused; the port is free for the next open.
    port->close();
    QVERIFY(!port->is_open());
    // A port closed by its owner reports NotOpen, which keeps it apart from the Io of an unplugged
    // one.
    QCOMPARE(error_kind([&] { port->read(1); }), std::optional<Kind>(Kind::NotOpen));
    port = open_client(name);
    QCOMPARE(exchange(*port, "p", 7), kHandshake);
}

// A read waiting on the board fails soon after the plug is pulled, not at its time-out.
void TestBoardSim::unplug_during_a_read() {
    using Clock = std::chrono::steady_clock;
    sim::BoardSim sim;
    sim.set_silent(true);
    auto port = serial::open(sim.port_name(), 115200, 3.0, 0.2);
    const auto t0 = Clock::now();
    // The async policy matters: a deferred call would run only at get(), and the wait for the
    // trace below would never see the command.
    auto reading = std::async(std::launch::async, [&] {
        return error_kind([&] {
            port->write("a\n");
            port->read(8);
        });
    });
    // Once the command is traced the write has gone through, so the unplugging hits the read,
    // waiting or just about to start.
    QVERIFY(sim.wait_for_trace(1, 2s));
    sim.vanish();
    QCOMPARE(reading.get(), std::optional<Kind>(Kind::Io));
    // Below the read's 3 s time-out, so passing shows that the unplugging ended the read.
    QVERIFY(Clock::now() - t0 < 2s);
    QCOMPARE(error_kind([&] { port->write("p\n"); }), std::optional<Kind>(Kind::Io));
    QCOMPARE(error_kind([&] { port->discard_input(); }), std::optional<Kind>(Kind::Io));
    sim.reappear();  // a replug is a new device: the old port stays dead
    QCOMPARE(error_kind([&] { port->read(1); }), std::optional<Kind>(Kind::Io));
}

void TestBoardSim::transport_follows_environment() {
    const QByteArray saved = qgetenv("BRIMO_SIM_TRANSPORT");
    // Kept apart from the value, because qgetenv returns an empty array both for an unset variable
    // and for an empty one.
    const bool had = qEnvironmentVariableIsSet("BRIMO_SIM_TRANSPORT");
    qputenv("BRIMO_SIM_TRANSPORT", "memory");
    {
        sim::BoardSim sim;
        QCOMPARE(sim.transport(), sim::Transport::Memory);
        QVERIFY2(QString::fromStdString(sim.port_name()).startsWith("COM"), sim.port_name().c_str());
        auto port = open_client(sim.port_name());
        QCOMPARE(exchange(*port, "p", 7), kHandshake);
    }
    qputenv("BRIMO_SIM_TRANSPORT", "in-memory");
    // An unknown value is rejected with an exception instead of falling back to a default
    // transport.
    QVERIFY_EXCEPTION_THROWN(sim::default_transport(), std::invalid_argument);
    qunsetenv("BRIMO_SIM_TRANSPORT");
#if defined(Q_OS_WIN)
    QCOMPARE(sim::default_transport(), sim::Transport::Memory);
#else
    QCOMPARE(sim::default_transport(), sim::Transport::Pty);
    {
        sim::BoardSim sim;
        QCOMPARE(sim.transport(), sim::Transport::Pty);
        auto port = open_client(sim.port_name());
        QCOMPARE(exchange(*port, "p", 7), kHandshake);
    }
#endif
    // If the variable was not set at the start it simply stays unset, as the test left it.
    if (had) qputenv("BRIMO_SIM_TRANSPORT", saved);
    // Without a memory simulator the real layer is back: the old name is unknown to it.
    const std::string gone = [] {
        // The simulator ends when the lambda returns, and only its name survives for the failing
        // open below.
        sim::BoardSim sim(sim::resistor(), sim::Transport::Memory);
        return sim.port_name();
    }();
    QCOMPARE(error_kind([&] { open_client(gone); }), std::optional<Kind>(Kind::NotFound));
}

// A scripted backend or a listing seam that comes and goes leaves the simulator reachable.
void TestBoardSim::open_hook_outlives_other_backends() {
    sim::BoardSim sim;
    {
        fake::Backend backend;
        backend.add("COM7");
        // While the fake backend exists it answers every open, so even the simulator's valid name
        // is unknown.
        QCOMPARE(error_kind([&] { open_client(sim.port_name()); }), std::optional<Kind>(Kind::NotFound));
        QVERIFY(serial::open("COM7", 115200, 0.2, 0.2) != nullptr);
    }
    {
        sim::ListingSeam seam(sim);
        sim::ListingSeam inner(sim, {serial::PortInfo{"COM1", std::nullopt, std::nullopt}});
        // COM1 and the simulator. Only the inner seam counts; its listing is not added to that of
        // the outer one.
        QCOMPARE(serial::list_ports().size(), std::size_t(2));
    }
    // The backend and both seams are gone by now, and the simulator's port can be opened again
    // without any step to restore it.
    auto port = open_client(sim.port_name());
    QCOMPARE(exchange(*port, "p", 7), kHandshake);
}

void TestBoardSim::listing_seam() {
    const auto has = [](const std::vector<serial::PortInfo>& ports, const std::string& name) {
        return std::any_of(ports.begin(), ports.end(), [&](const serial::PortInfo& p) { return p.device == name; });
    };
    sim::BoardSim sim;
    const std::string name = sim.port_name();
    {
        serial::PortInfo other;
        other.device = "/dev/ttyFAKE7";
        other.vid = 0x0403;
        other.pid = 0x6001;
        serial::PortInfo bare;
        bare.device = "/dev/ttyS0";
        sim::ListingSeam seam(sim, {other, bare});

        auto ports = serial::list_ports();
        // The extra ports come first in the order given, and the simulator's port comes last. The
        // later uses of back() rely on that order.
        QCOMPARE(ports.size(), std::size_t(3));
        QCOMPARE(ports[0].device, other.device);
        QCOMPARE(ports[1].device, bare.device);
        QVERIFY(!ports[1].vid && !ports[1].pid);
        QCOMPARE(ports[2].device, name);
        QCOMPARE(ports[2].vid, std::optional<uint16_t>(0x2341));
        QCOMPARE(ports[2].pid, std::optional<uint16_t>(0x0070));

        // open stays the real one (the memory ports in front): the listed port answers.
        auto port = serial::open(ports[2].device, 115200, 0.2, 0.2);
        QCOMPARE(exchange(*port, "p", 7), kHandshake);
        port.reset();

        sim.vanish();
        QCOMPARE(serial::list_ports().size(), std::size_t(2));
        const std::string new_name = sim.reappear_new_name();
        ports = serial::list_ports();
        QCOMPARE(ports.back().device, new_name);

        // The port remains in the listing and only loses its ids, like a port whose USB ids could
        // not be found.
        seam.set_board_ids(false);
        QVERIFY(!serial::list_ports().back().vid);
        seam.set_extra({});
        QCOMPARE(serial::list_ports().size(), std::size_t(1));
        seam.set_failing(true);
        QCOMPARE(error_kind([] { serial::list_ports(); }), std::optional<Kind>(Kind::Other));
    }
    // Restored: the real listing knows nothing of the simulator.
    QVERIFY(!has(serial::list_ports(), sim.port_name()));
}

void TestBoardSim::fake_backend_scripts() {
    fake::Backend backend;
    auto dev = backend.add("COM7");
    const std::string frame = sim::frame_bytes(sim::encode_current(1e-6));
    // Answers are looked up by the exact bytes written, newline included. The default applies
    // whenever no scripted answer is queued.
    dev->set_default("a\n", fake::reply(frame));
    // Each write of this command takes one entry from the queue in order: a 5-byte answer, then a
    // failing read, then a failing write.
    dev->script("a\n", {fake::reply(frame.substr(0, 5)), fake::fail_read(Kind::Io, "boom"), fake::fail_write()});

    auto port = serial::open("COM7", 115200, 1.0, 1.0);
    QCOMPARE(exchange(*port, "a", 8), frame.substr(0, 5));  // short answer
    QCOMPARE(error_kind([&] { exchange(*port, "a", 8); }), std::optional<Kind>(Kind::Io));
    // A bare write instead of exchange, so it adds no input discard. That is why five writes below
    // go with four discards.
    QCOMPARE(error_kind([&] { port->write("a\n"); }), std::optional<Kind>(Kind::Io));
    QCOMPARE(exchange(*port, "a", 8), frame);  // queue spent: the default
    QCOMPARE(exchange(*port, "d12048", 8), std::string());  // unscripted: no answer
    // The write that failed is recorded too, which makes four requests for a frame.
    QCOMPARE(dev->writes(), (std::vector<std::string>{"a\n", "a\n", "a\n", "a\n", "d12048\n"}));
    QCOMPARE(dev->input_discards(), 4);  // one per exchange

    // A blocked write waits for release().
    dev->script("p\n", fake::blocked("HELLO"));
    std::thread releaser([dev] {
        std::this_thread::sleep_for(50ms);
        dev->release();
    });
    // Blocks this thread until the releaser calls release(), so the release has to come from
    // another thread.
    port->write("p\n");
    releaser.join();
    // Asks for 7 bytes and gets the 5 that were scripted.
    QCOMPARE(port->read(7), std::string("HELLO"));

    port->close();
    QCOMPARE(error_kind([&] { port->read(1); }), std::optional<Kind>(Kind::NotOpen));
    QCOMPARE(dev->closes(), 1);
    QVERIFY(!dev->is_open());
}

void TestBoardSim::fake_backend_ports() {
    fake::Backend backend;
    auto board = backend.add("COM3");
    // Added with false, the port is listed without USB ids; the listing keeps the order in which
    // ports were added.
    auto other = backend.add("COM1", false);
    QCOMPARE(backend.listing().size(), std::size_t(2));
    QCOMPARE(serial::list_ports()[0].vid, std::optional<uint16_t>(0x2341));
    QVERIFY(!serial::list_ports()[1].vid);

    QCOMPARE(error_kind([] { serial::open("COM9", 115200, 1.0, 1.0); }), std::optional<Kind>(Kind::NotFound));
    auto held = serial::open("COM3", 115200, 1.0, 1.0);
    QCOMPARE(error_kind([] { serial::open("COM3", 115200, 1.0, 1.0); }), std::optional<Kind>(Kind::AccessDenied));
    other->set_busy(true);
    QCOMPARE(error_kind([] { serial::open("COM1", 115200, 1.0, 1.0); }), std::optional<Kind>(Kind::AccessDenied));

    // Unplugged: gone from the listing, open port dead, and still dead after the replug.
    board->set_present(false);
    QCOMPARE(backend.listing().size(), std::size_t(1));
    QCOMPARE(error_kind([&] { held->write("a\n"); }), std::optional<Kind>(Kind::Io));
    QCOMPARE(error_kind([] { serial::open("COM3", 115200, 1.0, 1.0); }), std::optional<Kind>(Kind::NotFound));
    board->set_present(true);
    QCOMPARE(error_kind([&] { held->read(8); }), std::optional<Kind>(Kind::Io));
    // Drops the dead port, which stayed unusable after the replug, before the name is opened anew.
    held.reset();
    QVERIFY(serial::open("COM3", 115200, 1.0, 1.0) != nullptr);

    // A blocking open, released from another thread.
    board->set_open_blocks(true);
    std::thread releaser([board] {
        std::this_thread::sleep_for(50ms);
        board->release();
    });
    QVERIFY(serial::open("COM3", 115200, 1.0, 1.0) != nullptr);
    releaser.join();
    // Failed opens count as well: COM9 once, COM1 once and COM3 five times, of which two were
    // refused.
    QCOMPARE(backend.open_calls(), 7);

    backend.set_listing_fails(true);
    QCOMPARE(error_kind([] { serial::list_ports(); }), std::optional<Kind>(Kind::Other));
}

QTEST_GUILESS_MAIN(TestBoardSim)
#include "test_board_sim.moc"
