#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace util {
namespace database {
class DataView;
}
}  // namespace util

namespace borvane {
namespace classifier {

// A token found in a distribution. token points at the bytes the distribution
// stores (not owned, null when the token is absent) and stays valid until the
// distribution changes.
struct TokenEntry {
    const char* token;
    uint32_t count;
};

// Token counts of one class as data versions 3 and 4 kept them: tokens grouped
// by length, one lane per length. Only the reading of such data uses it; the
// classifiers themselves store features in a FeatureSet.
//
// Not thread-safe; owned by whoever made it. Passing a token longer than the
// last lane, or a count of 0 to add/sub, is a programming error (assertion).
class TokenDistribution {
public:
    virtual ~TokenDistribution() = default;

    virtual TokenEntry find(const char* token, std::size_t size) const = 0;
    virtual uint32_t count(const std::string& token) const = 0;
    virtual uint32_t count(const char* token, std::size_t size) const = 0;
    // Sum of all counts; add and read keep it within 32 bits.
    virtual uint32_t totalCount() const = 0;
    // Throws ClassifierException, and changes nothing, when the counts would
    // add up to more than 32 bits hold.
    virtual void add(const std::string& token, uint32_t count) = 0;
    // Never takes more than the token holds.
    virtual void sub(const std::string& token, uint32_t count) = 0;
    // How many tokens have each count (count -> number of tokens).
    virtual std::map<uint32_t, uint32_t> frequencyOfFrequencies() const = 0;
    // Empties every lane; the lanes themselves stay.
    virtual void clear() = 0;
    virtual void compact() = 0;
    virtual uint64_t uniqueTokens() const = 0;
    // Replaces the content by the token distribution block at the reader's
    // position. A reader already at its end leaves the distribution empty with
    // the lanes it has. Throws util::database::DatabaseReaderException when the
    // block reaches past the data, a lane's byte count is not a whole number
    // of chunks, a lane's tokens are not in increasing order (which also
    // refuses a token stored twice), or the counts add up to more than 32
    // bits hold (a class total of old data); the distribution is then partly
    // filled and must be discarded.
    virtual void read(util::database::DataView& reader) = 0;
    // Appends the block: lane count, then per lane its byte count and its
    // chunks in token order (zero counts dropped). Leaves the lanes unchanged.
    virtual void write(std::vector<char>& out) const = 0;
};

}  // namespace classifier
}  // namespace borvane
