#pragma once

#include <string>

namespace io {
namespace filesystem {

// File names on the system this was designed for ignore letter case, and
// callers rely on it. When path does not exist, its folder is searched for
// the one entry whose name equals the last component ignoring ASCII case, and
// that entry's path is returned; otherwise (the path exists, the folder is
// missing, no entry or several entries match) path itself. Every file and
// folder operation passes its path through here.
std::string resolveLetterCase(const std::string& path);

// Tells a missing file (ENOENT in an existing folder) from a missing folder
// on the way to it, which callers treat differently.
bool isFileNotFound(const std::string& path, int error);

// The error number to report when an operation failed with error: a folder
// used as a file counts as access denied.
int fileError(int error);

// The detailed text of a failed load or save: the description, the file
// name, the current folder, the system text of systemError and the failing
// step (exceptionText, "None." when no step failed).
std::string detailedFileError(const std::string& description, const std::string& fileName,
                              const std::string& exceptionText, int systemError);

}  // namespace filesystem
}  // namespace io
