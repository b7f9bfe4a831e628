/*
 * Builds the connection panel's widgets and runs the port probes behind its buttons. Auto find and
 * Find device both hand a list of port names to probe_ports, which works through it on the calling
 * thread, and then pass the outcome to set_state, which brings the status line, the recover button
 * and the run signal into line with it. Search ports refills the port list without probing. A
 * click on Recover board is only passed on as recover_signal; the reboot itself is left to whoever
 * is connected.
 */
#include "ui/CreateConnectionControlBox.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "serial/serial.h"

namespace {

// Lower rank outranks higher: the state shown when no port answers is the one that
// points the user at the most specific remedy.
int failure_rank(board::PortState s) {
    switch (s) {
        case board::PortState::NOT_ANSWERING: return 0;
        case board::PortState::WEDGED: return 1;
        case board::PortState::PORT_BUSY: return 2;
        case board::PortState::NO_PORT: return 3;
        // READY shares rank 4 with unlisted values, so it can never displace a kept failure.
        // probe_ports returns on READY before it gets to ranking.
        case board::PortState::READY: break;
    }
    return 4;
}

// A button handler must not let an exception unwind through Qt's event dispatch;
// report it on the error stream and keep the window alive.
template <typename F>
void guarded_slot(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::cerr << "Unhandled exception in " << what << ": " << e.what() << std::endl;
    } catch (...) {
        // Catches thrown objects not derived from std::exception, which have no what() to print.
        std::cerr << "Unhandled exception in " << what << std::endl;
    }
}

}  // namespace

CreateConnectionControlBox::CreateConnectionControlBox() : QObject(nullptr) {
    groupbox = new QGroupBox(QStringLiteral("Setup connections:"));
    owned_box_ = groupbox;
    vbox_connection = new QVBoxLayout();
    hbox_connection_TFT = new QHBoxLayout();
    hbox_connection_connect = new QHBoxLayout();

    lbl_connect_TFT = new QLabel(QStringLiteral("Serial port: "));
    cb_connect_TFT = new QComboBox();
    lbl_status = new QLabel(QStringLiteral("Start by pressing the Auto find button."));
    // Port names and whatever else lands here come from outside: never rich text.
    lbl_status->setTextFormat(Qt::PlainText);
    btn_autofind = new QPushButton(QStringLiteral("Auto find"));
    btn_recover = new QPushButton(QStringLiteral("Recover board"));
    btn_recover->setEnabled(false);
    btn_recover->setToolTip(
        QStringLiteral("Reboot a board that is connected but not answering. The bias returns to 0 V."));

    hbox_connection_TFT->addWidget(lbl_connect_TFT);
    hbox_connection_TFT->addWidget(cb_connect_TFT);
    hbox_connection_connect->addWidget(btn_autofind);
    hbox_connection_connect->addWidget(btn_recover);

    inner_groupbox = new QGroupBox(QStringLiteral("Manual connection"));
    inner_groupbox->setCheckable(true);
    // Qt disables the children of an unchecked checkable group box, so the port list and both
    // manual buttons stay out of the user's reach until the box is ticked. Code can still change
    // the list, as auto_find does.
    inner_groupbox->setChecked(false);
    vbox_inner = new QVBoxLayout();
    hbox_inner = new QHBoxLayout();
    btn_search = new QPushButton(QStringLiteral("Search ports"));
    btn_manualfind = new QPushButton(QStringLiteral("Find device"));

    hbox_inner->addSpacing(1);
    hbox_inner->addWidget(btn_search);
    hbox_inner->addWidget(btn_manualfind);
    hbox_inner->addSpacing(1);
    vbox_inner->addLayout(hbox_connection_TFT);
    vbox_inner->addLayout(hbox_inner);
    inner_groupbox->setLayout(vbox_inner);

    vbox_connection->addWidget(lbl_status);
    vbox_connection->addLayout(hbox_connection_connect);
    vbox_connection->addWidget(inner_groupbox);
    // The widgets above were created without a parent. Installing a layout makes the box the
    // parent of what the layout holds, nested layouts included, so deleting groupbox frees the
    // whole tree.
    groupbox->setLayout(vbox_connection);

    // Passing this as the context object ends the connection when the panel is destroyed, so the
    // captured pointer is not used after that.
    connect(btn_autofind, &QPushButton::clicked, this, [this] { guarded_slot("Auto find", [this] { auto_find(); }); });
    connect(btn_recover, &QPushButton::clicked, this, [this] { emit recover_signal(); });
    connect(btn_search, &QPushButton::clicked, this,
            [this] { guarded_slot("Search ports", [this] { search_connection(); }); });
    connect(btn_manualfind, &QPushButton::clicked, this, [this] {
        // The port name is read at the moment of the click, so it reflects the user's latest
        // selection.
        guarded_slot("Find device", [this] { manual_find(cb_connect_TFT->currentText()); });
    });

    // Set directly because nobody outside can be connected during construction: set_state would
    // emit unheard and replace the start hint in the status line.
    state = board::NO_PORT;
}

// The QPointer reads null once the box has been destroyed elsewhere, and deleting null does
// nothing, so the box is not freed twice.
CreateConnectionControlBox::~CreateConnectionControlBox() { delete owned_box_.data(); }

