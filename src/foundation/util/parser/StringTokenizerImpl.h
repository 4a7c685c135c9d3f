#pragma once

#include <cstddef>
#include <string>

#include "foundation/util/parser/StringTokenizer.h"

namespace util {
namespace parser {

class StringTokenizerImpl final : public StringTokenizer {
public:
    // Every character of delimiters separates tokens; both texts are copied.
    StringTokenizerImpl(const std::string& text, const std::string& delimiters);

    uint32_t countTokens() override;
    bool hasMoreTokens() override;
    void nextToken(std::string& out) override;
    std::string nextToken() override;
    std::string tokenAhead(uint32_t tokensAheadOfNextToken) override;

private:
    // The start of the token after the one that starts at pos (npos: none).
    std::size_t following(std::size_t pos) const;

    std::string _text;
    std::string _delimiters;
    std::size_t _next;
};

}  // namespace parser
}  // namespace util
