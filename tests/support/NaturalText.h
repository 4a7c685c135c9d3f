#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Texts shaped as people write them, the same on every run: words drawn from
// a fixed vocabulary by Zipf's law (the n-th most common word about 1/n as
// often as the most common one), so that a long text repeats its words as
// natural language does, and its features are far fewer than its words.
namespace testsupport {

namespace naturaltext {

// A small generator of its own, so that texts are alike in every build.
class Draws {
public:
    explicit Draws(uint64_t seed) : _state(seed * 0x9E3779B97F4A7C15u + 1) {}
    uint64_t next() {
        _state ^= _state << 13;
        _state ^= _state >> 7;
        _state ^= _state << 17;
        return _state;
    }
    // A number from 0 to below 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    uint64_t _state;
};

// Ranks of a vocabulary of words words drawn by Zipf's law.
class Zipf {
public:
    explicit Zipf(std::size_t words) : _cumulative(words) {
        double sum = 0;
        for (std::size_t rank = 0; rank < words; ++rank) {
            sum += 1.0 / std::pow(static_cast<double>(rank + 1), 1.07);
            _cumulative[rank] = sum;
        }
    }
    std::size_t draw(Draws& draws) const {
        const double at = draws.unit() * _cumulative.back();
        const auto found = std::upper_bound(_cumulative.begin(), _cumulative.end(), at);
        return std::min(static_cast<std::size_t>(found - _cumulative.begin()), _cumulative.size() - 1);
    }

private:
    std::vector<double> _cumulative;
};

// A text of about bytes bytes of words from vocabulary drawn by Zipf's law;
// after every word, separator(draws) (a space, a full stop, a line break).
template <class Separator>
std::string zipfText(const std::vector<std::string>& vocabulary, std::size_t bytes, Separator separator) {
    const Zipf zipf(vocabulary.size());
    Draws draws(7);
    std::string text;
    text.reserve(bytes + 64);
    while (text.size() < bytes) {
        text += vocabulary[zipf.draw(draws)];
        text += separator(draws);
    }
    return text;
}

}  // namespace naturaltext

// About bytes bytes of English-like text: words of 1 to 13 lower-case
// letters (the common ones short) from a vocabulary of 50,000, about as many
// as a corpus of a million words of English holds, with a full stop, a comma
// or a line break now and then.
inline std::string englishLikeText(std::size_t bytes) {
    naturaltext::Draws draws(1);
    std::vector<std::string> vocabulary(50000);
    for (std::size_t rank = 0; rank < vocabulary.size(); ++rank) {
        const std::size_t length = 1 + static_cast<std::size_t>(std::log2(static_cast<double>(rank + 2))) / 2 +
                                   static_cast<std::size_t>(draws.next() % 5);
        for (std::size_t i = 0; i < length; ++i) vocabulary[rank] += static_cast<char>('a' + draws.next() % 26);
    }
    return naturaltext::zipfText(vocabulary, bytes, [](naturaltext::Draws& d) -> const char* {
        const uint64_t n = d.next() % 40;
        return n == 0 ? ". " : n == 1 ? ", " : n == 2 ? ".\n" : " ";
    });
}

// About bytes bytes of UTF-8 text of words of 1 to 3 CJK ideographs (three
// bytes each, from U+4E00 on) from a vocabulary of 20,000, separated by
// spaces, a line break now and then.
inline std::string cjkText(std::size_t bytes) {
    naturaltext::Draws draws(2);
    std::vector<std::string> vocabulary(20000);
    for (std::string& word : vocabulary) {
        const std::size_t characters = 1 + draws.next() % 3;
        for (std::size_t i = 0; i < characters; ++i) {
            const uint32_t c = 0x4E00 + static_cast<uint32_t>(draws.next() % 0x5000);
            word += static_cast<char>(0xE0 | (c >> 12));
            word += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            word += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return naturaltext::zipfText(vocabulary, bytes,
                                 [](naturaltext::Draws& d) { return d.next() % 20 == 0 ? "\n" : " "; });
}

}  // namespace testsupport
