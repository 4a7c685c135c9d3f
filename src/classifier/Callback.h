#pragma once

#include <cstdint>
#include <memory>

namespace borvane {
namespace classifier {

// How a classifier reports an internal failure to its host. The classifier
// goes on after the call returns (the server logs; the corpus tool stops).
// May be called from any thread that reads the classifier.
class Callback {
public:
    virtual ~Callback() = default;
    virtual void assertion(const char* expression, const char* description, const char* file, uint32_t line) = 0;
    // A new callback of the same kind, owned by the caller.
    virtual std::unique_ptr<Callback> clone() const = 0;
};

}  // namespace classifier
}  // namespace borvane
