/*
 * Tests client sockets made by ClientSocketFactoryImpl against a loopback Listener: a refused
 * connection, a failed name lookup, resolution of a name and an address, the checkPortFree probe,
 * and many threads sharing one factory. The error tests check a fixed message prefix and the
 * trailing error code, because the system text between them varies. The data tests write through
 * the stream that connect returns and read it back through the stream that the listener accepts.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/socket/SocketException.h"
#include "SocketTestSupport.h"

namespace {

using net::socket::ClientSocket;
using net::socket::ClientSocketFactoryImpl;
using net::socket::SocketStream;
using sockettest::errorOf;
using sockettest::Listener;

// The details of a client socket whose connect failed: nothing recorded yet.
const std::string NOTHING_RECORDED = "Detailed information:\nHost: \nPort: 0\nSocketStream: " +
                                     std::string(sizeof(void*) * 2, '0') + "\nSystem error message: ";

TEST(ClientSocket, AClosedPortRefusesTheConnection) {
    const uint16_t port = sockettest::closedPort();
    ClientSocketFactoryImpl factory;
    std::unique_ptr<ClientSocket> client(factory.create());
    const std::string message = errorOf<net::socket::ConnectException>([&] { client->connect("127.0.0.1", port); });
    const std::string expected = "Error connecting socket.\nFailed using the 'connect' system call.\n"
                                 "Trying to connect to 127.0.0.1:" + std::to_string(port) + ".\n" +
                                 NOTHING_RECORDED + "Connection refused. ";
    // rfind with position 0 returns 0 only when the message starts with the expected text.
    EXPECT_EQ(0u, message.rfind(expected, 0)) << message;
    // " Error code: 10061." is 19 characters long, so this checks that the message ends with it.
    EXPECT_EQ(message.size() - 19, message.find(" Error code: 10061.")) << message;
}

TEST(ClientSocket, AnUnknownHostFailsInTheNameLookUp) {
    ClientSocketFactoryImpl factory;
    std::unique_ptr<ClientSocket> client(factory.create());
    const std::string message =
        errorOf<net::socket::ConnectException>([&] { client->connect("no-such-host.invalid", 80); });
    const std::string expected = "Error converting hostname no-such-host.invalid to an IP address.\n"
                                 "Failed using the 'gethostbyname' system call.\n" + NOTHING_RECORDED;
    EXPECT_EQ(0u, message.rfind(expected, 0)) << message;
    // No such host; without a name server at hand, the temporary failure.
    EXPECT_TRUE(message.find(" Error code: 11001.") != std::string::npos ||
                message.find(" Error code: 11002.") != std::string::npos)
        << message;
}

TEST(ClientSocket, NamesAndAddressesResolve) {
    Listener listener;
    ClientSocketFactoryImpl factory;
    // A literal address and "localhost" must both reach the same listener.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        std::unique_ptr<ClientSocket> client(factory.create());
        SocketStream* stream = client->connect(host, listener.port);
        // accept runs after connect on the same thread; the connection already waits in the
        // listener's backlog, so this does not block for good.
        std::unique_ptr<SocketStream> accepted(listener.socket->accept());
        stream->write("ok", 2);
        char buffer[2];
        // readFully returns only once both bytes have arrived.
        accepted->readFully(buffer, sizeof buffer);
        EXPECT_EQ("ok", std::string(buffer, 2));
    }
}

TEST(ClientSocket, PortProbeTellsAFreePortFromATakenOne) {
    // A port with no listener passes the probe without throwing.
    net::socket::checkPortFree(sockettest::closedPort());
    Listener listener;
    EXPECT_EQ("The port, " + std::to_string(listener.port) + ", is already in use.",
              errorOf<net::socket::PortAlreadyInUseException>([&] { net::socket::checkPortFree(listener.port); }));
    // The listener saw a client come and go without a word.
    std::unique_ptr<SocketStream> probe(listener.socket->accept());
    char buffer[1];
    // A read that returns 0 means end of stream: the probe connected and closed without sending
    // anything.
    EXPECT_EQ(0, probe->read(buffer, sizeof buffer));
}

// Many threads connect at once through one factory, each with a client socket
// of its own.
TEST(ClientSocket, ManyThreadsConnectThroughOneFactory) {
    // Eight clients give the ids 'a' to 'h'.
    constexpr int CLIENTS = 8;
    Listener listener;
    ClientSocketFactoryImpl factory;
    std::atomic<int> connected{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        // i is captured by value, because the loop changes it while the threads run.
        clients.emplace_back([&, i] {
            std::unique_ptr<ClientSocket> client(factory.create());
            SocketStream* stream = client->connect(i % 2 ? "localhost" : "127.0.0.1", listener.port);
            const char id = static_cast<char>('a' + i);
            stream->write(&id, 1);
            // The client shuts down its sending side after its one byte, then waits for the echo.
            stream->shutdown(SocketStream::SEND);
            char answer[1];
            stream->readFully(answer, 1);
            // Only an echo of its own id counts, so a mix-up between streams would lower the
            // total.
            if (answer[0] == id) connected.fetch_add(1);
        });
    }
    std::string seen;
    // The main thread accepts connections in arrival order and sends each byte back on the stream
    // it came from.
    for (int i = 0; i < CLIENTS; ++i) {
        std::unique_ptr<SocketStream> accepted(listener.socket->accept());
        char id[1];
        accepted->readFully(id, 1);
        accepted->write(id, 1);
        seen += id[0];
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(CLIENTS, connected.load());
    // Arrival order is arbitrary, so the ids are sorted before they are compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ("abcdefgh", seen);
}

}  // namespace
