// The pure parts of the Windows serial port, tested on every OS: the USB ids in a
// hardware id (the only place the port listing learns them from), the merge of the
// listing's two sources, and the kind of a failed open by its Win32 error code.

#include "serial/serial_internal.h"

#include "board/board_recovery.h"

#include <QtTest>

#include <optional>
#include <string>
#include <vector>
#include <utility>

using Ids = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
// Lets the type travel through a test table's QVariant columns. The alias is also needed because
// the comma inside the pair would split the macro's argument.
Q_DECLARE_METATYPE(Ids)
using Kind = serial::SerialError::Kind;
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(board::PortState)

namespace {

// "COM5:2341:0070" for a port with ids, "COM5" for one without.
QStringList describe(const std::vector<serial::PortInfo>& ports) {
    QStringList out;
    for (const auto& p : ports) {
        QString line = QString::fromStdString(p.device);
        // One id is enough to print both, with a missing one shown as 0000. The digits are lower
        // case and padded to four, so 0x0070 becomes 0070 and the tables have to be written that
        // way.
        if (p.vid || p.pid)
            line += QString(":%1:%2").arg(p.vid.value_or(0), 4, 16, QChar('0')).arg(p.pid.value_or(0), 4, 16, QChar('0'));
        out << line;
    }
    return out;
}

// The inverse of describe, for the table below.
std::vector<serial::PortInfo> ports_from(const QStringList& lines) {
    std::vector<serial::PortInfo> out;
    for (const QString& line : lines) {
        const QStringList f = line.split(':');
        serial::PortInfo p{f[0].toStdString(), std::nullopt, std::nullopt};
        // Only the full form with three fields carries ids: COM3:2341:0070 splits into a name and
        // two hex numbers, while COM7 gives one field and keeps both ids empty.
        if (f.size() == 3) {
            p.vid = static_cast<std::uint16_t>(f[1].toUInt(nullptr, 16));
            p.pid = static_cast<std::uint16_t>(f[2].toUInt(nullptr, 16));
        }
        out.push_back(p);
    }
    return out;
}

}  // namespace

