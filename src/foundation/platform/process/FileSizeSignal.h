#pragma once

namespace platform {
namespace process {

// Makes a write past the process's file size limit (RLIMIT_FSIZE, as set by
// `ulimit -f`) fail with EFBIG, which the writer reports as its error,
// instead of ending the whole process with SIGXFSZ. Both programs call it
// first thing in main, before any thread exists; the setting is process-wide
// and is kept by programs the process starts. Calling it again does nothing
// more.
void ignoreFileSizeSignal();

}  // namespace process
}  // namespace platform
