/*
 * Simulates serial devices in memory: a backend override routes open and list calls to shared
 * device objects, and a port opened on one answers writes from that device's script. A write picks
 * an action, which may wait, drop the device, throw, or leave bytes or an error for later reads.
 * Each device's changing state sits behind its own mutex. Two counters carry events between
 * threads, one moved by releases and one by unplugs, so a waiter or an old port can tell what
 * happened since it took its copy. A device must be added before code can open it by name.
 */
#include "support/fake_serial.h"

#include "support/sim_port.h"

#include <algorithm>
#include <utility>

namespace fake {

Action reply(bytes b) {
    Action a;
    a.reply = std::move(b);
    return a;
}

Action no_reply() { return Action{}; }

Action fail_write(Kind kind, std::string text) {
    Action a;
    a.write_error = kind;
    a.error_text = std::move(text);
    return a;
}

Action fail_read(Kind kind, std::string text) {
    Action a;
    a.read_error = kind;
    a.error_text = std::move(text);
    return a;
}

Action blocked(bytes reply_after) {
    Action a;
    a.reply = std::move(reply_after);
    a.block = true;
    return a;
}

Action vanish() {
    Action a;
    a.vanish = true;
    return a;
}

// ---------------------------------------------------------------- Device

Device::Device(std::string name) : name_(std::move(name)) {}

void Device::script(const bytes& command, Action action) {
    std::lock_guard<std::mutex> lock(m_);
    queued_[command].push_back(std::move(action));
}

void Device::script(const bytes& command, std::vector<Action> actions) {
    std::lock_guard<std::mutex> lock(m_);
    auto& q = queued_[command];
    for (auto& a : actions) q.push_back(std::move(a));
}

void Device::set_default(const bytes& command, Action action) {
    std::lock_guard<std::mutex> lock(m_);
    defaults_[command] = std::move(action);
}

void Device::clear_script() {
    std::lock_guard<std::mutex> lock(m_);
    queued_.clear();
    defaults_.clear();
}

void Device::set_present(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    // Only a change from present to absent counts as an unplug. A port keeps the epoch it was
    // opened under: one opened at 0 stays dead after the device goes off and on again, because the
    // device is then at 1.
    if (present_ && !on) ++plug_epoch_;
    present_ = on;
    if (!on) {
        input_.clear();
        read_error_.reset();
    }
    // Wakes blocked writes, whose wait also ends when the plug epoch moves. A blocked open watches
    // only the release epoch and goes on waiting.
    cv_.notify_all();
}

bool Device::present() const {
    std::lock_guard<std::mutex> lock(m_);
    return present_;
}

void Device::set_busy(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    busy_ = on;
}

void Device::set_open_blocks(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    open_blocks_ = on;
}

void Device::set_ids(std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid) {
    std::lock_guard<std::mutex> lock(m_);
    vid_ = vid;
    pid_ = pid;
}

void Device::release() {
    std::lock_guard<std::mutex> lock(m_);
    // A counter rather than a flag: waiters compare it with the value they saw on entry, so one
    // call frees those waiting now, a wait begun later still blocks, and nothing has to be reset.
    ++release_epoch_;
    cv_.notify_all();
}

std::vector<bytes> Device::writes() const {
    std::lock_guard<std::mutex> lock(m_);
    return writes_;
}

void Device::clear_writes() {
    std::lock_guard<std::mutex> lock(m_);
    writes_.clear();
}

int Device::opens() const {
    std::lock_guard<std::mutex> lock(m_);
    return opens_;
}

int Device::closes() const {
    std::lock_guard<std::mutex> lock(m_);
    return closes_;
}

int Device::input_discards() const {
    std::lock_guard<std::mutex> lock(m_);
    return input_discards_;
}

int Device::output_discards() const {
    std::lock_guard<std::mutex> lock(m_);
    return output_discards_;
}

bool Device::is_open() const {
    std::lock_guard<std::mutex> lock(m_);
    return open_ports_ > 0;
}

bytes Device::pending_input() const {
    std::lock_guard<std::mutex> lock(m_);
    return input_;
}

serial::PortInfo Device::info() const {
    std::lock_guard<std::mutex> lock(m_);
    serial::PortInfo p;
    p.device = name_;
    p.vid = vid_;
    p.pid = pid_;
    return p;
}

// ---------------------------------------------------------------- FakePort

class FakePort final : public serial::Port {
public:
    FakePort(DevicePtr dev, unsigned epoch) : dev_(std::move(dev)), epoch_(epoch) {}
    ~FakePort() override { close(); }

