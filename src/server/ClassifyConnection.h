#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/server/Connection.h"
#include "platform/platform/thread/StopRequest.h"

namespace borvane {
namespace quarvel {

class ErrorResponse;
struct ConnectionParams;

// One client of the server, served on a thread of its own: reads one request
// until the client shuts down its sending side, has a request processor turn
// it into an answer, sends the answer in one write and shuts down its own
// sending side. The processor, and with it the memory of the request and its
// answer, goes before that: a client that sees the answer's end and asks
// again finds that memory free. A request longer than
// ConnectionParams::maxInput is read to its end and refused with status 4013
// without being processed.
//
// A client that is too slow is dropped without an answer, with a line at
// level Log: one that sends less than 16384 bytes of its request (and not
// its end) within ConnectionParams::silenceLimit, again and again for every
// 16384 bytes, or that takes nothing of the answer for that long. One that
// is still sending ConnectionParams::drainLimit after its request passed
// maxInput gets its 4013 answer then, if it takes it, and is closed, with a
// line at level Log.
//
// An answer (or error document) that the connection cannot send whole, for
// a client too slow or for a stop, is cut: the connection ends with a reset,
// so that the client sees an error rather than an end of the stream that a
// whole answer would have; the log says so at level Log.
//
// Failures are logged; where a reply can still help, the client gets an
// error document: 5000 for the system's own errors, 5030 (no message) when
// memory runs out, nothing after a socket failure. Any other exception
// leaves run() and is reported by the connection's logging thread. A
// request or an answer that would pass the memory budget of the requests
// being served (RequestBudgetException) is answered 5030 too, but logged at
// level Log: no failure of the server.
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

    // Asks the connection to leave without a reply before its next read;
    // a read or write that waits for the client ends within
    // SocketStream::INTERRUPT_LATENCY ms, also without a reply (an answer
    // cut so ends with a reset). A request read already is processed and
    // answered while the client takes the answer; a wait of its for a
    // classifier file's lock (a named mutex) gives up, within
    // StopRequest::LATENCY ms when another server holds the lock, and once
    // the holder lets go when a request of this server does, and the
    // request processor answers that. Returns at once; any thread may call
    // it.
    void stop() override;

    void run() override;

private:
    class RequestPace;

    // Reads, processes and answers; run()'s handler catches what it throws.
    void serve();
    // Reads the request until the client ends it: true. False when serve()
    // is to leave at once: a stop request, a request over maxInput (refused
    // here), a client too slow. Throws the socket errors of the reads.
    bool readRequest(std::string& request);
    // Reads and drops the rest of a request over maxInput until the client
    // ends it or ConnectionParams::drainLimit has passed (logged): true,
    // the client is to be refused. False at a stop request. Throws the
    // socket errors of the reads, TimeoutException for a client too slow.
    bool drain(RequestPace& pace, char* buffer);
    // Logs that the client was too slow sending its request, or taking the
    // answer when answering is true.
    void logTooSlow(bool answering);
    // Sends an error document and shuts down the sending side. A socket
    // failure is logged and dropped (a document cut so ends with a reset);
    // so is running out of memory.
    void _respond(int32_t statusCode, const std::string& message);
    // Ends the connection with a reset: what the client got of the answer
    // is not all of it.
    void cutAnswer();

    // Made by the server's stopping thread; run() and the waits of its
    // thread watch it.
    platform::thread::StopRequest _stop;
    const ConnectionParams* _params;
    std::string _idText;
    std::unique_ptr<ErrorResponse> _errorResponse;
};

}  // namespace quarvel
}  // namespace borvane
