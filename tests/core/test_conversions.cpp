// DAC codes, ADC frames, rows, link errors and the notifier: the pure parts of the core.

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/module_common.h"

// Pins down the number formats used between the program and the board, along with the marker rows,
// the link error and the message notifier. Table-driven tests pair a _data method with the slot of
// the same name, which runs once per row. DAC codes are compared exactly, because the cut-off
// fraction matters down to one step. The last test alone uses a second thread and this thread's
// event loop.
class TestConversions : public QObject {
    Q_OBJECT
private slots:
    void bias_codes_data();
    void bias_codes();
    void current_codes_data();
    void current_codes();
    void refuses_values_without_a_code();
    void frame_currents_data();
    void frame_currents();
    void frame_bytes_are_little_endian();
    void dac_payloads();
    void rows();
    void link_lost_error_fields();
    void notify_emits_each_text_in_order();
};

// The expected codes follow 2048 - 204.8 x volts with the fraction cut off: 1 V gives 1843.2 and
// so 1843, 0.1 V gives 2027.52 and so 2027.
void TestConversions::bias_codes_data() {
    QTest::addColumn<double>("volts");
    QTest::addColumn<int>("code");
    QTest::newRow("+10") << 10.0 << 0;
    QTest::newRow("+5") << 5.0 << 1024;
    QTest::newRow("2.5") << 2.5 << 1536;
    QTest::newRow("1") << 1.0 << 1843;
    QTest::newRow("0.1") << 0.1 << 2027;
    QTest::newRow("0") << 0.0 << 2048;
    QTest::newRow("-5") << -5.0 << 3072;
    QTest::newRow("-10 is 4096, not clamped") << -10.0 << 4096;
    QTest::newRow("below -10") << -10.0049 << 4097;
    // The value is about -1.0035. Cutting towards zero gives -1, where rounding down would give
    // -2.
    QTest::newRow("above +10 goes negative") << 10.0049 << -1;
}

void TestConversions::bias_codes() {
    QFETCH(double, volts);
    QFETCH(int, code);
    QCOMPARE(bias_code(volts), code);
}

void TestConversions::current_codes_data() {
    QTest::addColumn<double>("microamps");
    QTest::addColumn<int>("code");
    // The product is formed in a fixed order; some codes land one below 20.48 x uA.
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("0.5") << 0.5 << 10;
    QTest::newRow("1") << 1.0 << 20;
    QTest::newRow("2") << 2.0 << 40;
    QTest::newRow("10") << 10.0 << 204;
    // 25 x 20.48 is 512, but the floating-point product ends just below it and loses its fraction.
    // The rows for 50, 100, 150 and 200 land one low in the same way, while 125 reaches its full
    // 2560.
    QTest::newRow("25") << 25.0 << 511;
    QTest::newRow("50") << 50.0 << 1023;
    QTest::newRow("100 gives 2047") << 100.0 << 2047;
    QTest::newRow("125") << 125.0 << 2560;
    QTest::newRow("150") << 150.0 << 3071;
    QTest::newRow("200") << 200.0 << 4095;
}

void TestConversions::current_codes() {
    QFETCH(double, microamps);
    QFETCH(int, code);
    QCOMPARE(current_code(microamps), code);
}

// Converting a double that no int can hold is undefined in C++, so such inputs have to be refused
// before the cast. NaN has an error type of its own.
void TestConversions::refuses_values_without_a_code() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QVERIFY_EXCEPTION_THROWN(bias_code(nan), ValueError);
    QVERIFY_EXCEPTION_THROWN(current_code(nan), ValueError);
    QVERIFY_EXCEPTION_THROWN(bias_code(inf), std::overflow_error);
    QVERIFY_EXCEPTION_THROWN(bias_code(-inf), std::overflow_error);
    QVERIFY_EXCEPTION_THROWN(current_code(inf), std::overflow_error);
    // Finite, but no int holds the code.
    QVERIFY_EXCEPTION_THROWN(bias_code(1e300), std::overflow_error);
    QVERIFY_EXCEPTION_THROWN(current_code(1e12), std::overflow_error);
}

