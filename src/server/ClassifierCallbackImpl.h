#pragma once

#include <cstdint>
#include <memory>

#include "classifier/Callback.h"

namespace borvane {
namespace quarvel {

class Log;

// Writes a classifier's internal failures to the server log as failure
// entries (with a crash dump) whose description starts with
// "Classifier failure: "; the classifier goes on afterwards. The log is not
// owned and must outlive the callback.
class ClassifierCallbackImpl final : public borvane::classifier::Callback {
public:
    explicit ClassifierCallbackImpl(Log* log);

    void assertion(const char* expression, const char* description, const char* file, uint32_t line) override;
    // A new callback on the same log.
    std::unique_ptr<borvane::classifier::Callback> clone() const override;

private:
    Log* _log;
};

}  // namespace quarvel
}  // namespace borvane
