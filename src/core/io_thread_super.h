#pragma once
// The base of every measurement thread: it opens the run's link, keeps the named
// parameters, runs the measurement, records why it ended and always ends the same
// way: the end row, both biases and the base current to zero, the link closed.
// Also the board's bias, current and ADC conversions.

#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QVector>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "board/board_recovery.h"
#include "core/link_errors.h"
#include "core/serial_link.h"

// One row from a measurement thread to its tab: a data row (the tab's column values),
// a new-curve row (the same length, all NaN) or the end row (six values 99999999).
// Tell them apart by the first value, testing for the end row first.
using Row = QVector<double>;
inline constexpr double END_ROW_VALUE = 99999999.0;
Row end_row();
bool is_end_row(const Row& row);
bool is_new_curve_row(const Row& row);
// Makes Row usable in queued connections (the thread's constructor does it too).
void register_row_type();

// ---- conversions, in the board's fixed order of arithmetic (the codes are truncated,
// so another order changes some of them by one). Nothing is clamped. A value that is
// NaN throws ValueError; one that is infinite, or whose code does not fit an int,
// throws std::overflow_error.
int bias_code(double bias_voltage);   // trunc(-2048.0 * (V / 10.0 - 1.0))
int current_code(double current_ua);  // trunc(((1e-06 * uA) * 4096.0) * 10000 / 2.0)

using AdcFrame = std::array<std::uint16_t, 4>;  // A0, A1, A2, A3
inline constexpr double ADC_RES = 65536.0;
inline constexpr double V_REF = 10.24;
inline constexpr double GAIN_ADC[4] = {500.0, 5000.0, 50000.0, 500000.0};
inline constexpr double ADC_CUTOFF_TOP = 55000.0;
inline constexpr double ADC_CUTOFF_BOTTOM = 10000.0;
// Four little-endian unsigned 16-bit readings from the first 8 bytes.
AdcFrame decode_frame(const serial::bytes& raw);
// The first of A3, A2, A1 strictly inside the window, else A0 (0..3).
int select_channel(const AdcFrame& frame);
// The frame's current in amperes through its selected channel.
double frame_current(const AdcFrame& frame);

class IO_Thread_Super : public QThread {
    Q_OBJECT
public:
    // Opens the link on kwargs["com_port"] at once, in the calling thread; throws
    // LinkLostError when the port cannot be opened. Named parameters are kept as given
    // in kwargs; the known ones also become the typed attributes below.
    explicit IO_Thread_Super(QObject* parent = nullptr, const QVariantMap& kwargs = QVariantMap());
    explicit IO_Thread_Super(const QVariantMap& kwargs) : IO_Thread_Super(nullptr, kwargs) {}
    // A running thread is asked to stop and waited for: a QThread must not die running.
    ~IO_Thread_Super() override;

    // run_scan, then stop, with a 1 ms system timer held throughout (platform::FineTimerScope).
    void run() override;
    // The measurement itself; subclasses override it.
    virtual void run_scan();
    // Records why the run ended. Once the end row is out the record no longer changes.
    void report_failure(std::exception_ptr exc);

    // Wraps a timer callback: does nothing once stopped; an exception inside is recorded,
    // flag cleared and the run stopped. Connect the result to the timer's timeout.
    template <class F>
    class Wrapper {
    public:
        Wrapper(IO_Thread_Super* owner, F function) : owner_(owner), function_(std::move(function)) {}
        // Callable only with arguments the function takes, so Qt picks the right arity.
        template <class... Args>
        auto operator()(Args&&... args) -> decltype(std::declval<F&>()(std::forward<Args>(args)...), void()) {
            if (owner_->stopped) return;
            try {
                function_(std::forward<Args>(args)...);
            } catch (...) {
                owner_->fail_and_stop(std::current_exception());
            }
        }

    private:
        IO_Thread_Super* owner_;
        F function_;
    };
    template <class F>
    Wrapper<std::decay_t<F>> guarded(F&& function) {
        return Wrapper<std::decay_t<F>>(this, std::forward<F>(function));
    }

    // Ends the run once: end row, outputs to zero (each command sent once, failures
    // dropped), link closed, event loop quit. Later calls do nothing.
    void stop();
    void abort();  // any thread
    bool is_aborted() const;

    void apply_bias(int target_dac, double bias_voltage, bool recover = true);
    double read_current();
    void apply_current(double current, bool recover = true);

    QString com_port;
    std::unique_ptr<SerialLink> link;
    QVector<double> vds_list;
    QVector<double> vgs_list;
    QVector<double> ibe_list;
    double wait_time = 0.1;
    double pulse_width = 0.1;
    QVector<double> stress_time_list;
    int repeat_num = 1;
    QStringList scan_type;
    // 1: go on; 0: stop as soon as possible. Written by ABORT from the GUI thread.
    std::atomic<int> flag{1};
    int N = 0;
    QVariantMap kwargs;
    // The failure record, written in this thread before the end row goes out and read
    // by the tab once it has arrived.
    std::optional<QString> error_message;
    bool board_present = false;
    board::OptState board_state;
    bool stopped = false;

signals:
    void signal(Row row);

private:
    void fail_and_stop(std::exception_ptr exc) noexcept;
};

// A list parameter as doubles: a list of numbers, a QVector<double>, or one number.
QVector<double> variant_to_list(const QVariant& v);