void CreateConnectionControlBox::set_state(board::PortState new_state, const QString& port_num) {
    state = new_state;
    QString port = port_num;
    if (port.isEmpty()) port = cb_connect_TFT->currentText();
    if (port.isEmpty()) port = QStringLiteral("the port");

    QString message;
    switch (new_state) {
        case board::PortState::READY:
            message = QStringLiteral("Device found at ") + port + QStringLiteral(", ready to go!");
            break;
        case board::PortState::NOT_ANSWERING:
            message = QStringLiteral("Board is connected but not answering. Press Recover board.");
            break;
        case board::PortState::PORT_BUSY:
            message = port + QStringLiteral(" is in use by another program (e.g. the Arduino IDE Serial Monitor). "
                                            "Close it, then press Auto find.");
            break;
        case board::PortState::WEDGED:
            message = port + QStringLiteral(" is not responding at all. Try Recover board; if that fails the "
                                            "instrument needs a power cycle.");
            break;
        default:
            message = QStringLiteral("No device found. Connect the device and try again.");
            break;
    }
    lbl_status->setText(message);
    // Which states enable the button is decided by board::is_recoverable, while the messages that
    // mention Recover board are chosen in the switch above. A change to one needs a look at the
    // other.
    btn_recover->setEnabled(board::is_recoverable(new_state));
    // Emitted last, so a directly connected slot finds state, message and button already updated.
    emit enable_run_signal(new_state == board::READY ? 1 : 0);
}

// Leaves state alone and ends with the "Finding device" text still showing, so the caller has to
// pass the result to set_state.
std::pair<std::optional<QString>, board::PortState> CreateConnectionControlBox::probe_ports(
    const QStringList& port_list) {
    // NO_PORT has rank 3, the weakest of the failures, so it remains the answer for an empty list
    // and gives way to a more specific state. Ports giving PORT_BUSY, NOT_ANSWERING and WEDGED
    // have ranks 2, 0 and 1: kept goes to PORT_BUSY, then NOT_ANSWERING, and WEDGED no longer
    // replaces it.
    board::PortState kept = board::NO_PORT;
    QStringList told;  // ports whose missing permission was logged by this call
    for (const QString& name : port_list) {
        std::cout << "Trying to connect to " << name.toStdString() << std::endl;
        lbl_status->setText(QStringLiteral("Finding device at port ") + name + QStringLiteral("..."));
        // Paint the status line before the probe blocks, but hold back user input: a click
        // must not start another probe nested inside this one.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const board::ProbeOutcome outcome = board::probe_outcome(name.toStdString());
        const board::PortState got = outcome.state;
        // Shown as "No device found", which alone would send the user looking for a cable
        // fault; the log says what is really wrong.
        if (outcome.open_error && outcome.open_error->not_permitted && !told.contains(name)) {
            told << name;
            emit log_signal(QStringLiteral("No permission to open ") + name + QStringLiteral(" (") +
                            QString::fromStdString(outcome.open_error->what()) +
                            QStringLiteral("). Ask for access to the port, e.g. membership of the group that owns it."));
        }
        if (got == board::READY) return {name, board::READY};
        if (failure_rank(got) < failure_rank(kept)) kept = got;
    }
    return {std::nullopt, kept};
}

void CreateConnectionControlBox::auto_find() {
    // Runs first so that the port found below can be selected in the fresh list. If it throws,
    // nothing further happens: port_found and the state shown keep their earlier values.
    search_connection();
    QStringList candidates;
    for (const std::string& name : board::board_ports()) candidates << QString::fromStdString(name);
    const auto [port, found_state] = probe_ports(candidates);
    // Stored before set_state, so a slot run by enable_run_signal already reads the new value.
    port_found = port ? 1 : 0;
    if (port) {
        std::cout << "Connection is " << port->toStdString() << std::endl;
        // The candidates and the list entries come from separate queries, so the port may be
        // missing from the list. findText then gives -1, and the name is appended and looked up
        // again. The exact match keeps COM1 from selecting COM10.
        int index = cb_connect_TFT->findText(*port, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            cb_connect_TFT->addItem(*port);
            index = cb_connect_TFT->findText(*port, Qt::MatchExactly | Qt::MatchCaseSensitive);
        }
        cb_connect_TFT->setCurrentIndex(index);
        set_state(board::READY, *port);
    } else {
        std::cout << "No device: " << board::state_text(found_state) << std::endl;
        set_state(found_state);
    }
}

void CreateConnectionControlBox::manual_find(const QString& port_num) {
    const auto [found, found_state] = probe_ports(QStringList{port_num});
    port_found = found ? 1 : 0;
    if (found) {
        std::cout << "Connection is " << found->toStdString() << std::endl;
        set_state(board::READY, *found);
    } else {
        std::cout << "No device: " << board::state_text(found_state) << std::endl;
        // probe_ports returns no name on failure, so the requested one is passed along for the
        // message.
        set_state(found_state, port_num);
    }
}

void CreateConnectionControlBox::search_connection() {
    com_ports = QStringList();
    const std::vector<serial::PortInfo> ports = serial::list_ports();
    for (const serial::PortInfo& info : ports) com_ports << QString::fromStdString(info.device);
    // Reached only after list_ports has returned, which is why a throw there leaves the old
    // entries in place. Clearing drops the user's selection; filling the empty box makes its first
    // entry current.
    cb_connect_TFT->clear();
    cb_connect_TFT->addItems(com_ports);
}
