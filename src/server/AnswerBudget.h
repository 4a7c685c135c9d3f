#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/util/StringStream.h"

namespace borvane {
namespace quarvel {

// An answer that would take more memory than its budget leaves. It is a
// std::bad_alloc, so every layer treats it as memory running out, but for
// the log: the request processor passes it on unlogged, and the connection
// answers 5030 with an empty message, logs one line at level log and serves
// on.
class AnswerBudgetException : public std::bad_alloc {
public:
    // limit: the budget's limit in bytes, named in the message.
    explicit AnswerBudgetException(uint64_t limit);
    const char* what() const noexcept override { return _message; }

private:
    char _message[160];
};

// The memory that the answers being built may take together, in bytes: a
// count of what they hold against a fixed limit. One budget serves every
// connection of the server; any thread may take and give at once.
class AnswerBudget {
public:
    explicit AnswerBudget(uint64_t limit) : _limit(limit), _inUse(0) {}
    AnswerBudget(const AnswerBudget&) = delete;
    AnswerBudget& operator=(const AnswerBudget&) = delete;

    uint64_t limit() const { return _limit; }
    uint64_t inUse() const { return _inUse.load(std::memory_order_relaxed); }

    // Counts bytes more in use. Throws AnswerBudgetException, counting
    // nothing, when the bytes in use would pass the limit.
    void take(uint64_t bytes);
    // Counts bytes, taken before, as free again.
    void give(uint64_t bytes) noexcept { _inUse.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    const uint64_t _limit;
    std::atomic<uint64_t> _inUse;
};

// The budget of the server's answers on a machine of totalPhysical bytes:
// a quarter of it, and never more than ANSWER_BUDGET_CAP.
uint64_t answerBudgetFor(uint64_t totalPhysical);

// The most that answers take together, whatever the machine: 1 GiB, 512 MiB
// in a 32-bit build, whose address space holds a few such buffers at most.
constexpr uint64_t ANSWER_BUDGET_CAP = sizeof(void*) >= 8 ? uint64_t(1) << 30 : uint64_t(1) << 29;

// Bytes held against a budget (none when it is null) and given back when
// the holder ends.
class HeldBytes {
public:
    explicit HeldBytes(AnswerBudget* budget) : _budget(budget), _held(0) {}
    ~HeldBytes() { give(_held); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    // Throws AnswerBudgetException, holding nothing more, when the budget
    // has not that much left.
    void take(uint64_t bytes) {
        if (_budget) _budget->take(bytes);
        _held += bytes;
    }
    // bytes: at most those held.
    void give(uint64_t bytes) noexcept {
        if (_budget) _budget->give(bytes);
        _held -= bytes;
    }
    uint64_t held() const { return _held; }

private:
    AnswerBudget* _budget;
    uint64_t _held;
};

// A part of an answer being built: a text builder whose heap buffer is
// taken from a budget before it is made. While the text fits its inline
// buffer it takes nothing; then every move to a larger buffer (twice the
// room, or what the append needs when that is more) first takes the new
// buffer's bytes, and gives back the old one's once it is freed, so the
// count is never below what the text holds. A growth that the budget
// refuses throws AnswerBudgetException and leaves the text as it was.
// Used on one thread.
class AnswerText {
public:
    // budget: where the bytes come from; null: no limit.
    explicit AnswerText(AnswerBudget* budget) : _held(budget) {}
    AnswerText(const AnswerText&) = delete;
    AnswerText& operator=(const AnswerText&) = delete;

    void append(const char* text, std::size_t n) {
        if (n > _text.capacity() - _text.size()) grow(n);
        _text.append(text, n);
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    AnswerText& operator<<(const char* text) {
        append(text);
        return *this;
    }

    const char* c_str() const { return _text.c_str(); }
    std::size_t size() const { return _text.size(); }
    // The bytes held against the budget.
    uint64_t held() const { return _held.held(); }

    // Empties the text and gives its buffer back.
    void clear() {
        _text.clear();
        _held.give(_held.held());
    }

private:
    // Inline room: small answers take nothing from the budget.
    static constexpr std::size_t INLINE = 4096;

    // Moves the text to a buffer with room for n characters more.
    void grow(std::size_t n);

    // Declared first: the buffer is freed before its bytes are given back.
    HeldBytes _held;
    util::StringStream<INLINE> _text;
};

}  // namespace quarvel
}  // namespace borvane
