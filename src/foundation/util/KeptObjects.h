#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace util {

// Objects that their users leave for the next ones, because making them
// again costs more than keeping them: at most a fixed number, the one left
// last taken first. Any thread may take and leave at once. What is still
// kept goes with the list (freeing what T does not free itself is the
// owner's: drain() first).
template <class T>
class KeptObjects {
public:
    explicit KeptObjects(std::size_t most) : _most(most) {}
    KeptObjects(const KeptObjects&) = delete;
    KeptObjects& operator=(const KeptObjects&) = delete;

    // Moves the object kept last into object; false, leaving object as it
    // was, when none is kept.
    bool take(T& object) {
        const std::lock_guard<std::mutex> held(_mutex);
        if (_kept.empty()) return false;
        object = std::move(_kept.back());
        _kept.pop_back();
        return true;
    }

    // Keeps object (moved from); false, leaving it as it was, when as many
    // as allowed are kept already or there is no memory for the list.
    bool keep(T& object) noexcept {
        const std::lock_guard<std::mutex> held(_mutex);
        if (_kept.size() >= _most) return false;
        try {
            // All the room at once: no later keep allocates.
            _kept.reserve(_most);
        } catch (const std::bad_alloc&) {
            return false;
        }
        _kept.push_back(std::move(object));
        return true;
    }

    // Hands every kept object to free, and keeps none.
    template <class Free>
    void drain(Free free) {
        T object;
        while (take(object)) free(object);
    }

private:
    const std::size_t _most;
    std::mutex _mutex;
    std::vector<T> _kept;
};

}  // namespace util
