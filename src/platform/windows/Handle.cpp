/*
 * Owns a descriptor slot: destruction closes only a held descriptor, and every close is asserted
 * to succeed.
 */
#include "platform/windows/Handle.h"

#include "foundation/debug/assertion.h"

namespace windows {

Handle::~Handle() {
    // An empty slot has nothing to close, so no close result is checked.
    if (_handle.valid()) {
        const int error = _handle.close();
        ASSERT_AS(error == 0, "closeRet", nullptr);
    }
}

void Handle::set(int handle) {
    ASSERT_AS(!_handle.valid(), "_handle == INVALID_HANDLE_VALUE || _handle == 0", nullptr);
    _handle = io::FileDescriptor(handle);
}

void Handle::close() {
    const int error = _handle.close();
    ASSERT_AS(error == 0, "closeRet", nullptr);
}

}  // namespace windows
