/*
 * A stream buffer forwards every character to a target buffer and notes whether the last character
 * written was a line break. TrackedLines installs it on a stream for its own lifetime. endOpenLine
 * reads that state to close a progress line left open.
 */
#include "corpustool/ConsoleLine.h"

namespace borvane {
namespace classifier {

LineTrackingBuffer::int_type LineTrackingBuffer::overflow(int_type c) {
    // EOF is not a character, so success is reported without writing anything or changing the line
    // state.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const int_type written = _target->sputc(traits_type::to_char_type(c));
    // The line state changes only when the target accepted the character.
    if (!traits_type::eq_int_type(written, traits_type::eof())) _atLineStart = traits_type::to_char_type(c) == '\n';
    return written;
}

std::streamsize LineTrackingBuffer::xsputn(const char* text, std::streamsize count) {
    const std::streamsize written = _target->sputn(text, count);
    // Only the last byte actually accepted decides, so a partial write is judged by what reached
    // the target.
    if (written > 0) _atLineStart = text[written - 1] == '\n';
    return written;
}

int LineTrackingBuffer::sync() { return _target->pubsync(); }

TrackedLines::TrackedLines(std::ostream& out) : _out(out), _previous(out.rdbuf()), _buffer(_previous) {
    _out.rdbuf(&_buffer);
}

TrackedLines::~TrackedLines() {
    // The flush goes through the tracking buffer before the stream takes back its previous buffer.
    _out.flush();
    _out.rdbuf(_previous);
}

void endOpenLine(std::ostream& out) {
    // dynamic_cast gives null for any other kind of buffer, which makes the call do nothing.
    const LineTrackingBuffer* lines = dynamic_cast<const LineTrackingBuffer*>(out.rdbuf());
    if (lines && !lines->atLineStart()) out << '\n';
}

}  // namespace classifier
}  // namespace borvane
