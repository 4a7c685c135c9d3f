#include "classifier/storage/DataView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/util/database/DatabaseReader.h"

using borvane::classifier::storage::DataView;
using util::database::DatabaseReader;
using util::database::DatabaseReaderException;

namespace {

// What a read does on a reader: the value read, or the error text.
template <class Reader>
std::string outcome(Reader& reader, int kind) {
    try {
        switch (kind) {
            case 0: return std::to_string(reader.template getNextPrimitive<uint32_t>());
            case 1: return reader.getNextString();
            default: return std::string(reader.getNextBlock(3), 3);
        }
    } catch (const DatabaseReaderException& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace

// The loader reads training data in place with DataView and must report
// damaged data exactly as the data reader does.
TEST(DataView, ReadsAndFailsLikeTheDataReader) {
    const std::vector<std::vector<char>> inputs = {
        {}, {1}, {1, 0, 0}, {7, 0, 0, 0}, {2, 0, 0, 0, 'a', 'b', 'c'}, {9, 0, 0, 0, 'a'}, {'x', 'y', 'z', 'w'},
    };
    for (const std::vector<char>& input : inputs) {
        for (int first = 0; first < 3; ++first) {
            for (int second = 0; second < 3; ++second) {
                DatabaseReader reader(input);
                DataView view(input.data(), input.size());
                EXPECT_EQ(outcome(reader, first), outcome(view, first)) << input.size() << " " << first;
                EXPECT_EQ(outcome(reader, second), outcome(view, second)) << input.size() << " " << second;
                EXPECT_EQ(reader.offset(), view.offset());
                EXPECT_EQ(reader.atEnd(), view.atEnd());
            }
        }
    }
}
