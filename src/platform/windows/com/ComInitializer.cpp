/*
 * Counts the initialisers alive on each thread in a thread-local; only the first one on a thread
 * runs the parser and thread setup, and comInitialized reports whether the calling thread holds
 * any.
 */
#include "platform/windows/com/ComInitializer.h"

#include <cstdint>

#include "foundation/debug/assertion.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "platform/windows/com/xml/LibXml.h"

namespace windows {
namespace com {
namespace {

// Initialisers alive on this thread.
thread_local uint32_t t_initializers = 0;

}  // namespace

ComInitializer::ComInitializer() {
    if (t_initializers == 0) {
        // A failed setup throws before the count rises, so the count stays zero and the next
        // initialiser tries the setup again.
        if (const int error = xml::detail::initializeParser()) {
            platform::errorresources::throwSystemError<ComInitializerException>(
                "Could not initializes the COM library using 'CoInitialize'. ", error);
        }
        xml::detail::initializeThread();
    }
    ++t_initializers;
}

ComInitializer::~ComInitializer() {
    ASSERT(t_initializers > 0);
    --t_initializers;
}

bool xml::detail::comInitialized() { return t_initializers > 0; }

}  // namespace com
}  // namespace windows
