#include "foundation/util/parser/StringTokenizerImpl.h"

#include "foundation/debug/assertion.h"

namespace util {
namespace parser {

StringTokenizerImpl::StringTokenizerImpl(const std::string& text, const std::string& delimiters)
    : _text(text), _delimiters(delimiters), _next(_text.find_first_not_of(_delimiters)) {}

std::size_t StringTokenizerImpl::following(std::size_t pos) const {
    std::size_t end = _text.find_first_of(_delimiters, pos);
    if (end == std::string::npos) return std::string::npos;
    return _text.find_first_not_of(_delimiters, end);
}

uint32_t StringTokenizerImpl::countTokens() {
    uint32_t count = 0;
    for (std::size_t pos = _next; pos != std::string::npos; pos = following(pos)) ++count;
    return count;
}

bool StringTokenizerImpl::hasMoreTokens() { return _next != std::string::npos; }

void StringTokenizerImpl::nextToken(std::string& out) {
    ASSERT(hasMoreTokens());
    std::size_t end = _text.find_first_of(_delimiters, _next);
    out.assign(_text, _next, end == std::string::npos ? std::string::npos : end - _next);
    _next = end == std::string::npos ? std::string::npos : _text.find_first_not_of(_delimiters, end);
}

std::string StringTokenizerImpl::nextToken() {
    std::string token;
    nextToken(token);
    return token;
}

std::string StringTokenizerImpl::tokenAhead(uint32_t tokensAheadOfNextToken) {
    ASSERT(countTokens() >= tokensAheadOfNextToken);
    std::size_t pos = _next;
    for (uint32_t i = 0; i < tokensAheadOfNextToken; ++i) pos = following(pos);
    // Asking for the token after the last one finds none; substr reports it
    // with its range error.
    std::size_t end = pos == std::string::npos ? std::string::npos : _text.find_first_of(_delimiters, pos);
    return _text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

}  // namespace parser
}  // namespace util
