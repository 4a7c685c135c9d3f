#pragma once

#include <cstdint>
#include <string>

namespace windows {
namespace debug {

// Bounds the dump files of a folder, so that errors that come again and
// again (a client resetting its connections, say) cannot fill the disk.
//
// Removes the oldest files of folder (with its trailing separator) whose
// names match mask (windows::file::FolderListing::matches) until at most keep
// of them are left; the oldest by modification time, then by name. The file
// named newest (the dump just written) is never removed. Best effort: a file
// that cannot be examined or removed stays. Returns the number of files
// removed. Any thread; callers that write dumps into one folder serialise.
uint32_t removeOldestDumps(const std::string& folder, const std::string& mask, uint32_t keep,
                           const std::string& newest);

}  // namespace debug
}  // namespace windows
