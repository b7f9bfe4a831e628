/*
 * Sends commands to the board over one serial port and hides short dropouts from the caller. write
 * and query repeat a failing command up to IO_RETRY times; between attempts reconnect can reopen
 * the port, possibly under another name, and replay the codes kept in last_dac. The calling thread
 * is blocked meanwhile, and LinkLostError comes out when recovery fails or is cancelled. No lock
 * is taken here, so calls must not overlap.
 */
#include "core/serial_link.h"

#include <charconv>
#include <iostream>
#include <system_error>
#include <utility>

#include "board/board_recovery.h"
#include "board/config.h"
#include "platform/timing.h"
#include "text/text.h"

namespace {

using serial::SerialError;

// Runs one I/O attempt. The errors that mean "this attempt failed" (a port error of the
// serial layer, an OS error) come back as their text; anything else passes through.
template <class F>
std::optional<std::string> io_attempt(F&& attempt) {
    try {
        attempt();
        return std::nullopt;
    } catch (const SerialError& e) {
        return std::string(e.what());
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
}

std::string whole_seconds(double v) {
    // Rounds to no decimals, so 7.6 gives 8. to_chars writes no terminating null, hence the string
    // is built from the pointer range.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
    return std::string(buf, r.ptr);
}

void console(const std::string& line) { std::cout << line + "\n" << std::flush; }

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SerialLink::SerialLink(std::string com_port_, Sleep sleep_)
    : com_port(std::move(com_port_)), sleep(std::move(sleep_)) {
    open();
}

SerialLink::~SerialLink() { close(); }

void SerialLink::pause(double seconds) const {
    if (sleep) {
        sleep(seconds);
        return;
    }
    platform::sleep_seconds(seconds);
}

void SerialLink::open() {
    std::optional<board::PortOpenError> failed;
    try {
        s = board::open_port(com_port);
    } catch (const board::PortOpenError& e) {
        // Kept instead of rethrown here, so that the pause follows a failed open as well as a good
        // one. Any state but NO_PORT is then reported as board present.
        failed = e;
    }
    pause(0.1);
    if (failed) {
        s.reset();
        throw LinkLostError("Cannot open " + com_port + ": " + failed->what(), failed->state != board::NO_PORT,
                            failed->state);
    }
    console(s->text());
}

void SerialLink::close() {
    if (s) board::close_quiet(s.get());
    s.reset();
}

std::vector<std::string> SerialLink::available_ports() const {
    std::vector<std::string> names;
    try {
        for (const auto& p : serial::list_ports()) names.push_back(p.device);
    } catch (...) {
        // A failed listing looks the same as no ports, so is_present then answers false.
        return {};
    }
    return names;
}

bool SerialLink::is_present() const {
    for (const auto& name : available_ports())
        if (name == com_port) return true;
    return false;
}

std::optional<std::string> SerialLink::find_port() const {
    // The old name is taken without a handshake. Only when it is gone are the other board ports
    // asked, since a replugged board can come back under a new name.
    for (const auto& name : available_ports())
        if (name == com_port) return com_port;
    for (const auto& name : board::board_ports())
        if (board::handshake(name)) return name;
    return std::nullopt;
}

void SerialLink::reconnect() {
    close();
    notify(qs("USB link to " + com_port + " lost, reconnecting..."));
    for (int attempt = 1; attempt <= config::RECONNECT_ATTEMPTS; ++attempt) {
        // The wait comes before each attempt, the first included, and the abort check follows it,
        // so a cancel is noticed after at most about one delay plus one try.
        pause(config::RECONNECT_DELAY);
        if (abort_check && abort_check())
            throw LinkLostError("USB link to " + com_port + " lost, reconnecting cancelled by the user");
        const auto port_num = find_port();
        if (!port_num) continue;
        com_port = *port_num;
        try {
            open();
        } catch (const LinkLostError& e) {
            // A wedged port ends the loop at once; other open failures use up one attempt.
            if (e.state == board::WEDGED) throw;
            continue;
        }
        // Counted once the bias is back: a reopen whose replay fails is the same dropout.
        notify(qs("USB link restored on " + com_port + " (dropout #" + text::integer_text(reconnect_count + 1) +
                  "), restoring bias"));
        if (const auto error = restore_bias()) {
            // The retried command could succeed while an output the board reset to 0 V
            // stays there and every later row carries its nominal bias: try again.
            close();
            notify(qs("Restoring bias on " + com_port + " failed (" + *error + "), reconnecting..."));
            continue;
        }
        ++reconnect_count;
        return;
    }
    // The figure is attempts times delay: 20 attempts at 0.5 s would read 10 s. Time spent opening
    // ports is not counted.
    throw LinkLostError("USB link to " + com_port + " could not be restored within " +
                            whole_seconds(config::RECONNECT_ATTEMPTS * config::RECONNECT_DELAY) + " s",
                        is_present());
}

std::optional<std::string> SerialLink::restore_bias() {
    for (const auto& [target, code] : last_dac) {
        // Uses raw_write because write would call reconnect from inside reconnect. The first
        // failure ends the replay, so the settle pause is reached only when all codes went out.
        if (auto error = io_attempt([&] { raw_write(dac_payload(target, code)); })) return error;
    }
    pause(config::RECONNECT_SETTLE);
    return std::nullopt;
}

serial::bytes SerialLink::dac_payload(int target_dac, int dac_value) {
    // Target and code are joined without a separator: DAC 1 with code 2048 gives d12048 and a
    // newline.
    return "d" + text::integer_text(target_dac) + text::integer_text(dac_value) + "\n";
}

void SerialLink::raw_write(const serial::bytes& payload) {
    // Thrown as a port error so that io_attempt counts a closed link as a failed attempt.
    if (!s) throw SerialError(SerialError::Kind::NotOpen, "port is not open");
    s->write(payload);
}

void SerialLink::write_dac(int target_dac, int dac_value, bool recover) {
    last_dac[target_dac] = dac_value;  // before sending: a reconnect replays it even if this write fails
    write(dac_payload(target_dac, dac_value), recover);
}

void SerialLink::write(const serial::bytes& payload, bool recover) {
    const std::string retries = text::integer_text(config::IO_RETRY);
    for (int n = 1; n <= config::IO_RETRY; ++n) {
        const auto error = io_attempt([&] { raw_write(payload); });
        if (!error) return;
        // Without recover a failed write is dropped silently, and the caller cannot tell it from
        // success.
        if (!recover) return;
        console("USB write failed (" + *error + "), attempt " + text::integer_text(n) + "/" + retries);
        // For a DAC command the replay in here has already sent the new code when the loop sends
        // it again, so the board can get it twice.
        reconnect();
    }
    throw LinkLostError("USB write to " + com_port + " failed " + retries + " times", is_present());
}

serial::bytes SerialLink::query(const serial::bytes& payload, std::size_t nbytes) {
    const std::string retries = text::integer_text(config::IO_RETRY);
    for (int n = 1; n <= config::IO_RETRY; ++n) {
        serial::bytes answer;
        const auto error = io_attempt([&] {
            if (!s) throw SerialError(SerialError::Kind::NotOpen, "port is not open");
            // Stale bytes of a frame cut short by a dropout would misalign every later reading.
            s->discard_input();
            raw_write(payload);
            answer = s->read(nbytes);
            if (answer.size() < nbytes)
                throw SerialError(SerialError::Kind::Timeout,
                                  "short read, " + text::integer_text(static_cast<long long>(answer.size())) + "/" +
                                      text::integer_text(static_cast<long long>(nbytes)) + " bytes");
        });
        if (!error) {
            answer.resize(nbytes);
            return answer;
        }
        console("USB read failed (" + *error + "), attempt " + text::integer_text(n) + "/" + retries);
        // A first failure with the port still listed is retried on the open port after clearing
        // both buffers. With IO_RETRY at 3, the second and third failures each reconnect, and then
        // LinkLostError is thrown.
        if (n == 1 && s && is_present()) {
            try {
                s->discard_input();
            } catch (...) {
            }
            try {
                s->discard_output();
            } catch (...) {
            }
            continue;
        }
        reconnect();
    }
    throw LinkLostError("USB read from " + com_port + " failed " + retries + " times", is_present());
}
