#pragma once
// A fake board firmware behind a serial port, for tests that go through the
// real serial layer. Two transports carry the bytes:
//   pty     the master side of a pty; the client opens port_name(), a symlink in
//           a private temp folder pointing at the pty's slave, so the port can
//           vanish and come back under the same name (or a new one) like a USB
//           serial device. POSIX only; the default there.
//   memory  an in-process port (support/sim_port.h) published under a COM-like
//           name that serial::open reaches while the simulator lives. The only
//           one on Windows; on POSIX chosen with BRIMO_SIM_TRANSPORT=memory in
//           the environment (read when a simulator is made) or by the
//           constructor.
// Everything below is the same on both.
//
// Protocol spoken (each command ends in LF):
//   "p"              -> the 7 bytes of config::HANDSHAKE
//   "d<t><code>"     -> no answer; the code of target t (1, 2, 3) is remembered
//                       (2048 / 2048 / 0 after power-up and after a reboot)
//   "a"              -> 8 bytes: four little-endian uint16 readings A0..A3
//   anything else    -> ignored
//
// ADC encoding. The program decodes a frame by taking the first of A3, A2, A1
// whose reading r lies strictly inside (10000, 55000), else A0, and computing
//   I = ((r - 32768) / 65536) * 10.24 / GAIN[k],  GAIN = 500, 5000, 50000, 500000.
// The simulator writes every channel with the inverse
//   r_k = clamp(round(32768 + I * GAIN[k] / 10.24 * 65536), 0, 65535)
// so the decoded current equals the model current within half a count of the
// channel the program picks (3.1e-10 A on A3 ... 3.1e-7 A on A0). Currents beyond
// A0's span (+-0.01024 A) saturate; a NaN current is sent as 0 A.
//
// Threads: one sim thread owns the port and answers; it sleeps in poll (pty) or
// on a condition variable (memory) until bytes, a request or a timer are due.
// Every public method is thread-safe and may be called while a client is
// connected, also from the command hook (which runs in the sim thread).
//
// Control from another process: control_path() is a path that takes one request
// per line written to it (a FIFO on POSIX, a named pipe \\.\pipe\brimosim-...
// on Windows; open it for writing, write the lines, close it; a writer that finds
// the pipe busy, ERROR_PIPE_BUSY, waits with WaitNamedPipe and tries again):
//   "reboot"                  reboot (see reboot()), silent for reboot_silence()
//   "reboot <ms>"             reboot, silent for <ms> milliseconds
//   "vanish"                  the port disappears
//   "reappear"                the port comes back under the same name
//   "reappear-new"            the port comes back under a new name
//   "vanish-reappear [<ms>] [new]"  vanish now, reappear after <ms> (default 500)
//   "silent on" / "silent off"
// e.g. a fake tool script: echo reboot > "$BRIMO_SIM_CONTROL".

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/serial.h"

namespace sim {

// The board's decoding constants, as the program uses them.
inline constexpr double ADC_RES = 65536.0;
inline constexpr double ADC_CUT = ADC_RES / 2.0;
inline constexpr double V_REF = 10.24;
inline constexpr double GAIN_ADC[4] = {500.0, 5000.0, 50000.0, 500000.0};
inline constexpr double ADC_CUTOFF_TOP = 55000.0;
inline constexpr double ADC_CUTOFF_BOTTOM = 10000.0;

inline constexpr std::uint16_t BOARD_VID = 0x2341;
inline constexpr std::uint16_t BOARD_PID = 0x0070;

using Frame = std::array<std::uint16_t, 4>;  // A0, A1, A2, A3

// The DAC codes as the board holds them.
struct Codes {
    int c1 = 2048;  // bias output 1 (drain, collector, device bias)
    int c2 = 2048;  // bias output 2 (gate)
    int c3 = 0;     // base current output
};

// The program's code rules inverted: code = trunc(2048 * (1 - V / 10)) gives
// V = 10 * (1 - code / 2048); code = trunc(uA * 1e-6 * 4096 * 10000 / 2) gives
// I = code * 2 / (4096 * 10000) A.
double bias_volts(int code);
double base_current_amps(int code);

// The inverse described above, and the 8 bytes of a frame (little-endian).
Frame encode_current(double amps);
std::string frame_bytes(const Frame& frame);

// A device under test: the current in amperes for the present codes.
// Calls come from the sim thread only, one at a time.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    virtual double current(const Codes& codes) = 0;
    // A DAC command arrived (codes already updated); stateful models move here.
    virtual void on_dac(int /*target*/, const Codes& /*codes*/) {}
    // The board rebooted (its outputs went back to 0 V / 0 A).
    virtual void on_reboot() {}
};
using ModelPtr = std::shared_ptr<DeviceModel>;

