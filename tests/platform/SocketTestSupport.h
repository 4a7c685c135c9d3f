#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/socket/ClientSocketImpl.h"
#include "platform/net/socket/ServerSocketImpl.h"
#include "platform/net/socket/SocketStream.h"
#include "PlatformTestSupport.h"
#include "support/ErrorText.h"

namespace sockettest {

using platformtest::MUST_HAPPEN;
using testsupport::errorOf;

// The number of descriptors the process holds.
inline int openDescriptors() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(folder);
        --count;  // the listing's own descriptor
    }
    return count;
}

// Whether thread (an id of this process) is asleep in the kernel (for
// example blocked in accept) before the deadline passes.
inline bool waitUntilAsleep(uint32_t thread, std::chrono::milliseconds limit = MUST_HAPPEN) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The state follows the name, which is in parentheses.
        const std::string::size_type close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

// What stream can still read until its peer ends it.
inline std::string readToEnd(net::socket::SocketStream& stream) {
    std::string text;
    char buffer[4096];
    for (int32_t n; (n = stream.read(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Sends request to 127.0.0.1 at port, ends the sending side and returns the
// whole answer.
inline std::string ask(uint16_t port, const std::string& request) {
    net::socket::ClientSocketFactoryImpl factory;
    std::unique_ptr<net::socket::ClientSocket> client(factory.create());
    net::socket::SocketStream* stream = client->connect("127.0.0.1", port);
    stream->write(request.data(), request.size());
    stream->shutdown(net::socket::SocketStream::SEND);
    return readToEnd(*stream);
}

// A listening socket on 127.0.0.1 at a port of the system's choice.
struct Listener {
    net::socket::ServerSocketFactoryImpl factory{net::socket::ListenOn::LOOPBACK};
    std::unique_ptr<net::socket::ServerSocket> socket{factory.create(0, 16)};
    uint16_t port = socket->localPort();
};

// A port on which nothing listens (it was free a moment ago).
inline uint16_t closedPort() {
    Listener listener;
    return listener.port;
}

// Both ends of one connection over the loopback address.
struct Connected {
    Listener listener;
    net::socket::ClientSocketFactoryImpl clients;
    std::unique_ptr<net::socket::ClientSocket> client{clients.create()};
    // Owned by client.
    net::socket::SocketStream* clientEnd = client->connect("127.0.0.1", listener.port);
    std::unique_ptr<net::socket::SocketStream> serverEnd{listener.socket->accept()};

    // Sends text from the client and ends the client's sending side.
    void sendAndShutDown(const std::string& text) {
        clientEnd->write(text.data(), text.size());
        clientEnd->shutdown(net::socket::SocketStream::SEND);
    }

    // What the server end can still read until the stream ends.
    std::string rest() { return readToEnd(*serverEnd); }
};

// A descriptor as socket messages show it.
inline std::string shown(int socket) { return std::to_string(net::socket::SocketCloser::number(socket)); }

}  // namespace sockettest
