#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/server/Connection.h"

namespace borvane {
namespace quarvel {

class ErrorResponse;
struct ConnectionParams;

// One client of the server, served on a thread of its own: reads one request
// until the client shuts down its sending side, has a request processor turn
// it into an answer, sends the answer in one write and shuts down its own
// sending side. A request longer than ConnectionParams::maxInput is read to
// its end and refused with status 4013 without being processed.
//
// Failures are logged; where a reply can still help, the client gets an
// error document: 5000 for the system's own errors, 5030 (no message) when
// memory runs out, nothing after a socket failure. Any other exception
// leaves run() and is reported by the connection's logging thread.
//
// Made by the accept server on its accepting thread, run on its own thread,
// deleted on the server's reclaiming thread after it was joined. params is
// not owned and must outlive the connection.
class ClassifyConnection final : public net::server::Connection {
public:
    // Makes the thread (not started) and the error writer; logs
    // "Creating connection with id <id>". Throws what the thread factory and
    // the error-response factory throw.
    ClassifyConnection(platform::thread::ThreadFactory* factory, uint32_t id, const ConnectionParams* params);
    // Logs "Finished connection with id <id>".
    ~ClassifyConnection() override;

    // Asks the connection to leave, without a reply, before its next read.
    // Returns at once: a read in progress goes on until the client sends,
    // shuts down or drops the connection.
    void stop() override;

    void run() override;

private:
    // Reads, processes and answers; run()'s handler catches what it throws.
    void serve();
    // Sends an error document and shuts down the sending side. A socket
    // failure is logged and dropped; so is running out of memory.
    void _respond(int32_t statusCode, const std::string& message);

    // Written by the server's stopping thread, read by run().
    std::atomic<bool> _stop;
    const ConnectionParams* _params;
    std::string _idText;
    std::unique_ptr<ErrorResponse> _errorResponse;
};

}  // namespace quarvel
}  // namespace borvane
