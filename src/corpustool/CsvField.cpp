/*
 * Leaves a field as it is unless it holds a separator, quote or line break; then quotes it and
 * doubles each inner quote, so a"b becomes "a""b".
 */
#include "corpustool/CsvField.h"

namespace borvane {
namespace classifier {

std::string csvField(std::string_view text) {
    if (text.find_first_of(";\"\n\r") == std::string_view::npos) return std::string(text);
    std::string field;
    field.reserve(text.size() + 2);
    field += '"';
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

}  // namespace classifier
}  // namespace borvane
