#pragma once

#include <cstdint>
#include <string>

namespace net {
namespace socket {

// A connected TCP stream over IPv4. Reads and writes block until the peer
// moves: as long as it takes unless a silence limit is set, and never past
// interrupt(). One thread uses a stream at a time; it takes no lock (only
// interrupt() may come from another thread). Every failure is a
// SocketException (see SocketException.h) whose message ends with details
// about the socket and the system error text. A closed stream is not used
// again; its owner only deletes it. Deleting a stream closes it.
class SocketStream {
public:
    // The directions of shutdown().
    enum End : int32_t { RECEIVE = 0, SEND = 1, BOTHENDS = 2 };

    // The largest size one read or write accepts.
    static constexpr uint64_t MAX_TRANSFER = 2147483647u;
    // How soon, in ms, a read or write that waits for the peer in vain ends
    // after interrupt().
    static constexpr uint32_t INTERRUPT_LATENCY = 100;

    virtual ~SocketStream() = default;

    // Shuts down one or both directions (RECEIVE, SEND or BOTHENDS; another
    // value is the assertion "false"). Throws CloseException.
    virtual void shutdown(int32_t end) = 0;
    // Closes the socket. Throws CloseException (the descriptor is gone all the
    // same).
    virtual void close() = 0;
    // Closes the socket so that the peer sees the connection reset (an error)
    // rather than the end of the stream; what was not sent yet is dropped. For
    // a stream whose data the peer must not take for whole. A closed stream
    // stays as it is. Throws CloseException: when the reset could not be set
    // up, the stream stays open (close() then ends it in order); when the
    // close fails, the descriptor is gone all the same.
    virtual void abort() = 0;
    // Reads until exactly size bytes are in buffer; size 0 reads nothing.
    // Throws UnexpectedEofException when the peer ends the stream first,
    // ReadException, PreconditionException for a size above MAX_TRANSFER.
    virtual void readFully(char* buffer, uint64_t size) = 0;
    // One receive of at most size bytes; returns how many arrived, 0 when the
    // peer has shut down its sending side. Throws ReadException,
    // PreconditionException for a size above MAX_TRANSFER.
    virtual int32_t read(char* buffer, uint64_t size) = 0;
    // Reads one byte at a time (never past the terminator) until the text in
    // buffer, up to its first zero byte, contains terminator; returns the
    // number of bytes stored. The buffer is zeroed first and its last byte
    // stays zero, so at most size - 1 bytes are read. Throws
    // PreconditionException (null buffer or terminator, size above
    // MAX_TRANSFER or below the terminator's length), ReadException when the
    // stream ends first or the buffer is full.
    virtual uint64_t readUntil(char* buffer, uint64_t size, const char* terminator) = 0;
    // Sends all size bytes; size 0 sends nothing. Throws WriteException
    // (a peer that has gone: 10054), PreconditionException for a size above
    // MAX_TRANSFER. Never raises SIGPIPE.
    virtual void write(const char* data, uint64_t size) = 0;
    // The peer's and the local IPv4 address in dotted decimal form. Throw
    // GeneralException.
    virtual std::string peerAddress() = 0;
    virtual std::string localAddress() = 0;

    // The longest, in ms, that a read or a write waits for the peer: a read
    // that receives nothing for that long, or a write whose peer takes
    // nothing for that long, fails with TimeoutException (WinSock 10060). 0,
    // the setting of a new stream, waits without limit. Holds for the waits
    // that begin after the call.
    virtual void setSilenceLimit(uint32_t milliseconds) = 0;
    // Ends the stream's waits for the peer, for good: from now on a read or
    // write that waits up to INTERRUPT_LATENCY ms for the peer in vain fails
    // with InterruptedException (WinSock 10004), so a wait under way ends
    // within that time. Bytes that arrive are still read, and a write goes on
    // while the peer keeps taking its bytes. Any thread may call it while the
    // stream exists; it never blocks or throws.
    virtual void interrupt() = 0;
};

// Makes streams from connected socket descriptors.
class SocketStreamFactory {
public:
    virtual ~SocketStreamFactory() = default;
    // A new stream that owns socket (it closes it); the caller owns the
    // stream.
    virtual SocketStream* create(int socket) = 0;
};

}  // namespace socket
}  // namespace net
