#include "foundation/io/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace io {

FileDescriptor::~FileDescriptor() { close(); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        _fd = other.release();
    }
    return *this;
}

int FileDescriptor::close() {
    const int fd = release();
    if (fd < 0) return 0;
    // On Linux the descriptor is released even when close reports EINTR, so
    // retrying could close a descriptor another thread has just been given.
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace io