// I = V1 / R. 10 kOhm keeps +-10 V at +-1 mA.
ModelPtr resistor(double ohms = 10e3);

// n-channel FET, square law with threshold: V_ds from target 1, V_gs from target 2.
// Cut-off below vth; linear k*((Vgs-Vth)*Vds - Vds^2/2); saturation
// k/2*(Vgs-Vth)^2*(1+lambda*Vds). Negative V_ds swaps drain and source.
// Defaults give about 2.2 mA at Vgs = Vds = 10 V and stay below 8 mA (inside
// the ADC span) over the whole +-10 V square, reversed drain included.
struct FetParams {
    double k = 5e-5;  // A/V^2
    double vth = 1.0;
    double lambda = 0.01;
};
ModelPtr fet(FetParams p = {});

// BJT: I_c = beta * I_b * (1 + V_ce / early) * (1 - exp(-V_ce / v_sat)) for V_ce > 0,
// else 0; I_b from target 3, V_ce from target 1. 200 uA base gives about 8.8 mA.
struct BjtParams {
    double beta = 40.0;
    double early = 100.0;  // Early voltage, V
    double v_sat = 0.1;    // knee of the saturation region, V
};
ModelPtr bjt(BjtParams p = {});

// Memristor: ohmic I = G * V1. Each target-1 command at or above v_set_threshold
// (a SET / potentiation pulse) moves G by the fraction `step` of the way to
// g_max; each at or below v_reset_threshold (RESET / depression) by `step`
// towards g_min. Commands in between (reads, 0 V) leave G alone. step = 1
// switches fully in one pulse (endurance); smaller steps give gradual trains.
// G survives a board reboot (it is the device's, not the board's).
struct MemristorParams {
    double g_min = 1e-6;  // S (HRS, 1 MOhm)
    double g_max = 1e-4;  // S (LRS, 10 kOhm)
    double g_start = 1e-6;
    double v_set_threshold = 0.3;
    double v_reset_threshold = -0.3;
    double step = 0.2;
};
class Memristor : public DeviceModel {
public:
    explicit Memristor(MemristorParams p) : p_(p), g_(p.g_start) {}
    double current(const Codes& codes) override;
    void on_dac(int target, const Codes& codes) override;
    double conductance() const;  // thread-safe
    int set_pulses() const;
    int reset_pulses() const;

private:
    mutable std::mutex m_;
    MemristorParams p_;
    double g_;
    int sets_ = 0;
    int resets_ = 0;
};
std::shared_ptr<Memristor> memristor(MemristorParams p = {});

// Any function of the three codes, in amperes. It runs in the sim thread under
// the sim's lock: it must not call the sim.
ModelPtr custom(std::function<double(int c1, int c2, int c3)> f);

enum class Transport { Pty, Memory };

namespace detail {
class Wire;
class Control;
}  // namespace detail

// BRIMO_SIM_TRANSPORT ("pty" or "memory"; other values throw std::invalid_argument),
// else memory on Windows and pty elsewhere.
Transport default_transport();

class BoardSim {
public:
    using ms = std::chrono::milliseconds;

    // Creates the temp folder, the control path and the first port (present).
    explicit BoardSim(ModelPtr model = resistor());
    // Pty throws std::runtime_error where there are no ptys (Windows).
    BoardSim(ModelPtr model, Transport transport);
    ~BoardSim();
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    // ---- names
    // Path of the current port, or of the last one while vanished.
    std::string port_name() const;
    // The ports that exist now (none while vanished).
    std::vector<std::string> port_names() const;
    bool present() const;
    std::string control_path() const;
    std::string folder() const;
    Transport transport() const { return transport_kind_; }

    // ---- device and board state
    void set_model(ModelPtr model);
    Codes codes() const;
    // The current the model gives for the present codes.
    double model_current();

    // ---- trace: every command line that arrived, without its LF, whatever the
    // fault knobs (a silent board still receives; a vanished one receives nothing).
    std::vector<std::string> trace() const;
    // The trace with the steady-clock time each line was taken in, read before any
    // answer to it went out: a query's time always precedes its answer reaching the
    // program, and a command's time never precedes its sending.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> timed_trace() const;
    // The "d" commands of the trace as (target, code).
    std::vector<std::pair<int, int>> dac_trace() const;
    void clear_trace();
    // Waits until the trace holds at least n lines; false on time-out.
    bool wait_for_trace(std::size_t n, ms timeout) const;

    // Bytes of the answers that have reached the client's side of the port and
    // wait there: not yet read, not dropped by a discard (0 while vanished). A
    // test that means to discard or read an answer waits for these first.
    std::size_t client_pending();

