#pragma once

#include <cstdint>

#include <memory>

#include "classifier/Callback.h"
#include "classifier/CallbackFactory.h"

namespace borvane {
namespace classifier {

// The tool's answer to an internal failure of the classifier library: the
// report goes to the console and the program ends abnormally.
class TestCallback final : public Callback {
public:
    ~TestCallback() override = default;
    void assertion(const char* expression, const char* description, const char* file, uint32_t line) override;
    std::unique_ptr<Callback> clone() const override;
};

class TestCallbackFactory final : public CallbackFactory {
public:
    ~TestCallbackFactory() override = default;
    std::unique_ptr<Callback> create() override;
};

}  // namespace classifier
}  // namespace borvane
