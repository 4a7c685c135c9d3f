#include "foundation/io/filesystem/FileSystemImpl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "foundation/io/FileDescriptor.h"
#include "foundation/io/OpenFolder.h"
#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/io/filesystem/FolderChanges.h"
#include "foundation/io/filesystem/HeldFolder.h"
#include "foundation/platform/process/ProcessIdentity.h"
#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"
#include "foundation/windows/file/FolderListing.h"

namespace io {
namespace filesystem {
namespace {

constexpr uint64_t MAX_FILE_SIZE = 2147483647;

// The most a load hands out: what the format allows, and what a text of this
// build can hold, as callers keep a file's bytes as a text (a 32-bit build's
// texts hold less than 1 GiB).
uint64_t maxLoadSize() {
    const uint64_t textSize = static_cast<uint64_t>(std::string().max_size());
    return textSize < MAX_FILE_SIZE ? textSize : MAX_FILE_SIZE;
}
// Reads and writes move at most this much per call (the kernel moves less
// than 2 GiB per call anyway).
constexpr std::size_t MAX_TRANSFER = 1u << 30;

// What failed, for the last line of a detailed file error.
const char* const STEP_NONE = "None.";
const char* const STEP_OPEN = "Opening the file failed.";
const char* const STEP_FOLDER = "The path names a folder, not a file.";
const char* const STEP_NOT_REGULAR = "The path names a pipe, a socket or a device, not a file.";
const char* const STEP_SIZE = "Getting the size of the file failed.";
const char* const STEP_READ = "Reading the file failed.";
const char* const STEP_SHORT = "The file ended before all bytes were read.";
const char* const STEP_WRITE = "Writing the file failed.";
const char* const STEP_SYNC = "Flushing the file to disk failed.";
const char* const STEP_CLOSE = "Closing the file failed.";
const char* const STEP_RENAME = "Replacing the file with the written copy failed.";
const char* const STEP_SYNC_FOLDER = "Flushing the folder to disk failed.";
const char* const STEP_LINK = "The path names a symbolic link, which is not followed.";
const char* const STEP_MODE = "The open mode is not valid.";
const char* const STEP_FOLDER_CHANGED =
    "The folder was moved or replaced meanwhile; the file was left as it was.";
const char* const STEP_FILE_CHANGED =
    "The file was changed or replaced by another program since it was read; it was left as it was.";
// Why a change was undone, where the undoing failed.
const char* const FOLDER_LEFT = "The folder was moved or replaced while the file was changed";
const char* const FILE_REPLACED = "The file was changed or replaced by another program since it was read";
const char* const STEP_UNDO_NOT_FLUSHED =
    "The change was undone, its folder having been moved or replaced or its file changed meanwhile, but flushing the "
    "folder to disk failed: a power loss may bring the change back.";

const char* const OPEN_FOR_WRITING = "An error occurred when trying to open the file for writing.";
const char* const WRITING = "An error occurred when trying to write the file.";
const char* const REMOVING = "An error occurred when trying to delete the file.";

// Removes a temporary file (of a save, or of a removal under way) from the
// folder open at a descriptor unless it is released.
class TemporaryFile {
public:
    explicit TemporaryFile(int folder) : _folder(folder) {}
    ~TemporaryFile() {
        if (!_name.empty()) ::unlinkat(_folder, _name.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void set(const std::string& name) { _name = name; }
    const std::string& name() const { return _name; }
    void release() { _name.clear(); }

private:
    const int _folder;
    std::string _name;
};

// Writes all of data; returns 0 or the errno of the failed write.
int writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        std::size_t chunk = size - done < MAX_TRANSFER ? size - done : MAX_TRANSFER;
        ssize_t written = ::write(fd, data + done, chunk);
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            return error;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

std::string sizeText(uint64_t value) {
    util::FixedStream<32> text;
    text << static_cast<unsigned long long>(value);
    return text.c_str();
}

[[noreturn]] void throwSaveError(const char* description, const std::string& fileName, const char* step, int error) {
    throw SaveFileExceptionImpl(detailedFileError(description, fileName, step, error));
}

[[noreturn]] void throwLoadError(const char* description, const std::string& fileName, const char* step, int error) {
    throw LoadFileExceptionImpl(detailedFileError(description, fileName, step, error));
}

// Whether path, taken in the folder open at descriptor folder (AT_FDCWD: as
// the path goes), is a symbolic link.
bool isLink(const std::string& path, int folder = AT_FDCWD) {
    struct stat info;
    return ::fstatat(folder, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The flags that keep an open from following a link where rules say so.
int openFlags(PathRules rules) { return rules == PathRules::Confined ? O_NOFOLLOW : 0; }

// The step that an open failing with error took: a link that was not
// followed, or the open itself.
const char* openStep(PathRules rules, const std::string& path, int error, int folder = AT_FDCWD) {
    return rules == PathRules::Confined && error == ELOOP && isLink(path, folder) ? STEP_LINK : STEP_OPEN;
}

enum class WriteKind { Replace, Append, Update, Invalid };

// Reads the classic stream bits; the numbers never reach a stream library.
WriteKind writeKindOf(uint32_t openMode, bool& atEnd) {
    const uint32_t mode = openMode | OPEN_MODE_OUT | OPEN_MODE_BINARY;
    const uint32_t known = OPEN_MODE_IN | OPEN_MODE_OUT | OPEN_MODE_AT_END | OPEN_MODE_APPEND | OPEN_MODE_TRUNCATE |
                           OPEN_MODE_BINARY;
    atEnd = (mode & OPEN_MODE_AT_END) != 0;
    if (mode & ~known) return WriteKind::Invalid;
    const bool append = (mode & OPEN_MODE_APPEND) != 0;
    const bool truncate = (mode & OPEN_MODE_TRUNCATE) != 0;
    if (append && truncate) return WriteKind::Invalid;
    if (append) return WriteKind::Append;
    if ((mode & OPEN_MODE_IN) && !truncate) return WriteKind::Update;
    return WriteKind::Replace;
}

// This process's identity, read once per process (a process made by fork
// has its own: the id tells that the cached values are another's).
platform::process::ProcessIdentity ownProcess() {
    static std::atomic<uint64_t> cachedStart{0};
    static std::atomic<uint32_t> cachedPid{0};
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    if (cachedPid.load(std::memory_order_acquire) == pid) {
        return {pid, cachedStart.load(std::memory_order_relaxed)};
    }
    const platform::process::ProcessIdentity own = platform::process::currentProcess();
    cachedStart.store(own.startTime, std::memory_order_relaxed);
    cachedPid.store(pid, std::memory_order_release);
    return own;
}

// The process's id and start time, a counter and nanoseconds, joined by
// '-': no two names of this system made at the same time share it.
std::string uniqueSuffix() {
    static std::atomic<uint32_t> counter{0};
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const platform::process::ProcessIdentity own = ownProcess();
    util::FixedStream<96> suffix;
    suffix << static_cast<unsigned long long>(own.pid) << "-" << static_cast<unsigned long long>(own.startTime) << "-"
           << static_cast<unsigned long long>(counter.fetch_add(1)) << "-"
           << static_cast<unsigned long long>(now.tv_nsec);
    return suffix.c_str();
}

// A name for a temporary file beside the target in folder that no other save
// or removal picks at the same time (creation with O_EXCL, or a rename that
// replaces nothing, settles any tie): the temporary prefix, the target's name
// and a dot, then uniqueSuffix and the folder's device and inode, joined by
// '-'. The folder's identity tells a copy of the file that a copy of the
// folder took along (cp -a, rsync -a) from the file of a save at work: the
// copy stands in a folder of another identity.
std::string temporaryName(const std::string& name, const FolderIdentity& folder) {
    util::FixedStream<64> identity;
    identity << "-" << static_cast<unsigned long long>(folder.device) << "-"
             << static_cast<unsigned long long>(folder.inode);
    // The whole name stays within the usual 255-byte limit.
    return windows::file::FolderListing::temporaryPrefix() + name.substr(0, 140) + "." + uniqueSuffix() +
           identity.c_str();
}

// The name under which a file that could not get its own name back is kept:
// one that no clean-up takes (it is no temporary name) and that shows in a
// listing, the file's name first.
std::string keptName(const std::string& name) { return name.substr(0, 140) + ".kept-" + uniqueSuffix(); }

// Reads the decimal number at text up to stop (or the end); false when there
// is none or something else stands there.
bool readNumber(const char*& text, char stop, unsigned long long& value) {
    if (*text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    const int error = errno;
    if (error != 0 || *end != stop) return false;
    text = *end ? end + 1 : end;
    return true;
}

// Whether the process of this id and start time has ended. An id that no
// process has any more has surely ended; a running process of that id is
// another one when its start time differs (the system gives ids anew). When
// a start time is unknown (it could not be read), the process counts as
// running.
bool processEnded(unsigned long long pid, uint64_t started) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        const int error = errno;
        if (error == ESRCH) return true;
    }
    const uint64_t running = platform::process::lookAtProcess(static_cast<uint32_t>(pid)).identity.startTime;
    return running != 0 && started != 0 && running != started;
}

// Whether name, an entry of folder, is a temporary file that no save or
// removal at work will use any more (see temporaryName for the name): one
// whose process has ended (killed in the middle of its change), or one that
// stands in another folder than the one it was made in, a copy that a copy
// of that folder took along. A save or removal still at work, in this
// process or another, keeps its file.
bool isAbandonedTemporary(const char* name, const FolderIdentity& folder) {
    if (!windows::file::FolderListing::isTemporaryName(name)) return false;
    const char* rest = std::strrchr(name, '.');
    if (!rest) return false;
    ++rest;
    // pid, start time, counter, nanoseconds; and the folder's device and
    // inode, which names made by earlier versions lack.
    unsigned long long numbers[6];
    std::size_t count = 0;
    bool last = false;
    while (!last && count < 6) {
        // The last number is followed by nothing, the others by '-'.
        last = !readNumber(rest, '-', numbers[count]);
        if (last && !readNumber(rest, 0, numbers[count])) return false;
        ++count;
    }
    if (!last || (count != 4 && count != 6)) return false;
    const unsigned long long pid = numbers[0];
    // Ids of other forms are no process this system made.
    if (pid == 0 || pid > static_cast<unsigned long long>(INT32_MAX)) return false;
    if (count == 6 && folder.exists && (numbers[4] != folder.device || numbers[5] != folder.inode)) return true;
    return processEnded(pid, numbers[1]);
}

// Whether the changes in folder should look for abandoned temporary files
// now: at the first change in that folder (by its identity: a folder that
// takes another's place at the path is another) in this process, then at
// most once a minute, since reading a folder of many files takes
// milliseconds.
bool dueForCleaning(const HeldFolder& folder) {
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static std::map<std::pair<uint64_t, uint64_t>, Clock::time_point> lastCleaned;
    const auto now = Clock::now();
    const std::pair<uint64_t, uint64_t> key(folder.identity().device, folder.identity().inode);
    std::lock_guard<std::mutex> lock(mutex);
    auto found = lastCleaned.find(key);
    if (found != lastCleaned.end() && now - found->second < std::chrono::minutes(1)) return false;
    // Folders replaced over and over leave their marks behind; those of
    // more than a minute ago no longer hold anything back.
    if (lastCleaned.size() >= 1024) {
        for (auto at = lastCleaned.begin(); at != lastCleaned.end();) {
            at = now - at->second < std::chrono::minutes(1) ? std::next(at) : lastCleaned.erase(at);
        }
    }
    lastCleaned[key] = now;
    return true;
}

// The mark of a file that a failure named as kept although it could not be
// given a kept name (keepAside), so that it stands under its temporary name:
// its sticky bit, which Linux ignores on a file and no save sets (a save does
// not pass a replaced file's on). Marks the file name in the folder open at
// descriptor folder; false when it cannot.
bool markKept(int folder, const std::string& name) {
    // Through the file itself, never a link, and looked at afterwards: a file
    // system that keeps no such bit (while it says it did) marks nothing.
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info;
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (::fchmod(file.get(), (info.st_mode & 07777) | S_ISVTX) != 0) return false;
    return ::fstat(file.get(), &info) == 0 && (info.st_mode & S_ISVTX) != 0;
}

bool isMarkedKept(int folder, const char* name) {
    struct stat info;
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && (info.st_mode & S_ISVTX) != 0;
}

// The permissions of a file that a save replaces, for its written copy: all
// but the mark of a kept file.
mode_t replacedMode(const struct stat& info) { return info.st_mode & 07777 & ~static_cast<mode_t>(S_ISVTX); }

// Removes the temporary files in folder that no save or removal will use
// any more (isAbandonedTemporary), but for those that a failure named as
// kept (markKept). Best effort: what cannot be read or removed stays.
void removeTemporariesIn(const HeldFolder& folder) {
    io::OpenFolder listing;
    if (listing.open(folder.descriptor()) != 0) return;
    io::OpenFolder::Entry entry;
    while (listing.next(entry) == 0 && entry.name) {
        // Another save may have removed it first.
        if (isAbandonedTemporary(entry.name, folder.identity()) && !isMarkedKept(folder.descriptor(), entry.name)) {
            static_cast<void>(::unlinkat(folder.descriptor(), entry.name, 0));
        }
    }
}

// The refusal of a change of fileName because its folder is no longer the
// one at its path.
[[noreturn]] void throwFolderChanged(const std::string& fileName, const char* description) {
    throw FolderChangedException(detailedFileError(description, fileName, STEP_FOLDER_CHANGED, 0));
}

// After a change in folder was refused because another folder stands at
// fileName's path: a copy of the folder that took temporary files along
// (cp -a, rsync -a) holds one of the refused change's, by this name, which
// no other save or removal ever takes; it goes too. Best effort.
void removeCopiedTemporary(const std::string& fileName, const std::string& name) {
    if (!name.empty()) static_cast<void>(::unlink((resolvedFolderOf(fileName) + name).c_str()));
}

// Whether error, from opening a folder, says that there is none.
bool isMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// Whether a change in folder is to be refused because the folder is no
// longer fileName's: another folder stands at the path, or none (the folder
// was removed: a change that failed with ENOENT found its own file or its
// folder gone).
bool folderLeft(const std::string& fileName, const HeldFolder& folder, int error = 0) {
    return error == ENOENT || !folder.standsAt(fileName);
}

// Flushes folder after a change was undone, so that the refused change does
// not come back with a power loss; a failure is thrown as Error (the refusal
// would not be true after a power loss).
template <class Error>
void flushUndo(const std::string& fileName, const HeldFolder& folder, const char* description) {
    if (int error = FolderChanges::current().syncFolder(folder.descriptor())) {
        throw Error(detailedFileError(description, fileName, STEP_UNDO_NOT_FLUSHED, error));
    }
}

// Gives the file at hidden in folder the name kept (keptName of name): a
// file that could not get its own name back, which no clean-up may take.
// When that rename fails too, the file stays at hidden, marked kept
// (markKept), which no clean-up takes either. Returns what a failure says of
// it: "kept as '<path>'", the path by which it can be found; or, when it
// could not even be marked, where it was left and that a clean-up may take
// it.
std::string keepAside(const HeldFolder& folder, const std::string& hidden, const std::string& name) {
    const std::string kept = keptName(name);
    const bool renamed =
        FolderChanges::current().rename(folder.descriptor(), hidden, kept, FolderChanges::Rename::NotReplacing) == 0;
    const bool marked = renamed || markKept(folder.descriptor(), hidden);
    static_cast<void>(FolderChanges::current().syncFolder(folder.descriptor()));
    const std::string path = folder.whereNow() + (renamed ? kept : hidden);
    if (marked) return "kept as '" + path + "'";
    return "left as '" + path + "', which a clean-up of the folder deletes once this process has ended: move it "
           "elsewhere to keep it";
}

// Whether a rename failing with error failed for want of a way to exchange
// names, or to rename without replacing, on this file system.
bool renamesOnlyByReplacing(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// The stamp of the entry name of the folder open at descriptor folder, a
// link not followed; one that does not exist when there is none.
FileStamp stampIn(int folder, const std::string& name) {
    struct stat info;
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? stampOf(info) : FileStamp();
}

// Whether stamp is that of the file that replacing describes (none: that no
// file stands there), unchanged.
bool isTheFile(const FileStamp& stamp, const FileStamp& replacing) {
    return replacing.exists ? replacing.matches(stamp) : !stamp.exists;
}

// The file open at descriptor file, opened once more for reading alone,
// whatever names it now (through the process's own descriptor links), or,
// when it may not be read, the descriptor duplicated; invalid, errno set,
// when neither can be had.
FileDescriptor reopenForReading(int file) {
    util::FixedStream<64> link;
    link << "/proc/self/fd/" << static_cast<unsigned long long>(file);
    FileDescriptor reading(::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!reading.valid()) reading = FileDescriptor(::fcntl(file, F_DUPFD_CLOEXEC, 0));
    return reading;
}

// The stamp of the file open at descriptor file, whatever names it now; one
// that does not exist when it cannot be examined.
FileStamp stampOfOpen(int file) {
    struct stat info;
    return ::fstat(file, &info) == 0 ? stampOf(info) : FileStamp();
}

// Writes data into a new file in folder, puts it in the place of name there
// and flushes the folder, so that the new name outlives a power loss; every
// step through the folder's descriptor. guarded (a replace): only while
// folder stands at fileName's path, compared right before the copy takes the
// file's place and right after (when the file system can exchange names,
// and so undo the change); a failure while another folder, or none, stands
// at the path (or one that finds its own copy gone, as when the folder is
// removed) is a refusal too. replacing, when given (guarded only): only in
// the place of that file, compared right before the copy takes its place
// (the whole stamp; nothing that waits comes between the two) and, after an
// exchange, under the copy's name, where the file it replaced went: another
// file put in place between the two (a rotation's copy) is put back and the
// change refused. fileName names the file in messages. written, when given,
// gets the stamp of the file written once it has its name, taken from its
// own descriptor: a file that another program puts in its place right after
// is never taken for it.
void replaceIn(const std::string& fileName, const HeldFolder& folder, const std::string& name,
               const std::vector<char>& data, mode_t mode, bool guarded, const FileStamp* replacing = nullptr,
               FileStamp* written = nullptr) {
    const int at = folder.descriptor();
    TemporaryFile temporary(at);
    // The refusal of the change, nothing changed: the written copy goes, and
    // so does the copy of it that a copy of the folder at the path took
    // along.
    const auto refuse = [&](const char* step) {
        removeCopiedTemporary(fileName, temporary.name());
        throw FolderChangedException(detailedFileError(WRITING, fileName, step, 0));
    };
    // A step that failed with error: a refusal when the folder is no longer
    // fileName's by now, else the step's own failure.
    const auto failed = [&](const char* description, const char* step, int error) {
        if (guarded && folderLeft(fileName, folder, error)) refuse(STEP_FOLDER_CHANGED);
        throwSaveError(description, fileName, step, error);
    };

    // Also frees the room that such files take on a full disk.
    if (dueForCleaning(folder)) removeTemporariesIn(folder);

    FileDescriptor file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        std::string candidate = temporaryName(name, folder.identity());
        FileDescriptor created(
            ::openat(at, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        const int error = errno;
        if (created.valid()) {
            temporary.set(candidate);
            file = std::move(created);
        } else if (error != EEXIST) {
            failed(OPEN_FOR_WRITING, STEP_OPEN, fileError(error));
        }
    }
    if (!file.valid()) failed(OPEN_FOR_WRITING, STEP_OPEN, EEXIST);
    // A replaced file keeps its permissions; a new one gets the usual ones
    // (0666 less the umask, applied by open above).
    if (mode != 0 && ::fchmod(file.get(), mode) != 0) {
        const int error = errno;
        failed(OPEN_FOR_WRITING, STEP_OPEN, error);
    }
    if (int error = writeAll(file.get(), data.data(), data.size())) failed(WRITING, STEP_WRITE, error);
    if (::fsync(file.get()) != 0) {
        const int error = errno;
        failed(WRITING, STEP_SYNC, error);
    }
    // The file written, opened anew for reading alone and kept open past the
    // rename, to stamp it by itself: the writing is over once it is closed
    // below (a file system may set the time of the last write then).
    FileDescriptor own;
    if (written) {
        own = reopenForReading(file.get());
        if (!own.valid()) {
            const int error = errno;
            failed(OPEN_FOR_WRITING, STEP_OPEN, error);
        }
    }
    if (int error = file.close()) failed(WRITING, STEP_CLOSE, error);

    const std::string copy = temporary.name();
    FolderChanges& changes = FolderChanges::current();
    using Rename = FolderChanges::Rename;
    // How the change is undone when the folder turns out to have left the
    // path while it was made, or the file it replaced to be another: by
    // exchanging the names again, or by taking a new file's name away.
    enum class Undo { Impossible, Exchange, TakeName } undo = Undo::Impossible;
    if (!guarded) {
        if (int error = changes.rename(at, copy, name, Rename::Replacing)) failed(WRITING, STEP_RENAME, fileError(error));
    } else {
        if (!folder.standsAt(fileName)) refuse(STEP_FOLDER_CHANGED);
        if (replacing && !isTheFile(stampIn(at, name), *replacing)) refuse(STEP_FILE_CHANGED);
        int error = changes.rename(at, copy, name, Rename::Exchanging);
        if (error == 0) {
            undo = Undo::Exchange;
        } else if (error == ENOENT) {
            // No file yet: the copy takes the name, unless one came meanwhile.
            error = changes.rename(at, copy, name, Rename::NotReplacing);
            if (error == 0) undo = Undo::TakeName;
            if (renamesOnlyByReplacing(error)) error = changes.rename(at, copy, name, Rename::Replacing);
        } else if (renamesOnlyByReplacing(error)) {
            error = changes.rename(at, copy, name, Rename::Replacing);
        }
        if (error) {
            // A file came where none stood when it was compared.
            if (replacing && error == EEXIST) refuse(STEP_FILE_CHANGED);
            failed(WRITING, STEP_RENAME, fileError(error));
        }
        const char* wrong = nullptr;
        const char* why = nullptr;
        if (undo != Undo::Impossible) {
            if (!folder.standsAt(fileName)) {
                wrong = STEP_FOLDER_CHANGED;
                why = FOLDER_LEFT;
            } else if (replacing && undo == Undo::TakeName && replacing->exists) {
                // The file went after it was compared: the copy took the
                // place of none.
                wrong = STEP_FILE_CHANGED;
                why = FILE_REPLACED;
            } else if (replacing && undo == Undo::Exchange &&
                       !(replacing->exists && replacing->sameContent(stampIn(at, copy)))) {
                // Another file took the place of the one compared before the
                // exchange (the rename moved the change time of the one it
                // put under the copy's name, not its content's).
                wrong = STEP_FILE_CHANGED;
                why = FILE_REPLACED;
            }
        }
        if (wrong) {
            // The change was made as the folder left the path, or in the
            // place of another file than the one meant: it comes undone, and
            // the copy (after an exchange, the file that was there) goes.
            const int undone = undo == Undo::Exchange ? changes.rename(at, copy, name, Rename::Exchanging)
                                                      : changes.rename(at, name, copy, Rename::NotReplacing);
            if (undone == 0) {
                flushUndo<SaveFileExceptionImpl>(fileName, folder, WRITING);
                refuse(wrong);
            }
            // The change stands where it was refused. The file it replaced
            // keeps a name that no clean-up takes, and the failure names it:
            // it is for an operator to put it back.
            std::string step = std::string(why) + ", and undoing the change failed, so the folder '" +
                               folder.whereNow() + "' holds the new file";
            if (undo == Undo::Exchange) {
                temporary.release();
                step += ", and the file it replaced was " + keepAside(folder, copy, name);
            }
            step += ".";
            if (written) *written = stampOfOpen(own.get());
            throwSaveError(WRITING, fileName, step.c_str(), undone);
        }
    }
    if (written) *written = stampOfOpen(own.get());
    if (undo == Undo::Exchange) {
        // The copy's name holds the file that was replaced. Should it stay,
        // the clean-up takes it once this process has ended.
        static_cast<void>(changes.remove(at, copy));
    }
    temporary.release();
    if (int error = changes.syncFolder(at)) {
        throw SaveFileNotFlushedException(detailedFileError(WRITING, fileName, STEP_SYNC_FOLDER, error));
    }
}

// Appends to or updates a file where it stands: path, taken in the folder
// open at descriptor folder (AT_FDCWD: as the path goes).
void writeInPlace(const std::string& fileName, int folder, const std::string& path, const std::vector<char>& data,
                  int flags, bool atEnd, PathRules rules) {
    FileDescriptor file(
        ::openat(folder, path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags | openFlags(rules), 0666));
    if (!file.valid()) {
        const int error = errno;
        throwSaveError(OPEN_FOR_WRITING, fileName, openStep(rules, path, error, folder), fileError(error));
    }
    if (atEnd && ::lseek(file.get(), 0, SEEK_END) < 0) {
        const int error = errno;
        throwSaveError(OPEN_FOR_WRITING, fileName, STEP_OPEN, error);
    }
    if (int error = writeAll(file.get(), data.data(), data.size())) throwSaveError(WRITING, fileName, STEP_WRITE, error);
    if (int error = file.close()) throwSaveError(WRITING, fileName, STEP_CLOSE, error);
}

[[noreturn]] void throwRemoveError(const std::string& fileName, int error) {
    platform::errorresources::throwSystemError<RemoveFileException>(
        "Couldn't delete the file '" + fileName + "' file using the 'DeleteFile' system call.\n", error);
}

// The removal outlives a power loss only once the folder is flushed.
void flushRemoval(const std::string& fileName, const HeldFolder& folder) {
    if (int error = FolderChanges::current().syncFolder(folder.descriptor())) {
        platform::errorresources::throwSystemError<RemoveFileNotFlushedException>(
            "The file '" + fileName + "' was deleted, but flushing its folder to disk failed.\n", error);
    }
}

}  // namespace

void removeTemporaries(const std::string& folder) {
    const HeldFolder held(folder);
    if (held.held()) removeTemporariesIn(held);
}

std::vector<char> LoadFileImpl::load(const std::string& fileName, uint32_t bytes) {
    if (fileName.empty()) throw LoadFileExceptionImpl("Cannot load file. No filename specified.");
    struct stat info;
    return read(fileName, AT_FDCWD, resolvePath(fileName, _rules), bytes, info);
}

std::vector<char> LoadFileImpl::loadIn(const std::string& fileName, const HeldFolder& folder,
                                       FileIdentity& loaded) {
    if (fileName.empty()) throw LoadFileExceptionImpl("Cannot load file. No filename specified.");
    if (!folder.held()) {
        throwLoadError("An error occurred when trying to open the file for reading.", fileName, STEP_OPEN,
                       fileError(folder.error()));
    }
    uint64_t seen = 0;
    const std::string name = resolveNameIn(folder, fileName.substr(folderOf(fileName).size()), _rules, &seen);
    struct stat info;
    std::vector<char> content = read(fileName, folder.descriptor(), name, 0, info);
    loaded.path = pathBeside(fileName, name);
    loaded.stamp = stampOf(info);
    loaded.namesSeen = seen;
    return content;
}

std::vector<char> LoadFileImpl::read(const std::string& fileName, int folder, const std::string& path,
                                     uint32_t bytes, struct stat& info) {
    const char* const opening = "An error occurred when trying to open the file for reading.";

    const char* const sizing = "An error occurred while trying to get the size of the file.";

    // Without O_NONBLOCK, opening a pipe would wait for a writer for ever.
    FileDescriptor file(
        ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | openFlags(_rules)));
    if (!file.valid()) {
        const int error = errno;
        throwLoadError(opening, fileName, openStep(_rules, path, error, folder), fileError(error));
    }
    if (::fstat(file.get(), &info) != 0) {
        const int error = errno;
        throwLoadError(sizing, fileName, STEP_SIZE, error);
    }
    if (S_ISDIR(info.st_mode)) throwLoadError(opening, fileName, STEP_FOLDER, EACCES);
    // Only a regular file has a size to read up to; the others (a pipe, a
    // device) could block or never end.
    if (!S_ISREG(info.st_mode)) throwLoadError(sizing, fileName, STEP_NOT_REGULAR, ESPIPE);

    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (bytes > size) {
        throwLoadError(("Tried to read a larger number of bytes from a file that it contained. Tried to read : " +
                        sizeText(bytes) + " File size: " + sizeText(size))
                           .c_str(),
                       fileName, STEP_NONE, 0);
    }
    const uint64_t count = bytes != 0 ? bytes : size;
    const uint64_t limit = maxLoadSize();
    if (count > limit) {
        throwLoadError(("Could not load the file because the file size was too big. The file size is " +
                        sizeText(count) + ". The file cannot be bigger than " + sizeText(limit) + " bytes.")
                           .c_str(),
                       fileName, STEP_NONE, 0);
    }

    std::vector<char> result;
    try {
        result.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        throwLoadError(("Could not load the file because there was not enough memory to hold it. The file size is " +
                        sizeText(count) + ".")
                           .c_str(),
                       fileName, STEP_NONE, ENOMEM);
    }
    std::size_t done = 0;
    while (done < result.size()) {
        std::size_t chunk = result.size() - done < MAX_TRANSFER ? result.size() - done : MAX_TRANSFER;
        ssize_t got = ::read(file.get(), result.data() + done, chunk);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            throwLoadError("An error occurred while trying to load the file.", fileName, STEP_READ, error);
        }
        // The file became shorter since its size was taken.
        if (got == 0) throwLoadError("An error occurred while trying to load the file.", fileName, STEP_SHORT, 0);
        done += static_cast<std::size_t>(got);
    }
    return result;
}

void SaveFileImpl::save(const std::string& fileName, const std::vector<char>& data, uint32_t openMode) {
    checkSave(fileName, data);
    std::string path = resolvePath(fileName, _rules);

    bool atEnd = false;
    switch (writeKindOf(openMode, atEnd)) {
        case WriteKind::Invalid:
            throwSaveError(OPEN_FOR_WRITING, fileName, STEP_MODE, EINVAL);
        case WriteKind::Append:
            writeInPlace(fileName, AT_FDCWD, path, data, O_CREAT | O_APPEND, false, _rules);
            return;
        case WriteKind::Update:
            writeInPlace(fileName, AT_FDCWD, path, data, 0, atEnd, _rules);
            return;
        case WriteKind::Replace:
            break;
    }
    // The rename below would replace a link itself; what matters is that
    // nothing is written where it points and the refusal is told.
    if (_rules == PathRules::Confined && isLink(path)) throwSaveError(OPEN_FOR_WRITING, fileName, STEP_LINK, ELOOP);

    struct stat info;
    mode_t mode = 0;
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        // A missing file is made by the rename; anything else fails as the
        // open of the original would.
        if (error != ENOENT) throwSaveError(OPEN_FOR_WRITING, fileName, STEP_OPEN, error);
    } else {
        if (S_ISDIR(info.st_mode)) throwSaveError(OPEN_FOR_WRITING, fileName, STEP_FOLDER, EACCES);
        if (!S_ISREG(info.st_mode)) {
            // Devices and pipes have no content to keep whole; write them
            // directly.
            writeInPlace(fileName, AT_FDCWD, path, data, O_TRUNC, false, _rules);
            return;
        }
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            const int error = errno;
            throwSaveError(OPEN_FOR_WRITING, fileName, STEP_OPEN, error);
        }
        // A link stays a link: the file it points to is the one replaced.
        if (isLink(path)) {
            if (char* real = ::realpath(path.c_str(), nullptr)) {
                path = real;
                std::free(real);
            }
        }
        mode = replacedMode(info);
    }
    const HeldFolder folder(path);
    if (!folder.held()) throwSaveError(OPEN_FOR_WRITING, fileName, STEP_OPEN, fileError(folder.error()));
    replaceIn(fileName, folder, path.substr(folderOf(path).size()), data, mode, false);
}

void SaveFileImpl::replace(const std::string& fileName, const std::vector<char>& data, const HeldFolder& folder,
                           const FileStamp* replacing, FileIdentity& saved) {
    checkSave(fileName, data);
    if (!folder.held()) {
        // A folder that stands at the path by now is not the one meant; and
        // when none stood there (it was removed), there is nothing to
        // replace in it.
        if (isMissing(folder.error()) || folderIdentity(fileName).exists) throwFolderChanged(fileName, WRITING);
        throwSaveError(OPEN_FOR_WRITING, fileName, STEP_OPEN, fileError(folder.error()));
    }
    const int at = folder.descriptor();
    uint64_t seen = 0;
    const std::string name = resolveNameIn(folder, fileName.substr(folderOf(fileName).size()), _rules, &seen);
    // Made before the file is replaced, so that nothing that could run out
    // of memory comes after.
    FileIdentity identity;
    identity.path = pathBeside(fileName, name);
    identity.namesSeen = seen;
    struct stat info;
    mode_t mode = 0;
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error != ENOENT) throwSaveError(OPEN_FOR_WRITING, fileName, STEP_OPEN, error);
    } else {
        // A link would point out of the folder.
        if (S_ISLNK(info.st_mode)) throwSaveError(OPEN_FOR_WRITING, fileName, STEP_LINK, ELOOP);
        if (S_ISDIR(info.st_mode)) throwSaveError(OPEN_FOR_WRITING, fileName, STEP_FOLDER, EACCES);
        if (!S_ISREG(info.st_mode)) {
            if (!folder.standsAt(fileName)) throwFolderChanged(fileName, WRITING);
            writeInPlace(fileName, at, name, data, O_TRUNC, false, PathRules::Confined);
            saved = std::move(identity);
            return;
        }
        if (::faccessat(at, name.c_str(), W_OK, AT_EACCESS) != 0) {
            const int error = errno;
            throwSaveError(OPEN_FOR_WRITING, fileName, STEP_OPEN, error);
        }
        mode = replacedMode(info);
    }
    try {
        replaceIn(fileName, folder, name, data, mode, true, replacing, &identity.stamp);
    } catch (const SaveFileException&) {
        // Put in place, and then the flush or the undoing failed.
        if (identity.stamp.exists) saved = std::move(identity);
        throw;
    }
    saved = std::move(identity);
}

void SaveFileImpl::checkSave(const std::string& fileName, const std::vector<char>& data) {
    if (data.size() > MAX_FILE_SIZE) {
        throwSaveError(("Could not save the file because the data size was too big. The data size is " +
                        sizeText(data.size()) + ". The data cannot be bigger than " + sizeText(MAX_FILE_SIZE) +
                        " bytes.")
                           .c_str(),
                       fileName, STEP_NONE, 0);
    }
    if (fileName.empty()) throw SaveFileExceptionImpl("Cannot open file. No filename specified.");
}

uint64_t SizeFileImpl::size(const std::string& fileName, bool mustExist) {
    const std::string path = resolvePath(fileName, _rules);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | openFlags(_rules)));
    struct stat info;
    int error = 0;
    if (!file.valid()) {
        error = errno;
        if (!mustExist && isFileNotFound(path, error)) return 0;
    } else if (::fstat(file.get(), &info) != 0) {
        const int statError = errno;
        platform::errorresources::throwSystemError<SizeFileException>(
            "Failed to get file size for '" + fileName + "' using 'GetFileSizeEx'.\n", statError);
    } else if (S_ISDIR(info.st_mode)) {
        error = EACCES;
    }
    if (error) {
        platform::errorresources::throwSystemError<SizeFileException>(
            "Failed to open '" + fileName + "' while getting file size.\n", fileError(error));
    }
    return static_cast<uint64_t>(info.st_size);
}

