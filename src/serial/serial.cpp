// The part of the serial layer that is the same on every OS: the replaceable
// backend in front of the system ports, and the helpers that keep the texts of
// the per-OS ports alike.

#include "serial/serial.h"

#include "serial/serial_internal.h"
#include "text/text.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace serial {

namespace detail {

std::string os_error_text(SerialError::Kind kind, long long code, const std::string& os_message) {
    const char* label = "OSError";
    switch (kind) {
    case SerialError::Kind::AccessDenied: label = "PermissionError"; break;
    case SerialError::Kind::NotFound: label = "FileNotFoundError"; break;
    default: break;
    }
    return std::string(label) + "(" + text::integer_text(code) + ", '" + os_message + "')";
}

std::string port_text(const std::string& device, bool open, int baud, double read_timeout, double write_timeout) {
    return "serial port " + device + (open ? " (open)" : " (closed)") + ", " + text::integer_text(baud) +
           " baud 8N1, no flow control, read time-out " + text::number_text(read_timeout) + " s, write time-out " +
           text::number_text(write_timeout) + " s";
}

double clamp_timeout(double seconds) { return seconds > 0.0 ? seconds : 0.0; }  // also NaN -> 0

namespace {

// Four hex digits right after the first occurrence of tag (any case), else nullopt.
std::optional<std::uint16_t> hex4_after(std::string_view id, std::string_view tag) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t at = 0; at + tag.size() <= id.size(); ++at) {
        bool match = true;
        for (std::size_t k = 0; k < tag.size() && match; ++k) match = upper(id[at + k]) == tag[k];
        if (!match) continue;
        const std::size_t digits = at + tag.size();
        if (digits + 4 > id.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = upper(id[digits + k]);
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
            value = value * 16 + d;
        }
        return static_cast<std::uint16_t>(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::uint16_t, std::uint16_t>> usb_ids_from_hardware_id(std::string_view id) {
    const auto vid = hex4_after(id, "VID_");
    const auto pid = hex4_after(id, "PID_");
    if (!vid || !pid) return std::nullopt;
    return std::make_pair(*vid, *pid);
}

SerialError::Kind win32_open_kind(unsigned long code) {
    // The codes of winerror.h, spelled out so that this builds (and is tested) on every OS.
    constexpr unsigned long kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5, kSharingViolation = 32;
    switch (code) {
    case kAccessDenied:
    case kSharingViolation: return SerialError::Kind::AccessDenied;
    case kFileNotFound:
    case kPathNotFound: return SerialError::Kind::NotFound;
    default: return SerialError::Kind::Other;
    }
}

namespace {

bool same_port_name(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::vector<PortInfo> merge_port_listings(std::vector<PortInfo> setupapi, const std::vector<std::string>& serialcomm) {
    std::vector<PortInfo> out = std::move(setupapi);
    for (const std::string& name : serialcomm) {
        const bool listed = std::any_of(out.begin(), out.end(), [&](const PortInfo& p) { return same_port_name(p.device, name); });
        if (!listed) out.push_back(PortInfo{name, std::nullopt, std::nullopt});
    }
    return out;
}

}  // namespace detail

namespace {

// The backend is read by the GUI and measurement threads at once and replaced by
// tests; the functions are copied out under the lock and called outside it, so a
// blocking test open never holds up the others.
std::mutex backend_mutex;
Backend backend_current;

Backend backend_snapshot() {
    std::lock_guard<std::mutex> lock(backend_mutex);
    return backend_current;
}

}  // namespace

std::unique_ptr<Port> open(const std::string& device, int baud, double read_timeout, double write_timeout) {
    const Backend b = backend_snapshot();
    if (b.open) return b.open(device, baud, read_timeout, write_timeout);
    return detail::open_system(device, baud, read_timeout, write_timeout);
}

std::vector<PortInfo> list_ports() {
    const Backend b = backend_snapshot();
    if (b.list_ports) return b.list_ports();
    return detail::list_system_ports();
}

void set_backend(Backend backend) {
    std::lock_guard<std::mutex> lock(backend_mutex);
    backend_current = std::move(backend);
}

void reset_backend() { set_backend(Backend{}); }

}  // namespace serial
