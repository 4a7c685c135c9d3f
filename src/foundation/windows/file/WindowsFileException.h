#pragma once

#include "foundation/io/IOException.h"

namespace windows {
namespace file {

// Groups the failures of the folder and module services that are
// input/output errors.
class WindowsFileException : public io::IOException {};

}  // namespace file
}  // namespace windows
