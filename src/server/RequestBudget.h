#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "foundation/platform/memory/FreedMemory.h"
#include "foundation/util/StringStream.h"
#include "platform/windows/com/xml/ParserMemory.h"
#include "server/AnswerBuffers.h"

namespace borvane {
namespace quarvel {

// A request or an answer that would take more memory than the budget
// leaves. It is a std::bad_alloc, so every layer treats it as memory
// running out, but for the log: the request processor passes it on
// unlogged, and the connection answers 5030 with an empty message, logs one
// line at level log and serves on.
class RequestBudgetException : public std::bad_alloc {
public:
    // limit: the budget's limit in bytes, named in the message.
    explicit RequestBudgetException(uint64_t limit);
    const char* what() const noexcept override { return _message; }

private:
    char _message[192];
};

// The memory that the requests being processed and their answers may take
// together beyond their shares (RequestMemory), in bytes: a count of what
// they hold against a fixed limit. One budget serves every connection of the
// server; any thread may take and give at once. It keeps the large buffers
// of answers sent for the next answers (AnswerBuffers), a quarter of its
// limit at most, counted against it: they go when a request needs their
// room, or once no large request or answer has been served for idleDelay.
class RequestBudget {
public:
    // How long the server serves no large request or answer before kept
    // buffers and the heap's free memory go back to the system.
    static constexpr std::chrono::milliseconds IDLE_DELAY{1000};

    explicit RequestBudget(uint64_t limit, std::chrono::milliseconds idleDelay = IDLE_DELAY)
        : _limit(limit), _inUse(0), _buffers(*this, limit / 4, idleDelay) {}
    RequestBudget(const RequestBudget&) = delete;
    RequestBudget& operator=(const RequestBudget&) = delete;

    uint64_t limit() const { return _limit; }
    uint64_t inUse() const { return _inUse.load(std::memory_order_relaxed); }

    // Counts bytes more. Throws RequestBudgetException, counting nothing,
    // when the bytes in use would pass the limit.
    void take(uint64_t bytes) {
        if (!tryTake(bytes)) throw RequestBudgetException(_limit);
    }
    // Counts bytes more and returns true; counts nothing and returns false
    // when the bytes in use would pass the limit even with the kept buffers
    // of answers gone. Drops as many kept buffers as make up the
    // difference, when they can.
    bool tryTake(uint64_t bytes) noexcept;
    // The same, the kept buffers left as they are.
    bool tryTakeWithin(uint64_t bytes) noexcept;
    // Counts bytes more whatever the limit: memory that is in use already.
    void takeInUse(uint64_t bytes) noexcept { _inUse.fetch_add(bytes, std::memory_order_relaxed); }
    // Counts bytes, taken before, as free again.
    void give(uint64_t bytes) noexcept { _inUse.fetch_sub(bytes, std::memory_order_relaxed); }

    AnswerBuffers& buffers() { return _buffers; }
    const AnswerBuffers& buffers() const { return _buffers; }

private:
    const uint64_t _limit;
    std::atomic<uint64_t> _inUse;
    AnswerBuffers _buffers;
};

// The budget of the server's requests and answers on a machine of
// totalPhysical bytes: a quarter of it, and never more than
// REQUEST_BUDGET_CAP.
uint64_t requestBudgetFor(uint64_t totalPhysical);

// The most that requests and answers take together from the budget,
// whatever the machine: 1 GiB, 512 MiB in a 32-bit build, whose address
// space holds a few such buffers at most.
constexpr uint64_t REQUEST_BUDGET_CAP = sizeof(void*) >= 8 ? uint64_t(1) << 30 : uint64_t(1) << 29;

// What one request may hold without drawing on the budget: its share. With
// maxClients connections the shares take at most maxClients times this
// beside the budget. A request and its answer of this size together (an
// answer of up to 1 MB and its buffers, beside an ordinary request) never
// wait on others, however much of the budget they hold.
constexpr uint64_t REQUEST_SHARE = uint64_t(8) << 20;

// The memory of one request, from when it is processed until its answer
// has been sent: its text, what the parser builds of it (counted through
// windows::com::xml::ParserMemory), its table of texts and what classifiers
// made of them, a write's copy of a classifier, and its answer. The first
// REQUEST_SHARE bytes are the request's own; what passes them is taken from
// the budget. Used on one thread; the budget, not owned, must outlive it.
class RequestMemory final : public windows::com::xml::ParserMemory {
public:
    // The count from which a request is a large one: it may leave much of
    // the heap free behind it, and its answer may take large buffers.
    static constexpr uint64_t LARGE_REQUEST = platform::memory::LARGE_BLOCK;

