/*
 * Tests a loopback server socket: port 0 gets a real port, the queue length is bounded, a bind to
 * a taken port fails with full details, a close from another thread wakes a blocked accept, and no
 * descriptors are left open. Several tests count the process's open descriptors before and after,
 * so any descriptor a failed or finished socket keeps shows up as a changed count.
 */
#include <future>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/socket/SocketException.h"
#include "platform/platform/thread/CurrentThread.h"
#include "SocketTestSupport.h"

namespace {

using net::socket::ListenOn;
using net::socket::ServerSocket;
using net::socket::ServerSocketFactoryImpl;
using net::socket::SocketStream;
using sockettest::errorOf;
using sockettest::Listener;
using sockettest::openDescriptors;

// The text the helpers print for a closed socket's id, used below to match the message of an
// accept after close.
const std::string NONE = sockettest::shown(net::socket::SocketCloser::NONE);

TEST(ServerSocket, PortZeroGetsAPortAndServesClients) {
    Listener listener;
    EXPECT_NE(0u, listener.port);
    sockettest::Connected pair;
    pair.sendAndShutDown("hello");
    EXPECT_EQ("hello", pair.rest());
}

// The queue length must fit a signed int: 2147483648 is one past the largest allowed value
// 2147483647.
TEST(ServerSocket, TooLongAQueueIsRefusedAfterBindAndNothingStaysOpen) {
    const int before = openDescriptors();
    ServerSocketFactoryImpl factory(ListenOn::LOOPBACK);
    EXPECT_EQ("The queue number is too large. It has to be between 0 and 2147483647.",
              errorOf<net::socket::PreconditionException>([&] { delete factory.create(0, 2147483648u); }));
    // Whatever the refused create opened has been closed again, so the count matches the one taken
    // before.
    EXPECT_EQ(before, openDescriptors());
    // The largest allowed queue length is taken and holds exactly one new descriptor for as long
    // as the pointer lives.
    std::unique_ptr<ServerSocket> largest(factory.create(0, 2147483647u));
    EXPECT_EQ(before + 1, openDescriptors());
}

TEST(ServerSocket, ATakenPortFailsToBindWithItsDetails) {
    Listener taken;
    const int before = openDescriptors();
    ServerSocketFactoryImpl factory(ListenOn::LOOPBACK);
    const std::string message =
        errorOf<net::socket::InitException>([&] { delete factory.create(taken.port, 7); });
    // The socket id and the system's wording after the first sentence vary between runs, so the
    // pattern matches them loosely but requires the exact port and queue.
    EXPECT_TRUE(std::regex_match(message, std::regex("Could not bind the socket. Failed using the bind system call. "
                                                     "Detailed information:\nSocket id: [0-9]+\nPort: " +
                                                     std::to_string(taken.port) +
                                                     "\nQueue: 7\nSystem error message: Address already in use\\. "
                                                     "[^\n]*\\. Error code: 10048\\.")))
        << message;
    EXPECT_EQ(before, openDescriptors());
}

TEST(ServerSocket, CloseFromAnotherThreadWakesABlockedAccept) {
    Listener listener;
    std::promise<uint32_t> acceptingThread;
    auto accepting = std::async(std::launch::async, [&] {
        acceptingThread.set_value(platform::thread::currentThreadId());
        return errorOf<net::socket::AcceptException>([&] { delete listener.socket->accept(); });
    });
    // Waiting until the accepting thread sleeps makes the close hit an accept that is already
    // blocked, not one that has not yet started.
    ASSERT_TRUE(sockettest::waitUntilAsleep(acceptingThread.get_future().get()));
    listener.socket->close();
    // A bounded wait turns a close that fails to wake accept into a test failure rather than a
    // hang.
    ASSERT_EQ(std::future_status::ready, accepting.wait_for(std::chrono::seconds(2)));
    const std::string message = accepting.get();
    // rfind with start 0 matches only at position 0, so this checks a prefix; the id and error
    // that follow vary.
    EXPECT_EQ(0u, message.rfind("Error accepting a connection. Failed using the accept system call. "
                                "Detailed information:\nSocket id: ",
                                0))
        << message;

    // Closed: the second close does nothing and accept fails at once, without
    // touching the descriptor the socket had.
    listener.socket->close();
    // After close the message shows no socket id and port 0, while the queue length given at
    // creation is still reported.
    EXPECT_EQ("Error accepting a connection. Failed using the accept system call. Detailed information:\n"
              "Socket id: " + NONE + "\nPort: 0\nQueue: 16\nSystem error message: Bad file handle. Error code: 10009.",
              errorOf<net::socket::AcceptException>([&] { delete listener.socket->accept(); }));
}

TEST(ServerSocket, AcceptedAndListeningDescriptorsAreAllGivenBack) {
    const int before = openDescriptors();
    // Twenty rounds of connect, send and accept make a descriptor leaked in each round stand out
    // in the final count.
    for (int i = 0; i < 20; ++i) {
        sockettest::Connected pair;
        pair.sendAndShutDown("x");
        EXPECT_EQ("x", pair.rest());
    }
    EXPECT_EQ(before, openDescriptors());
}

}  // namespace
