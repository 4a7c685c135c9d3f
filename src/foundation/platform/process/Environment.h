#pragma once

namespace platform {
namespace process {

// The value of the environment variable name, or null when it is not set or
// is set to the empty text (an empty setting counts as none). The text
// belongs to the environment and stays valid until the variable is changed.
// Safe from any thread while no thread changes the environment.
const char* environmentValue(const char* name);

}  // namespace process
}  // namespace platform
