#pragma once

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace services {

// A service body could not register its control handler or report its
// status.
class ServiceMainException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

}  // namespace services
}  // namespace windows
