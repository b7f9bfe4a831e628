// The Windows serial port over plain Win32 (\\.\COMn, overlapped I/O with the
// driver's COMMTIMEOUTS and a deadline of our own behind them), and the system's
// port listing (SetupAPI, and the SERIALCOMM device map for the ports it misses).

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // CancelIoEx
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "serial/serial.h"

#include "serial/serial_internal.h"
#include "text/text.h"

#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace serial::detail {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = SerialError::Kind;

// The COM port device interface class (GUID_DEVINTERFACE_COMPORT), spelled out so
// that no header has to be compiled with initguid.h first.
const GUID kComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// How much longer than its time-out an I/O may take before we cancel it ourselves:
// the driver ends it at the time-out; this only catches a driver that does not.
constexpr DWORD kBackstopMs = 500;

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* s, std::size_t len) {
    if (len == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    return out;
}

// The system's text for an error code, without its line end.
std::string os_message(DWORD err) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string out = buf ? narrow(buf, n) : std::string();
    if (buf) ::LocalFree(buf);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (out.empty()) out = "error " + text::integer_text(static_cast<long long>(err));
    return out;
}

// win32_open_kind spells these codes out to build everywhere; they must be winerror.h's.
static_assert(ERROR_FILE_NOT_FOUND == 2 && ERROR_PATH_NOT_FOUND == 3 && ERROR_ACCESS_DENIED == 5 &&
              ERROR_SHARING_VIOLATION == 32);

[[noreturn]] void throw_open_error(const std::string& device, DWORD err) {
    const Kind kind = win32_open_kind(err);
    throw SerialError(kind, "could not open port " + device + ": " +
                                os_error_text(kind, static_cast<long long>(err), os_message(err)));
}

// Seconds to the milliseconds of COMMTIMEOUTS, rounded up; at least 1 (0 would mean
// "no time-out") and below MAXDWORD (which has a meaning of its own there).
DWORD timeout_ms(double seconds) {
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms >= 1.0)) return 1;
    if (ms >= 4.0e9) return 4000000000u;
    return static_cast<DWORD>(ms);
}

// "\\.\COM10": the only form that also reaches ports above COM9.
std::wstring device_path(const std::string& device) {
    if (device.rfind("\\\\.\\", 0) == 0 || device.rfind("\\\\?\\", 0) == 0) return widen(device);
    return L"\\\\.\\" + widen(device);
}

class WindowsPort final : public Port {
public:
    WindowsPort(std::string device, int baud, double read_timeout, double write_timeout)
        : device_(std::move(device)),
          baud_(baud),
          read_timeout_(clamp_timeout(read_timeout)),
          write_timeout_(clamp_timeout(write_timeout)) {}

    ~WindowsPort() override { close(); }

    void open_device() {
        // Share mode 0: nobody else may open the port while we hold it.
        HANDLE h = ::CreateFileW(device_path(device_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw_open_error(device_, ::GetLastError());
        handle_ = h;

        event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event_) configure_failed("cannot create an I/O event");

        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb)) configure_failed("cannot read the line settings");
        dcb.BaudRate = static_cast<DWORD>(baud_);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        // No flow control of any kind...
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // ...but DTR and RTS up: many USB CDC firmwares send nothing until DTR is set.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!::SetCommState(handle_, &dcb))
            configure_failed("cannot configure " + text::integer_text(baud_) + " baud 8N1");

