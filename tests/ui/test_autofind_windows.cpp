// Auto find on Windows with nothing faked: the system's port listing, the board
// layer's choice of candidates and its probe, the connection panel, and a board
// simulator behind a real COM port (a native sim_server whose pty the Wine prefix
// declares as COM ports; how it is started: the head of test_serial_windows.cpp).
// Wine's ports carry no USB ids, so the candidates are every listed port.
//
// Needs BRIMO_SIM_COM and BRIMO_SIM_COM_CONTROL (BRIMO_SIM_COM_HIGH too, if declared);
// without them every test is skipped.

#include "board/board_recovery.h"
#include "serial/serial.h"
#include "support/sim_server/sim_control.h"
#include "ui/CreateConnectionControlBox.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <string>

Q_DECLARE_METATYPE(board::PortState)

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

std::string control(const std::string& command) {
    return sim::server_command(static_cast<unsigned short>(env("BRIMO_SIM_COM_CONTROL").toUInt()), command);
}

// The number of command lines the simulator has received.
int trace_size() {
    const std::string answer = control("trace");
    return answer.rfind("ok ", 0) == 0 ? std::stoi(answer.substr(3)) : -1;
}

QStringList names(const std::vector<std::string>& devices) {
    QStringList out;
    for (const auto& d : devices) out << QString::fromStdString(d);
    return out;
}

}  // namespace

class TestAutofindWindows : public QObject {
    Q_OBJECT

    QString com_;
    QStringList sim_ports_;  // every name the simulator is declared under

private slots:
    void initTestCase() {
        com_ = env("BRIMO_SIM_COM");
        if (com_.isEmpty() || env("BRIMO_SIM_COM_CONTROL").isEmpty())
            QSKIP("needs BRIMO_SIM_COM and BRIMO_SIM_COM_CONTROL (a sim_server mapped as COM ports)");
        sim_ports_ = QStringList{com_};
        if (!env("BRIMO_SIM_COM_HIGH").isEmpty()) sim_ports_ << env("BRIMO_SIM_COM_HIGH");
        qRegisterMetaType<board::PortState>();
    }

    void init() { QCOMPARE(control("serve"), std::string("ok")); }

    // No port has the board's USB ids, so every listed port is a candidate, the
    // simulator's among them.
    void every_listed_port_is_a_candidate() {
        const QStringList listed = names([] {
            std::vector<std::string> out;
            for (const auto& p : serial::list_ports()) out.push_back(p.device);
            return out;
        }());
        const QStringList candidates = names(board::board_ports());
        for (const QString& port : sim_ports_) QVERIFY2(listed.contains(port), qPrintable(listed.join(' ')));
        QCOMPARE(candidates.size(), listed.size());
        for (const QString& port : listed) QVERIFY2(candidates.contains(port), qPrintable(candidates.join(' ')));
    }

    void auto_find_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<board::PortState>("expected");
        QTest::newRow("answering board") << QString() << board::READY;
        QTest::newRow("silent board") << QStringLiteral("silent") << board::NOT_ANSWERING;
    }

    // Auto find clicked in the panel: the board's port ends as the current entry
    // and the status line says so; a board that takes the probe but does not
    // answer is no READY port.
    void auto_find() {
        QFETCH(QString, fault);
        QFETCH(board::PortState, expected);
        if (!fault.isEmpty()) QCOMPARE(control(fault.toStdString()), std::string("ok"));

        CreateConnectionControlBox panel;
        panel.groupbox->show();
        QSignalSpy enable(&panel, &CreateConnectionControlBox::enable_run_signal);
        const int trace_before = trace_size();
        QTest::mouseClick(panel.btn_autofind, Qt::LeftButton);

        QCOMPARE(panel.state, expected);
        QVERIFY2(trace_size() > trace_before, "the probe did not reach the simulator");
        QVERIFY(!enable.isEmpty());
        QCOMPARE(enable.last().at(0).toInt(), expected == board::READY ? 1 : 0);
        QVERIFY2(panel.com_ports.contains(com_), qPrintable(panel.com_ports.join(' ')));
        if (expected == board::READY) {
            QCOMPARE(panel.port_found, std::optional<int>(1));
            const QString port = panel.cb_connect_TFT->currentText();
            QVERIFY2(sim_ports_.contains(port), qPrintable(port));
            QCOMPARE(panel.lbl_status->text(), QStringLiteral("Device found at ") + port + QStringLiteral(", ready to go!"));
        } else {
            QCOMPARE(panel.port_found, std::optional<int>(0));
        }
    }
};

QTEST_MAIN(TestAutofindWindows)
#include "test_autofind_windows.moc"
