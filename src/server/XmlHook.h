#pragma once

#include <string>

namespace borvane {
namespace quarvel {

// Sees every request before it is parsed (request saving). Each processor
// owns one and calls it on its own thread.
class XmlHook {
public:
    virtual ~XmlHook() = default;

    // Never stops the request: a failure of the hook's own work is logged.
    // Throws std::bad_alloc only.
    virtual void onRequest(const std::string& request) = 0;
};

// Makes the hooks of the processors; shared by every connection thread,
// create may be called by many threads at once.
class XmlHookFactory {
public:
    virtual ~XmlHookFactory() = default;

    // A new hook, never null, owned by the caller.
    virtual XmlHook* create() = 0;
};

}  // namespace quarvel
}  // namespace borvane
