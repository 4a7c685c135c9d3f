#pragma once

#include "foundation/exceptions/Exception.h"

namespace io {

// Groups the failures of files, folders and sockets.
class IOException : public exceptions::Exception {};

}  // namespace io
