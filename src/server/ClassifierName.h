#pragma once

#include <string_view>

namespace borvane {
namespace quarvel {

// Whether a classifier name from a client may become a file name in the
// classifier folder: 1 to 200 bytes, not starting with '.', and without '/',
// '\', ':' or a byte below 32. Names of letters, digits, '_' and '-' always
// pass. The request schema's classifierName type says the same.
bool isSafeClassifierName(std::string_view name);

}  // namespace quarvel
}  // namespace borvane
