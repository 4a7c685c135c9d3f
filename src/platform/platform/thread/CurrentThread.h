#pragma once

#include <cstdint>

namespace platform {
namespace thread {

// The system's id of the calling thread (never 0). Every thread id the server
// records, logs or compares comes from here.
uint32_t currentThreadId();

}  // namespace thread
}  // namespace platform
