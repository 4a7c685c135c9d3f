#include "foundation/io/filesystem/IdentifyFileImpl.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/io/filesystem/FolderChanges.h"
#include "foundation/io/filesystem/FolderIndex.h"
#include "foundation/io/filesystem/HeldFolder.h"

namespace io {
namespace filesystem {

FileIdentity IdentifyFileImpl::identify(const std::string& fileName) {
    FileIdentity identity;
    identity.path = resolvePath(fileName, _rules, &identity.namesSeen);
    identity.stamp = stamp(identity.path);
    return identity;
}

bool IdentifyFileImpl::stillNames(const std::string& fileName, FileIdentity& known) {
    // The file first: most often it is what tells.
    if (known.path.empty() || !stamp(known.path).matches(known.stamp)) return false;
    if (FolderIndex::quietSince(known.namesSeen)) return true;
    const FileIdentity now = identify(fileName);
    if (now.path != known.path || !now.stamp.matches(known.stamp)) return false;
    known.namesSeen = now.namesSeen;
    return true;
}

FileIdentity IdentifyFileImpl::identifyIn(const std::string& fileName, const HeldFolder& folder) {
    FileIdentity identity;
    if (!folder.held()) return identity;
    const std::string name =
        resolveNameIn(folder, fileName.substr(folderOf(fileName).size()), _rules, &identity.namesSeen);
    identity.path = pathBeside(fileName, name);
    struct stat info;
    // Confined services never follow a link; nor does the look at what
    // they would read or replace.
    const int flags = _rules == PathRules::Confined ? AT_SYMLINK_NOFOLLOW : 0;
    if (::fstatat(folder.descriptor(), name.c_str(), &info, flags) == 0 && !S_ISDIR(info.st_mode)) {
        identity.stamp = stampOf(info);
    }
    return identity;
}

FileStamp IdentifyFileImpl::stamp(const std::string& path) {
    struct stat info;
    // Confined services never follow a link, so neither does the look at
    // what they read or wrote.
    const int found = _rules == PathRules::Confined ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
    if (path.empty() || found != 0) return FileStamp();
    return stampOf(info);
}

FolderIdentity IdentifyFileImpl::folder(const std::string& fileName) { return folderIdentity(fileName); }

}  // namespace filesystem
}  // namespace io
