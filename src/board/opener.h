#pragma once
// The throw-away open behind open_port, visible to the tests. One _Opener per open
// attempt; it is shared by its thread, the caller and, once abandoned, the registry of
// stuck opens, and lives until the last of them lets go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "serial/serial.h"

namespace board {

class _Opener : public std::enable_shared_from_this<_Opener> {
public:
    explicit _Opener(std::string port_num) : port_num(std::move(port_num)) {}
    _Opener(const _Opener&) = delete;
    _Opener& operator=(const _Opener&) = delete;

    // Starts the detached thread "open-<port>" whose body is run().
    void start();
    // The thread's body: opens the port and hands the result over (or disposes of it).
    void run();
    // Waits for the result at most timeout_s; false when the open is abandoned.
    bool claim(double timeout_s);
    // True while run() has not ended.
    bool alive() const { return alive_.load(); }
    // Blocks until run() has stored its result (tests).
    void wait_finished();

    const std::string port_num;
    // ser and error: each written at most once, never both, under lock. Once finished is
    // set, or the caller saw a result under lock, they no longer change.
    std::unique_ptr<serial::Port> ser;
    std::exception_ptr error;
    bool abandoned = false;
    std::mutex lock;

    // Test seam: called by claim after the wait ran out, before it takes lock.
    std::function<void()> after_wait;

private:
    void set_finished();

    std::atomic<bool> alive_{false};
    std::mutex event_mutex_;
    std::condition_variable event_;
    bool finished_ = false;
};

// The registry's entry for port_num, null when none (tests).
std::shared_ptr<_Opener> _pending_lookup(const std::string& port_num);
// Opens like open_port with the opener handed to prepare before its thread starts (tests).
std::unique_ptr<serial::Port> _open_port_with(const std::string& port_num, double timeout_s,
                                              const std::function<void(_Opener&)>& prepare);

}  // namespace board
