// The USB ids in a Windows hardware id, the only place the Windows port listing
// learns them from: a pure function, tested on every OS.

#include "serial/serial_internal.h"

#include <QtTest>

#include <optional>
#include <utility>

using Ids = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
// Lets QTest columns and QFETCH carry the type; the alias keeps the commas of the template
// arguments out of the macro.
Q_DECLARE_METATYPE(Ids)

class TestHardwareId : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds this table by the _data suffix and runs usb_ids() once for each row.
    void usb_ids_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<Ids>("ids");
        const Ids board = std::make_pair(std::uint16_t(0x2341), std::uint16_t(0x0070));
        QTest::newRow("board") << "USB\\VID_2341&PID_0070&REV_0100" << board;
        QTest::newRow("board, instance id") << "USB\\VID_2341&PID_0070\\5&1A2B3C4D&0&2" << board;
        QTest::newRow("composite interface") << "USB\\VID_2341&PID_0070&MI_00" << board;
        QTest::newRow("lower case, hex letters") << "usb\\vid_10c4&pid_ea60" << Ids(std::make_pair(std::uint16_t(0x10C4), std::uint16_t(0xEA60)));
        // Here '+' separates the fields, and more text follows the four product digits.
        QTest::newRow("FTDI bus") << "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000" << Ids(std::make_pair(std::uint16_t(0x0403), std::uint16_t(0x6001)));
        QTest::newRow("on-board port") << "ACPI\\PNP0501" << Ids();
        // '&' follows VID and PID where the USB ids have '_', so no pair is expected.
        QTest::newRow("Bluetooth serial") << "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&0001005d_PID&223b" << Ids();
        QTest::newRow("vendor only") << "USB\\VID_2341" << Ids();
        // Two digits must give no ids at all, not product 0x0007.
        QTest::newRow("short product id") << "USB\\VID_2341&PID_07" << Ids();
        // Stopping at the 'G' would give vendor 0x23.
        QTest::newRow("not hex") << "USB\\VID_23G1&PID_0070" << Ids();
        QTest::newRow("empty") << "" << Ids();
    }
    void usb_ids() {
        QFETCH(QString, id);
        QFETCH(Ids, ids);
        QCOMPARE(serial::detail::usb_ids_from_hardware_id(id.toStdString()), ids);
    }
};

QTEST_GUILESS_MAIN(TestHardwareId)
#include "test_hardware_id.moc"
