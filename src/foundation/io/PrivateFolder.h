#pragma once

#include <string>

namespace io {

class FileDescriptor;

// Opens a folder that only this user may change (the lock files of named
// mutexes, the service registry), making it with mode 0700 when it is
// missing and create is true; its parent must exist. Returns 0 with folder
// holding the open folder, or an error number with nothing held: the
// system's for a failed call, EACCES for a folder that belongs to another
// user or that group or others may write to (they could replace its files),
// ENOTDIR for a link.
int openPrivateFolder(const std::string& path, FileDescriptor& folder, bool create = true);

}  // namespace io
