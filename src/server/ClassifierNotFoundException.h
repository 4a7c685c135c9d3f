#pragma once

#include "server/BadRequestException.h"

namespace borvane {
namespace quarvel {

// The classifier exists neither in memory nor on disk, or the transaction
// that asks for it has marked it for deletion.
class ClassifierNotFoundException : public exceptions::MessageException<BadRequestException> {
public:
    using MessageException::MessageException;
};

}  // namespace quarvel
}  // namespace borvane
