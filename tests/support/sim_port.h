#pragma once
// In-memory serial ports for the board simulator, and the one place where the
// test support installs serial backends.
//
// A simulator on the memory transport publishes its port under a name that looks
// like a Windows COM port ("COM101", "COM102", ... unique in the process). While
// at least one such simulator exists, serial::open goes through sim::open_port,
// which connects the client to the simulator through two byte queues with the
// semantics of the real port layer:
//   write    all bytes at once (the queue has no limit, so no write time-out)
//   read(n)  returns as soon as n bytes are there, else with what came by the
//            read time-out (steady clock)
//   discard_input / discard_output drop what the board sent and the client has
//            not read / what the client sent and the board has not taken in
//   a second open of a held port fails AccessDenied; open of a name that has
//            vanished fails NotFound; after the port vanishes, reads, writes and
//            discards of ports opened before fail Io, also once the name is back
//            (a replug is a new device)
// The error texts are those of the POSIX layer on a pty, so the program's
// classification (PermissionError -> busy, anything else -> no port) reads them
// the same way. Names no simulator ever published cannot reach the system's
// ports while the hook is in place (the serial layer offers no way to call its
// own implementation past an installed backend): they fail NotFound, as a
// missing device would.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial.h"

namespace sim {

// serial::open with the in-memory ports first (see above).
std::unique_ptr<serial::Port> open_port(const std::string& device, int baud, double read_timeout, double write_timeout);

namespace mem {

// Wakes one waiting thread (the simulator's); a wake-up given before the wait is
// not lost.
class Wake {
public:
    void notify();
    // Waits for a notify (or until the deadline); true when notified. Clears it.
    bool wait(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool flag_ = false;
};

// One plug of an in-memory port: the bytes each way. The simulator side.
class Channel {
public:
    Channel(std::string name, std::shared_ptr<Wake> sim_wake);
    const std::string& name() const { return name_; }

    // Moves what the client wrote into `into`.
    void take_input(std::string& into);
    // Moves `out` to the client (all of it; `out` ends empty).
    void send(std::string& out);
    // Bytes sent to the client that it has neither read nor discarded.
    std::size_t client_pending();
    // The plug is pulled: clients fail from now on.
    void pull();

private:
    friend class MemoryPort;
    friend std::unique_ptr<serial::Port> sim::open_port(const std::string&, int, double, double);

    const std::string name_;
    const std::shared_ptr<Wake> sim_wake_;
    std::mutex m_;
    std::condition_variable client_cv_;
    std::string to_client_;
    std::string to_sim_;
    bool alive_ = true;
    bool held_ = false;  // a client has it open
};

// A name never given out before in this process.
std::string new_name();
// The port appears under its name / disappears (its channel is pulled).
void publish(const std::shared_ptr<Channel>& channel);
void withdraw(const std::shared_ptr<Channel>& channel);

}  // namespace mem

// Who holds serial::set_backend while support objects live. Every support object
// that installs a backend goes through here, so a memory simulator's open hook
// survives a listing seam or a scripted backend coming and going around it.
namespace backend {

void memory_sim_added();
void memory_sim_removed();
// The listing of the innermost live ListingSeam; the token removes it again.
int push_listing(std::function<std::vector<serial::PortInfo>()> list);
void pop_listing(int token);
// A scripted backend that replaces open and listing entirely while it lives.
void begin_override(serial::Backend b);
void end_override();

}  // namespace backend

}  // namespace sim
