#pragma once

#include <string>

namespace io {

// Owns one open folder listing (the system's directory stream), as
// FileDescriptor owns a descriptor. Move-only; nothing held is "none". The
// destructor closes quietly; close() reports a failed close once, and a
// listing is never closed twice. Not thread-safe: one owner at a time.
//
//   io::OpenFolder folder;
//   if (int error = folder.open(path)) ...;          // errno of the open
//   io::OpenFolder::Entry entry;
//   while ((error = folder.next(entry)) == 0 && entry.name) ...;
class OpenFolder final {
public:
    struct Entry {
        // Valid until the next read or close of the listing.
        const char* name = nullptr;
        // A link counts as what it points to.
        bool isFolder = false;
    };

    OpenFolder() = default;
    ~OpenFolder();

    OpenFolder(OpenFolder&& other) noexcept : _stream(other._stream) { other._stream = nullptr; }
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // Opens the listing of path, closing one held before. Returns 0, or the
    // errno of the failure (nothing is held then).
    int open(const std::string& path);
    // Opens the listing of the folder open at descriptor (which stays the
    // caller's), however its path is spelled or where it went since.
    int open(int folder);
    bool valid() const { return _stream != nullptr; }

    // Reads the next entry, "." and ".." included, in the system's order.
    // Returns 0 with entry.name set; 0 with entry.name null at the end of the
    // listing; or the errno of a failed read. Needs an open listing.
    int next(Entry& entry);

    // Closes the listing; returns 0 or the errno of the failed close. Closing
    // an owner that holds none returns 0.
    int close();

private:
    // The system's directory stream, kept out of this header.
    void* _stream = nullptr;
};

}  // namespace io
