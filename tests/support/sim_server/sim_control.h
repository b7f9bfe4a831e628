#pragma once
// One command to a running sim_server over its loopback control port (see
// sim_server.cpp), answered by one line, returned without its line feed.
// Needs standalone Asio (and ws2_32/mswsock on Windows).

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <istream>
#include <string>

namespace sim {

inline std::string server_command(unsigned short control_port, const std::string& command) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), control_port});
    asio::write(socket, asio::buffer(command + "\n"));
    asio::streambuf buf;
    asio::read_until(socket, buf, '\n');
    std::istream in(&buf);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace sim
