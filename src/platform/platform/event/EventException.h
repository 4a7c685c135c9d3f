/*
 * The exception a failed event wait throws; it takes MessageException's constructors unchanged.
 */
#pragma once

#include "foundation/exceptions/Exception.h"

namespace platform {
namespace event {

class EventException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

}  // namespace event
}  // namespace platform