    void write(const bytes& data) override {
        Device& d = *dev_;
        std::unique_lock<std::mutex> lock(d.m_);
        check_open();
        // Recorded before the liveness check, so a write to an unplugged device still shows up in
        // writes(). A write on a closed port throws earlier and leaves no record.
        d.writes_.push_back(data);
        check_alive();
        Action a;
        auto q = d.queued_.find(data);
        if (q != d.queued_.end() && !q->second.empty()) {
            // Queued actions are used up, defaults are copied and stay. With two actions queued
            // and a default set, writes one and two take the queue and the third gets the default;
            // the emptied queue stays in the map, hence the empty() test above.
            a = std::move(q->second.front());
            q->second.pop_front();
        } else if (auto def = d.defaults_.find(data); def != d.defaults_.end()) {
            a = def->second;
        }
        if (a.block) {
            // The epoch is read under the lock, so a release cannot slip in unseen before the
            // wait. Waiting gives the mutex up, which lets another thread call release() or unplug
            // the device; after an unplug the check below throws instead of answering.
            const unsigned e = d.release_epoch_;
            d.cv_.wait(lock, [&] { return d.release_epoch_ != e || d.plug_epoch_ != epoch_; });
            check_alive();
        }
        // Makes the state changes of set_present(false) inline, since that method would lock the
        // mutex this write already holds. The check at the end then throws Io.
        if (a.vanish) {
            d.present_ = false;
            ++d.plug_epoch_;
            d.input_.clear();
            d.read_error_.reset();
            check_alive();
        }
        if (a.write_error) throw serial::SerialError(*a.write_error, a.error_text);
        // The error takes the place of the reply. Bytes left from earlier answers stay in the
        // input, but read() looks at the error first, so it surfaces ahead of them.
        if (a.read_error)
            d.read_error_ = std::make_pair(*a.read_error, a.error_text);
        else
            d.input_ += a.reply;
    }

    bytes read(std::size_t n) override {
        Device& d = *dev_;
        std::lock_guard<std::mutex> lock(d.m_);
        check_open();
        check_alive();
        if (d.read_error_) {
            auto err = std::move(*d.read_error_);
            // Cleared before the throw so the error is reported once; the next read goes back to
            // the input.
            d.read_error_.reset();
            throw serial::SerialError(err.first, err.second);
        }
        // Asking for 10 bytes with 4 pending returns those 4; with nothing pending the result is
        // empty.
        const std::size_t take = std::min(n, d.input_.size());
        bytes out = d.input_.substr(0, take);
        d.input_.erase(0, take);
        return out;
    }

    void discard_input() override {
        Device& d = *dev_;
        std::lock_guard<std::mutex> lock(d.m_);
        check_open();
        check_alive();
        d.input_.clear();
        ++d.input_discards_;
    }

    void discard_output() override {
        Device& d = *dev_;
        std::lock_guard<std::mutex> lock(d.m_);
        check_open();
        check_alive();
        ++d.output_discards_;
    }

    void close() override {
        Device& d = *dev_;
        std::lock_guard<std::mutex> lock(d.m_);
        // Makes a second close do nothing, so an explicit close followed by the destructor counts
        // once. Liveness is not checked, so a port can be closed after its device is gone.
        if (!open_) return;
        open_ = false;
        --d.open_ports_;
        ++d.closes_;
    }

    bool is_open() const override {
        std::lock_guard<std::mutex> lock(dev_->m_);
        return open_;
    }

    std::string text() const override { return "FakePort(port='" + dev_->name_ + "')"; }

private:
    // Called with the device's lock held.
    void check_open() const {
        if (!open_) throw serial::SerialError(Kind::NotOpen, "port is not open");
    }
    void check_alive() const {
        if (!dev_->present_ || dev_->plug_epoch_ != epoch_)
            throw serial::SerialError(Kind::Io, dev_->name_ + " was disconnected (hang-up on the port)");
    }

