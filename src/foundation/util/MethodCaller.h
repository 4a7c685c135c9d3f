#pragma once

#include "foundation/debug/assertion.h"
#include "foundation/exceptions/Exception.h"

namespace util {

// Scope guards that call a member function when their scope ends, unless
// cancelled. call() runs the member at most once; an exception from it
// passes to the caller of call() but is reported as the assertion "false"
// when it happens in the destructor.
class MethodCaller {
public:
    void cancel() { called = true; }

protected:
    MethodCaller() = default;
    bool called = false;
};

template <class T, class Method>
class MethodCaller0 final : public MethodCaller {
public:
    MethodCaller0(T* object, Method method) : _object(object), _method(method) {}
    virtual ~MethodCaller0() {
        try {
            call();
        } catch (...) {
            debug::assertionFailed("false", __FILE__, __LINE__);
        }
    }
    MethodCaller0(const MethodCaller0&) = delete;
    MethodCaller0& operator=(const MethodCaller0&) = delete;

    virtual void call() {
        if (called) return;
        (_object->*_method)();
        called = true;
    }

private:
    T* _object;
    Method _method;
};

// The argument is read through the pointer when the call happens.
template <class T, class Method, class Arg>
class MethodCaller1 final : public MethodCaller {
public:
    MethodCaller1(T* object, Method method, const Arg* argument)
        : _object(object), _method(method), _argument(argument) {}
    virtual ~MethodCaller1() {
        try {
            call();
        } catch (...) {
            debug::assertionFailed("false", __FILE__, __LINE__);
        }
    }
    MethodCaller1(const MethodCaller1&) = delete;
    MethodCaller1& operator=(const MethodCaller1&) = delete;

    virtual void call() {
        if (called) return;
        (_object->*_method)(*_argument);
        called = true;
    }

private:
    T* _object;
    Method _method;
    const Arg* _argument;
};

}  // namespace util
