#include "foundation/util/database/DatabaseWriter.h"

namespace util {
namespace database {

void writeString(ByteInserter out, std::string text) {
    writePrimitive(out, static_cast<uint32_t>(text.size()));
    for (char c : text) *out++ = c;
}

}  // namespace database
}  // namespace util
