#pragma once
// What the measurement core says when the USB link to the board fails: the
// exception that ends a run, and the one notifier whose texts reach the system log.

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

#include "board/board_recovery.h"

// The link to the board is gone and could not be restored (or its port could not be opened).
class LinkLostError : public std::runtime_error {
public:
    explicit LinkLostError(const std::string& message, bool board_present = false,
                           board::OptState state = std::nullopt)
        : std::runtime_error(message), board_present(board_present), state(state) {}

    // The port was still listed when the link died (or a failed open met a busy or wedged port).
    bool board_present;
    // The state of a failed open (PORT_BUSY, WEDGED, NO_PORT); empty for every other failure.
    board::OptState state;
};

class LinkNotifier : public QObject {
    Q_OBJECT
signals:
    void message(QString text);
};

// The program's one notifier, made at start-up in the main thread and never destroyed.
// Emitted in measurement threads, so receivers in the GUI thread get its texts queued.
extern LinkNotifier& link_notifier;

// Writes text as one console line, then emits it through link_notifier.
void notify(const QString& text);
