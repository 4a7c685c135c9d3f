#pragma once

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace services {

// Failures of a connection to the service control manager.
class SCManagerException : public exceptions::Exception {};

class SCManagerExceptionImpl : public exceptions::MessageException<SCManagerException> {
public:
    using MessageException::MessageException;
};

}  // namespace services
}  // namespace windows
