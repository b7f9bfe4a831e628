/*
 * Runs one measurement in its own thread and converts between physical units and the board's
 * codes. run calls run_scan, hands an escaping exception to report_failure and then calls stop, so
 * the failure record is filled in before the end row goes out. Outputs go through a code
 * conversion to the link; readings come back through decode_frame, select_channel and
 * frame_current. The atomic flag carries an abort request into the thread, and stopped marks the
 * point after which the record is frozen.
 */
#include "core/io_thread_super.h"

#include <QMetaType>

#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#endif

#include "board/config.h"
#include "platform/timing.h"
#include "text/text.h"
#include "text/value_error.h"

namespace {

void console(const std::string& line) { std::cout << line + "\n" << std::flush; }

std::string class_name(const std::exception& e) {
    const char* raw = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    // The result is allocated with malloc, so it is copied into a string and released with free,
    // not delete.
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
#endif
    return raw;
}

// The truncated code of a conversion, refused when it cannot be one.
int to_code(double input, double t, const char* unit) {
    if (std::isnan(input) || std::isnan(t))
        throw ValueError(std::string("cannot convert NaN ") + unit + " to a DAC code");
    if (std::isinf(input) || std::isinf(t))
        throw std::overflow_error(std::string("cannot convert infinite ") + unit + " to a DAC code");
    // Truncation goes toward zero: 20.48 gives 20 and -20.48 gives -20. The range is checked
    // before the cast because converting an out-of-range double to int is undefined behaviour.
    const double code = std::trunc(t);
    if (code < static_cast<double>(INT_MIN) || code > static_cast<double>(INT_MAX))
        throw std::overflow_error("DAC code for " + text::number_text(input) + " " + unit + " is out of range");
    return static_cast<int>(code);
}

// The backslash is escaped like an unprintable byte, which keeps a literal one distinct from an
// escape; the hex bytes 41 0a print as A\x0a.
std::string escaped(const serial::bytes& raw) {
    std::string out;
    for (unsigned char c : raw) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

}  // namespace

// ---- rows ----------------------------------------------------------------------

Row end_row() { return Row(6, END_ROW_VALUE); }

bool is_end_row(const Row& row) { return !row.isEmpty() && row.front() == END_ROW_VALUE; }

// NaN compares unequal even to itself, so this needs isnan, and is_end_row is false for such a
// row.
bool is_new_curve_row(const Row& row) { return !row.isEmpty() && std::isnan(row.front()); }

void register_row_type() {
    static const bool done = [] {
        qRegisterMetaType<Row>("Row");
        qRegisterMetaType<QVector<double>>("QVector<double>");
        return true;
    }();
    (void)done;
}

// ---- conversions -----------------------------------------------------------------

int bias_code(double bias_voltage) {
    // The code falls as the voltage rises: -10 V gives 4096, 0 V gives 2048, 5 V gives 1024 and 10
    // V gives 0.
    double t = bias_voltage / 10.0;
    t = t - 1.0;
    t = -2048.0 * t;
    return to_code(bias_voltage, t, "volts");
}

int current_code(double current_ua) {
    // 1 uA works out at 20.48 and is truncated to 20, so one code step is about 0.049 uA.
    double t = 1e-06 * current_ua;
    t = t * 4096.0;
    t = t * static_cast<double>(10000);
    t = t / 2.0;
    return to_code(current_ua, t, "microamperes");
}

AdcFrame decode_frame(const serial::bytes& raw) {
    AdcFrame f{};
    // The size test ignores an odd last byte and leaves readings that did not arrive at 0: five
    // bytes fill A0 and A1 only.
    for (std::size_t k = 0; k < 4 && 2 * k + 1 < raw.size(); ++k) {
        const auto lo = static_cast<unsigned char>(raw[2 * k]);
        const auto hi = static_cast<unsigned char>(raw[2 * k + 1]);
        f[k] = static_cast<std::uint16_t>(lo | (hi << 8));
    }
    return f;
}

int select_channel(const AdcFrame& frame) {
    // Tried from the highest gain down. With A0 to A3 at 33000, 34000, 52000 and 65535, A3 is too
    // high and A2 is chosen. A0 is the fallback and gets no window test.
    for (int k = 3; k >= 1; --k) {
        const double r = frame[static_cast<std::size_t>(k)];
        if (r < ADC_CUTOFF_TOP && r > ADC_CUTOFF_BOTTOM) return k;
    }
    return 0;
}

double frame_current(const AdcFrame& frame) {
    const double ADC_CUT = ADC_RES / 2.0;
    const int k = select_channel(frame);
    const double reading = frame[static_cast<std::size_t>(k)];
    // Mid-scale, 32768, means zero current and lower readings are negative. A reading of 49152 on
    // A0 gives 0.25 * 10.24 / 500 = 0.00512 A.
    return ((reading - ADC_CUT) / ADC_RES) * V_REF / GAIN_ADC[k];
}

QVector<double> variant_to_list(const QVariant& v) {
    if (v.userType() == qMetaTypeId<QVector<double>>()) return v.value<QVector<double>>();
    if (v.userType() == QMetaType::QVariantList || v.userType() == QMetaType::QStringList) {
        QVector<double> out;
        for (const QVariant& item : v.toList()) out.push_back(item.toDouble());
        return out;
    }
    // A lone value becomes a list of one; text that is not a number turns into 0.0.
    return QVector<double>{v.toDouble()};
}

// ---- the thread ------------------------------------------------------------------

IO_Thread_Super::IO_Thread_Super(QObject* parent, const QVariantMap& kwargs_) : QThread(parent) {
    register_row_type();
    console("IO Thread start");
    com_port = kwargs_.value("com_port", 0).toString();
    link = std::make_unique<SerialLink>(com_port.toStdString());
    // reconnect polls this between attempts, so an abort also ends the wait for a lost board.
    link->abort_check = [this] { return is_aborted(); };
    const auto list = [&](const char* name) {
        // A missing list becomes the single point 0.0, not an empty list.
        return kwargs_.contains(name) ? variant_to_list(kwargs_.value(name)) : QVector<double>{0.0};
    };
    vds_list = list("vds_list");
    vgs_list = list("vgs_list");
    ibe_list = list("ibe_list");
    wait_time = kwargs_.value("wait_time", 0.1).toDouble();
    pulse_width = kwargs_.value("pulse_width", 0.1).toDouble();
    stress_time_list = list("stress_time_list");
    repeat_num = kwargs_.value("repeat_num", 1).toInt();
    scan_type = kwargs_.contains("scan_type") ? kwargs_.value("scan_type").toStringList() : QStringList{"output"};
    kwargs = kwargs_;
}

IO_Thread_Super::~IO_Thread_Super() {
    if (isRunning()) {
        abort();
        // abort only sets the flag; this blocks until run has returned. The link is destroyed
        // after this body, when the thread no longer uses it.
        wait();
    }
}

void IO_Thread_Super::run() {
    // Holds and settle waits last as asked only with a fine system timer (Windows
    // otherwise wakes sleepers on a 15.6 ms tick). Given back when run returns,
    // whichever way the measurement ended.
    const platform::FineTimerScope fine_timer;
    try {
        run_scan();
    } catch (...) {
        // An exception leaving run would end the program, so even a failure while recording is
        // caught, and stop is still reached.
        try {
            report_failure(std::current_exception());
        } catch (...) {
            std::cerr << "report_failure failed\n" << std::flush;
        }
    }
    try {
        stop();
    } catch (...) {
        std::cerr << "stop failed\n" << std::flush;
    }
}

void IO_Thread_Super::run_scan() { console("run_scan(IO thread) called, override this method"); }

void IO_Thread_Super::report_failure(std::exception_ptr exc) {
    if (!exc) return;
    // The tab reads the record once the end row has arrived: from then on it stays as it is.
    const bool frozen = stopped;
    const auto link_failure = [&](const std::exception& e, bool present, board::OptState state) {
        const std::string what = e.what();
        const QString message = QString::fromStdString(what.empty() ? class_name(e) : what);
        if (frozen) {
            console("failure after the end of the run: " + message.toStdString());
            return;
        }
        error_message = message;
        board_present = present;
        board_state = state;
        notify("Measurement stopped: " + message);
    };
    const auto internal = [&](const std::string& kind, const std::string& what) {
        std::cerr << "Exception in measurement thread: " + kind + ": " + what + "\n" << std::flush;
        if (!frozen) error_message = QString::fromStdString("internal error, " + what);
    };
    // Rethrown so that the handlers can sort it by type, specific classes before std::exception.
    // Only LinkLostError brings its own board state; internal errors leave board_present and
    // board_state as they were.
    try {
        std::rethrow_exception(exc);
    } catch (const LinkLostError& e) {
        link_failure(e, e.board_present, e.state);
    } catch (const serial::SerialError& e) {
        link_failure(e, false, std::nullopt);
    } catch (const std::system_error& e) {
        link_failure(e, false, std::nullopt);
    } catch (const std::exception& e) {
        internal(class_name(e), e.what());
    } catch (...) {
        internal("unknown exception", "");
    }
}

void IO_Thread_Super::fail_and_stop(std::exception_ptr exc) noexcept {
    try {
        report_failure(exc);
    } catch (...) {
    }
    // Lets code that polls is_aborted give up too. The record is written before this because stop
    // freezes it, and the empty handlers keep exceptions from leaving a noexcept function, which
    // would terminate the program.
    flag = 0;
    try {
        stop();
    } catch (...) {
    }
}

void IO_Thread_Super::stop() {
    if (stopped) return;
    // Set before the end row is emitted, so a nested call returns at once and guarded callbacks do
    // nothing from here on.
    stopped = true;
    emit signal(end_row());
    console("IO_Thread stop called");
    // Each command once; a failure is dropped so a lost board never holds the end up.
    try {
        // With recover false there is one attempt and no long reconnect loop. Each output has its
        // own try so that an exception on one does not skip the next.
        apply_bias(1, 0.0, false);
    } catch (...) {
    }
    try {
        apply_bias(2, 0.0, false);
    } catch (...) {
    }
    try {
        apply_current(0.0, false);
    } catch (...) {
    }
    link->close();
    quit();
}

void IO_Thread_Super::abort() { flag = 0; }

bool IO_Thread_Super::is_aborted() const { return flag == 0; }

void IO_Thread_Super::apply_bias(int target_dac, double bias_voltage, bool recover) {
    // The conversion comes first, so a NaN or out-of-range voltage throws before a code is stored
    // or sent.
    const int dac_value = bias_code(bias_voltage);
    if (config::VERBOSE_IO) {
        const std::string t = text::integer_text(target_dac), c = text::integer_text(dac_value);
        console("Target DAC: DAC" + t + ", Desired bias = " + text::number_text(bias_voltage));
        console("Calculated DAC Value: " + c);
        console("Command to DAC: d" + t + c + "\n");
    }
    link->write_dac(target_dac, dac_value, recover);
}

double IO_Thread_Super::read_current() {
    const int AVERAGE_READING = config::ADC_AVERAGE_READING;
    double current_total = 0.0;
    for (int i = 0; i < AVERAGE_READING; ++i) {
        if (config::VERBOSE_IO) console("Asking ADCs to read values...");
        const serial::bytes raw_data = link->query("a\n", 8);
        const AdcFrame f = decode_frame(raw_data);
        if (config::VERBOSE_IO) {
            console("raw data : " + escaped(raw_data));
            console("Received ADC values: A0=" + text::integer_text(f[0]) + ", A1=" + text::integer_text(f[1]) +
                    ", A2=" + text::integer_text(f[2]) + ", A3=" + text::integer_text(f[3]));
        }
        // Frames are averaged in amperes, not ADC counts, because each frame may select another
        // channel and so another gain.
        current_total = current_total + frame_current(f);
        if (config::READ_PACING_S > 0.0) link->pause(config::READ_PACING_S);
    }
    const double mean = current_total / static_cast<double>(AVERAGE_READING);
    if (config::VERBOSE_IO) console("Current: " + text::number_text(mean));
    return mean;
}

void IO_Thread_Super::apply_current(double current, bool recover) {
    // The current output is fixed at DAC 3; 1 uA goes out as d320, the target digit followed by
    // code 20.
    const int dac_value = current_code(current);
    if (config::VERBOSE_IO) {
        const std::string c = text::integer_text(dac_value);
        console("Target DAC: DAC3, Desired bias = " + text::number_text(current) + "uA");
        console("Calculated DAC Value: " + c);
        console("Command to DAC: d3" + c + "\n");
    }
    link->write_dac(3, dac_value, recover);
}
