#pragma once

#include <string>

namespace testsupport {

// The message of the Error that call throws, or "(no error)".
template <class Error, class Call>
std::string errorOf(Call call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace testsupport
