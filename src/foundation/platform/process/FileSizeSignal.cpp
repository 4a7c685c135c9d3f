#include "foundation/platform/process/FileSizeSignal.h"

#include <signal.h>

namespace platform {
namespace process {

void ignoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Cannot fail for this signal and a valid action.
    static_cast<void>(::sigaction(SIGXFSZ, &ignore, nullptr));
}

}  // namespace process
}  // namespace platform
