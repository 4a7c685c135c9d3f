#pragma once

#include <cstdint>
#include <string>

namespace util {
namespace parser {

// Walks the tokens of a text that are separated by runs of delimiter
// characters. Not thread-safe; a tokenizer is consumed by nextToken().
class StringTokenizer {
public:
    // The tokens from the next one to the end; does not move.
    virtual uint32_t countTokens() = 0;
    virtual bool hasMoreTokens() = 0;
    // Asserts that a token is left, then takes it and moves past it.
    virtual void nextToken(std::string& out) = 0;
    virtual std::string nextToken() = 0;
    // The token that stands n tokens after the next one (0: the next one),
    // without moving. Asserts that n does not exceed countTokens().
    virtual std::string tokenAhead(uint32_t tokensAheadOfNextToken) = 0;
    virtual ~StringTokenizer() = default;
};

}  // namespace parser
}  // namespace util
