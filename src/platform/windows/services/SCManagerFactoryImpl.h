#pragma once

#include "platform/windows/services/SCManagerFactory.h"

namespace windows {
namespace services {

// Makes SCManagerImpl connections. Stateless.
class SCManagerFactoryImpl final : public SCManagerFactory {
public:
    std::unique_ptr<SCManager> create(const char* host, uint32_t access) override;
};

}  // namespace services
}  // namespace windows
