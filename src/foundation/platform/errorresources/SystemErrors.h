#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/util/FixedStream.h"

namespace platform {
namespace errorresources {

class ErrorMapper;

// The standard tail of every message about a failed system call:
//   "System error message: " + text + " Error code: " + code + "."
// The text is the system's (for errno values), else the mapper's, else
// "Error message not found.". None of these throw; a short buffer cuts.

// Writes the message part; returns its length.
std::size_t formatSystemMessage(char* buf, std::size_t bufSize, uint32_t code, const ErrorMapper* mapper);
// Writes the message part and " Error code: N."; returns the whole length.
std::size_t formatSystemError(char* buf, std::size_t bufSize, uint32_t code, const ErrorMapper* mapper);
// The whole tail as a string (at most 2047 characters).
std::string systemErrorText(uint32_t code, const ErrorMapper* mapper = nullptr);
// Appends the tail to a message, cut where the stream is full.
void appendSystemError(util::FixedStream<4096>& out, uint32_t code, const ErrorMapper* mapper = nullptr);
void appendSystemError(util::FixedStream<2048>& out, uint32_t code);

// The one way a failed system call becomes an exception. Take the error
// number right after the call (`const int error = errno;`), then
//
//   throwSystemError<CreateFolderException>("Could not create the directory: " + path + ".\n\n", error);
//
// The message is the context followed by the system error tail of code,
// composed in a FixedStream<SIZE> (cut there) and thrown as
// ExceptionT(const char*). The mapper supplies texts for numbers the system
// has none for (the socket layer's table).
template <class ExceptionT, std::size_t SIZE = 4096>
[[noreturn]] void throwSystemError(std::string_view context, uint32_t code, const ErrorMapper* mapper = nullptr) {
    util::FixedStream<SIZE> message;
    message.append(context.data(), context.size());
    const std::size_t written = formatSystemError(message.freeSpace(), message.freeCapacity(), code, mapper);
    message.setPos(message.size() + written);
    throw ExceptionT(message.c_str());
}

template <class ExceptionT, std::size_t SIZE = 4096>
[[noreturn]] void throwSystemError(std::string_view context, int code, const ErrorMapper* mapper = nullptr) {
    throwSystemError<ExceptionT, SIZE>(context, static_cast<uint32_t>(code), mapper);
}

}  // namespace errorresources
}  // namespace platform
