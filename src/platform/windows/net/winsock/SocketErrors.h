#pragma once

#include <cstdint>

namespace windows {
namespace net {
namespace winsock {

// The socket layer reports WinSock error numbers, whose texts WinsockErrors
// holds. Every failed socket call converts its error to the number of the same
// meaning and keeps it as the calling thread's last socket error.

// The WinSock number for errno value error (ECONNRESET and EPIPE 10054,
// ECONNREFUSED 10061, ETIMEDOUT 10060, ...). A number without a WinSock
// counterpart is kept as it is, so the system's own text explains it; 0 stays 0.
int32_t errnoToWinsock(int error);

// The WinSock number for a failed getaddrinfo: result is its return value,
// error the errno right after it (used for EAI_SYSTEM). No such host 11001,
// try again 11002, non-recoverable 11003, no address of that kind 11004.
int32_t addrInfoToWinsock(int result, int error);

// The calling thread's last socket error (0 until one is set).
int32_t getLastError();
void setLastError(int32_t code);

// Converts errno value error, keeps it as the thread's last socket error and
// returns it.
int32_t recordErrno(int error);

}  // namespace winsock
}  // namespace net
}  // namespace windows
