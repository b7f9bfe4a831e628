// Port states, the board's ports, the deadline-bounded open and the handshake probe.

#include "board/board_recovery.h"

#include "board/fixed0.h"
#include "board/opener.h"
#include "platform/platform.h"
#include "platform/timing.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <system_error>
#include <thread>

namespace board {

const unsigned long NO_WINDOW = platform::no_window_flag();

const char* state_text(PortState s) {
    switch (s) {
    case PortState::READY: return "ready";
    case PortState::NOT_ANSWERING: return "not_answering";
    case PortState::PORT_BUSY: return "port_busy";
    case PortState::WEDGED: return "wedged";
    case PortState::NO_PORT: return "no_port";
    }
    return "no_port";
}

// An empty state is not recoverable; of the five port states only NOT_ANSWERING and WEDGED give
// true.
bool is_recoverable(OptState s) {
    return s && std::find(std::begin(RECOVERABLE), std::end(RECOVERABLE), *s) != std::end(RECOVERABLE);
}

// Decides from the error text alone, lower-cased first so that case does not matter: "Access is
// denied" gives PORT_BUSY, and any text without one of the two phrases gives NO_PORT. The lambda
// takes unsigned char because tolower is undefined for negative char values.
PortState classify_open_error(const std::exception& exc) {
    std::string t = exc.what();
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t.find("permissionerror") != std::string::npos || t.find("access is denied") != std::string::npos)
        return PortState::PORT_BUSY;
    return PortState::NO_PORT;
}

std::vector<std::string> board_ports() {
    std::vector<serial::PortInfo> ports;
    try {
        ports = serial::list_ports();
    } catch (...) {
        return {};
    }
    std::vector<std::string> matched;
    for (const auto& p : ports) {
        for (const auto& [vid, pid] : USB_IDS) {
            if (p.vid && p.pid && *p.vid == vid && *p.pid == pid) {
                matched.push_back(p.device);
                // One matching id pair is enough; going on could list the same port twice.
                break;
            }
        }
    }
    if (matched.empty()) {
        for (const auto& p : ports) matched.push_back(p.device);
    }
    // Turns the listing order round, for the fallback list too: COM3, COM7 becomes COM7, COM3, and
    // responding_port tries them in that order.
    std::reverse(matched.begin(), matched.end());
    return matched;
}

// ---- the opener -------------------------------------------------------------

void _Opener::start() {
    alive_ = true;  // before the thread exists, so a fast open can never leave it set
    try {
        // The thread holds its own shared_ptr, so the opener outlives a caller that gave up. It is
        // detached because joining a thread stuck in an open would block the caller just as long.
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (...) {
        alive_ = false;
        throw;
    }
}

void _Opener::run() {
    platform::set_current_thread_name("open-" + port_num);
    std::unique_ptr<serial::Port> port;
    std::exception_ptr err;
    try {
        port = serial::open(port_num, config::BAUD_RATE, config::TIMEOUT, config::WRITE_TIMEOUT);
        // A null port becomes an error, so from here on there is either a port or an error, which
        // claim relies on to recognise a result.
        if (!port) throw serial::SerialError(serial::SerialError::Kind::Other, "could not open port " + port_num);
    } catch (...) {
        err = std::current_exception();
    }
    {
        // The same lock guards the decision in claim: either the result is stored first and claim
        // finds it, or abandoned is set first and this thread closes the port itself.
        std::lock_guard<std::mutex> g(lock);
        if (err) {
            error = err;  // kept even when abandoned; nobody reads it then
        } else if (abandoned) {
            // The caller left with WEDGED; nobody else would ever close this port.
            close_quiet(port.get());
            port.reset();
        } else {
            ser = std::move(port);
        }
    }
    // Only after the result is stored, so a waiter woken by this finds ser or error filled in.
    // alive_ falls last; until then a new open of a port in the registry is refused.
    set_finished();
    alive_ = false;
}

void _Opener::set_finished() {
    {
        // Changing the flag under the mutex keeps a waiter from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> g(event_mutex_);
        finished_ = true;
    }
    event_.notify_all();
}

void _Opener::wait_finished() {
    std::unique_lock<std::mutex> g(event_mutex_);
    event_.wait(g, [this] { return finished_; });
}

// Returns true when a port or an error is ready for the caller, and false once the open has been
// given up. After false the opener thread owns whatever the open still brings.
bool _Opener::claim(double timeout_s) {
    using namespace std::chrono;
    // Bounded, so that an absurd deadline cannot overflow the clock.
    const double wait_s = timeout_s > 0.0 ? std::min(timeout_s, 1e9) : 0.0;
    // With nanosecond ticks the cap of 1e9 s is 1e18 ticks, which fits a signed 64-bit count
    // (about 9.2e18). A zero or negative timeout gives a deadline of now, so the flag is merely
    // checked.
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(wait_s));
    {
        std::unique_lock<std::mutex> g(event_mutex_);
        if (event_.wait_until(g, deadline, [this] { return finished_; })) return true;
    }
    // Runs in the gap between the end of the wait and the lock, where a late result can still
    // arrive.
    if (after_wait) after_wait();
    std::lock_guard<std::mutex> g(lock);
    if (!ser && !error) {
        abandoned = true;
        return false;
    }
    return true;  // the result came between the end of the wait and this check
}

// ---- the registry of stuck opens ---------------------------------------------

