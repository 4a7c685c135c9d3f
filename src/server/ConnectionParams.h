#pragma once

#include <cstdint>

namespace exceptions {
class TerminateHandler;
}

namespace borvane {
namespace quarvel {

class AnswerBuffers;
class ErrorResponseFactory;
class Log;
class StringClassifierFactory;

// How long, in ms, a connection waits for a client that does not move on:
// the client must send each 16384 bytes of its request (or end it) within
// this time, and take some of the answer within this time whenever the
// system's buffers are full.
constexpr uint32_t SILENCE_LIMIT = 30000;

// How long, in ms, a connection reads and drops the rest of a request that
// has passed maxInput: a client still sending after this time gets its 4013
// answer (when it takes it) and the connection is closed.
constexpr uint32_t DRAIN_LIMIT = 30000;

// What every connection of the server gets: made by the start-up, which
// keeps it and everything it points to alive until the accept server has
// been joined. Connections only read it, from any number of threads.
struct ConnectionParams {
    // The largest request in bytes that is processed: the configured signed
    // 32-bit value widened with its sign, so a negative setting means no
    // practical limit.
    uint64_t maxInput;
    Log* log;
    // Makes each connection's request processor.
    StringClassifierFactory* classifierFactory;
    // Makes each connection's writer of error answers.
    ErrorResponseFactory* errorResponseFactory;
    // Installed by every connection thread.
    exceptions::TerminateHandler* terminateHandler;
    // The limit on a client's silence, in ms (0: none). No configuration
    // sets it: the server always uses SILENCE_LIMIT; tests shorten it.
    uint32_t silenceLimit = SILENCE_LIMIT;
    // The limit on the drain of a request over maxInput, in ms (0: none).
    // No configuration sets it: the server always uses DRAIN_LIMIT; tests
    // shorten it.
    uint32_t drainLimit = DRAIN_LIMIT;
    // Where an answer that has been sent goes, so that its buffer serves
    // the next ones; null: it is freed.
    AnswerBuffers* answerBuffers = nullptr;
};

}  // namespace quarvel
}  // namespace borvane
