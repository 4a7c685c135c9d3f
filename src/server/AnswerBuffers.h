#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/memory/FreedMemory.h"

namespace borvane {
namespace quarvel {

class RequestBudget;

// The large buffers of answers that have been sent, kept for the next
// large answers, and the memory that the heap keeps after large requests,
// given back to the system once no large request has been served for a
// while.
//
// A buffer of LARGE_BLOCK bytes and more is a mapping of its own (the
// server's start keeps such blocks apart from the heap, so that each goes
// back to the system when it is freed), whose pages the system clears
// before its first use: for an answer of megabytes that is the larger part
// of its time. A buffer kept here is used again as it is. Large requests
// (those that count a megabyte or more: their documents, texts or answers)
// tell when they begin and end, and buffers taken and kept tell of large
// answers; once nothing of the kind has happened for idleDelay and no large
// request is being served, the kept buffers go and the heap gives its free
// memory back (what large requests freed, in the arenas of every thread
// that served one), however many small requests are served meanwhile.
//
// The kept buffers count against the budget of requests (RequestBudget,
// which holds this), so that what the server holds for requests and answers
// stays within it: a buffer is kept only when the budget has room for it,
// and when the budget has too little room left for a request, as many kept
// buffers go as make it up. At most `limit` bytes are kept. Any thread may
// call at once; a thread of its own, made when something is first kept,
// waits for the large requests to end and ends with the object.
class AnswerBuffers {
public:
    // budget: what kept buffers count against (not owned; it holds this);
    // limit: the most bytes kept (0: none); idleDelay: how long the server
    // must have served no request before the buffers go.
    AnswerBuffers(RequestBudget& budget, uint64_t limit, std::chrono::milliseconds idleDelay);
    ~AnswerBuffers();
    AnswerBuffers(const AnswerBuffers&) = delete;
    AnswerBuffers& operator=(const AnswerBuffers&) = delete;

    // An empty buffer with room for least to most characters, from those
    // kept (the smallest that fits), or an empty string with no room when
    // none fits.
    std::string take(std::size_t least, std::size_t most);
    // Keeps buffer's memory for a later take when it is large and the
    // kept buffers and the budget leave room for it; frees it otherwise.
    void keep(std::string&& buffer) noexcept;
    // Frees kept buffers of at least bytes in all, as few bytes as it
    // finds (the smallest buffer that covers them, else the largest ones
    // until they do), and gives their bytes back to the budget. False, and
    // nothing freed, when the kept buffers do not make up bytes.
    bool drop(uint64_t bytes) noexcept;
    // The bytes of the buffers kept now.
    uint64_t keptBytes() const;

    // A large request begins (see RequestMemory::LARGE_REQUEST), or ends:
    // the heap may then keep much of what it has freed.
    void largeRequestBegins() noexcept;
    void largeRequestEnds() noexcept;

    // The bytes of a buffer that holds capacity characters.
    static uint64_t bytesOf(std::size_t capacity) { return static_cast<uint64_t>(capacity) + 1; }
    // Whether a buffer that holds capacity characters is a large one: a
    // mapping of its own, which is worth keeping.
    static bool isLarge(std::size_t capacity) { return bytesOf(capacity) >= platform::memory::LARGE_BLOCK; }

private:
    // Waits until no large request has been served for idleDelay, then
    // drops the kept buffers and gives the heap's free memory back; until
    // the object ends.
    void watch();
    // Starts watch on its thread unless it runs; false when it cannot.
    bool watching();
    // Drops the kept buffers and gives the heap's free memory back (the
    // lock is let go meanwhile).
    void giveBack(std::unique_lock<std::mutex>& lock);
    // Takes the kept buffers out, their bytes given back to the budget.
    std::vector<std::string> takeKept();
    // Takes out the kept buffer at index, its bytes given back to the
    // budget.
    std::string takeOut(std::size_t index);

    RequestBudget& _budget;
    const uint64_t _limit;
    const std::chrono::milliseconds _idleDelay;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _kept;
    uint64_t _keptBytes = 0;
    // Large requests being served.
    uint32_t _large = 0;
    // Whether the heap holds memory that a large request freed.
    bool _freed = false;
    // Moves on at every begin and end of a large request, and at every take
    // and keep of a buffer: the watcher waits for a delay in which it stays.
    uint64_t _moves = 0;
    bool _ending = false;
    bool _started = false;
    std::thread _watcher;
};

}  // namespace quarvel
}  // namespace borvane