        // A read ends with n bytes or at the read time-out with what came; a write
        // ends when all is sent or at the write time-out.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = 0;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = timeout_ms(read_timeout_);
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = timeout_ms(write_timeout_);
        if (!::SetCommTimeouts(handle_, &t)) configure_failed("cannot set the time-outs");
    }

    void write(const bytes& data) override {
        check_open();
        if (data.empty()) return;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
        DWORD done = 0;
        DWORD err = 0;
        bool cancelled = false;
        run_io(
            [&](OVERLAPPED* ov) { return ::WriteFile(handle_, data.data(), want, nullptr, ov); },
            timeout_ms(write_timeout_), done, err, cancelled);
        if (err == 0 && done == want && want == data.size()) return;
        // Fewer bytes taken by the write time-out (Windows), ERROR_TIMEOUT (Wine), or
        // our own cancel after the backstop.
        if (err == 0 || err == ERROR_TIMEOUT || (err == ERROR_OPERATION_ABORTED && cancelled))
            throw SerialError(Kind::Timeout,
                              "write to " + device_ + " timed out after " + text::number_text(write_timeout_) + " s");
        io_failure("write to", err);
    }

    bytes read(std::size_t n) override {
        check_open();
        bytes out;
        if (n == 0) return out;
        out.resize(std::min<std::size_t>(n, MAXDWORD));
        DWORD got = 0;
        DWORD err = 0;
        bool cancelled = false;
        run_io(
            [&](OVERLAPPED* ov) {
                return ::ReadFile(handle_, out.data(), static_cast<DWORD>(out.size()), nullptr, ov);
            },
            timeout_ms(read_timeout_), got, err, cancelled);
        out.resize(got);
        // The read time-out passed: Windows ends the read with what came, Wine with
        // ERROR_TIMEOUT; our own cancel, after the backstop, with "aborted". Any other
        // failure on an open port means the device went away (each driver has its codes).
        if (err == 0 || err == ERROR_TIMEOUT || (err == ERROR_OPERATION_ABORTED && cancelled)) return out;
        io_failure("read from", err);
    }

    void discard_input() override { purge(PURGE_RXABORT | PURGE_RXCLEAR); }
    void discard_output() override { purge(PURGE_TXABORT | PURGE_TXCLEAR); }

    void close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        // The last commands (a run's zeroing) get the write time-out to leave; what a
        // wedged device has not taken by then is dropped, so the close cannot hang on it.
        if (!output_drained(write_timeout_)) (void)::PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        if (event_) ::CloseHandle(event_);
        event_ = nullptr;
    }

    bool is_open() const override { return handle_ != INVALID_HANDLE_VALUE; }

    std::string text() const override { return port_text(device_, is_open(), baud_, read_timeout_, write_timeout_); }

private:
    void check_open() const {
        if (handle_ == INVALID_HANDLE_VALUE) throw SerialError(Kind::NotOpen, "port is not open");
    }

    // Starts one overlapped operation and waits for its end: the driver ends it at
    // the port's time-out (limit_ms); past limit_ms + kBackstopMs it is cancelled.
    // transferred and err (0 on success) describe how it ended; cancelled tells
    // whether our cancel ended it.
    template <class Start>
    void run_io(Start start, DWORD limit_ms, DWORD& transferred, DWORD& err, bool& cancelled) {
        OVERLAPPED ov{};
        ov.hEvent = event_;
        ::ResetEvent(event_);
        transferred = 0;
        err = 0;
        cancelled = false;
        if (!start(&ov)) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING) {
                err = e;
                return;
            }
            const DWORD wait = limit_ms > MAXDWORD - 1 - kBackstopMs ? MAXDWORD - 1 : limit_ms + kBackstopMs;
            if (::WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) {
                cancelled = true;
                ::CancelIoEx(handle_, &ov);
            }
        }
        // Waits for the operation to be over (at once unless we just cancelled it): the
        // buffer must not be given back while the driver may still write into it.
        if (!::GetOverlappedResult(handle_, &ov, &transferred, TRUE)) err = ::GetLastError();
    }

    void purge(DWORD flags) {
        check_open();
        if (!::PurgeComm(handle_, flags)) io_failure("discard on", ::GetLastError());
    }

    // Waits at most limit_s for the driver's output queue to empty; false when it did not.
    // A queue the driver cannot report counts as empty.
    bool output_drained(double limit_s) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_s));
        for (;;) {
            DWORD errors = 0;
            COMSTAT st{};
            if (!::ClearCommError(handle_, &errors, &st) || st.cbOutQue == 0) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    [[noreturn]] void configure_failed(const std::string& what) {
        const DWORD err = ::GetLastError();
        close();
        throw SerialError(Kind::Other, "could not open port " + device_ + ": " +
                                           os_error_text(Kind::Other, static_cast<long long>(err), os_message(err)) +
                                           " (" + what + ")");
    }

    [[noreturn]] void io_failure(const char* what, DWORD err) {
        throw SerialError(Kind::Io, std::string(what) + " " + device_ + " failed: " +
                                        os_error_text(Kind::Io, static_cast<long long>(err), os_message(err)));
    }

    std::string device_;
    int baud_;
    double read_timeout_;
    double write_timeout_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

// ---- listing ---------------------------------------------------------------------

// A REG_SZ value as UTF-8; empty when it is missing or of another type.
std::string reg_string(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ || size == 0)
        return {};
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return {};
    buf.resize(std::min<std::size_t>(size / sizeof(wchar_t), buf.size()));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return narrow(buf.data(), buf.size());
}