    // Shared ownership keeps the device and its mutex alive for as long as the port exists, even
    // after Backend::remove().
    DevicePtr dev_;
    unsigned epoch_;
    bool open_ = true;  // under the device's lock
};

// ---------------------------------------------------------------- Backend

struct Backend::State {
    // Guards the fields below. It is never held together with a device's lock, so the two cannot
    // deadlock, and an open blocked on one device does not stop calls for another.
    mutable std::mutex m;
    std::vector<DevicePtr> devices;
    bool listing_fails = false;
    int open_calls = 0;

    std::unique_ptr<serial::Port> open(const std::string& name) {
        DevicePtr dev;
        {
            std::lock_guard<std::mutex> lock(m);
            ++open_calls;
            for (const auto& d : devices)
                if (d->name() == name) dev = d;
        }
        if (!dev)
            throw serial::SerialError(Kind::NotFound, "could not open port " + name +
                                                          ": FileNotFoundError(2, 'No such file or directory')");
        Device& d = *dev;
        std::unique_lock<std::mutex> lock(d.m_);
        if (d.open_blocks_) {
            const unsigned e = d.release_epoch_;
            d.cv_.wait(lock, [&] { return d.release_epoch_ != e; });
        }
        // Tested after the wait, so what a test changes while the open is blocked decides the
        // outcome.
        if (!d.present_)
            throw serial::SerialError(Kind::NotFound, "could not open port " + name +
                                                          ": FileNotFoundError(2, 'No such file or directory')");
        // Unplugging does not reset the open count: after a replug, a new open is refused until
        // the old port has been closed.
        if (d.busy_ || d.open_ports_ > 0)
            throw serial::SerialError(Kind::AccessDenied,
                                      "could not open port " + name +
                                          ": PermissionError(16, 'Device or resource busy') (the port is in use by another program)");
        ++d.open_ports_;
        ++d.opens_;
        // A new connection starts empty, without answers or errors the previous port left unread.
        d.input_.clear();
        d.read_error_.reset();
        return std::make_unique<FakePort>(dev, d.plug_epoch_);
    }

    std::vector<serial::PortInfo> list() {
        std::vector<DevicePtr> devs;
        {
            std::lock_guard<std::mutex> lock(m);
            if (listing_fails) throw serial::SerialError(Kind::Other, "port enumeration failed");
            // Copied so that present() and info(), which lock each device, run after the list's
            // mutex is free.
            devs = devices;
        }
        std::vector<serial::PortInfo> out;
        for (const auto& d : devs)
            if (d->present()) out.push_back(d->info());
        return out;
    }
};

Backend::Backend() : state_(std::make_shared<State>()) {
    serial::Backend b;
    // The callbacks share ownership of the state rather than pointing at this object, so a call
    // still running in another thread keeps it alive past the destructor.
    std::shared_ptr<State> st = state_;
    b.open = [st](const std::string& name, int, double, double) { return st->open(name); };
    b.list_ports = [st] { return st->list(); };
    sim::backend::begin_override(std::move(b));
}

Backend::~Backend() {
    sim::backend::end_override();
    // Wake anything still blocked so a test thread never hangs past the test.
    std::vector<DevicePtr> devs;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        devs = state_->devices;
    }
    for (const auto& d : devs) d->release();
}

DevicePtr Backend::add(const std::string& name, bool board_ids) {
    auto dev = std::make_shared<Device>(name);
    // Set before the device joins the list, so no listing can show it without its ids.
    if (board_ids) dev->set_ids(0x2341, 0x0070);
    std::lock_guard<std::mutex> lock(state_->m);
    state_->devices.push_back(dev);
    return dev;
}

DevicePtr Backend::device(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->m);
    for (const auto& d : state_->devices)
        if (d->name() == name) return d;
    return nullptr;
}

void Backend::remove(const std::string& name) {
    DevicePtr gone;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        auto& v = state_->devices;
        auto it = std::find_if(v.begin(), v.end(), [&](const DevicePtr& d) { return d->name() == name; });
        if (it == v.end()) return;
        gone = *it;
        v.erase(it);
    }
    // Once out of the list the name can no longer be opened; this then makes ports already open
    // fail with Io. It runs outside the list's lock because it takes the device's.
    gone->set_present(false);
}

void Backend::set_listing_fails(bool on) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->listing_fails = on;
}

// Takes the same path as the installed list_ports, so it also throws while listing is set to fail.
std::vector<serial::PortInfo> Backend::listing() const { return state_->list(); }

int Backend::open_calls() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->open_calls;
}

}  // namespace fake
