#pragma once
// Board access: port states, the board's ports, the deadline-bounded open, the
// handshake probe and the recovery thread that reboots a silent board.

#include <QString>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board/config.h"
#include "serial/serial.h"

namespace board {

enum class PortState { READY, NOT_ANSWERING, PORT_BUSY, WEDGED, NO_PORT };
// "ready", "not_answering", "port_busy", "wedged", "no_port"
const char* state_text(PortState s);
using OptState = std::optional<PortState>;

inline constexpr PortState READY = PortState::READY;
inline constexpr PortState NOT_ANSWERING = PortState::NOT_ANSWERING;
inline constexpr PortState PORT_BUSY = PortState::PORT_BUSY;
inline constexpr PortState WEDGED = PortState::WEDGED;
inline constexpr PortState NO_PORT = PortState::NO_PORT;
inline constexpr PortState RECOVERABLE[] = {PortState::NOT_ANSWERING, PortState::WEDGED};
bool is_recoverable(OptState s);

inline const std::vector<std::pair<uint16_t, uint16_t>> USB_IDS = {{0x2341, 0x0070}};
inline constexpr char DFU_ID[] = "2341:0070";
// Process-creation flag that starts a console tool without a window (0 where there is none).
extern const unsigned long NO_WINDOW;

class PortOpenError : public std::runtime_error {
public:
    PortOpenError(PortState state, const std::string& message) : std::runtime_error(message), state(state) {}
    PortState state;
    // The open was refused because the user has no right to the port (its state is
    // NO_PORT: nobody holds it, and waiting will not help). The user must be told why.
    bool not_permitted = false;
};

PortState classify_open_error(const std::exception& exc);

// The board's ports (by USB ids), newest first; every port newest first when none matches;
// empty when listing fails.
std::vector<std::string> board_ports();

// Opens a port in a throw-away thread and waits at most timeout_s (default PROBE_TIMEOUT_S).
// Throws PortOpenError (PORT_BUSY, WEDGED, NO_PORT).
std::unique_ptr<serial::Port> open_port(const std::string& port_num,
                                        std::optional<double> timeout_s = std::nullopt);
void close_quiet(serial::Port* port);

PortState probe(const std::string& port_num, std::optional<double> timeout_s = std::nullopt);
// The probe's state, with the error of a failed open (none when the port opened).
struct ProbeOutcome {
    PortState state;
    std::optional<PortOpenError> open_error;
};
ProbeOutcome probe_outcome(const std::string& port_num, std::optional<double> timeout_s = std::nullopt);
bool handshake(const std::string& port_num);
std::optional<std::string> responding_port();

// The dfu-util executable: the program's own copy in "tools", then the newest-by-name
// copy of an Arduino installation under LOCALAPPDATA, then PATH; nullopt when none.
std::optional<QString> find_dfu_util();
// The same search with the two first places given (LOCALAPPDATA empty: that step is skipped).
std::optional<QString> find_dfu_util_in(const QString& own_copy, const QString& local_app_data);
// One DFU detach by dfu_util, killed after limit_s. (ok, output): ok is false when the tool
// could not be started or did not end in time; its exit status is not looked at.
std::pair<bool, QString> detach(const QString& dfu_util, double limit_s = config::DFU_DETACH_TIMEOUT_S);

// Reboots a silent board by DFU detach and waits for it to answer again. Emits progress
// any number of times, then done exactly once, as its last signal, whatever happens.
class RecoveryThread : public QThread {
    Q_OBJECT
public:
    explicit RecoveryThread(QObject* parent = nullptr);

    // Seams with the configured defaults; set them before start().
    using Clock = std::function<double()>;           // monotonic seconds
    using Sleep = std::function<void(double)>;       // seconds
    using Poll = std::function<std::optional<std::string>()>;
    using Finder = std::function<std::optional<QString>()>;
    void set_clock(Clock clock, Sleep sleep);
    void set_poll(Poll poll);
    void set_finder(Finder finder);
    void set_limits(double wait_s, double poll_s, double detach_limit_s);

    // Polls for the board until timeout_s has passed, then once more; the answering port or nullopt.
    std::optional<std::string> wait_for_board(double timeout_s);

signals:
    void progress(QString line);
    void done(bool ok, QString message);

protected:
    void run() override;

private:
    void recover();

    Clock clock_;
    Sleep sleep_;
    Poll poll_;
    Finder finder_;
    double wait_s_ = config::RECOVERY_WAIT_S;
    double poll_s_ = config::RECOVERY_POLL_S;
    double detach_limit_s_ = config::DFU_DETACH_TIMEOUT_S;
};

}  // namespace board
