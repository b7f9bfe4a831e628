#pragma once
// Small helpers shared by the core's link tests: a recording sleep hook and a
// capture of the console lines written by the code under test.

#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "board/config.h"

namespace coretest {

// Records every pause the link asks for and sleeps none of them (or only `real_s`).
// on_delay(n) runs on the n-th reconnect delay, before the link looks for the board.
struct Sleeps {
    std::vector<double> seen;
    std::function<void(int)> on_delay;
    int delays = 0;
    double real_s = 0.0;
    mutable std::mutex m;

    std::function<void(double)> hook() {
        return [this](double s) {
            int n = 0;
            {
                std::lock_guard<std::mutex> g(m);
                seen.push_back(s);
                if (s == config::RECONNECT_DELAY) n = ++delays;
            }
            if (n && on_delay) on_delay(n);
            if (real_s > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(real_s));
        };
    }
    int delay_count() const {
        std::lock_guard<std::mutex> g(m);
        return delays;
    }
    double delay_total() const {
        std::lock_guard<std::mutex> g(m);
        double t = 0.0;
        for (double s : seen)
            if (s == config::RECONNECT_DELAY) t += s;
        return t;
    }
};

// Captures what is written to std::cout in its lifetime (this thread's writes).
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

private:
    std::ostringstream buf_;
    std::streambuf* old_;
};

}  // namespace coretest