    // budget: null for no limit. Once it first counts LARGE_REQUEST bytes,
    // the request is a large one (AnswerBuffers) until it ends.
    explicit RequestMemory(RequestBudget* budget);
    // Gives back to the budget what it still takes from it, and ends the
    // request: when it was a large one, the memory that the system's
    // allocator keeps goes back to the system once no large request has been
    // served for a while, so that a burst of large requests leaves no large
    // heap behind. What it counts must have been freed.
    ~RequestMemory();
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    // Counts bytes more. Throws RequestBudgetException, counting nothing,
    // when they pass the share and the budget has not that much left.
    void take(uint64_t bytes);
    // Counts bytes, taken before, as free again.
    void give(uint64_t bytes) noexcept;
    // While it lives, the memory counts bytes more than it counted when it
    // was made, at least: what the request is about to take, so that one
    // that the budget cannot hold is refused before it takes it. What is
    // taken meanwhile counts against the reservation first. Reservations
    // nest; each gives back, when it ends, what it counted beyond what is
    // held then.
    class Reservation {
    public:
        // Throws RequestBudgetException, changing nothing, when the budget
        // has not that much left.
        Reservation(RequestMemory& memory, uint64_t bytes);
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

    private:
        RequestMemory& _memory;
        // The floor before this reservation.
        uint64_t _previous;
    };

    // The parser's blocks: counted even when there is no room for them (the
    // parser holds them already), but then false.
    bool charge(std::size_t bytes) noexcept override;
    void credit(std::size_t bytes) noexcept override;

    // Whether the budget refused anything since the last forgetRefusal().
    bool refused() const { return _refused; }
    // Whether the request took anything from the budget: its end gives room
    // back that others may be waiting for.
    bool drewOnBudget() const { return _drewOnBudget; }
    void forgetRefusal() { _refused = false; }
    // The bytes held in all (reservations aside).
    uint64_t held() const { return _held; }
    // The bytes counted: what is held, or what is reserved when that is
    // more.
    uint64_t counted() const { return std::max(_held, _floor); }
    uint64_t limit() const { return _budget ? _budget->limit() : 0; }
    // Where the large buffers of answers come from and go; null without a
    // budget.
    AnswerBuffers* buffers() const { return _budget ? &_budget->buffers() : nullptr; }

    // While one lives, the parser's blocks on the calling thread count
    // against memory; when it ends, what the parser's blocks still count
    // (blocks kept past the request, or given back elsewhere) is given back.
    class Parsing {
    public:
        explicit Parsing(RequestMemory& memory) : _memory(memory), _scope(&memory) {}
        ~Parsing() {
            windows::com::xml::ParserMemoryScope::report();
            _memory.give(_memory.forgetParser());
        }
        Parsing(const Parsing&) = delete;
        Parsing& operator=(const Parsing&) = delete;

    private:
        RequestMemory& _memory;
        windows::com::xml::ParserMemoryScope _scope;
    };

private:
    // Counts the larger of held and floor from now on: past the share, the
    // budget's part grows or shrinks to what passes it. When the budget
    // refuses to grow it, it grows all the same when inUse (the memory is
    // in use already), else nothing changes. False when the budget refused.
    bool recount(uint64_t held, uint64_t floor, bool inUse) noexcept;
    uint64_t forgetParser() {
        const uint64_t parser = _parser;
        _parser = 0;
        return parser;
    }

