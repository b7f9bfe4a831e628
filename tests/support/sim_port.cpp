/*
 * Carries bytes between a board simulator and its client inside one process, and decides which
 * serial backend is installed. A published Channel holds two byte queues under one mutex;
 * open_port finds it by name and wraps it in a MemoryPort. The port's writes fill the queue
 * towards the simulator and ring its Wake, while Channel::send fills the other queue and wakes a
 * blocked read. Withdrawing a channel takes it out of the registry first and then pulls it, which
 * ends it for good. The backend part keeps its own state and rebuilds the installed backend from
 * it when that state changes.
 */
#include "support/sim_port.h"

#include "text/text.h"

#include <map>
#include <set>
#include <utility>

namespace sim {

using Clock = std::chrono::steady_clock;
using Kind = serial::SerialError::Kind;

namespace mem {

// ---------------------------------------------------------------- Wake

void Wake::notify() {
    {
        // Set under the lock so that the flag cannot change between a waiter's test of it and its
        // going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(m_);
        flag_ = true;
    }
    cv_.notify_one();
}

bool Wake::wait(std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(m_);
    if (deadline)
        cv_.wait_until(lock, *deadline, [this] { return flag_; });
    else
        cv_.wait(lock, [this] { return flag_; });
    // Read before it is cleared: false here means the deadline passed. Several notifies before one
    // wait merge into a single wake-up, so the woken side has to take in all that is queued, not
    // one item.
    const bool woken = flag_;
    flag_ = false;
    return woken;
}

// ---------------------------------------------------------------- Channel

Channel::Channel(std::string name, std::shared_ptr<Wake> sim_wake) : name_(std::move(name)), sim_wake_(std::move(sim_wake)) {}

void Channel::take_input(std::string& into) {
    std::lock_guard<std::mutex> lock(m_);
    // Appends, so an unfinished command the caller still holds in `into` is kept and completed by
    // the next bytes.
    into += to_sim_;
    to_sim_.clear();
}

void Channel::send(std::string& out) {
    if (out.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        // After a pull the bytes are dropped, yet `out` is still emptied below, so the sender's
        // buffer does not pile up while the port is gone.
        if (alive_) to_client_ += out;
    }
    out.clear();
    client_cv_.notify_all();
}

std::size_t Channel::client_pending() {
    std::lock_guard<std::mutex> lock(m_);
    return to_client_.size();
}

void Channel::pull() {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Nothing sets this back to true. A read blocked on the condition variable wakes, sees it
        // and throws instead of waiting for its time-out.
        alive_ = false;
        to_client_.clear();
        to_sim_.clear();
    }
    client_cv_.notify_all();
}

// ---------------------------------------------------------------- client port

namespace {

double clamp_timeout(double seconds) { return seconds > 0.0 ? seconds : 0.0; }  // also NaN -> 0

const char* const kIoError = "OSError(5, 'Input/output error')";

}  // namespace

class MemoryPort final : public serial::Port {
public:
    MemoryPort(std::shared_ptr<Channel> ch, int baud, double read_timeout, double write_timeout)
        : ch_(std::move(ch)), baud_(baud), read_timeout_(clamp_timeout(read_timeout)), write_timeout_(clamp_timeout(write_timeout)) {}
    ~MemoryPort() override { close(); }

    void write(const serial::bytes& data) override {
        {
            std::lock_guard<std::mutex> lock(ch_->m_);
            check_open();
            if (!ch_->alive_) io_failure("write to");
            ch_->to_sim_ += data;
        }
        // Rung after the channel's lock is released, so the woken simulator does not run straight
        // into it.
        ch_->sim_wake_->notify();
    }

    serial::bytes read(std::size_t n) override {
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(read_timeout_));
        std::unique_lock<std::mutex> lock(ch_->m_);
        check_open();
        for (;;) {
            if (!ch_->alive_) hang_up();
            // With n = 5 and 3 bytes queued, the loop sleeps until 2 more arrive or the deadline
            // passes, then hands over 5 or 3 bytes. A time-out of 0 returns at once with what is
            // there, possibly nothing. Testing again on each turn also covers spurious wake-ups.
            if (ch_->to_client_.size() >= n || Clock::now() >= deadline) break;
            ch_->client_cv_.wait_until(lock, deadline);
        }
        serial::bytes out = ch_->to_client_.substr(0, n);
        // Bytes beyond n stay queued for the next read.
        ch_->to_client_.erase(0, out.size());
        return out;
    }

    void discard_input() override {
        std::lock_guard<std::mutex> lock(ch_->m_);
        check_open();
        if (!ch_->alive_) io_failure("flush of");
        ch_->to_client_.clear();
    }

    void discard_output() override {
        std::lock_guard<std::mutex> lock(ch_->m_);
        check_open();
        if (!ch_->alive_) io_failure("flush of");
        ch_->to_sim_.clear();
    }

    void close() override {
        std::lock_guard<std::mutex> lock(ch_->m_);
        // A second close, such as the destructor's after an explicit one, must stop here: by then
        // another client may have opened the channel, and clearing held_ would give its hold away.
        if (!open_) return;
        open_ = false;
        ch_->held_ = false;
    }

    bool is_open() const override {
        std::lock_guard<std::mutex> lock(ch_->m_);
        return open_;
    }

