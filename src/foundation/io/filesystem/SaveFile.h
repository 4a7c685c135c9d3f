#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"
#include "foundation/io/IOException.h"
#include "foundation/io/filesystem/HeldFolder.h"

namespace io {
namespace filesystem {

// Open-mode bits as callers pass them to SaveFile::save (the classic stream
// bits; output and binary are always added).
constexpr uint32_t OPEN_MODE_IN = 0x01;
constexpr uint32_t OPEN_MODE_OUT = 0x02;
constexpr uint32_t OPEN_MODE_AT_END = 0x04;
constexpr uint32_t OPEN_MODE_APPEND = 0x08;
constexpr uint32_t OPEN_MODE_TRUNCATE = 0x10;
constexpr uint32_t OPEN_MODE_BINARY = 0x20;

class SaveFileException : public IOException {};

class SaveFileExceptionImpl : public exceptions::MessageException<SaveFileException> {
public:
    using MessageException::MessageException;
};

// A save that replaced the file but could not flush the folder to disk
// afterwards: the file is the new one for everybody, but a power loss may
// still bring the old one back. Its text is that of any other failed save.
class SaveFileNotFlushedException final : public SaveFileExceptionImpl {
public:
    explicit SaveFileNotFlushedException(const std::string& text) : SaveFileExceptionImpl(text) {}
};

// Writes byte arrays to files. Stateless; callable from any thread (callers
// that share one file serialise their calls themselves).
class SaveFile {
public:
    virtual ~SaveFile() = default;

    // openMode 0 replaces the file atomically: the data goes to a temporary
    // file in the same folder, which is flushed to disk, closed and renamed
    // over the target, and the folder is flushed then, so a failed or
    // interrupted save leaves the previous file whole and a save that
    // returned outlives a power loss. The temporary file's name holds the
    // saving process's id and start time and the folder's identity; the
    // saves and removals in a folder remove the temporary files there whose
    // process has ended (killed in the middle of a change), and those that a
    // copy of another folder took along (they stand in a folder of another
    // identity), never those of a change at work (at the first change in
    // that folder in a process, then at most once a minute; also
    // removeTemporaries). OPEN_MODE_APPEND appends
    // (creating a missing file); OPEN_MODE_IN updates the existing file in
    // place. A target that exists under another letter case is the file
    // written. Throws
    // SaveFileExceptionImpl for an empty name, data of 2^31 bytes or more, a
    // folder, and any failure to open, write, flush, close or rename; the
    // temporary file is gone after every failure. When only the flush of the
    // folder after the rename fails, the file is replaced all the same, and
    // the exception is a SaveFileNotFlushedException.
    virtual void save(const std::string& fileName, const std::vector<char>& data, uint32_t openMode) = 0;

    // As save with openMode 0, in folder, and only while folder stands at
    // fileName's path: the file that fileName's last component means there
    // (resolveNameIn) is replaced, and every step (the written copy made,
    // flushed, put in the file's place, the folder flushed) is made through
    // folder's descriptor, so none lands in another folder, wherever the
    // path leads meanwhile. The folder that the path names is compared with
    // folder right before the copy takes the file's place, and right after:
    // when it is another or none (the folder moved, replaced or removed, a
    // link on the way turned), or it is another or none when a step fails,
    // the file is left as it was (the exchange undone), no copy is left
    // behind, and FolderChangedException is thrown. replacing, when given,
    // is the file that data was made from, as it was then (a stamp that does
    // not exist: no file stood there): the file in its place right before
    // the change must be that one, unchanged, or the change is refused the
    // same way (another program changed or replaced the file meanwhile, a
    // copy by hand, or the copy of a folder rotation). The copy exchanges its name with
    // the file's, so that the old file is at hand for the undoing (a copy of
    // the folder taken in the moment between the two holds the change, as
    // any copy taken while the folder is written holds what it finds); the
    // undoing is flushed to disk like the change (a failure to flush it is
    // thrown as SaveFileExceptionImpl). When the undoing fails, the change
    // stands: SaveFileExceptionImpl says so and names the name under which
    // the replaced file is kept (one that no clean-up takes). A
    // file system that renames only by replacing gets the copy renamed over
    // the file, and only the first comparisons. A link as the file is refused.
    // Once the file is replaced, saved holds the identity of the file
    // written (as LoadFile::loadIn gives it: its path as the file operations
    // name it, and its stamp as it was right after it took the name, looked
    // at in folder), also when the exception is a SaveFileNotFlushedException
    // or tells of an undoing that failed: nothing else after the replacement
    // could tell, as the path may name another folder by then; after any
    // other failure, saved is left as it was. Otherwise as save.
    virtual void replace(const std::string& fileName, const std::vector<char>& data, const HeldFolder& folder,
                         const FileStamp* replacing, FileIdentity& saved) = 0;
};

}  // namespace filesystem
}  // namespace io
