/*
 * Builds the table that gives a text for each WinSock error number the socket layer reports, and
 * answers lookups from it through the ErrorMapper interface. The constructor fills a std::map from
 * number to text with one add call per entry. add asserts that a number is not already present,
 * and nothing changes the map afterwards. lookup returns a found flag with the text, or a
 * not-found result so the caller can fall back on other text. shared hands out one table, built on
 * first use, to callers that do not own one.
 */
#include "platform/windows/net/winsock/WinsockErrors.h"

#include "foundation/debug/assertion.h"

namespace windows {
namespace net {
namespace winsock {

// Every text leaves out its final full stop: the system error text adds it.
WinsockErrors::WinsockErrors() {
    // The add calls follow no numeric order and need none: std::map keeps its keys sorted, so only
    // the uniqueness of each number matters, and add checks that.
    add(10004, "Interrupted function call. A blocking operation was interrupted by a call that cancelled it");
    add(10009, "Bad file handle");
    add(10013,
        "Permission denied. An attempt was made to access a socket in a way forbidden by its access permissions, "
        "for example a port that only a privileged program may use");
    add(10014,
        "Bad address. The system detected an invalid pointer address in an argument of a socket call, or an "
        "address buffer that was too small");
    add(10022,
        "Invalid argument. An invalid argument was supplied, or the socket is in a state in which the call is "
        "not allowed (for example accept on a socket that is not listening)");
    add(10024,
        "Too many open files. No more sockets can be opened, because the process has reached its limit of open "
        "descriptors");
    add(10035,
        "Resource temporarily unavailable. An operation on a non-blocking socket could not be completed at once; "
        "it may succeed when it is tried again later");
    add(10036,
        "Operation now in progress. A blocking operation is currently executing, and another call was made "
        "meanwhile");
    add(10037,
        "Operation already in progress. An operation was attempted on a non-blocking socket that already had an "
        "operation in progress");
    add(10038,
        "Socket operation on non-socket. An operation was attempted on something that is not a socket, or on a "
        "socket that has been closed");
    add(10039, "Destination address required. A required address was left out of an operation on a socket");
    add(10040,
        "Message too long. A message sent on a datagram socket was larger than the internal message buffer or "
        "some other network limit");
    add(10041,
        "Protocol wrong type for socket. A protocol was given that does not support the semantics of the socket "
        "type requested");
    add(10042,
        "Bad protocol option. An unknown, invalid or unsupported option or level was given in a socket option "
        "call");
    add(10043,
        "Protocol not supported. The requested protocol has not been configured into the system, or no "
        "implementation for it exists");
    add(10044, "The specified socket type is not supported by this address family");
    add(10045,
        "Operation not supported. The attempted operation is not supported for the type of object referenced, "
        "for example listening on a datagram socket");
    add(10047,
        "Address family not supported by protocol family. An address was used that is incompatible with the "
        "requested protocol");
    add(10048,
        "Address already in use. Only one use of each socket address (protocol, network address and port) is "
        "normally permitted; another socket is already bound or listening there");
    add(10049,
        "Cannot assign requested address. The requested address is not valid in its context, for example an "
        "address that is not local to this machine");
    add(10050, "Network is down. A socket operation met a dead network");
    add(10051,
        "Network is unreachable. A socket operation was attempted to a network that this machine has no route "
        "to");
    add(10052,
        "Network dropped connection on reset. The connection was broken because keep-alive activity detected a "
        "failure while an operation was in progress");
    add(10053,
        "Software caused connection abort. An established connection was aborted by the software on this "
        "machine, possibly after a data transmission time-out or a protocol error");
    // errnoToWinsock turns both ECONNRESET and EPIPE into 10054, so a write to a connection the
    // peer has closed shows this text.
    add(10054,
        "Connection reset by peer. An existing connection was forcibly closed by the remote host, or the remote "
        "side had already closed it");
    add(10055,
        "No buffer space available. An operation on a socket could not be performed because the system lacked "
        "buffer space or memory, or because a queue was full");
    add(10056, "Socket is already connected. A connect request was made on a socket that is already connected");
    add(10057,
        "Socket is not connected. A request to send or receive data was refused because the socket is not "
        "connected");
    add(10058,
        "The socket has been shutdown. A request to send or receive data was refused because that direction of "
        "the socket had already been shut down");
    add(10059, "BSD: Too many references");
    // A connect that fails with ECONNREFUSED is converted to 10061 and shows this text.
    add(10061,
        "Connection refused. No connection could be made because the target machine actively refused it; "
        "usually no program is listening on that port");
    // Two numbers may share one text; only a number given twice trips the assertion in add.
    add(10062, "Undocumented WinSock error code used in BSD");
    add(10063, "Undocumented WinSock error code used in BSD");
    add(10064, "Host is down. A socket operation failed because the destination host was down");
    add(10065, "No route to host. A socket operation was attempted to a host that cannot be reached");
    add(10066, "Undocumented WinSock error code");
    add(10067,
        "Too many processes. Too many programs are using the socket library at the same time, beyond the limit "
        "of the system");
    add(10068, "Undocumented WinSock error code");
    add(10069, "Undocumented WinSock error code");
    add(10070, "Undocumented WinSock error code");
    add(10071, "Undocumented WinSock error code");
    add(10046,
        "Protocol family not supported. The protocol family has not been configured into the system, or no "
        "implementation for it exists");
    // ETIMEDOUT is converted to 10060 by errnoToWinsock, so a connect that gets no answer and a
    // stalled established connection both show this text.
    add(10060,
        "Connection timed out. A connection attempt failed because the connected party did not properly respond "
        "after a period of time, or an established connection failed because the connected host has failed to "
        "respond");
    add(10109, "Class type not found. The specified class was not found.");
    // Name lookups end in the 11001 to 11004 block. addrInfoToWinsock yields 11001 for no such
    // host, 11002 for try again, 11003 for non-recoverable and 11004 for no address of the
    // requested kind, and each of these has an entry here.
    add(11001, "Host not found. No such host is known; the name is not an official host name or alias");
    // A few small numbers (6, 8, 87 and 995 to 997) sit in the same map as the 10000s and 11000s;
    // lookup treats every range alike.
    add(6,
        "Specified event object handle is invalid. A program attempted to use an event object, but the handle "
        "given is not valid");
    add(87,
        "One or more parameters are invalid. A program used a function that takes parameters, and one or more "
        "of them are not valid");
    add(996,
        "Overlapped I/O event object not in signaled state. A program asked for the result of an overlapped "
        "operation that has not completed yet");
    add(997,
        "Overlapped operations will complete later. A program has started an overlapped operation that cannot "
        "be completed at once; its completion is reported later");
    add(8,
        "Insufficient memory available. A program used a function that maps directly to a system function, and "
        "the system reports that there is not enough memory");
    add(11004,
        "Valid name, no data record of requested type. The requested name is valid and was found, but it has no "
        "address of the requested kind");
    add(11003,
        "This is a non-recoverable error. A non-recoverable error occurred while looking a name up, for example "
        "a malformed name or a refused query");
    add(10107, "System call failure");
    add(10091,
        "Network subsystem is unavailable. The network subsystem that the socket library uses is currently not "
        "able to provide service");
    add(11002,
        "Non-authoritative host not found. The name could not be resolved at this time, usually a temporary "
        "failure of the name server; trying again later may succeed");
    add(10092,
        "The current Windows Sockets implementation does not support the Windows Sockets version "
        "requested by the application. Check that the installed socket library is the one the program was "
        "built for");
    add(10093,
        "Successful WSAStartup not yet performed. The program has not started the socket library, or has "
        "already cleaned it up");
    add(10101, "Graceful shutdown in progress");
    add(995, "Overlapped operation aborted");
}

// Stores only the pointer, so text must outlive the table; every call in the constructor passes a
// string literal, which has static storage. The assertion catches a number listed twice.
void WinsockErrors::add(int32_t errorCode, const char* text) {
    ASSERT(_map.find(errorCode) == _map.end());
    _map[errorCode] = text;
}

// The unsigned code is cast to the map's signed key type. For example, 10061 stays 10061 and is
// found, giving {true, its text}. A code above 2147483647 turns negative, and since no key here is
// negative it gives {false, nullptr}.
WinsockErrors::Result WinsockErrors::lookup(uint32_t code) const {
    const auto found = _map.find(static_cast<int32_t>(code));
    if (found == _map.end()) return {false, nullptr};
    return {true, found->second};
}

// C++ initializes the static local exactly once, even when several threads make the first call
// together, so all callers share one table built on demand.
const WinsockErrors& WinsockErrors::shared() {
    static const WinsockErrors* const table = new WinsockErrors();
    return *table;
}

}  // namespace winsock
}  // namespace net
}  // namespace windows
