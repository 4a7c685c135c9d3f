/*
 * Reads one environment variable, counting an empty value as unset.
 */
#include "foundation/platform/process/Environment.h"

#include <cstdlib>

namespace platform {
namespace process {

const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace process
}  // namespace platform
