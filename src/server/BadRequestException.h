#pragma once

#include "foundation/exceptions/Exception.h"

namespace borvane {
namespace quarvel {

// Groups the errors that a request causes (a classifier that exists already
// or does not exist, a bad call); the request layer answers them with status
// 4000.
class BadRequestException : public exceptions::Exception {};

}  // namespace quarvel
}  // namespace borvane
