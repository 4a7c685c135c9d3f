#include "foundation/util/database/DataView.h"

namespace util {
namespace database {

void DataView::throwPrimitive() {
    throw DatabaseReaderException(
        "The database is corrupt, the size of a member exceeds the database size. Method getNextPrimitive.");
}

void DataView::throwCharStream() {
    throw DatabaseReaderException(
        "The database is corrupt, the size of a member exceeds the database size. Method getNextCharStream.");
}

std::string DataView::getNextString() {
    const uint32_t length = getNextPrimitive<uint32_t>();
    if (!fits(length)) {
        throw DatabaseReaderException(
            "The database is corrupt, the size of a member exceeds the database size. Method getNextString.");
    }
    std::string text(_data + _offset, length);
    _offset += length;
    return text;
}

void DataView::getNextCharStream(std::vector<char>& out, uint32_t n) {
    const char* block = getNextBlock(n);
    out.assign(block, block + n);
}

}  // namespace database
}  // namespace util