    RequestBudget* _budget;
    uint64_t _held = 0;
    // Of _held: the parser's blocks.
    uint64_t _parser = 0;
    // The reservations: counted while it is more than _held.
    uint64_t _floor = 0;
    // What the count passes the share by, taken from the budget.
    uint64_t _fromBudget = 0;
    bool _refused = false;
    bool _drewOnBudget = false;
    bool _large = false;
};

// Bytes held against a request's memory (none when it is null) and given
// back when the holder ends.
class HeldBytes {
public:
    explicit HeldBytes(RequestMemory* memory) : _memory(memory), _held(0) {}
    ~HeldBytes() { give(_held); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    // Throws RequestBudgetException, holding nothing more, when the budget
    // has not that much left.
    void take(uint64_t bytes) {
        if (_memory) _memory->take(bytes);
        _held += bytes;
    }
    // bytes: at most those held.
    void give(uint64_t bytes) noexcept {
        if (_memory) _memory->give(bytes);
        _held -= bytes;
    }
    // Holds bytes in all from now on: takes or gives the difference (what
    // take throws when it takes).
    void holdExactly(uint64_t bytes) {
        if (bytes > _held) {
            take(bytes - _held);
        } else {
            give(_held - bytes);
        }
    }
    uint64_t held() const { return _held; }

private:
    RequestMemory* _memory;
    uint64_t _held;
};

// An empty buffer with room for at least least characters, whose bytes held
// takes first: one that buffers keeps, of least to twice least characters,
// when it has one, else a new one. Throws RequestBudgetException (or
// std::bad_alloc when memory runs out), holding nothing more, when there is
// no room for it. buffers may be null.
std::string takeBuffer(HeldBytes& held, AnswerBuffers* buffers, std::size_t least);

// A part of an answer being built: a text builder whose heap buffer is
// taken from a request's memory before it is made. While the text fits its
// inline buffer it takes nothing; then every move to a larger buffer (twice
// the room, or what the append needs when that is more) first takes the new
// buffer's bytes, and gives back the old one's once it is freed, so the
// count is never below what the text holds. A growth that the budget
// refuses throws RequestBudgetException and leaves the text as it was.
// Buffers of LARGE_BLOCK bytes and more come from, and go back to, the
// buffers of answers that the budget keeps (AnswerBuffers). Used on one
// thread.
class AnswerText {
public:
    // memory: where the bytes come from; null: no limit.
    explicit AnswerText(RequestMemory* memory) : _held(memory), _buffers(memory ? memory->buffers() : nullptr) {}
    ~AnswerText() { clear(); }
    AnswerText(const AnswerText&) = delete;
    AnswerText& operator=(const AnswerText&) = delete;

    void append(const char* text, std::size_t n) {
        if (n > capacity() - size()) grow(n);
        if (_isLarge) {
            _large.append(text, n);
        } else {
            _small.append(text, n);
        }
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    AnswerText& operator<<(const char* text) {
        append(text);
        return *this;
    }

    const char* c_str() const { return _isLarge ? _large.c_str() : _small.c_str(); }
    std::size_t size() const { return _isLarge ? _large.size() : _small.size(); }
    // The bytes held against the request's memory.
    uint64_t held() const { return _held.held(); }

    // Empties the text and gives its buffer back.
    void clear();

private:
    // Inline room: small answers take nothing from the request's memory.
    static constexpr std::size_t INLINE = 4096;

    std::size_t capacity() const { return _isLarge ? _large.capacity() : _small.capacity(); }
    // Moves the text to a buffer with room for n characters more.
    void grow(std::size_t n);

    // Declared first: the buffers are freed before their bytes are given
    // back.
    HeldBytes _held;
    AnswerBuffers* _buffers;
    util::StringStream<INLINE> _small;
    // The text once it has passed LARGE_BLOCK bytes.
    std::string _large;
    bool _isLarge = false;
};

}  // namespace quarvel
}  // namespace borvane
