#pragma once

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace services {

// The service dispatcher could not run a service.
class ServiceDispatcherException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

}  // namespace services
}  // namespace windows
