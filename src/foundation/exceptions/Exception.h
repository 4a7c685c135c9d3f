#pragma once

#include <cstddef>
#include <string>

namespace exceptions {

// Root of every error the system throws. Code that must catch everything
// catches this by reference. Deliberately not derived from std::exception.
class Exception {
public:
    virtual ~Exception() = default;
    virtual const char* what() const = 0;
};

// Groups runtime failures of arguments (see IllegalArgumentException).
class RuntimeException : public Exception {};

// The shape every concrete exception shares: the message lives in a fixed
// buffer of 4096 bytes, so throwing never allocates. Longer texts are cut to
// 4095 characters. Copying copies the whole buffer.
//
//   class FooException : public exceptions::MessageException<exceptions::Exception> {
//       using MessageException::MessageException;
//   };
template <class Base>
class MessageException : public Base {
public:
    static constexpr std::size_t MESSAGE_SIZE = 4096;

    explicit MessageException(const char* text) { copyMessage(_message, text); }
    explicit MessageException(const std::string& text) { copyMessage(_message, text.c_str()); }

    const char* what() const override { return _message; }

private:
    static void copyMessage(char (&dest)[MESSAGE_SIZE], const char* text) {
        std::size_t i = 0;
        if (text) {
            for (; i < MESSAGE_SIZE - 1 && text[i]; ++i) dest[i] = text[i];
        }
        dest[i] = 0;
        dest[MESSAGE_SIZE - 1] = 0;
    }

    char _message[MESSAGE_SIZE];
};

}  // namespace exceptions

namespace exceptions {

// A caller handed in an argument that cannot be used (a bad command line);
// its text is shown to the user.
class IllegalArgumentException : public MessageException<RuntimeException> {
public:
    using MessageException::MessageException;
};

}  // namespace exceptions
