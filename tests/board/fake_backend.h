#pragma once
// A scripted serial backend for the board-access tests: per port name, an open that
// succeeds, is refused (busy / missing) or blocks until released; opened ports answer
// with a fixed reply. The state is shared with the ports and the open calls, so an
// opener thread that outlives a test never touches freed memory.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "serial/serial.h"

namespace fake {

enum class Open { Ok, Busy, Missing, Block, NoPermission };

struct Device {
    Open open = Open::Ok;
    serial::bytes reply;         // what a read gives (once, up to n bytes)
    bool write_fails = false;    // write throws a SerialError (unplugged mid-probe)
    bool write_throws_other = false;  // write throws a non-serial error
};

struct State {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, Device> devices;
    std::map<std::string, int> opens;           // open calls per port
    std::map<std::string, std::string> thread_names;  // name of the thread that opened
    std::vector<std::string> writes;            // "<port>:<bytes>"
    int live_ports = 0;                         // opened and not closed
    int blocked = 0;                            // opens waiting on the gate
    bool released = false;
};

class Port : public serial::Port {
public:
    Port(std::shared_ptr<State> s, std::string name, Device d) : s_(std::move(s)), name_(std::move(name)), d_(std::move(d)) {
        std::lock_guard<std::mutex> g(s_->m);
        ++s_->live_ports;
    }
    ~Port() override { close(); }
    void write(const serial::bytes& data) override {
        if (d_.write_throws_other) throw std::logic_error("unexpected");
        if (d_.write_fails) throw serial::SerialError(serial::SerialError::Kind::Io, "device disconnected");
        std::lock_guard<std::mutex> g(s_->m);
        s_->writes.push_back(name_ + ":" + data);
    }
    serial::bytes read(std::size_t n) override {
        serial::bytes out = d_.reply.substr(0, n);
        d_.reply.clear();
        return out;
    }
    void discard_input() override {}
    void discard_output() override {}
    void close() override {
        if (!open_) return;
        open_ = false;
        std::lock_guard<std::mutex> g(s_->m);
        --s_->live_ports;
    }
    bool is_open() const override { return open_; }
    std::string text() const override { return "fake " + name_; }

private:
    std::shared_ptr<State> s_;
    std::string name_;
    Device d_;
    bool open_ = true;
};

// Installs itself as the serial backend; restores the real one and releases every
// blocked open when it goes.
class Backend {
public:
    explicit Backend(std::vector<serial::PortInfo> listing = {}) : s_(std::make_shared<State>()) {
        auto s = s_;
        serial::Backend b;
        b.open = [s](const std::string& name, int, double, double) -> std::unique_ptr<serial::Port> {
            Device d;
            {
                std::unique_lock<std::mutex> g(s->m);
                ++s->opens[name];
                s->thread_names[name] = platform::current_thread_name();
                auto it = s->devices.find(name);
                if (it == s->devices.end())
                    throw serial::SerialError(serial::SerialError::Kind::NotFound,
                                              "could not open port " + name + ": FileNotFoundError(2, 'No such file or directory')");
                d = it->second;
                if (d.open == Open::Block) {
                    ++s->blocked;
                    s->cv.notify_all();
                    s->cv.wait(g, [&] { return s->released; });
                    --s->blocked;
                }
            }
            if (d.open == Open::Busy)
                throw serial::SerialError(serial::SerialError::Kind::AccessDenied,
                                          "could not open port " + name + ": PermissionError(16, 'Device or resource busy')");
            if (d.open == Open::NoPermission)
                throw serial::SerialError(serial::SerialError::Kind::NotPermitted,
                                          "could not open port " + name + ": OSError(13, 'Permission denied')");
            if (d.open == Open::Missing)
                throw serial::SerialError(serial::SerialError::Kind::NotFound,
                                          "could not open port " + name + ": FileNotFoundError(2, 'No such file or directory')");
            return std::make_unique<Port>(s, name, d);
        };
        b.list_ports = [listing] { return listing; };
        serial::set_backend(std::move(b));
    }
    ~Backend() {
        release();
        serial::reset_backend();
    }
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    void add(const std::string& name, Device d) {
        std::lock_guard<std::mutex> g(s_->m);
        s_->devices[name] = std::move(d);
    }
    void release() {
        std::lock_guard<std::mutex> g(s_->m);
        s_->released = true;
        s_->cv.notify_all();
    }
    int opens(const std::string& name) {
        std::lock_guard<std::mutex> g(s_->m);
        return s_->opens[name];
    }
    int live_ports() {
        std::lock_guard<std::mutex> g(s_->m);
        return s_->live_ports;
    }
    std::string thread_name(const std::string& name) {
        std::lock_guard<std::mutex> g(s_->m);
        return s_->thread_names[name];
    }
    std::vector<std::string> writes() {
        std::lock_guard<std::mutex> g(s_->m);
        return s_->writes;
    }
    bool wait_blocked(int n) {
        std::unique_lock<std::mutex> g(s_->m);
        return s_->cv.wait_for(g, std::chrono::seconds(5), [&] { return s_->blocked >= n; });
    }

private:
    std::shared_ptr<State> s_;
};

}  // namespace fake
