#pragma once

#include <cstddef>

namespace windows {
namespace com {
namespace xml {

// What the parser's memory on a thread is counted against while a
// ParserMemoryScope is in force there: every block that the parser takes on
// that thread (parsing, validating, selecting, building or freeing a
// document) is charged when it is taken and credited once it is given back,
// as the system's allocator takes it (its usable size and the size word
// before it); so are the buffers of this layer that hold a copy of a
// document's text.
//
// The parser's blocks are many and small: the account hears of them in
// steps of some 64 KB, when a scope begins or ends, and when report() asks.
// Implemented by the user of the XML layer. Called on the scope's thread
// only, from inside the parser, so nothing may be thrown. A block given back
// in the scope may have been taken before it (credits may exceed charges);
// one taken in the scope and given back after it is credited to nothing.
class ParserMemory {
public:
    // Counts bytes more, whether or not there is room for them: the parser
    // holds them already. False when there was no room: the operation under
    // way then stops as soon as it can (a parse at its next element) and
    // throws std::bad_alloc, as when the system's memory runs out.
    virtual bool charge(std::size_t bytes) noexcept = 0;
    // Counts bytes as given back.
    virtual void credit(std::size_t bytes) noexcept = 0;

protected:
    ~ParserMemory() = default;
};

// While it lives, the parser's memory on the calling thread is counted
// against memory (null: against nothing). Scopes nest: each one restores
// the one before it. Lives on the thread that made it.
class ParserMemoryScope {
public:
    explicit ParserMemoryScope(ParserMemory* memory);
    ~ParserMemoryScope();

    // Tells the memory in force on the calling thread what it has not heard
    // of yet.
    static void report();
    ParserMemoryScope(const ParserMemoryScope&) = delete;
    ParserMemoryScope& operator=(const ParserMemoryScope&) = delete;

private:
    ParserMemory* _previous;
};

}  // namespace xml
}  // namespace com
}  // namespace windows