bool ExistsFileImpl::exists(const std::string& fileName) {
    const std::string path = resolvePath(fileName, _rules);
    struct stat info;
    const int found = _rules == PathRules::Confined ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
    if (found == 0) return !S_ISDIR(info.st_mode);
    const int error = errno;
    // Only a name that is surely not there is reported missing; a path that
    // cannot be examined may exist.
    return !(error == ENOENT || error == ENOTDIR || error == EINVAL || error == ENAMETOOLONG);
}

void RemoveFileImpl::remove(const std::string& fileName) {
    const std::string path = resolvePath(fileName, _rules);
    const HeldFolder folder(path);
    if (!folder.held()) throwRemoveError(fileName, fileError(folder.error()));
    FolderChanges& changes = FolderChanges::current();
    if (int error = changes.remove(folder.descriptor(), path.substr(folderOf(path).size()))) {
        if (error == ENOENT) return;
        throwRemoveError(fileName, fileError(error));
    }
    flushRemoval(fileName, folder);
}

void RemoveFileImpl::removeIn(const std::string& fileName, const HeldFolder& folder) {
    if (!folder.held()) {
        // A folder that stands at the path by now is not the one meant; and
        // when none stood there (it was removed), there is nothing to delete
        // in it.
        if (isMissing(folder.error()) || folderIdentity(fileName).exists) throwFolderChanged(fileName, REMOVING);
        throwRemoveError(fileName, fileError(folder.error()));
    }
    const int at = folder.descriptor();
    if (dueForCleaning(folder)) removeTemporariesIn(folder);
    const std::string name = resolveNameIn(folder, fileName.substr(folderOf(fileName).size()), _rules);
    if (!folder.standsAt(fileName)) throwFolderChanged(fileName, REMOVING);
    struct stat info;
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == ENOENT) return;
        throwRemoveError(fileName, fileError(error));
    }
    // As deleting it would.
    if (S_ISDIR(info.st_mode)) throwRemoveError(fileName, EACCES);

    // The file takes a temporary name first, so that it can get its own back
    // should the folder turn out to have left the path meanwhile.
    FolderChanges& changes = FolderChanges::current();
    using Rename = FolderChanges::Rename;
    std::string hidden;
    // The refusal of the removal, the file back under its name: so is the
    // copy of it that a copy of the folder at the path took along.
    const auto refuse = [&] {
        removeCopiedTemporary(fileName, hidden);
        throwFolderChanged(fileName, REMOVING);
    };
    const auto failed = [&](int error) {
        if (folderLeft(fileName, folder, error)) refuse();
        throwRemoveError(fileName, fileError(error));
    };
    for (int attempt = 0; attempt < 100 && hidden.empty(); ++attempt) {
        const std::string candidate = temporaryName(name, folder.identity());
        const int error = changes.rename(at, name, candidate, Rename::NotReplacing);
        if (error == 0) {
            hidden = candidate;
        } else if (error == ENOENT) {
            // Gone meanwhile; with its folder, when that was removed.
            if (folderLeft(fileName, folder)) refuse();
            return;
        } else if (renamesOnlyByReplacing(error)) {
            // A file system that renames only by replacing: the file is
            // deleted where it stands, checked before only.
            if (int removed = changes.remove(at, name)) {
                if (removed == ENOENT) return;
                failed(removed);
            }
            flushRemoval(fileName, folder);
            return;
        } else if (error != EEXIST) {
            failed(error);
        }
    }
    if (hidden.empty()) throwRemoveError(fileName, EEXIST);
    // Gives the file its name back (and flushes that): false when it cannot
    // have it, and is then kept where no clean-up takes it, which the
    // failure tells (kept).
    std::string kept;
    const auto giveBack = [&] {
        if (changes.rename(at, hidden, name, Rename::NotReplacing) == 0) {
            flushUndo<RemoveFileException>(fileName, folder, REMOVING);
            return true;
        }
        kept = keepAside(folder, hidden, name);
        return false;
    };
    // Fails the removal, the file kept aside: error is why it was not
    // deleted (0: the folder left the path).
    const auto keptAside = [&](int error) {
        const std::string reason = error == 0 ? std::string(FOLDER_LEFT) + "."
                                              : platform::errorresources::systemErrorText(static_cast<uint32_t>(error));
        throw RemoveFileException(
            ("Couldn't delete the file '" + fileName + "' file using the 'DeleteFile' system call.\n" + reason +
             "\nThe file could not get its name back, and was " + kept + ".")
                .c_str());
    };
    if (folderLeft(fileName, folder)) {
        if (!giveBack()) keptAside(0);
        refuse();
    }
    if (int error = changes.remove(at, hidden)) {
        // Deleted by another meanwhile, as when its folder is removed.
        if (error == ENOENT) {
            if (folderLeft(fileName, folder)) refuse();
            flushRemoval(fileName, folder);
            return;
        }
        if (!giveBack()) keptAside(error);
        if (folderLeft(fileName, folder)) refuse();
        throwRemoveError(fileName, fileError(error));
    }
    flushRemoval(fileName, folder);
}

bool ExistsDirImpl::exists(const std::string& dirName) {
    const std::string path = resolveLetterCase(dirName);
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == EINVAL || error == ENAMETOOLONG) return false;
    platform::errorresources::throwSystemError<ExistsDirException>(
        "An error occured when checking if the directory \" " + dirName + "\" exists. ", error);
}

}  // namespace filesystem
}  // namespace io
