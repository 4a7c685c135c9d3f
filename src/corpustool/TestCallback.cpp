// The report ends the program through the runtime's own assertion, which
// must stay active in every build.
#undef NDEBUG
#include "corpustool/TestCallback.h"

#include <cassert>
#include <iostream>

#include "corpustool/ConsoleLine.h"

namespace borvane {
namespace classifier {

// Ends any open progress line first, so the report starts on its own line; null texts print as
// empty.
void TestCallback::assertion(const char* expression, const char* description, const char* file, uint32_t line) {
    endOpenLine(std::cout);
    std::cout << "An assertion occurred in the Classifier API." << "\n"
              << "This could be serious and you should contact the developer with this information.\n"
              << "Expression: " << (expression ? expression : "") << "\n"
              << "Description: " << (description ? description : "") << "\n"
              << "File: " << (file ? file : "") << "\n"
              << "Line: " << line << "\n\n"
              << "Please contact the Quarvel support team with this information." << "\n"
              << "Thank you for helping us improve our software." << "\n"
              << std::flush;
    // With NDEBUG undefined at the top of the file, this aborts the program, so the call never
    // returns to the library.
    assert(false);
}

// The callback carries no state, so a fresh instance serves as the clone.
std::unique_ptr<Callback> TestCallback::clone() const { return std::make_unique<TestCallback>(); }

// Each call creates a new instance, owned by the caller through the returned pointer.
std::unique_ptr<Callback> TestCallbackFactory::create() { return std::make_unique<TestCallback>(); }

}  // namespace classifier
}  // namespace borvane
