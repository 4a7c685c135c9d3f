#include "foundation/util/database/DatabaseReader.h"

namespace util {
namespace database {
namespace {
const char* const STRING_TEXT =
    "The database is corrupt, the size of a member exceeds the database size. Method getNextString.";
const char* const CHAR_STREAM_TEXT =
    "The database is corrupt, the size of a member exceeds the database size. Method getNextCharStream.";
}  // namespace

DatabaseReader::DatabaseReader(const std::vector<char>& data) : _data(data), _offset(0) {}
DatabaseReader::DatabaseReader(std::vector<char>&& data) : _data(std::move(data)), _offset(0) {}

void DatabaseReader::throwPrimitive() {
    throw DatabaseReaderException(
        "The database is corrupt, the size of a member exceeds the database size. Method getNextPrimitive.");
}

std::string DatabaseReader::getNextString() {
    uint32_t length = getNextPrimitive<uint32_t>();
    if (!fits(length)) throw DatabaseReaderException(STRING_TEXT);
    std::string text(_data.data() + _offset, length);
    _offset += length;
    return text;
}

void DatabaseReader::getNextCharStream(std::vector<char>& out, uint32_t n) {
    const char* block = getNextBlock(n);
    out.assign(block, block + n);
}

const char* DatabaseReader::getNextBlock(uint32_t n) {
    if (!fits(n)) throw DatabaseReaderException(CHAR_STREAM_TEXT);
    const char* block = _data.data() + _offset;
    _offset += n;
    return block;
}

}  // namespace database
}  // namespace util
