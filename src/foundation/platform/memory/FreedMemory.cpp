#include "foundation/platform/memory/FreedMemory.h"

#include <malloc.h>

namespace platform {
namespace memory {

void returnFreedMemory() { ::malloc_trim(0); }

}  // namespace memory
}  // namespace platform
