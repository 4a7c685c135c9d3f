#pragma once

#include <cstdint>

namespace windows {
namespace seh {

// Turns a structured exception code into a readable text.
class SehExceptionMapper {
public:
    // The text for code, valid while the mapper lives, or null when it knows
    // none. Safe from any thread.
    virtual const char* lookup(uint32_t code) const = 0;

protected:
    // Never deleted through this interface.
    ~SehExceptionMapper() = default;
};

}  // namespace seh
}  // namespace windows