    std::string text() const override {
        // is_open() takes the channel's lock, which is not recursive, so this must not be called
        // with that lock held.
        return "serial port " + ch_->name_ + (is_open() ? " (open)" : " (closed)") + ", " + text::integer_text(baud_) +
               " baud 8N1, no flow control, read time-out " + text::number_text(read_timeout_) + " s, write time-out " +
               text::number_text(write_timeout_) + " s";
    }

private:
    // With the channel's lock held.
    void check_open() const {
        // Tested before alive_ by the callers, so a port closed by its own client reports NotOpen
        // even when the plug is gone too.
        if (!open_) throw serial::SerialError(Kind::NotOpen, "port is not open");
    }
    [[noreturn]] void io_failure(const char* what) const {
        throw serial::SerialError(Kind::Io, std::string(what) + " " + ch_->name_ + " failed: " + kIoError);
    }
    [[noreturn]] void hang_up() const {
        throw serial::SerialError(Kind::Io, ch_->name_ + " was disconnected (hang-up on the port)");
    }

    const std::shared_ptr<Channel> ch_;
    const int baud_;
    const double read_timeout_;
    const double write_timeout_;
    bool open_ = true;  // under the channel's lock
};

// ---------------------------------------------------------------- registry

namespace {

struct Registry {
    std::mutex m;
    std::map<std::string, std::shared_ptr<Channel>> present;
    std::set<std::string> issued;
    int next = 101;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static simulator
    return *r;
}

}  // namespace

std::string new_name() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    std::string name = "COM" + std::to_string(r.next++);
    r.issued.insert(name);
    return name;
}

void publish(const std::shared_ptr<Channel>& channel) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    r.issued.insert(channel->name());
    // Replaces an entry already under this name, so later opens reach the new channel while ports
    // opened earlier keep the old one.
    r.present[channel->name()] = channel;
}

void withdraw(const std::shared_ptr<Channel>& channel) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.m);
        auto it = r.present.find(channel->name());
        // Compares the channel, not just the name: withdrawing an old plug after a new one was
        // published under the same name leaves the new one listed.
        if (it != r.present.end() && it->second == channel) r.present.erase(it);
    }
    channel->pull();
}

}  // namespace mem

std::unique_ptr<serial::Port> open_port(const std::string& device, int baud, double read_timeout, double write_timeout) {
    std::shared_ptr<mem::Channel> ch;
    {
        mem::Registry& r = mem::registry();
        std::lock_guard<std::mutex> lock(r.m);
        auto it = r.present.find(device);
        if (it != r.present.end()) ch = it->second;
    }
    const std::string prefix = "could not open port " + device + ": ";
    if (ch) {
        std::lock_guard<std::mutex> lock(ch->m_);
        // The registry's lock is already released, so the channel may have been pulled since the
        // lookup. Such an open falls through to NotFound, as if the name had not been listed.
        if (ch->alive_) {
            if (ch->held_)
                throw serial::SerialError(Kind::AccessDenied, prefix +
                                                                  "PermissionError(16, 'Device or resource busy') "
                                                                  "(the port is in use by another program)");
            ch->held_ = true;
            return std::make_unique<mem::MemoryPort>(ch, baud, read_timeout, write_timeout);
        }
    }
    throw serial::SerialError(Kind::NotFound, prefix + "FileNotFoundError(2, 'No such file or directory')");
}

// ---------------------------------------------------------------- backend

namespace backend {
namespace {

struct State {
    std::mutex m;
    int memory_sims = 0;
    int next_token = 1;
    std::vector<std::pair<int, std::function<std::vector<serial::PortInfo>()>>> listings;
    std::optional<serial::Backend> override_;
};

State& state() {
    static State* s = new State;
    return *s;
}

// With the state's lock held, so two changes never install out of order.
void apply(State& s) {
    // The override wins over everything else. Without it, open and listing are filled in
    // independently, so a simulator and a listing can be in force together.
    if (s.override_) {
        serial::set_backend(*s.override_);
        return;
    }
    serial::Backend b;
    if (s.memory_sims > 0) b.open = open_port;
    if (!s.listings.empty()) b.list_ports = s.listings.back().second;
    serial::set_backend(std::move(b));  // nothing set: the real layer
}

}  // namespace

void memory_sim_added() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    // Only the first simulator changes the hook; later ones just raise the count, and the removal
    // that brings it back to 0 takes the hook out.
    if (s.memory_sims++ == 0) apply(s);
}

void memory_sim_removed() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (--s.memory_sims == 0) apply(s);
}

int push_listing(std::function<std::vector<serial::PortInfo>()> list) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    const int token = s.next_token++;
    s.listings.emplace_back(token, std::move(list));
    apply(s);
    return token;
}

void pop_listing(int token) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    // Searched by token because listings may end in any order: with tokens 1 and 2 live, popping 1
    // leaves 2 in force, and popping 2 brings 1 back. An unknown token removes nothing.
    for (auto it = s.listings.begin(); it != s.listings.end(); ++it) {
        if (it->first == token) {
            s.listings.erase(it);
            break;
        }
    }
    apply(s);
}

void begin_override(serial::Backend b) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    // One slot, not a stack: a second begin replaces the first, and a single end clears it.
    s.override_ = std::move(b);
    apply(s);
}

void end_override() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.override_.reset();
    // Simulators and listings that came or went during the override were still recorded, so this
    // installs what holds now, not what held when it began.
    apply(s);
}

}  // namespace backend

}  // namespace sim
