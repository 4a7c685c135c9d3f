/*
 * Makes classifier callbacks that all write to one shared server log.
 */
#include "server/ClassifierCallbackFactoryImpl.h"

#include "server/ClassifierCallbackImpl.h"

namespace borvane {
namespace quarvel {

ClassifierCallbackFactoryImpl::ClassifierCallbackFactoryImpl(Log* log) : _log(log) {}

std::unique_ptr<borvane::classifier::Callback> ClassifierCallbackFactoryImpl::create() {
    // Each call makes a new callback, which the caller owns.
    return std::make_unique<ClassifierCallbackImpl>(_log);
}

}  // namespace quarvel
}  // namespace borvane
