/*
 * Tests SocketStream over connected loopback pairs from the socket test support. It covers reading
 * up to a terminator, plain and full reads, size limits, shutdown, large writes, the silence
 * limit, interrupt, addresses and the exact failure messages. errorOf captures each failure as
 * text, which is then matched by prefix, by whole text or by a regex. Each message ends with a
 * details block that gives the stream's descriptor, the closer's descriptor, and the system text
 * with its WinSock number. Two death tests run in child processes: one shows that a write to a
 * reset peer does not end the process through SIGPIPE, and the other that misuse triggers
 * assertions.
 */
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/socket/SocketException.h"
#include "platform/net/socket/SocketStreamImpl.h"
#include "platform/windows/net/winsock/WinsockErrors.h"
#include "support/CapturedAssertions.h"
#include "SocketTestSupport.h"

namespace {

using net::socket::SocketException;
using net::socket::SocketStream;
using sockettest::Connected;
using sockettest::errorOf;

// The closer's empty-descriptor value as shown in message details, expected once a stream is
// closed.
const std::string NONE = sockettest::shown(net::socket::SocketCloser::NONE);

struct ReadUntilCase {
    const char* what;
    std::string input;
    // The buffer size passed to readUntil; the buffer itself is one byte longer, holding a guard
    // byte.
    uint64_t size;
    const char* terminator;
    // The count returned, or -1 when the call fails with error.
    int64_t returned;
    const char* error;
    // What the buffer holds afterwards and what the stream still holds.
    std::string stored;
    std::string rest;
};

TEST(SocketStream, ReadUntilStopsAtTheTerminatorOrFailsAsDocumented) {
    const char* overflow = "Buffer about to overflow. ";
    const char* ended = "Error reading from socket. Could not find the match string in the stream.  ";
    // With size 4 and no terminator, three bytes "abc" are stored and the last place is left for a
    // zero, so the call overflows with "def" still unread. With size 1 or 0, nothing is stored or
    // read. A terminator longer than the buffer is refused before any read. In the zero-byte case,
    // all five bytes, terminator included, are stored and consumed, yet the call still reports the
    // terminator missing.
    const ReadUntilCase cases[] = {
        {"terminator found", "ab\r\ncd", 16, "\r\n", 4, nullptr, "ab\r\n", "cd"},
        {"terminator first", "\r\nx", 8, "\r\n", 2, nullptr, "\r\n", "x"},
        {"buffer of 4 fills after 3 bytes", "abcdef", 4, "\r\n", -1, overflow, "abc", "def"},
        {"size 1 leaves no room", "abcdef", 1, "x", -1, overflow, "", "abcdef"},
        {"size 0 leaves no room", "abcdef", 0, "", -1, overflow, "", "abcdef"},
        {"terminator longer than the buffer", "abcdef", 1, "\r\n", -1, "Precondition error in 'readUntil'.", "",
         "abcdef"},
        {"a zero byte hides what follows", std::string("a\0b\r\n", 5), 16, "\r\n", -1, ended,
         std::string("a\0b\r\n", 5), ""},
        {"stream ends first", "abc", 16, "\r\n", -1, ended, "abc", ""},
    };
    for (const ReadUntilCase& c : cases) {
        SCOPED_TRACE(c.what);
        Connected pair;
        // Sends the input from the client end and shuts down its sending side, so the server end
        // meets the end of the stream right after the input.
        pair.sendAndShutDown(c.input);
        // One byte more than the buffer, to see that nothing is written past it.
        std::vector<char> buffer(c.size + 1, 'Z');
        if (c.returned >= 0) {
            EXPECT_EQ(static_cast<uint64_t>(c.returned), pair.serverEnd->readUntil(buffer.data(), c.size, c.terminator));
        } else {
            const std::string message = errorOf<SocketException>(
                [&] { pair.serverEnd->readUntil(buffer.data(), c.size, c.terminator); });
            EXPECT_EQ(0u, message.rfind(c.error, 0)) << message;
        }
        // Only the bytes the case names are compared; the rest of the buffer is checked by the
        // zero and guard-byte tests below.
        EXPECT_EQ(c.stored, std::string(buffer.data(), c.stored.size()));
        // A refused precondition leaves the buffer untouched. Every other case with a size above
        // 0, failures included, must leave a zero in the buffer's last place. For example, with
        // size 16 and "ab\r\n", buffer[15] is 0.
        const bool refused = c.error != nullptr && std::string(c.error).rfind("Precondition", 0) == 0;
        if (c.size > 0 && !refused) {
            EXPECT_EQ(0, buffer[c.size - 1]) << "the last byte stays zero";
        }
        // The guard byte at index size shows that nothing was written past the buffer.
        EXPECT_EQ('Z', buffer[c.size]);
        // What the server end can still read to the end, showing how much readUntil consumed.
        EXPECT_EQ(c.rest, pair.rest());
    }
}

TEST(SocketStream, ReadSeesTheEndOfTheStreamAsZero) {
    Connected pair;
    pair.sendAndShutDown("abc");
    char buffer[16];
    // The first read takes the three bytes sent. Every later read returns 0 for the end of the
    // stream, and so does a read after this end shuts down its receiving side.
    EXPECT_EQ(3, pair.serverEnd->read(buffer, sizeof buffer));
    EXPECT_EQ(0, pair.serverEnd->read(buffer, sizeof buffer));

    pair.serverEnd->shutdown(SocketStream::RECEIVE);
    EXPECT_EQ(0, pair.serverEnd->read(buffer, sizeof buffer));
}

TEST(SocketStream, ReadFullyWaitsForEveryByteAndReportsAnEarlyEnd) {
    Connected pair;
    // A zero-length full read returns at once, even with a null buffer.
    pair.serverEnd->readFully(nullptr, 0);

    // Both halves come in separate sends; the reader needs both.
    std::thread writer([&] {
        pair.clientEnd->write("abc", 3);
        pair.clientEnd->write("def", 3);
    });
    char buffer[6];
    // A single read could return after "abc"; readFully keeps reading until all six bytes have
    // arrived.
    pair.serverEnd->readFully(buffer, sizeof buffer);
    writer.join();
    EXPECT_EQ("abcdef", std::string(buffer, sizeof buffer));

    pair.sendAndShutDown("ghi");
    // Only three of the six bytes arrive before the end of the stream. The three are stored, then
    // UnexpectedEofException is thrown. In the regex, the backreference requires the closer's
    // descriptor to equal the socket's.
    const std::string message =
        errorOf<net::socket::UnexpectedEofException>([&] { pair.serverEnd->readFully(buffer, sizeof buffer); });
    // The same descriptor twice; no call failed, so the error number is 0.
    EXPECT_TRUE(std::regex_match(message, std::regex("Unexpected end of file reached when read data from socket. "
                                                     "Detailed information\nSocket fd: ([0-9]+)\n"
                                                     "socketCloser fd: \\1\n"
                                                     "System error message: Success. Error code: 0.")))
        << message;
    EXPECT_EQ("ghi", std::string(buffer, 3));
}

TEST(SocketStream, SizesAboveTheLimitAreRefusedBeforeAnythingMoves) {
    Connected pair;
    char buffer[4] = {0};
    // 2147483648 is one past the 31-bit maximum; each call is refused with PreconditionException
    // before any byte moves.
    EXPECT_EQ("Cannot read an amount of data with that size. The data size must be between 0 and 2147483647",
              errorOf<net::socket::PreconditionException>([&] { pair.serverEnd->read(buffer, 2147483648u); }));
    EXPECT_EQ("Cannot read an amount of data with that size. The data size must be between 0 and 2147483647",
              errorOf<net::socket::PreconditionException>([&] { pair.serverEnd->readFully(buffer, 2147483648u); }));
    EXPECT_EQ("Cannot send an amount of data with that size. The data size must be between 0 and 2147483647",
              errorOf<net::socket::PreconditionException>([&] { pair.clientEnd->write(buffer, 2147483648u); }));
    // readUntil gives its one generic precondition text for an oversized buffer, a null buffer and
    // a null terminator alike.
    EXPECT_EQ("Precondition error in 'readUntil'.", errorOf<net::socket::PreconditionException>([&] {
                  pair.serverEnd->readUntil(buffer, 2147483648u, "\n");
              }));
    EXPECT_EQ("Precondition error in 'readUntil'.",
              errorOf<net::socket::PreconditionException>([&] { pair.serverEnd->readUntil(nullptr, 4, "\n"); }));
    EXPECT_EQ("Precondition error in 'readUntil'.",
              errorOf<net::socket::PreconditionException>([&] { pair.serverEnd->readUntil(buffer, 4, nullptr); }));

    // A zero-byte write succeeds and sends nothing; rest() coming back empty proves that none of
    // the refused calls above sent or took bytes.
    pair.clientEnd->write(buffer, 0);
    pair.clientEnd->shutdown(SocketStream::SEND);
    EXPECT_EQ("", pair.rest());
}

// A client that ends its request, reads the whole answer and then shuts down
// its receiving side finds the connection over on both sides.
TEST(SocketStream, ShuttingDownAFinishedConnectionSucceeds) {
    Connected pair;
    pair.sendAndShutDown("request");
    EXPECT_EQ("request", pair.rest());
    pair.serverEnd->shutdown(SocketStream::SEND);
    // The server shut down its sending side, so the client reads the end of the stream with no
    // bytes.
    EXPECT_EQ("", sockettest::readToEnd(*pair.clientEnd));
    // errorOf gives "(no error)" when nothing is thrown, so every kind of shutdown on the finished
    // connection, each after the one before, must succeed.
    for (int32_t end : {SocketStream::RECEIVE, SocketStream::SEND, SocketStream::BOTHENDS}) {
        EXPECT_EQ("(no error)", errorOf<SocketException>([&] { pair.clientEnd->shutdown(end); })) << end;
    }
}

TEST(SocketStream, LargeWritesArriveWhole) {
    Connected pair;
    std::string data(8 << 20, 0);
    // The byte value depends on both i and i / 4096, so a block that is dropped, repeated or moved
    // changes the received bytes.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    std::string received;
    // The reader runs on its own thread, because the 8 MiB write blocks once the socket buffers
    // fill and continues only as the reader drains them.
    std::thread reader([&] { received = pair.rest(); });
    pair.clientEnd->write(data.data(), data.size());
    pair.clientEnd->shutdown(SocketStream::SEND);
    reader.join();
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
}

// Leading texts of read and write failures, matched by failedWith.
const char READ_FAILED[] = "Error reading data from the socket. Failed using the 'recv' system call. ";
const char WRITE_FAILED[] = "Could not write data on the socket. Failed using the send system call. ";

// Whether message begins with start, names the system text and ends with the
// error code.
::testing::AssertionResult failedWith(const std::string& message, const char* start, const char* text,
                                      const char* code) {
    // The size check must come before compare, since a message shorter than the tail would make
    // the start position negative.
    const std::string tail = std::string(" Error code: ") + code + ".";
    if (message.rfind(start, 0) == 0 && message.find(text) != std::string::npos && message.size() >= tail.size() &&
        message.compare(message.size() - tail.size(), tail.size(), tail) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << message;
}

// A read or write whose peer does not move fails once the silence limit has
// passed; the limit counts from the last bytes moved, so a peer that moves
// in time is served.
TEST(SocketStream, ASilenceLimitEndsAReadOrWriteWhosePeerDoesNotMove) {
    using Clock = std::chrono::steady_clock;
    // Each case must fail with TimeoutException no sooner than 200 ms after it began, with the
    // connection-timed-out text and number 10060.
    constexpr uint32_t LIMIT = 200;
    struct Case {
        const char* what;
        const char* message;
        std::function<void(Connected&)> call;
    };
    const Case cases[] = {
        {"a read from a silent peer", READ_FAILED,
         [](Connected& pair) {
             char buffer[16];
             pair.serverEnd->read(buffer, sizeof buffer);
         }},
        {"a full read after part of the bytes", READ_FAILED,
         [](Connected& pair) {
             // Two of the four bytes arrive; the full read then waits for the last two, which
             // never come.
             pair.clientEnd->write("ab", 2);
             char buffer[4];
             pair.serverEnd->readFully(buffer, sizeof buffer);
         }},
        {"a write to a peer that takes nothing", WRITE_FAILED,
         [](Connected& pair) {
             // More than the system's buffers on both sides hold.
             const std::string data(64 << 20, 'x');
             // The server end writes and the client end never reads, so the send stalls once both
             // buffers are full.
             pair.serverEnd->write(data.data(), data.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connected pair;
        // Only the server end gets a limit; each case calls that end.
        pair.serverEnd->setSilenceLimit(LIMIT);
        const Clock::time_point start = Clock::now();
        const std::string message = errorOf<net::socket::TimeoutException>([&] { c.call(pair); });
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(LIMIT));
        EXPECT_TRUE(failedWith(message, c.message, "System error message: Connection timed out.", "10060"));
    }

    // Bytes that come well within the limit each time, later than it in all.
    constexpr uint32_t WIDE_LIMIT = 1000;
    Connected pair;
    pair.serverEnd->setSilenceLimit(WIDE_LIMIT);
    auto writing = std::async(std::launch::async, [&] {
        for (int i = 0; i < 4; ++i) {
            // Writes come every 300 ms (1000 × 3 / 10), four times, each gap well inside the 1000
            // ms limit. The whole read takes about 1200 ms, longer than the limit, so the read
            // succeeding shows the limit counts from each arrival.
            std::this_thread::sleep_for(std::chrono::milliseconds(WIDE_LIMIT * 3 / 10));
            pair.clientEnd->write("ab", 2);
        }
    });
    const Clock::time_point start = Clock::now();
    char buffer[8];
    pair.serverEnd->readFully(buffer, sizeof buffer);
    EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(WIDE_LIMIT));
    EXPECT_EQ("abababab", std::string(buffer, sizeof buffer));
}

// interrupt() from another thread ends a wait for a silent peer, and every
// later one; bytes that arrive are still read, and a write that needs no
// wait still goes out.
TEST(SocketStream, InterruptEndsEveryWaitForThePeerButNotTheBytesThatMove) {
    Connected pair;
    // The read starts before anything is sent, so it stays waiting until interrupt is called.
    auto reading = std::async(std::launch::async, [&] {
        return errorOf<net::socket::InterruptedException>([&] {
            char buffer[4];
            pair.serverEnd->read(buffer, sizeof buffer);
        });
    });
    EXPECT_TRUE(platformtest::staysBlocked(reading));
    pair.serverEnd->interrupt();
    ASSERT_TRUE(platformtest::completes(reading));
    // An interrupted read fails with the interrupted-call text and number 10004.
    EXPECT_TRUE(failedWith(reading.get(), READ_FAILED, "System error message: Interrupted function call.", "10004"));

    pair.clientEnd->write("abc", 3);
    char buffer[8];
    // Bytes already waiting are read without a wait, so the interrupt does not refuse them.
    EXPECT_EQ(3, pair.serverEnd->read(buffer, sizeof buffer));
    EXPECT_EQ("abc", std::string(buffer, 3));
    // A write that fits in the socket buffer needs no wait and goes out after the interrupt.
    pair.serverEnd->write("answer", 6);
    pair.serverEnd->shutdown(SocketStream::SEND);
    char answer[6];
    pair.clientEnd->readFully(answer, sizeof answer);
    EXPECT_EQ("answer", std::string(answer, sizeof answer));
    // Nothing is left to read, so this read would have to wait; the interrupt still holds and
    // makes it fail at once.
    EXPECT_TRUE(failedWith(errorOf<net::socket::InterruptedException>([&] { pair.serverEnd->read(buffer, 8); }),
                           READ_FAILED, "Interrupted function call.", "10004"));
}

TEST(SocketStream, BothEndsShowTheLoopbackAddress) {
    Connected pair;
    // Both ends of the pair use the loopback address, for the peer as for the local end.
    EXPECT_EQ("127.0.0.1", pair.serverEnd->peerAddress());
    EXPECT_EQ("127.0.0.1", pair.serverEnd->localAddress());
    EXPECT_EQ("127.0.0.1", pair.clientEnd->peerAddress());
    EXPECT_EQ("127.0.0.1", pair.clientEnd->localAddress());
}

struct ClosedCase {
    const char* what;
    void (*call)(SocketStream& stream);
    const char* message;
};

// Every failure message ends with the stream's details: its descriptor, the
// closer's (none once closed) and the text of the WinSock error number.
TEST(SocketStream, FailuresOnAClosedStreamNameTheCallAndTheDetails) {
    const ClosedCase cases[] = {
        {"shutdown", [](SocketStream& s) { s.shutdown(SocketStream::SEND); },
         "Failed to shut down the socket with the shutdown call. Trying to close the SEND end. "},
        {"shutdown both", [](SocketStream& s) { s.shutdown(SocketStream::BOTHENDS); },
         "Failed to shut down the socket with the shutdown call. Trying to close both ends. "},
        {"read", [](SocketStream& s) { char b[4]; s.read(b, sizeof b); },
         "Error reading data from the socket. Failed using the 'recv' system call. "},
        {"readUntil", [](SocketStream& s) { char b[4]; s.readUntil(b, sizeof b, "\n"); },
         "Error reading data from the socket. Failed using the 'recv' system call. "},
        {"write", [](SocketStream& s) { s.write("x", 1); },
         "Could not write data on the socket. Failed using the send system call. "},
        {"peerAddress", [](SocketStream& s) { s.peerAddress(); }, "Error getting peer name using 'getpeername'. "},
        {"localAddress", [](SocketStream& s) { s.localAddress(); },
         "Error getting local name for the socket when using 'getsockname'. "},
    };
    // The factory gets the shared WinsockErrors table, from which the messages take their system
    // texts.
    net::socket::SocketStreamFactoryImpl factory(&windows::net::winsock::WinsockErrors::shared());
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(socket, 0);
        // A raw descriptor is wrapped and closed, so each call then fails with the bad-handle text
        // and number 10009.
        std::unique_ptr<SocketStream> stream(factory.create(socket));
        stream->close();
        // The message still names the original descriptor, while the closer shows NONE after the
        // close.
        EXPECT_EQ(std::string(c.message) + "Detailed information\nSocket fd: " + sockettest::shown(socket) +
                      "\nsocketCloser fd: " + NONE + "\nSystem error message: Bad file handle. Error code: 10009.",
                  errorOf<SocketException>([&] { c.call(*stream); }));
        // A second close of the closed stream is expected to throw nothing.
        stream->close();
    }
}

// A close that fails is reported with the closer's text, the number of the
// socket and the system's text; the descriptor is gone either way and never
// closed again.
TEST(SocketStream, CloserClosesOnceAndReportsAFailedClose) {
    rlimit files{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &files));
    // A number beyond the hard limit on open files, so no descriptor can have it; when that limit
    // is too large to add to, a fixed large number is used instead.
    const int neverOpen = files.rlim_max < 0x7fffffff ? static_cast<int>(files.rlim_max) + 7 : 0x7ffffff0;
    const struct {
        const char* what;
        std::function<int()> descriptor;
    } cases[] = {
        // Someone else closed it first.
        {"closed elsewhere",
         [] {
             const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
             ::close(socket);
             return socket;
         }},
        {"a number no descriptor can have", [neverOpen] { return neverOpen; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int socket = c.descriptor();
        ASSERT_GE(socket, 0);
        // The closer takes the descriptor. Its close fails with number 10009, yet it forgets the
        // descriptor (get returns NONE), so the second close does nothing and throws nothing.
        net::socket::SocketCloser closer(socket);
        EXPECT_EQ(socket, closer.get());
        EXPECT_EQ("Error closing the socket in the SocketCloser. The closesocket system call failed. Socket id: " +
                      std::to_string(socket) + ". System error message: Bad file handle. Error code: 10009.",
                  errorOf<net::socket::CloseException>([&] { closer.close(); }));
        EXPECT_EQ(net::socket::SocketCloser::NONE, closer.get());
        closer.close();
    }
}

// A peer that resets the connection must never end the process: the write
// fails with the reset text. Runs in a child whose SIGPIPE is the default
// (deadly) action, so only sends that never raise it let the child finish.
TEST(SocketStreamDeathTest, WriteToAPeerThatHasGoneFailsAndTheProcessLives) {
    // The threadsafe death-test style runs the child by starting the test program again, instead
    // of forking from a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child prints the message to standard error so the matcher can find the reset text. It
    // exits with 0 only when the message has the write prefix and the reset text, and ends with "
    // Error code: 10054." (19 characters).
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            Connected pair;
            pair.client.reset();
            std::string message;
            const auto deadline = std::chrono::steady_clock::now() + sockettest::MUST_HAPPEN;
            while (message.empty() && std::chrono::steady_clock::now() < deadline) {
                // A send can succeed before the peer's reset comes back, so writes repeat until
                // one fails or the deadline passes.
                try {
                    pair.serverEnd->write("data", 4);
                } catch (const net::socket::WriteException& e) {
                    message = e.what();
                }
            }
            const bool reset =
                message.rfind("Could not write data on the socket. Failed using the send system call. ", 0) == 0 &&
                message.find("System error message: Connection reset by peer. ") != std::string::npos &&
                message.find(" Error code: 10054.") == message.size() - 19;
            std::fputs(message.c_str(), stderr);
            std::exit(reset ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Connection reset by peer");
}

TEST(SocketStreamDeathTest, MisuseIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platformtest::WorkingFolder folder;
    // A shutdown with kind 3 fails an assertion whose condition text is false.
    EXPECT_ASSERTION(
        {
            Connected pair;
            pair.serverEnd->shutdown(3);
        },
        "Message: false\n");
    // Connecting a client that already has a stream fails the assertion on !_socketStream.
    EXPECT_ASSERTION(
        {
            Connected pair;
            pair.client->connect("127.0.0.1", pair.listener.port);
        },
        "Message: !_socketStream\n");
    // A close that fails in the closer's destructor.
    EXPECT_ASSERTION(
        {
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            net::socket::SocketCloser closer(socket);
            ::close(socket);
        },
        "Message: false\n");
}

}  // namespace
