#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/platform/errorresources/ErrorMapper.h"
#include "platform/net/socket/SocketCloser.h"
#include "platform/net/socket/SocketStream.h"

namespace net {
namespace socket {

// The stream over one connected socket descriptor, which its closer owns.
// Error texts fall back on mapper (not owned; it must outlive the stream).
class SocketStreamImpl final : public SocketStream {
public:
    SocketStreamImpl(int socket, const platform::errorresources::ErrorMapper* mapper);

    void shutdown(int32_t end) override;
    void close() override;
    void abort() override;
    void readFully(char* buffer, uint64_t size) override;
    int32_t read(char* buffer, uint64_t size) override;
    uint64_t readUntil(char* buffer, uint64_t size, const char* terminator) override;
    void write(const char* data, uint64_t size) override;
    std::string peerAddress() override;
    std::string localAddress() override;
    void setSilenceLimit(uint32_t milliseconds) override;
    void interrupt() override;

private:
    // Throws ExceptionT with message, the details of this stream and the
    // system error text of code, which becomes the thread's last socket error.
    template <class ExceptionT>
    [[noreturn]] void fail(const char* message, int32_t code) const;
    // Reads the peer's (peer true) or the local address.
    std::string address(bool peer);
    // Waits until the socket is ready for events (poll's POLLIN or POLLOUT;
    // an error or the peer's end count as ready, so that the following call
    // reports them). Throws TimeoutException past the silence limit,
    // InterruptedException once interrupted, ExceptionT with message when
    // the wait itself fails.
    template <class ExceptionT>
    void await(short events, const char* message);

    int _socket;
    SocketCloser _closer;
    const platform::errorresources::ErrorMapper* _mapper;
    // Touched by the stream's own thread only.
    uint32_t _silenceLimit;
    std::atomic<bool> _interrupted;
};

// Makes SocketStreamImpl streams that explain their errors with mapper (not
// owned; it must outlive the factory and its streams). Any thread may use it.
class SocketStreamFactoryImpl final : public SocketStreamFactory {
public:
    explicit SocketStreamFactoryImpl(const platform::errorresources::ErrorMapper* mapper) : _mapper(mapper) {}
    SocketStream* create(int socket) override;

private:
    const platform::errorresources::ErrorMapper* _mapper;
};

}  // namespace socket
}  // namespace net
