#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/FixedStream.h"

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

}  // namespace errorresources
}  // namespace platform
