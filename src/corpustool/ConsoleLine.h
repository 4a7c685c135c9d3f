#pragma once

#include <ostream>
#include <streambuf>

namespace borvane {
namespace classifier {

// Passes everything written to it on to another buffer and remembers
// whether the last character ended a line. The tool writes its progress
// figures without line breaks; this tells whether such a line is still open.
// Holds no buffer of its own: the target sees every character at once. Not
// thread-safe (neither is the stream it serves).
class LineTrackingBuffer final : public std::streambuf {
public:
    explicit LineTrackingBuffer(std::streambuf* target) : _target(target) {}

    // True before anything was written and after a line break.
    bool atLineStart() const { return _atLineStart; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    std::streambuf* _target;
    bool _atLineStart = true;
};

// Makes out, for as long as this object lives, write through a
// LineTrackingBuffer onto its previous buffer; the destructor puts that
// buffer back.
class TrackedLines {
public:
    explicit TrackedLines(std::ostream& out);
    ~TrackedLines();
    TrackedLines(const TrackedLines&) = delete;
    TrackedLines& operator=(const TrackedLines&) = delete;

private:
    std::ostream& _out;
    std::streambuf* _previous;
    LineTrackingBuffer _buffer;
};

// Ends the line that out's last output left open (a line of progress
// figures, say), so that what follows starts a line of its own. Does nothing
// when the line is ended or out does not write through a LineTrackingBuffer.
void endOpenLine(std::ostream& out);

}  // namespace classifier
}  // namespace borvane
