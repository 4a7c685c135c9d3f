#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/windows/seh/SehExceptionMapper.h"

namespace windows {
namespace seh {

// The texts of the 20 exception codes the system knows (access violation,
// division by zero, stack overflow, ...). Filled once by the constructor and
// only read afterwards, so one mapper serves every thread.
class SehExceptionMapperImpl final : public SehExceptionMapper {
public:
    SehExceptionMapperImpl();
    ~SehExceptionMapperImpl() = default;

    const char* lookup(uint32_t code) const override;

private:
    // Assertion "_map.find(exceptionCode) == _map.end()": no code twice.
    void add(uint32_t exceptionCode, const char* text);

    std::map<uint32_t, std::string> _map;
};

}  // namespace seh
}  // namespace windows
