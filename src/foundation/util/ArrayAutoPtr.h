#pragma once

#include <cstddef>

namespace util {

// Owns a heap array allocated with new[]. Not copyable.
template <class T>
class ArrayAutoPtr {
public:
    explicit ArrayAutoPtr(T* array = nullptr) : _owns(array != nullptr), _array(array) {}
    virtual ~ArrayAutoPtr() {
        if (_owns) delete[] _array;
    }
    ArrayAutoPtr(const ArrayAutoPtr&) = delete;
    ArrayAutoPtr& operator=(const ArrayAutoPtr&) = delete;

    T* get() const { return _array; }
    T& operator[](std::size_t i) const { return _array[i]; }

private:
    bool _owns;
    T* _array;
};

}  // namespace util
