#pragma once
// A gate a test's worker thread waits at until the test opens it, so the test can
// look at a state (a run winding down, a thread still alive) for as long as it
// needs, however slow the machine. The wait is bounded, so a test that fails before
// opening it never hangs.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace support {

class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> g(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // True when opened, false when the limit passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace support