// The ids of the first string of the device's hardware ids that carries them.
std::optional<std::pair<std::uint16_t, std::uint16_t>> device_usb_ids(HDEVINFO set, SP_DEVINFO_DATA* info) {
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, info, SPDRP_HARDWAREID, &type, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::wstring buf(size / sizeof(wchar_t) + 2, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(set, info, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(buf.data()),
                                             static_cast<DWORD>(buf.size() * sizeof(wchar_t)), nullptr) ||
        (type != REG_MULTI_SZ && type != REG_SZ))
        return std::nullopt;
    // REG_MULTI_SZ: strings one after another, each ending in a NUL, an empty one last.
    for (std::size_t at = 0; at < buf.size() && buf[at] != L'\0';) {
        const std::size_t end = buf.find(L'\0', at);
        const std::size_t len = (end == std::wstring::npos ? buf.size() : end) - at;
        if (auto ids = usb_ids_from_hardware_id(narrow(buf.data() + at, len))) return ids;
        at += len + 1;
    }
    return std::nullopt;
}

// Every present COM port device, in SetupAPI's order; empty when SetupAPI has none
// (or cannot be asked).
std::vector<PortInfo> setupapi_ports() {
    std::vector<PortInfo> out;
    HDEVINFO set = ::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!::SetupDiEnumDeviceInfo(set, i, &info)) break;  // ERROR_NO_MORE_ITEMS, or nothing more to learn
        HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        PortInfo port;
        port.device = reg_string(key, L"PortName");
        ::RegCloseKey(key);
        if (port.device.empty()) continue;
        if (auto ids = device_usb_ids(set, &info)) {
            port.vid = ids->first;
            port.pid = ids->second;
        }
        out.push_back(std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return out;
}

// The names the serial drivers publish under HARDWARE\DEVICEMAP\SERIALCOMM, which
// carries no ids (Wine lists its ports only there). No key: no ports.
std::vector<std::string> serialcomm_names() {
    std::vector<std::string> out;
    HKEY key = nullptr;
    const LONG r = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    if (r == ERROR_FILE_NOT_FOUND) return out;
    if (r != ERROR_SUCCESS)
        throw SerialError(Kind::Other, "could not list the serial ports: " +
                                           os_error_text(Kind::Other, r, os_message(static_cast<DWORD>(r))));
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD name_len = 256;
        wchar_t data[256];
        DWORD data_size = sizeof data;
        DWORD type = 0;
        const LONG e =
            ::RegEnumValueW(key, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e == ERROR_MORE_DATA) continue;  // no port name is that long
        if (e != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            throw SerialError(Kind::Other, "could not list the serial ports: " +
                                               os_error_text(Kind::Other, e, os_message(static_cast<DWORD>(e))));
        }
        if (type != REG_SZ) continue;
        std::size_t len = data_size / sizeof(wchar_t);
        while (len > 0 && data[len - 1] == L'\0') --len;
        if (len == 0) continue;
        out.push_back(narrow(data, len));
    }
    ::RegCloseKey(key);
    return out;
}

}  // namespace

std::unique_ptr<Port> open_system(const std::string& device, int baud, double read_timeout, double write_timeout) {
    auto port = std::make_unique<WindowsPort>(device, baud, read_timeout, write_timeout);
    port->open_device();
    return port;
}

std::vector<PortInfo> list_system_ports() {
    std::vector<PortInfo> ports = setupapi_ports();
    std::vector<std::string> names;
    try {
        names = serialcomm_names();
    } catch (const SerialError&) {
        // The device map only adds ports: when it cannot be read, what SetupAPI
        // listed still stands. With nothing from SetupAPI the listing has failed.
        if (ports.empty()) throw;
    }
    return merge_port_listings(std::move(ports), names);
}

}  // namespace serial::detail
