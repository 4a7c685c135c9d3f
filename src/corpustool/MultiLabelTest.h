#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"

namespace io {
namespace filesystem {
class LoadFile;
}
}  // namespace io

namespace borvane {
namespace classifier {

class ConfusionMatrix;

class MultiLabelException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// The documents that a multi-label index lists, in index order.
struct MultiLabelIndex {
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> labels;
    // Every label once, in the order of its first appearance.
    std::vector<std::string> allLabels;
};

// Reads folder/index.txt and every document it lists. Lines end at "\n" (a
// carriage return stays part of the line) and a line break at the end of
// the file starts no further line; a line's blank-separated tokens are the
// file name (relative to folder) and then the labels, an empty token for
// two blanks in a row. Throws the loader's errors (also for a line without
// a file name).
MultiLabelIndex readMultiLabelIndex(io::filesystem::LoadFile& loadFile, const std::string& folder);

// The keys of values, highest value first; equal values keep the map's
// (name) order.
std::vector<std::string> keysByValueDescending(const std::map<std::string, double>& values);

// Counts a document's ranked classes against its labels: for the m-th of
// its labels the m-th ranked class, as (class, class) when it is one of the
// labels, else as (first label, class). A document with more labels than
// the ranking has classes counts only the classes ranked.
void countRanking(ConfusionMatrix& matrix, const std::vector<std::string>& labels,
                  const std::vector<std::string>& ranking);

}  // namespace classifier
}  // namespace borvane
