// The board simulator as a program of its own, for tests that reach it from
// another process: the Windows suites under Wine open it as COMn once its port is
// linked into the Wine prefix (dosdevices/comN -> the port path printed below).
//
//   sim_server [--control-port N]      (N = 0, the default: any free port)
//
// On start it prints two lines to standard output, then serves until told to quit
// or sent SIGINT/SIGTERM:
//   port <path>        the board's port: a symlink that follows the pty, so the
//                      port vanishes and returns under the same path
//   control <tcp port> the control port on 127.0.0.1
//
// Control: one command per line, over any number of TCP connections to the control
// port (one after the other or at once) or on standard input. Each TCP command is
// answered by one line, "ok" or "error <reason>".
//   serve              present, answering, whole frames (undoes the faults below)
//   vanish             the port disappears (open fails, a pending read fails)
//   reappear           the port comes back under the same path
//   silent             the board takes commands but answers none
//   short [<n> [<len>]]   the next n ADC answers (default all) carry len bytes (default 5)
//   port               answered "ok <path>"
//   trace              answered "ok <n>": command lines received so far
//   pending            answered "ok <n>": bytes sent that wait on the port unread
//   quit               ends the program

#include "support/board_sim.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <istream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace {

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool to_count(const std::string& w, long long& out) {
    const auto res = std::from_chars(w.data(), w.data() + w.size(), out);
    return res.ec == std::errc() && res.ptr == w.data() + w.size() && out >= 0;
}

// The board, and the lock under which commands reach it: once stopping is set the
// board is gone, and threads still serving a connection must not touch it.
std::mutex board_mutex;
sim::BoardSim* board_ptr = nullptr;
bool stopping = false;

// One command; the answer line without its line feed.
std::string handle_on(sim::BoardSim& board, const std::string& line) {
    const std::vector<std::string> w = words_of(line);
    if (w.empty()) return "error empty command";
    const std::string& cmd = w[0];
    if (cmd == "serve") {
        if (!board.present()) board.reappear();
        board.set_silent(false);
        board.set_short_frames(0);
        return "ok";
    }
    if (cmd == "vanish") {
        if (board.present()) board.vanish();
        return "ok";
    }
    if (cmd == "reappear") {
        if (!board.present()) board.reappear();
        return "ok";
    }
    if (cmd == "silent") {
        board.set_silent(true);
        return "ok";
    }
    if (cmd == "short") {
        long long count = -1, length = 5;
        if (w.size() > 1 && !to_count(w[1], count)) return "error bad count";
        if (w.size() > 2 && (!to_count(w[2], length) || length > 8)) return "error bad length";
        board.set_short_frames(static_cast<int>(count), static_cast<std::size_t>(length));
        return "ok";
    }
    if (cmd == "port") return "ok " + board.port_name();
    if (cmd == "trace") return "ok " + std::to_string(board.trace().size());
    if (cmd == "pending") return "ok " + std::to_string(board.client_pending());
    if (cmd == "quit") {
        ::kill(::getpid(), SIGTERM);
        return "ok";
    }
    return "error unknown command '" + cmd + "'";
}

std::string handle(const std::string& line) {
    std::lock_guard<std::mutex> lock(board_mutex);
    if (stopping || !board_ptr) return "error stopping";
    return handle_on(*board_ptr, line);
}

void serve_connection(asio::ip::tcp::socket socket) {
    asio::streambuf buf;
    std::error_code ec;
    for (;;) {
        asio::read_until(socket, buf, '\n', ec);
        if (ec) return;
        std::istream in(&buf);
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string answer = handle(line) + "\n";
        asio::write(socket, asio::buffer(answer), ec);
        if (ec) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned short control_port = 0;
    for (int i = 1; i < argc; ++i) {
        long long v = -1;
        if (std::strcmp(argv[i], "--control-port") == 0 && i + 1 < argc && to_count(argv[i + 1], v) && v <= 65535) {
            control_port = static_cast<unsigned short>(v);
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--control-port N]\n", argv[0]);
            return 2;
        }
    }

    // Every thread started below inherits the blocked set; main alone takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // Never freed: detached threads may use them up to the process's end.
        auto* io = new asio::io_context;
        auto* acceptor = new asio::ip::tcp::acceptor(*io, {asio::ip::make_address("127.0.0.1"), control_port});
        {
            std::lock_guard<std::mutex> lock(board_mutex);
            // A pty always: the point of this program is a port another process opens,
            // whatever BRIMO_SIM_TRANSPORT says.
            board_ptr = new sim::BoardSim(sim::resistor(), sim::Transport::Pty);
            std::cout << "port " << board_ptr->port_name() << "\n"
                      << "control " << acceptor->local_endpoint().port() << std::endl;
        }

        std::thread([acceptor] {
            for (;;) {
                std::error_code ec;
                asio::ip::tcp::socket socket = acceptor->accept(ec);
                if (ec) return;
                std::thread(serve_connection, std::move(socket)).detach();
            }
        }).detach();
        std::thread([] {
            // Standard input may be closed from the start (a background job): then only
            // the control port commands.
            for (std::string line; std::getline(std::cin, line);) {
                if (words_of(line).empty()) continue;
                const std::string answer = handle(line);
                std::cout << answer << std::endl;
            }
        }).detach();

        int sig = 0;
        sigwait(&stop_signals, &sig);
        // The board's pty, symlink and temp folder go with it.
        std::lock_guard<std::mutex> lock(board_mutex);
        stopping = true;
        delete board_ptr;
        board_ptr = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim_server: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);
    std::_Exit(0);
}