namespace {

std::mutex& pending_mutex() {
    static std::mutex m;
    return m;
}

// Port name (exact) -> the opener whose open did not return within its deadline.
// Never destroyed, so a detached opener thread can outlive static destruction safely.
std::map<std::string, std::shared_ptr<_Opener>>& _pending() {
    static auto* m = new std::map<std::string, std::shared_ptr<_Opener>>();
    return *m;
}

std::shared_ptr<_Opener> pending_get(const std::string& port) {
    std::lock_guard<std::mutex> g(pending_mutex());
    auto it = _pending().find(port);
    // Returns a shared_ptr copy made under the lock, so the opener stays valid even if its entry
    // is removed afterwards.
    return it == _pending().end() ? nullptr : it->second;
}

void pending_remove(const std::string& port) {
    std::lock_guard<std::mutex> g(pending_mutex());
    _pending().erase(port);
}

void pending_store(const std::string& port, std::shared_ptr<_Opener> opener) {
    std::lock_guard<std::mutex> g(pending_mutex());
    _pending()[port] = std::move(opener);
}

}  // namespace

std::shared_ptr<_Opener> _pending_lookup(const std::string& port_num) { return pending_get(port_num); }

// Allows one stuck open per port: while an earlier attempt is still alive the call fails at once
// with WEDGED instead of piling up another blocked thread. Once that thread has ended, its entry
// is dropped and a fresh open is tried.
std::unique_ptr<serial::Port> _open_port_with(const std::string& port_num, double timeout_s,
                                              const std::function<void(_Opener&)>& prepare) {
    if (auto stuck = pending_get(port_num)) {
        if (stuck->alive())
            throw PortOpenError(PortState::WEDGED, port_num + " did not answer an earlier open attempt either");
        pending_remove(port_num);
    }
    auto opener = std::make_shared<_Opener>(port_num);
    // Must come before start, as the new thread uses the opener without further coordination.
    if (prepare) prepare(*opener);
    opener->start();
    if (!opener->claim(timeout_s)) {
        pending_store(port_num, opener);
        throw PortOpenError(PortState::WEDGED, "opening " + port_num + " did not return within " + fixed0(timeout_s) +
                                                   " s (driver or board wedged)");
    }
    // Read without the lock: claim returned true, so the thread has already stored its result and
    // does not touch ser or error again.
    if (opener->error) {
        try {
            std::rethrow_exception(opener->error);
        } catch (const serial::SerialError& e) {
            PortOpenError failed(classify_open_error(e), e.what());
            failed.not_permitted = e.kind() == serial::SerialError::Kind::NotPermitted;
            throw failed;
        } catch (const std::exception& e) {
            throw PortOpenError(classify_open_error(e), e.what());
        } catch (...) {
            throw PortOpenError(PortState::NO_PORT, "unknown error while opening " + port_num);
        }
    }
    return std::move(opener->ser);
}

std::unique_ptr<serial::Port> open_port(const std::string& port_num, std::optional<double> timeout_s) {
    return _open_port_with(port_num, timeout_s.value_or(config::PROBE_TIMEOUT_S), {});
}

void close_quiet(serial::Port* port) {
    if (!port) return;
    try {
        // Errors are swallowed because this runs in a destructor and in the detached opener
        // thread, where an escaping exception would terminate the program.
        port->close();
    } catch (...) {
    }
}

// ---- the probe ----------------------------------------------------------------

namespace {

void sleep_s(double s) { platform::sleep_seconds(s); }

}  // namespace

PortState probe(const std::string& port_num, std::optional<double> timeout_s) {
    return probe_outcome(port_num, timeout_s).state;
}

ProbeOutcome probe_outcome(const std::string& port_num, std::optional<double> timeout_s) {
    std::unique_ptr<serial::Port> port;
    try {
        port = open_port(port_num, timeout_s);
    } catch (const PortOpenError& e) {
        const std::string line =
            "probe " + port_num + ": " + state_text(e.state) + " (" + e.what() + ")\n";
        std::cout << line << std::flush;
        // A failed open is returned as a value, not thrown, and the error travels along so the
        // caller can still read its text and not_permitted.
        return {e.state, e};
    }
    // Closed on every way out, also when an unexpected error passes through.
    struct Closer {
        // Declared after port and so destroyed before it: the port is closed while the object
        // still exists.
        serial::Port* p;
        ~Closer() { close_quiet(p); }
    } closer{port.get()};

    // The size less one leaves out the terminating zero of the literal, which is not part of the
    // reply.
    const serial::bytes expected(config::HANDSHAKE, sizeof(config::HANDSHAKE) - 1);
    bool answered = false;
    try {
        sleep_s(0.1);
        port->discard_input();  // whatever the board sent on opening is no reply
        port->write("p\n");
        sleep_s(0.1);
        // Only an exact match counts; a short, empty or different reply gives NOT_ANSWERING, as do
        // the serial and system errors caught below.
        answered = port->read(expected.size()) == expected;
    } catch (const serial::SerialError&) {
        answered = false;
    } catch (const std::system_error&) {
        answered = false;
    }
    return {answered ? PortState::READY : PortState::NOT_ANSWERING, std::nullopt};
}

bool handshake(const std::string& port_num) { return probe(port_num) == PortState::READY; }

// Probes one port at a time and stops at the first that answers, so later ports are not opened.
// Each silent port costs at least the two 0.1 s pauses, and a stuck one the whole open deadline.
std::optional<std::string> responding_port() {
    for (const std::string& port : board_ports()) {
        if (handshake(port)) return port;
    }
    return std::nullopt;
}

}  // namespace board
