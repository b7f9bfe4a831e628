#pragma once
// The serial link to the board, built so that a run survives a USB dropout:
// commands are retried, a dead port is reopened (also under a new name), the
// last DAC codes are sent again, and only a board that stays away ends the run
// with LinkLostError.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/link_errors.h"
#include "serial/serial.h"

class SerialLink {
public:
    using Sleep = std::function<void(double seconds)>;

    // Opens com_port at once (throws LinkLostError when it cannot). sleep replaces the
    // real pause everywhere in the link (the open's settle, reconnect delays, pacing).
    explicit SerialLink(std::string com_port, Sleep sleep = {});
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    void open();
    void close();
    // Every serial port the system lists, in its order; empty when listing fails.
    std::vector<std::string> available_ports() const;
    bool is_present() const;
    // The old name while it is listed (no probe), else the first board port that answers.
    std::optional<std::string> find_port() const;
    // Closes the dead handle and reopens the board within the reconnect window; it
    // returns only once the remembered DAC codes are back on the board. A reopen
    // whose replay fails counts as a failed attempt (logged), and the next one
    // reopens and replays again.
    void reconnect();
    // Sends every remembered DAC code once, in target order, then lets the board
    // settle. The first write that fails stops it: its error text is returned and
    // the rest is not sent.
    std::optional<std::string> restore_bias();
    static serial::bytes dac_payload(int target_dac, int dac_value);
    void raw_write(const serial::bytes& payload);
    void write_dac(int target_dac, int dac_value, bool recover = true);
    void write(const serial::bytes& payload, bool recover = true);
    serial::bytes query(const serial::bytes& payload, std::size_t nbytes);

    // Pauses through the injected sleep (or the real one).
    void pause(double seconds) const;

    std::string com_port;
    std::unique_ptr<serial::Port> s;
    std::map<int, int> last_dac;
    int reconnect_count = 0;
    std::function<bool()> abort_check;
    Sleep sleep;
};
