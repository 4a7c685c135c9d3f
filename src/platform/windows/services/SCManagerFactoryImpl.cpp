/*
 * Builds every connection as a new SCManagerImpl, so host and registry failures surface as that
 * constructor's exception.
 */
#include "platform/windows/services/SCManagerFactoryImpl.h"

#include "platform/windows/services/SCManagerImpl.h"

namespace windows {
namespace services {

std::unique_ptr<SCManager> SCManagerFactoryImpl::create(const char* host, uint32_t access) {
    return std::unique_ptr<SCManager>(new SCManagerImpl(host, access));
}

}  // namespace services
}  // namespace windows
