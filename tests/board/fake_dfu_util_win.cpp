// Stands in for dfu-util.exe in the recovery tests on Windows; does what
// fake_dfu_util.sh does elsewhere, driven by the same environment:
//   FAKE_DFU_LOG      file that gets one line with the arguments per run
//   FAKE_DFU_STDOUT   text printed on standard output
//   FAKE_DFU_STDERR   text printed on standard error
//   BRIMO_SIM_CONTROL the board simulator's control pipe: "reboot" is written to it
//   FAKE_DFU_SLEEP    seconds to sleep before ending (past the caller's limit)
//   FAKE_DFU_EXIT     exit status (default 0)
// Its output goes through the C library in text mode, so line ends come out as
// CR LF, as from any Windows console tool. Linked statically: it is copied alone
// into folders that hold none of the compiler's DLLs.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool env(const wchar_t* name, std::wstring& value) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return false;
    value.assign(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, &value[0], n);
    value.resize(got);
    return true;
}

// The variable's text in the process's code page, as a console tool prints it.
bool env_text(const wchar_t* name, std::string& text) {
    std::wstring w;
    if (!env(name, w)) return false;
    text.clear();
    if (w.empty()) return true;
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    text.assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), &text[0], n, nullptr, nullptr);
    return true;
}

// Writes "reboot" to the simulator's pipe; a pipe whose instances are all taken
// is waited for (bounded), as a writer of a named pipe must.
bool write_control(const std::wstring& path) {
    const DWORD deadline = GetTickCount() + 10000;
    for (;;) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            static const char line[] = "reboot\n";
            DWORD written = 0;
            const BOOL ok = WriteFile(h, line, sizeof line - 1, &written, nullptr);
            CloseHandle(h);
            return ok && written == sizeof line - 1;
        }
        const DWORD err = GetLastError();
        const DWORD now = GetTickCount();
        if (err != ERROR_PIPE_BUSY || static_cast<LONG>(deadline - now) <= 0) {
            std::fprintf(stderr, "fake dfu-util: cannot write to the control pipe (error %lu)\n",
                         static_cast<unsigned long>(err));
            return false;
        }
        WaitNamedPipeW(path.c_str(), deadline - now);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring log;
    if (env(L"FAKE_DFU_LOG", log) && !log.empty()) {
        // The log is the test's record, not tool output: plain LF.
        if (FILE* f = _wfopen(log.c_str(), L"ab")) {
            for (int i = 1; i < argc; ++i) std::fprintf(f, i > 1 ? " %s" : "%s", argv[i]);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
    std::string text;
    if (env_text(L"FAKE_DFU_STDOUT", text)) std::fputs(text.c_str(), stdout);
    if (env_text(L"FAKE_DFU_STDERR", text)) std::fputs(text.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);

    std::wstring control;
    if (env(L"BRIMO_SIM_CONTROL", control) && !control.empty()) write_control(control);

    if (env_text(L"FAKE_DFU_SLEEP", text) && !text.empty()) {
        Sleep(static_cast<DWORD>(std::strtod(text.c_str(), nullptr) * 1000.0));
        return 0;
    }
    return env_text(L"FAKE_DFU_EXIT", text) && !text.empty() ? std::atoi(text.c_str()) : 0;
}
