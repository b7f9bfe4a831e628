#pragma once
// Board access: port states, the board's ports, the deadline-bounded open, the
// handshake probe and the recovery thread that reboots a silent board.

#include <QString>
#include <QThread>

#include <cstdint>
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

class PortOpenError : public std::runtime_error {
public:
    PortOpenError(PortState state, const std::string& message) : std::runtime_error(message), state(state) {}
    PortState state;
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
bool handshake(const std::string& port_num);
std::optional<std::string> responding_port();

}  // namespace board
