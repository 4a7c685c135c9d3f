#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/platform/errorresources/SystemErrors.h"
#include "foundation/util/FixedStream.h"

namespace windows {
namespace com {
namespace xml {

// Base of every XML wrapper: turns the result of a parser step into the
// wrapper's exception. Messages are composed only when a step failed, in a
// FixedStream<4096>, so they are cut at 4096 characters.
class ExceptionThrower {
public:
    virtual ~ExceptionThrower() = default;

protected:
    // The results a parser step reports. Only RESULT_OK is a success: a step
    // that answers RESULT_FALSE (a missing attribute, an index outside a
    // list) fails as well.
    using Result = int32_t;
    static constexpr Result RESULT_OK = 0;
    static constexpr Result RESULT_FALSE = 1;
    static constexpr Result RESULT_FAIL = static_cast<Result>(0x80004005u);
    static constexpr Result RESULT_NOT_INITIALIZED = static_cast<Result>(0x800401F0u);

    // Returns when result is RESULT_OK; otherwise throws E with the message
    // (the parts joined), "\n\n" and the system error text of lastError,
    // the errno that the failed step left (taken right after it).
    template <class E, class... Parts>
    static void check(Result result, int lastError, const Parts&... message) {
        if (result == RESULT_OK) return;
        util::FixedStream<4096> context;
        (append(context, message), ...);
        context << "\n\n";
        platform::errorresources::throwSystemError<E>(std::string_view(context.c_str(), context.size()), lastError);
    }

    // Throws E with the message parts joined, without a system error text.
    template <class E, class... Parts>
    [[noreturn]] static void fail(const Parts&... message) {
        util::FixedStream<4096> text;
        (append(text, message), ...);
        throw E(text.c_str());
    }

private:
    static void append(util::FixedStream<4096>& out, const char* text) { out << text; }
    static void append(util::FixedStream<4096>& out, const std::string& text) { out.append(text.data(), text.size()); }
    static void append(util::FixedStream<4096>& out, std::string_view text) { out.append(text.data(), text.size()); }
    static void append(util::FixedStream<4096>& out, int32_t number) { out << static_cast<long long>(number); }
};

}  // namespace xml
}  // namespace com
}  // namespace windows
