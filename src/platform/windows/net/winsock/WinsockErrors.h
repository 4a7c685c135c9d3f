#pragma once

#include <cstdint>
#include <map>

#include "foundation/platform/errorresources/ErrorMapper.h"

namespace windows {
namespace net {
namespace winsock {

// The texts of the socket layer's error numbers (the WinSock numbers that
// every failed socket call is converted to, see SocketErrors.h). The
// operating system has no text of its own for them, so socket error messages
// fall back on this table.
//
// Filled once by the constructor and only read afterwards, so any number of
// threads may look texts up at once. Texts are static and outlive the table.
class WinsockErrors final : public platform::errorresources::ErrorMapper {
public:
    WinsockErrors();

    Result lookup(uint32_t code) const override;

    // One process-wide table for callers that own none (it is never
    // destroyed, so it serves until the process ends).
    static const WinsockErrors& shared();

private:
    // The code must not be in the table yet (assertion).
    void add(int32_t errorCode, const char* text);

    std::map<int32_t, const char*> _map;
};

}  // namespace winsock
}  // namespace net
}  // namespace windows
