/*
 * Tests the WinSock-style error layer on POSIX. It covers the table of texts keyed by WinSock
 * numbers, the mapping of errno values and getaddrinfo results onto those numbers, the per-thread
 * last-error value, and the counted start-up of the socket library. Table membership is checked
 * exactly by scanning every number below 12000. Texts are checked either by their leading title or
 * by whole match. Conversions are checked by fixed pairs and by a sweep over errno values 1 to
 * 133, where each converted number must land on a text in the table.
 */
#include <netdb.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/net/socket/SocketInitializerImpl.h"
#include "platform/windows/net/winsock/SocketErrors.h"
#include "platform/windows/net/winsock/WinsockErrors.h"

namespace {

namespace winsock = windows::net::winsock;

// Every code of the table, in the order it is filled.
const int32_t CODES[] = {10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037, 10038, 10039, 10040,
                         10041, 10042, 10043, 10044, 10045, 10047, 10048, 10049, 10050, 10051, 10052, 10053,
                         10054, 10055, 10056, 10057, 10058, 10059, 10061, 10062, 10063, 10064, 10065, 10066,
                         10067, 10068, 10069, 10070, 10071, 10046, 10060, 10109, 11001, 6,     87,    996,
                         997,   8,     11004, 11003, 10107, 10091, 11002, 10092, 10093, 10101, 995};

// The largest code is 11004, so the scan below 12000 covers them all; finding exactly 59 there
// means no other number in that range has an entry.
TEST(SocketLibrary, TheTableHoldsExactlyTheFiftyNineCodes) {
    static_assert(sizeof CODES / sizeof CODES[0] == 59, "59 codes");
    winsock::WinsockErrors table;
    for (int32_t code : CODES) {
        // Each entry must be found and have a non-empty text.
        const auto found = table.lookup(static_cast<uint32_t>(code));
        EXPECT_TRUE(found.found && found.text && found.text[0]) << code;
    }
    int known = 0;
    for (uint32_t code = 0; code < 12000; ++code) known += table.lookup(code).found ? 1 : 0;
    EXPECT_EQ(59, known);
    // A number without an entry reports found as false and a null text.
    EXPECT_FALSE(table.lookup(12345).found);
    EXPECT_EQ(nullptr, table.lookup(12345).text);
}

TEST(SocketLibrary, TextsStartWithTheirTitlesOrAreTheShortTextsThemselves) {
    struct Text {
        int32_t code;
        const char* text;
        bool whole;
    };
    // With whole false, the table text must only begin with the title and must not end in a full
    // stop; with whole true, it must match exactly.
    const Text texts[] = {
        {10061, "Connection refused.", false},
        {10060, "Connection timed out.", false},
        {10054, "Connection reset by peer.", false},
        {10048, "Address already in use.", false},
        {11001, "Host not found.", false},
        {10092,
         "The current Windows Sockets implementation does not support the Windows Sockets version "
         "requested by the application.",
         false},
        {10009, "Bad file handle", true},
        {10044, "The specified socket type is not supported by this address family", true},
        {10059, "BSD: Too many references", true},
        {10062, "Undocumented WinSock error code used in BSD", true},
        {10063, "Undocumented WinSock error code used in BSD", true},
        {10066, "Undocumented WinSock error code", true},
        {10071, "Undocumented WinSock error code", true},
        {10109, "Class type not found. The specified class was not found.", true},
        {10107, "System call failure", true},
        {10101, "Graceful shutdown in progress", true},
        {995, "Overlapped operation aborted", true},
    };
    const winsock::WinsockErrors& table = winsock::WinsockErrors::shared();
    for (const Text& t : texts) {
        const std::string text = table.lookup(static_cast<uint32_t>(t.code)).text;
        if (t.whole) {
            EXPECT_EQ(t.text, text);
        } else {
            EXPECT_EQ(0u, text.rfind(t.text, 0)) << text;
            // The system error text adds the final full stop.
            EXPECT_NE('.', text.back()) << text;
        }
    }
    // Formatting 10061 through the table yields "System error message: " followed by the title.
    // The space after the title's full stop shows that more text follows it.
    EXPECT_EQ(0u, platform::errorresources::systemErrorText(10061, &table)
                      .rfind("System error message: Connection refused. ", 0));
}

// ECONNRESET and EPIPE both give 10054, and 0 stays 0. ENOENT has no WinSock number and comes back
// unchanged, which is how the sweep below tells converted numbers apart.
TEST(SocketLibrary, SystemErrorsBecomeWinsockNumbersOfTheSameMeaning) {
    const struct {
        int error;
        int32_t code;
    } errors[] = {{ECONNRESET, 10054}, {EPIPE, 10054},     {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},
                  {EADDRINUSE, 10048}, {EINTR, 10004},     {EBADF, 10009},        {EINVAL, 10022},
                  {EMFILE, 10024},     {ENOTSOCK, 10038},  {ENOTCONN, 10057},     {EHOSTUNREACH, 10065},
                  {0, 0},              {ENOENT, ENOENT}};
    for (const auto& e : errors) EXPECT_EQ(e.code, winsock::errnoToWinsock(e.error)) << e.error;

    // Every number that is converted lands on a text of the table; the others
    // keep the system's text.
    const winsock::WinsockErrors& table = winsock::WinsockErrors::shared();
    for (int error = 1; error < 134; ++error) {
        const int32_t code = winsock::errnoToWinsock(error);
        if (code != error) {
            EXPECT_TRUE(table.lookup(static_cast<uint32_t>(code)).found) << error;
        }
    }

    const struct {
        int result;
        int error;
        int32_t code;
    } lookups[] = {{EAI_NONAME, 0, 11001}, {EAI_AGAIN, 0, 11002},   {EAI_FAIL, 0, 11003},
                   {EAI_NODATA, 0, 11004}, {EAI_MEMORY, 0, 10055}, {EAI_SYSTEM, ECONNREFUSED, 10061}};
    // The errno argument only matters for EAI_SYSTEM, where ECONNREFUSED gives 10061 just as
    // errnoToWinsock does; the other results map by themselves, such as EAI_NONAME to 11001.
    for (const auto& l : lookups) EXPECT_EQ(l.code, winsock::addrInfoToWinsock(l.result, l.error)) << l.result;
}

TEST(SocketLibrary, TheLastSocketErrorBelongsToItsThread) {
    // recordErrno converts EPIPE to 10054, returns it and stores it as this thread's last error.
    EXPECT_EQ(10054, winsock::recordErrno(EPIPE));
    EXPECT_EQ(10054, winsock::getLastError());
    int32_t other = -1;
    // A new thread reads 0, so the value set above is not visible outside the thread that set it.
    std::thread([&] { other = winsock::getLastError(); }).join();
    EXPECT_EQ(0, other);
    // Clearing the value leaves the next test on this thread starting from 0.
    winsock::setLastError(0);
}

TEST(SocketLibrary, StartUpIsCountedAndIgnoresBrokenPipes) {
    // Compared relative to before, since other code may already hold initialisers.
    const int before = net::socket::SocketInitializerImpl::started();
    {
        net::socket::SocketInitializerImpl first;
        net::socket::SocketInitializerImpl second;
        // Each live initialiser adds one to the count, and each destroyed one takes it back, as
        // the check after the block shows.
        EXPECT_EQ(before + 2, net::socket::SocketInitializerImpl::started());
        struct sigaction action;
        ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &action));
        // While an initialiser lives, SIGPIPE is ignored, so a send to a closed peer comes back as
        // an error instead of ending the process.
        EXPECT_EQ(SIG_IGN, action.sa_handler);
    }
    EXPECT_EQ(before, net::socket::SocketInitializerImpl::started());
}

}  // namespace
