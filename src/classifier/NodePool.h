#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "classifier/MemoryMeter.h"
#include "foundation/util/HeapBytes.h"

namespace borvane {
namespace classifier {

// Fixed-size blocks carved from slabs that double in size, with a free list
// for blocks given back. Hash containers allocate one small node per entry
// (a lane's pending rows, the features of a text); taking them from slabs
// saves a heap call per entry and packs the nodes together. All slabs go
// when the last allocator that shares the pool is gone. While a count is
// set (meter), the slabs and the other blocks of the containers it serves
// (a hash map's buckets) are counted there before they are taken.
class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool() {
        for (void* slab : _slabs) ::operator delete(slab);
    }

    // The pool serves blocks of the first size it is asked for; every other
    // size goes to the heap.
    bool serves(std::size_t size) {
        if (_blockSize == 0) _blockSize = size < sizeof(void*) ? sizeof(void*) : size;
        return size == _blockSize || (size < sizeof(void*) && _blockSize == sizeof(void*));
    }

    void* allocate() {
        if (_free) {
            void* block = _free;
            _free = *static_cast<void**>(_free);
            return block;
        }
        if (_next == _end) grow();
        void* block = _next;
        _next += _stride;
        return block;
    }

    void deallocate(void* block) {
        *static_cast<void**>(block) = _free;
        _free = block;
    }

    // Where the pool's memory is counted from now on (null: nowhere).
    void meter(MeteredBytes* metered) { _metered = metered; }
    MeteredBytes* metered() const { return _metered; }

private:
    void grow() {
        _stride = (_blockSize + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
        // 16, 32, 64, ... blocks up to 2^18: little waste for small maps, few
        // slabs for large ones.
        const std::size_t blocks = std::size_t(16) << (_slabs.size() < 14 ? _slabs.size() : 14);
        _slabs.reserve(_slabs.size() + 1);
        const uint64_t bytes = util::heapBlockBytes(blocks * _stride);
        if (_metered) _metered->take(bytes);
        char* slab;
        try {
            slab = static_cast<char*>(::operator new(blocks * _stride));
        } catch (const std::bad_alloc&) {
            if (_metered) _metered->give(bytes);
            throw;
        }
        _slabs.push_back(slab);
        _next = slab;
        _end = slab + blocks * _stride;
    }

    std::size_t _blockSize = 0;
    std::size_t _stride = 0;
    std::vector<void*> _slabs;
    char* _next = nullptr;
    char* _end = nullptr;
    void* _free = nullptr;
    MeteredBytes* _metered = nullptr;
};

// Allocates single objects of one size from a shared NodePool, everything
// else from the heap. A copied container gets a pool of its own; swapping
// containers swaps their pools.
template <class T>
class NodePoolAllocator {
public:
    using value_type = T;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_copy_assignment = std::true_type;
    using is_always_equal = std::false_type;

    NodePoolAllocator() : _pool(std::make_shared<NodePool>()) {}
    template <class U>
    NodePoolAllocator(const NodePoolAllocator<U>& other) noexcept : _pool(other._pool) {}

    NodePoolAllocator select_on_container_copy_construction() const { return NodePoolAllocator(); }

    T* allocate(std::size_t n) {
        if (n == 1 && _pool->serves(sizeof(T))) return static_cast<T*>(_pool->allocate());
        MeteredBytes* metered = _pool->metered();
        const uint64_t bytes = util::heapBlockBytes(n * sizeof(T));
        if (metered) metered->take(bytes);
        try {
            return static_cast<T*>(::operator new(n * sizeof(T)));
        } catch (const std::bad_alloc&) {
            if (metered) metered->give(bytes);
            throw;
        }
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1 && _pool->serves(sizeof(T))) {
            _pool->deallocate(p);
        } else {
            ::operator delete(p);
            if (MeteredBytes* metered = _pool->metered()) metered->give(util::heapBlockBytes(n * sizeof(T)));
        }
    }

    // The count of the shared pool (see NodePool::meter).
    void meter(MeteredBytes* metered) const { _pool->meter(metered); }
    MeteredBytes* metered() const { return _pool->metered(); }

    template <class U>
    bool operator==(const NodePoolAllocator<U>& other) const noexcept {
        return _pool == other._pool;
    }
    template <class U>
    bool operator!=(const NodePoolAllocator<U>& other) const noexcept {
        return _pool != other._pool;
    }

private:
    template <class U>
    friend class NodePoolAllocator;
    std::shared_ptr<NodePool> _pool;
};

}  // namespace classifier
}  // namespace borvane
