#pragma once

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace services {

// Failures of opening, creating and controlling a service; caught as a group.
class ServiceException : public exceptions::Exception {};

class ServiceExceptionImpl : public exceptions::MessageException<ServiceException> {
public:
    using MessageException::MessageException;
};

// A service of that name is registered already.
class ServiceAlreadyExistsException : public exceptions::MessageException<ServiceException> {
public:
    using MessageException::MessageException;
};

// No service of that name is registered.
class ServiceDoesNotExistsException : public exceptions::MessageException<ServiceException> {
public:
    using MessageException::MessageException;
};

}  // namespace services
}  // namespace windows
