#pragma once

#include <cstdint>

namespace platform {
namespace errorresources {

// Supplies texts for error numbers that the operating system has no text
// for (the socket layer's table). The texts stay owned by the mapper.
class ErrorMapper {
public:
    struct Result {
        bool found;
        const char* text;
    };

    virtual ~ErrorMapper() = default;
    virtual Result lookup(uint32_t code) const = 0;
};

}  // namespace errorresources
}  // namespace platform
