#pragma once

#include <string>
#include <string_view>

namespace borvane {
namespace classifier {

// A text as one field of the tool's semicolon-separated files: unchanged,
// unless it holds a ';', a '"' or a line break ("\n" or "\r"), which would
// break the row; such a text is written in double quotes with each of its
// double quotes doubled, as spreadsheet programs read it.
std::string csvField(std::string_view text);

}  // namespace classifier
}  // namespace borvane