class TestHardwareId : public QObject {
    Q_OBJECT
private slots:
    void usb_ids_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<Ids>("ids");
        const Ids board = std::make_pair(std::uint16_t(0x2341), std::uint16_t(0x0070));
        QTest::newRow("board") << "USB\\VID_2341&PID_0070&REV_0100" << board;
        QTest::newRow("board, instance id") << "USB\\VID_2341&PID_0070\\5&1A2B3C4D&0&2" << board;
        QTest::newRow("composite interface") << "USB\\VID_2341&PID_0070&MI_00" << board;
        // The markers are matched without regard to case, and the hex letters may be lower case
        // too.
        QTest::newRow("lower case, hex letters") << "usb\\vid_10c4&pid_ea60" << Ids(std::make_pair(std::uint16_t(0x10C4), std::uint16_t(0xEA60)));
        // This bus joins its fields with + instead of &, so the parser cannot depend on the
        // separator.
        QTest::newRow("FTDI bus") << "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000" << Ids(std::make_pair(std::uint16_t(0x0403), std::uint16_t(0x6001)));
        QTest::newRow("on-board port") << "ACPI\\PNP0501" << Ids();
        // Here VID and PID are followed by & rather than an underscore, so the numbers after them
        // must not be taken for USB ids.
        QTest::newRow("Bluetooth serial") << "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&0001005d_PID&223b" << Ids();
        // The ids come as a pair or not at all: a vendor without a product gives an empty result.
        QTest::newRow("vendor only") << "USB\\VID_2341" << Ids();
        // Two digits are too few. The parser must not read 07 as product 0x0007.
        QTest::newRow("short product id") << "USB\\VID_2341&PID_07" << Ids();
        QTest::newRow("not hex") << "USB\\VID_23G1&PID_0070" << Ids();
        QTest::newRow("empty") << "" << Ids();
    }
    void usb_ids() {
        QFETCH(QString, id);
        QFETCH(Ids, ids);
        // Compares the optionals themselves, so ids found where none are expected fail just as
        // wrong numbers do.
        QCOMPARE(serial::detail::usb_ids_from_hardware_id(id.toStdString()), ids);
    }

    void merge_port_listings_data() {
        QTest::addColumn<QStringList>("setupapi");
        QTest::addColumn<QStringList>("serialcomm");
        QTest::addColumn<QStringList>("merged");
        QTest::newRow("a port only in the device map is kept")
            << QStringList{"COM3:2341:0070"} << QStringList{"COM3", "COM7"} << QStringList{"COM3:2341:0070", "COM7"};
        // COM9 and COM4 keep their places. From the device map only COM12 and COM1 are new, and
        // they follow in the map's own order, without sorting.
        QTest::newRow("SetupAPI's order first, then the device map's")
            << QStringList{"COM9:2341:0070", "COM4"} << QStringList{"COM12", "COM4", "COM1", "COM9"}
            << QStringList{"COM9:2341:0070", "COM4", "COM12", "COM1"};
        QTest::newRow("names compare without case, SetupAPI's spelling and ids kept")
            << QStringList{"COM5:0403:6001"} << QStringList{"com5", "Com5"} << QStringList{"COM5:0403:6001"};
        // Duplicates are also dropped within the device map, not only between the two sources, and
        // the first spelling is kept.
        QTest::newRow("a name twice in the device map is listed once")
            << QStringList{} << QStringList{"COM8", "COM8", "com8"} << QStringList{"COM8"};
        QTest::newRow("nothing from SetupAPI: the device map alone")
            << QStringList{} << QStringList{"COM5", "COM12"} << QStringList{"COM5", "COM12"};
        QTest::newRow("nothing in the device map") << QStringList{"COM3:2341:0070"} << QStringList{}
                                                   << QStringList{"COM3:2341:0070"};
        // Names are compared whole; a prefix match would lose COM1 here.
        QTest::newRow("COM1 is not COM10") << QStringList{"COM10"} << QStringList{"COM1"} << QStringList{"COM10", "COM1"};
    }
    void merge_port_listings() {
        QFETCH(QStringList, setupapi);
        QFETCH(QStringList, serialcomm);
        QFETCH(QStringList, merged);
        std::vector<std::string> names;
        for (const QString& n : serialcomm) names.push_back(n.toStdString());
        // Comparing the described lists checks names, ids and order together and gives readable
        // text when a row fails.
        QCOMPARE(describe(serial::detail::merge_port_listings(ports_from(setupapi), names)), merged);
    }

    // The kind, and the port state that board access reads from the open's text:
    // a sharing violation is a held port like an access denial.
    void win32_open_kind_data() {
        QTest::addColumn<qulonglong>("code");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<board::PortState>("state");
        QTest::newRow("ERROR_ACCESS_DENIED") << 5ull << Kind::AccessDenied << board::PORT_BUSY;
        QTest::newRow("ERROR_SHARING_VIOLATION") << 32ull << Kind::AccessDenied << board::PORT_BUSY;
        QTest::newRow("ERROR_FILE_NOT_FOUND") << 2ull << Kind::NotFound << board::NO_PORT;
        QTest::newRow("ERROR_PATH_NOT_FOUND") << 3ull << Kind::NotFound << board::NO_PORT;
        // Codes other than denial, sharing and not-found errors become Other, which board access
        // treats as no port rather than a busy one.
        QTest::newRow("ERROR_GEN_FAILURE") << 31ull << Kind::Other << board::NO_PORT;
        QTest::newRow("ERROR_SEM_TIMEOUT") << 121ull << Kind::Other << board::NO_PORT;
    }
    void win32_open_kind() {
        QFETCH(qulonglong, code);
        QFETCH(Kind, kind);
        QFETCH(board::PortState, state);
        // The table holds qulonglong, so the code is narrowed to unsigned long for the call; the
        // values used all fit.
        const Kind got = serial::detail::win32_open_kind(static_cast<unsigned long>(code));
        QCOMPARE(got, kind);
        // Shaped as the Windows port shapes it, with a message that names no kind.
        const serial::SerialError e(got, "could not open port COM5: " +
                                             serial::detail::os_error_text(got, static_cast<long long>(code), "refused"));
        // Goes through the complete error, kind and message, so a change in the wording of
        // os_error_text that board access no longer recognises shows up here.
        QCOMPARE(board::classify_open_error(e), state);
    }
};

QTEST_GUILESS_MAIN(TestHardwareId)
#include "test_hardware_id.moc"
