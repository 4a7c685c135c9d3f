/*
 * Checks a client's classifier name before it is used as a file name.
 */
#include "server/ClassifierName.h"

namespace borvane {
namespace quarvel {

bool isSafeClassifierName(std::string_view name) {
    // A leading '.' refuses "." and ".."; the size counts bytes.
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) return false;
    }
    return true;
}

}  // namespace quarvel
}  // namespace borvane
