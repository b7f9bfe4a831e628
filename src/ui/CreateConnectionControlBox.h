#pragma once
// The connection panel: the status line that tells the user what state the board's
// port is in and what to do about it, Auto find, Recover board, and the "Manual
// connection" group with the port list, Search ports and Find device.
//
// It alone decides when a run may start: every state it shows goes out as
// enable_run_signal (1 for READY, else 0). All of it lives on the GUI thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "board/board_recovery.h"

// The panels offer board access's port states under their own name, so callers above
// them (the end of a run, the main window) can write ui::NO_PORT.
namespace ui {
using board::PortState;
using board::READY;
using board::NOT_ANSWERING;
using board::PORT_BUSY;
using board::WEDGED;
using board::NO_PORT;
using board::RECOVERABLE;
}  // namespace ui

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class CreateConnectionControlBox : public QObject {
    Q_OBJECT

public:
    CreateConnectionControlBox();
    ~CreateConnectionControlBox() override;
    CreateConnectionControlBox(const CreateConnectionControlBox&) = delete;
    CreateConnectionControlBox& operator=(const CreateConnectionControlBox&) = delete;

    // Shows a port state: the status message, Recover board for the recoverable states
    // only, and enable_run_signal (emitted on every call). The port named in the message
    // is port_num, else the port list's current entry, else "the port".
    void set_state(board::PortState state, const QString& port_num = QString());
    // Probes the ports in order, repainting the status line before each. The first READY
    // port wins at once; otherwise (no port, the worst state met in the order
    // NOT_ANSWERING, WEDGED, PORT_BUSY, NO_PORT). An empty list probes nothing.
    // A port the user has no right to open goes out on log_signal with the system's
    // reason, once per call however often it is listed.
    std::pair<std::optional<QString>, board::PortState> probe_ports(const QStringList& port_list);
    // Refills the port list, probes the board's candidate ports and shows the outcome;
    // an answering port becomes the current entry of the port list.
    void auto_find();
    // Probes that one port and shows the outcome naming it; the port list is not touched.
    void manual_find(const QString& port_num);
    // Refills the port list with every serial port of the system, probing nothing and
    // leaving the state shown as it is. A listing failure is thrown (the list keeps its
    // entries, com_ports is left empty).
    void search_connection();

    // The state last set; NO_PORT from construction on (stored without being shown).
    board::PortState state = board::NO_PORT;
    // 1 when the last Auto find / Find device found a READY port, else 0; empty before.
    std::optional<int> port_found;
    // The device names of the last search_connection, in the system's order.
    QStringList com_ports;

    QGroupBox* groupbox = nullptr;
    QVBoxLayout* vbox_connection = nullptr;
    QLabel* lbl_status = nullptr;
    QHBoxLayout* hbox_connection_connect = nullptr;
    QPushButton* btn_autofind = nullptr;
    QPushButton* btn_recover = nullptr;
    QGroupBox* inner_groupbox = nullptr;
    QVBoxLayout* vbox_inner = nullptr;
    QHBoxLayout* hbox_connection_TFT = nullptr;
    QLabel* lbl_connect_TFT = nullptr;
    QComboBox* cb_connect_TFT = nullptr;
    QHBoxLayout* hbox_inner = nullptr;
    QPushButton* btn_search = nullptr;
    QPushButton* btn_manualfind = nullptr;

signals:
    void enable_run_signal(int enable);
    void recover_signal();
    // A line for the system log (the owner connects it to the log panel).
    void log_signal(QString line);

private:
    // The group box is deleted with the panel unless its owner has deleted it first.
    QPointer<QGroupBox> owned_box_;
};
