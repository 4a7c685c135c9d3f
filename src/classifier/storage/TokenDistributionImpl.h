#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classifier/storage/MemoryLane.h"
#include "classifier/storage/TokenDistribution.h"

namespace borvane {
namespace classifier {

// Lane i holds the tokens of i bytes. Made with a lane for every length up to
// the maximum token size (31 lanes for 30); read() replaces them by as many
// lanes as the data announces.
class TokenDistributionImpl final : public TokenDistribution {
public:
    static constexpr uint32_t DEFAULT_MAX_TOKEN_SIZE = 30;

    explicit TokenDistributionImpl(uint32_t maxTokenSize = DEFAULT_MAX_TOKEN_SIZE);

    TokenEntry find(const char* token, std::size_t size) const override;
    uint32_t count(const std::string& token) const override;
    uint32_t count(const char* token, std::size_t size) const override;
    uint32_t totalCount() const override;
    void add(const std::string& token, uint32_t count) override;
    void sub(const std::string& token, uint32_t count) override;
    std::map<uint32_t, uint32_t> frequencyOfFrequencies() const override;
    void clear() override;
    void compact() override;
    uint64_t uniqueTokens() const override;
    void read(util::database::DataView& reader) override;
    void write(std::vector<char>& out) const override;

    std::size_t laneCount() const { return _lanes.size(); }
    const MemoryLane& lane(std::size_t index) const { return _lanes[index]; }
    uint32_t maxTokenSize() const { return _maxTokenSize; }

    // Every token with its count: lane by lane, within a lane the chunks in
    // order, then the pending tokens in order. visit(bytes, size, count).
    template <class Visitor>
    void forEachToken(Visitor&& visit) const {
        for (const MemoryLane& lane : _lanes) lane.forEach(visit);
    }

private:
    // The lane for tokens of size bytes, or null (assertion) when there is none.
    const MemoryLane* laneFor(std::size_t size) const;
    MemoryLane* laneFor(std::size_t size) {
        return const_cast<MemoryLane*>(static_cast<const TokenDistributionImpl*>(this)->laneFor(size));
    }

    std::vector<MemoryLane> _lanes;
    uint32_t _maxTokenSize;
};

}  // namespace classifier
}  // namespace borvane
