#pragma once

namespace io {
namespace filesystem {

// How the file operations take the file that a path names.
//
// Followed: a symbolic link stands for the file it names. The last
//   component of a path names the entry spelled so when there is one;
//   otherwise it is looked up ignoring letter case (resolveLetterCase).
//
// Confined: for a store of files that clients pick by name (the server's
//   classifier files), so that no name reaches outside the store and every
//   spelling of a name means one file:
//   - a path whose last component is a symbolic link is refused: it is never
//     followed, read, written through or sized (a removal takes the link
//     itself away, as removing never follows links);
//   - when the folder holds several names that differ from the last
//     component only in ASCII letter case, every spelling means the first of
//     them in listing order (windows::file::FolderListing::nameLess), whether
//     or not the path exists as written. This costs a listing of the folder
//     per operation, unless a FolderIndex keeps the folder's names.
// Folders on the way are taken as under Followed in both.
enum class PathRules { Followed, Confined };

}  // namespace filesystem
}  // namespace io
