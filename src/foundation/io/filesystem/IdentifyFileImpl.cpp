#include "foundation/io/filesystem/IdentifyFileImpl.h"

#include <sys/stat.h>

#include "foundation/io/filesystem/FileSystemHelper.h"
#include "foundation/io/filesystem/FolderIndex.h"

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
