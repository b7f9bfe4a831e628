#pragma once
// A scripted stand-in for the serial layer, for unit tests of code that talks
// to the board through serial::open / serial::list_ports without a pty.
//
//   fake::Backend backend;                        // installs itself, restores on exit
//   auto dev = backend.add("COM7");              // listed with the board's USB ids
//   dev->set_default("a\n", fake::reply(frame));  // every "a" answered by frame
//   dev->script("a\n", {fake::reply(frame.substr(0, 5)), fake::fail_read()});
//   ... run the code under test ...
//   dev->writes();                                // every payload written, in order
//
// One write() is one command: scripts are keyed by the exact bytes written.
// A command takes the next queued action for its bytes, else its default, else
// no answer. read() never waits: it returns what the scripted answers left
// (fewer bytes stand for a read time-out).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial.h"

namespace fake {

using serial::bytes;
using Kind = serial::SerialError::Kind;

// What the port does with one command.
struct Action {
    bytes reply;                       // made readable (all, or a short answer)
    std::optional<Kind> write_error;   // write throws this; nothing is answered
    std::optional<Kind> read_error;    // the next read throws this (the reply is dropped)
    std::string error_text;
    bool block = false;                // write waits for Device::release() first
    bool vanish = false;               // the device disappears during this write (write fails with Io)
};
Action reply(bytes b);
Action no_reply();
Action fail_write(Kind kind = Kind::Io, std::string text = "write failed: I/O error");
Action fail_read(Kind kind = Kind::Io, std::string text = "read failed: I/O error");
Action blocked(bytes reply_after = {});
Action vanish();

class Device {
public:
    explicit Device(std::string name);
    const std::string& name() const { return name_; }

    // ---- script
    void script(const bytes& command, Action action);
    void script(const bytes& command, std::vector<Action> actions);
    void set_default(const bytes& command, Action action);
    void clear_script();

    // ---- presence and opening
    // Absent: not listed, open throws NotFound, ports opened before fail with Io
    // (also after the device comes back: a replug is a new device).
    void set_present(bool on);
    bool present() const;
    void set_busy(bool on);        // open throws AccessDenied (another program holds it)
    void set_open_blocks(bool on); // open waits for release()
    void set_ids(std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid);
    void release();                // wakes every blocked open and write (once each)

    // ---- records
    std::vector<bytes> writes() const;  // every payload given to write(), also failed ones
    void clear_writes();
    int opens() const;                  // successful opens
    int closes() const;
    int input_discards() const;
    int output_discards() const;
    bool is_open() const;               // a port on it is open now
    bytes pending_input() const;        // answered bytes not read yet

private:
    friend class Backend;
    friend class FakePort;
    serial::PortInfo info() const;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::string name_;
    std::map<bytes, std::deque<Action>> queued_;
    std::map<bytes, Action> defaults_;
    bool present_ = true;
    bool busy_ = false;
    bool open_blocks_ = false;
    std::optional<std::uint16_t> vid_;
    std::optional<std::uint16_t> pid_;
    unsigned release_epoch_ = 0;
    unsigned plug_epoch_ = 0;
    int open_ports_ = 0;
    std::vector<bytes> writes_;
    int opens_ = 0;
    int closes_ = 0;
    int input_discards_ = 0;
    int output_discards_ = 0;
    bytes input_;
    std::optional<std::pair<Kind, std::string>> read_error_;
};
using DevicePtr = std::shared_ptr<Device>;

// Installs itself as the serial backend (open and list_ports) on construction
// and puts back what was there before (the real layer, or the support's
// simulator hooks) on destruction. One at a time.
class Backend {
public:
    Backend();
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Listed in the order added; board_ids gives vid 0x2341 / pid 0x0070, else none.
    DevicePtr add(const std::string& name, bool board_ids = true);
    DevicePtr device(const std::string& name) const;  // null when unknown
    void remove(const std::string& name);              // gone for good (open: NotFound)
    void set_listing_fails(bool on);                   // list_ports throws
    std::vector<serial::PortInfo> listing() const;
    int open_calls() const;                            // every call to open, failed ones too

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fake
