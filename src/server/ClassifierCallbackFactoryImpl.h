#pragma once

#include "classifier/CallbackFactory.h"

namespace borvane {
namespace quarvel {

class Log;

// Gives every classifier of the server a ClassifierCallbackImpl on the
// server log (not owned; it must outlive the factory and its callbacks).
class ClassifierCallbackFactoryImpl final : public borvane::classifier::CallbackFactory {
public:
    explicit ClassifierCallbackFactoryImpl(Log* log);

    std::unique_ptr<borvane::classifier::Callback> create() override;

private:
    Log* _log;
};

}  // namespace quarvel
}  // namespace borvane
