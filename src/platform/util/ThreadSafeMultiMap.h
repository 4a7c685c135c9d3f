#pragma once

#include <map>

#include "platform/platform/mutex/MutexImpl.h"

namespace util {

// A multimap that is its own lock: every user holds
// platform::mutex::AutoLock<platform::mutex::Mutex> on it around each access.
// The map itself checks nothing.
template <class Key, class Value, class Order>
class ThreadSafeMultiMap : public std::multimap<Key, Value, Order>, public platform::mutex::MutexImpl {
public:
    ThreadSafeMultiMap() = default;
};

}  // namespace util