// Channels are tried from A3 down, and the first reading between 10000 and 55000, both edges
// excluded, is used; if none fits, A0 is taken as it is. The current is (reading - 32768) / 65536
// x 10.24 over a divisor for the channel. For A3 at 33768 that is 0.15625 / 500000 = 3.125e-07.
void TestConversions::frame_currents_data() {
    QTest::addColumn<int>("a0");
    QTest::addColumn<int>("a1");
    QTest::addColumn<int>("a2");
    QTest::addColumn<int>("a3");
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("amps");
    QTest::newRow("zero current") << 32768 << 32768 << 32768 << 32768 << 3 << 0.0;
    QTest::newRow("A3 in range") << 33000 << 33000 << 33000 << 33768 << 3 << 3.125e-07;
    QTest::newRow("A3 saturated") << 40000 << 40000 << 40000 << 60000 << 2 << 2.26e-05;
    QTest::newRow("A3 at top edge") << 32768 << 32768 << 32768 << 55000 << 2 << 0.0;
    QTest::newRow("A3 at bottom edge") << 32768 << 32768 << 32768 << 10000 << 2 << 0.0;
    QTest::newRow("A2 at top edge") << 32768 << 32768 << 55000 << 60000 << 1 << 0.0;
    QTest::newRow("A2 used though A3 more sensitive") << 32768 << 32768 << 20000 << 60000 << 2
                                                      << (20000.0 - 32768.0) / 65536.0 * 10.24 / 50000.0;
    QTest::newRow("all out: A0 as it is") << 60000 << 60000 << 60000 << 60000 << 0 << 0.00851;
    QTest::newRow("all zero: A0 negative full scale") << 0 << 0 << 0 << 0 << 0 << -0.01024;
}

void TestConversions::frame_currents() {
    QFETCH(int, a0);
    QFETCH(int, a1);
    QFETCH(int, a2);
    QFETCH(int, a3);
    QFETCH(int, channel);
    QFETCH(double, amps);
    const AdcFrame f{static_cast<std::uint16_t>(a0), static_cast<std::uint16_t>(a1), static_cast<std::uint16_t>(a2),
                     static_cast<std::uint16_t>(a3)};
    QCOMPARE(select_channel(f), channel);
    const double got = frame_current(f);
    if (amps == 0.0)
        QCOMPARE(got, 0.0);  // exactly, not nearly
    else
        QVERIFY2(std::abs(got - amps) <= 1e-12 * std::abs(amps), qPrintable(QString::number(got, 'g', 17)));
}

void TestConversions::frame_bytes_are_little_endian() {
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end.
    const serial::bytes raw("\x01\x02\x03\x04\xff\x00\x00\x80", 8);
    const AdcFrame f = decode_frame(raw);
    QCOMPARE(int(f[0]), 0x0201);
    QCOMPARE(int(f[1]), 0x0403);
    QCOMPARE(int(f[2]), 0x00ff);
    QCOMPARE(int(f[3]), 0x8000);
}

// Channel and code follow the letter without separator or padding, so d12048 is channel 1 with
// code 2048.
void TestConversions::dac_payloads() {
    QCOMPARE(SerialLink::dac_payload(1, 2048), serial::bytes("d12048\n"));
    QCOMPARE(SerialLink::dac_payload(3, 2047), serial::bytes("d32047\n"));
    QCOMPARE(SerialLink::dac_payload(2, 0), serial::bytes("d20\n"));
    QCOMPARE(SerialLink::dac_payload(1, -1), serial::bytes("d1-1\n"));
}

void TestConversions::rows() {
    const Row end = end_row();
    QCOMPARE(end.size(), 6);
    for (double v : end) QCOMPARE(v, 99999999.0);
    QVERIFY(is_end_row(end));
    QVERIFY(!is_new_curve_row(end));
    // NaN is not equal to itself, so this marker cannot be recognised with ==.
    const Row curve(4, std::numeric_limits<double>::quiet_NaN());
    QVERIFY(is_new_curve_row(curve));
    QVERIFY(!is_end_row(curve));
    QVERIFY(!is_end_row(Row{1.0, 99999999.0}));
    // A check that all values match is true for no values at all, so the empty row needs its own
    // case.
    QVERIFY(!is_end_row(Row{}) && !is_new_curve_row(Row{}));
}

void TestConversions::link_lost_error_fields() {
    // With a text alone, the error reports no board present and leaves the state unset.
    const LinkLostError plain("x");
    QCOMPARE(std::string(plain.what()), std::string("x"));
    QCOMPARE(plain.board_present, false);
    QVERIFY(!plain.state);
    const LinkLostError full("y", true, board::WEDGED);
    QCOMPARE(full.board_present, true);
    QVERIFY(full.state == board::WEDGED);
}

void TestConversions::notify_emits_each_text_in_order() {
    QCOMPARE(link_notifier.thread(), QThread::currentThread());
    {
        QSignalSpy spy(&link_notifier, &LinkNotifier::message);
        notify(QString());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString());
    }
    // From a worker thread, the texts reach a receiver here queued and in order.
    QStringList got;
    QObject receiver;
    // The receiver lives in this thread while the worker emits, which is what makes Qt queue the
    // calls.
    connect(&link_notifier, &LinkNotifier::message, &receiver, [&](const QString& t) { got << t; });
    QThread* worker = QThread::create([] {
        notify("first");
        notify("second");
    });
    worker->start();
    // wait() blocks without handling events, so both texts are still queued at the check below.
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(got.isEmpty());  // nothing delivered until this thread's loop runs
    QTRY_COMPARE(got, (QStringList{"first", "second"}));
}

QTEST_GUILESS_MAIN(TestConversions)
#include "test_conversions.moc"