    // ---- fault knobs
    void set_silent(bool on);  // ignores every command (codes stay as they are)
    // The next `count` ADC answers (count < 0: all, 0: off) carry only `length` bytes.
    void set_short_frames(int count, std::size_t length = 5);
    // nullopt: the real handshake. Any bytes: sent instead in answer to "p".
    void set_probe_reply(std::optional<std::string> reply);
    void set_wrong_probe(bool on);  // answers "p" with 7 wrong bytes
    void set_answer_delay(ms delay);  // each answer goes out this much later
    // A fixed frame in answer to "a" instead of the model's (nullopt: model).
    void set_frame_override(std::optional<Frame> frame);

    // The port disappears: master closed (client I/O fails), the name removed.
    void vanish();
    // Back under the same name / a new name (returned), on a fresh pty.
    void reappear();
    std::string reappear_new_name();
    // Asynchronous: vanish now, reappear after `gap`.
    void vanish_and_reappear(ms gap, bool new_name = false);

    // Firmware reboot: codes back to 2048/2048/0, pending input and output
    // dropped, silent for `silent_for` (default: reboot_silence()). A board made
    // silent with set_silent wakes up after reboots_to_revive() reboots (default
    // 1; 0: it never wakes).
    void reboot(std::optional<ms> silent_for = std::nullopt);
    void set_reboot_silence(ms silent_for);
    ms reboot_silence() const;
    void set_reboots_to_revive(int n);
    int reboot_count() const;

    // Called in the sim thread after each command line has been handled. The
    // hook may call any method of the sim (e.g. vanish after the 10th "a").
    void set_command_hook(std::function<void(const std::string& line)> hook);

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::function<void()> fn;
    };

    void thread_main();
    void run_sync(std::function<void()> fn);
    void post(std::function<void()> fn);
    void wake();
    void handle_input(const char* data, std::size_t n);
    void handle_line(const std::string& line);
    void handle_control_line(const std::string& line);
    void flush_output();
    // sim thread only
    void open_port(const std::string& name);
    void close_port();
    void do_vanish();
    void do_reappear(bool new_name);
    void do_reboot(std::optional<ms> silent_for);

    bool on_sim_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

    const Transport transport_kind_;
    std::unique_ptr<detail::Wire> wire_;        // the transport, the sim thread's (wake() from any)
    std::unique_ptr<detail::Control> control_;  // reads control_path() in a thread of its own

    // Owned by the sim thread (set up before it starts).
    std::string in_buf_;
    std::string out_buf_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> delayed_;
    std::vector<Timer> timers_;

    // Shared, under m_.
    mutable std::mutex m_;
    mutable std::condition_variable trace_cv_;
    std::deque<std::function<void()>> requests_;
    bool stop_ = false;
    std::string folder_;
    std::string port_name_;
    bool present_ = false;
    ModelPtr model_;
    Codes codes_;
    std::vector<std::string> trace_;
    std::vector<std::chrono::steady_clock::time_point> trace_times_;  // one per trace_ line
    bool silent_ = false;
    std::chrono::steady_clock::time_point silent_until_{};
    int short_count_ = 0;
    std::size_t short_length_ = 5;
    std::optional<std::string> probe_reply_;
    ms delay_{0};
    std::optional<Frame> frame_override_;
    ms reboot_silence_{0};
    int reboots_to_revive_ = 1;
    int reboots_while_silent_ = 0;
    int reboot_count_ = 0;
    std::function<void(const std::string&)> hook_;
    std::mutex hook_call_m_;  // held while the hook runs

    std::thread thread_;
};

// Installs a serial backend so that serial::list_ports() reports the sims'
// present ports with the board's USB ids, after the extra ports given (system
// order: extra first, then each sim's port); serial::open stays the real one
// (with the memory sims' ports in front, see sim_port.h). The destructor puts
// back what was there before. Declare it after the sims it lists, so it goes
// first.
class ListingSeam {
public:
    explicit ListingSeam(const BoardSim& sim, std::vector<serial::PortInfo> extra = {});
    ListingSeam(std::vector<const BoardSim*> sims, std::vector<serial::PortInfo> extra = {});
    ~ListingSeam();
    ListingSeam(const ListingSeam&) = delete;
    ListingSeam& operator=(const ListingSeam&) = delete;

    void set_extra(std::vector<serial::PortInfo> extra);
    void set_board_ids(bool on);  // false: the sims' ports are listed without ids
    void set_failing(bool on);    // list_ports throws a SerialError
    std::vector<serial::PortInfo> ports() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    int token_ = 0;
};

}  // namespace sim
