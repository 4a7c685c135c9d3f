#pragma once

#include "foundation/io/FileDescriptor.h"

namespace windows {

// Owns one descriptor of the system (a file, a lock file). -1 is none; 0 is
// a valid descriptor. A failed close is the assertion "closeRet". One owner
// at a time.
class Handle {
public:
    Handle() = default;
    explicit Handle(int handle) : _handle(handle) {}
    virtual ~Handle();

    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Stores a descriptor into an empty slot (assertion
    // "_handle == INVALID_HANDLE_VALUE || _handle == 0" otherwise).
    void set(int handle);
    // Closes the descriptor; the slot is empty afterwards.
    void close();
    // The descriptor for system calls, or -1.
    int get() const { return _handle.get(); }

private:
    io::FileDescriptor _handle;
};

}  // namespace windows
