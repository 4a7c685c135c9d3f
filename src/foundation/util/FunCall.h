#pragma once

namespace util {

// A call deferred to the end of a scope, held through its base so that
// guards of different shapes can be kept alike.
class FunCall {
public:
    virtual ~FunCall() = default;
};

// Calls function(argument) when destroyed. The function must not throw:
// it runs in a destructor, also while an exception passes.
template <class Function, class Argument>
class FunCall1 final : public FunCall {
public:
    FunCall1(Function function, Argument argument) : _function(function), _argument(argument) {}
    ~FunCall1() override { _function(_argument); }

    FunCall1(const FunCall1&) = delete;
    FunCall1& operator=(const FunCall1&) = delete;

private:
    Function _function;
    Argument _argument;
};

}  // namespace util
