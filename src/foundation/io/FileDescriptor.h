#pragma once

namespace io {

// Owns one open descriptor (a file, a socket, a lock file, a pipe end).
// Move-only; -1 is "none", 0 is a valid descriptor. The destructor closes
// quietly: it runs on paths that already fail or only read. Where the result
// of closing matters (a written file), call close() and look at it.
// Not thread-safe: one owner at a time.
class FileDescriptor final {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor();

    FileDescriptor(FileDescriptor&& other) noexcept : _fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }

    // Gives the descriptor up without closing it; this owner holds none after.
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

    // Closes the descriptor; returns 0 or the errno of the failed close. The
    // descriptor is gone either way (a failed close is never retried), so it
    // is never closed twice. Closing an owner that holds none returns 0.
    int close();

private:
    int _fd = -1;
};

}  // namespace io
