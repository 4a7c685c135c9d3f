#include "classifier/storage/Migration.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "classifier/storage/FeatureSet.h"
#include "classifier/storage/TokenDistributionImpl.h"
#include "foundation/util/database/DataView.h"
#include "foundation/util/database/DatabaseWriter.h"

namespace borvane {
namespace classifier {
namespace storage {

using util::database::DatabaseReaderException;
using util::database::DataView;

namespace {

const uint32_t CURRENT_VERSION = 5;
// Old data holds no smoothing constant; converted classifiers get this one.
const double MIGRATED_ALPHA = 0.05;

// Version 5 lanes stop at 31 bytes; longer tokens have nowhere to go.
void refuseLongTokens(const TokenDistributionImpl& distribution) {
    for (std::size_t length = FeatureSet::LANES; length < distribution.laneCount(); ++length) {
        if (!distribution.lane(length).empty()) {
            throw DatabaseReaderException(
                "The token distribution is corrupt, it holds a token of 32 bytes or more.");
        }
    }
}

void convert(DataView& reader, uint32_t version, std::vector<char>& out) {
    const uint32_t classCount = reader.getNextPrimitive<uint32_t>();
    FeatureSet features;
    for (uint32_t i = 0; i < classCount; ++i) {
        const std::string name = reader.getNextString();
        TokenDistributionImpl distribution(TokenDistributionImpl::DEFAULT_MAX_TOKEN_SIZE);
        distribution.clear();
        // The last class may end right after its name.
        if (!reader.atEnd()) distribution.read(reader);
        refuseLongTokens(distribution);

        features.addClass(name);
        ClassInfo& record = features.getClass(name);
        // read() refused counts that add up past the 32 bits of a class total.
        distribution.forEachToken([&features, &record](const char* token, std::size_t size, uint32_t count) {
            if (count == 0) return;
            features.add(record, std::string_view(token, size), count);
        });
    }
    features.compact();

    util::database::writePrimitive(std::back_inserter(out), CURRENT_VERSION);
    util::database::writePrimitive(std::back_inserter(out), version);
    util::database::writePrimitive(std::back_inserter(out), MIGRATED_ALPHA);
    features.write(out);
}

}  // namespace

void migrate(const std::vector<char>& data, std::vector<char>& out) {
    // Read in place: the data outlives the conversion.
    DataView reader(data.data(), data.size());
    const uint32_t version = reader.getNextPrimitive<uint32_t>();
    if (version == CURRENT_VERSION) {
        out.insert(out.end(), data.begin(), data.end());
        return;
    }
    if (version != 3 && version != 4) throw MigrationException("Expected to migrate from v3 or c4");
    convert(reader, version, out);
}

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
