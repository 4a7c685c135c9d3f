#pragma once

#include <vector>

#include "foundation/exceptions/Exception.h"

namespace borvane {
namespace classifier {
namespace storage {

// The migration's own failure: data of a version it cannot convert.
class MigrationException : public exceptions::MessageException<exceptions::Exception> {
    using MessageException::MessageException;
};

// Turns classifier data into version 5 data, appended to out (pass it empty).
// Version 5 data is copied unchanged. Data of versions 3 and 4 (one token
// distribution per class) is converted: the old data version becomes the
// feature-extractor version, alpha is 0.05, the classes keep their order.
//
// Throws, leaving out incomplete (discard it):
// - util::database::DatabaseReaderException when the data is cut short or
//   damaged (a lane whose byte count is no whole number of chunks or whose
//   tokens are not in increasing order, a token of 32 bytes or more, a class
//   whose counts add up to more than 32 bits hold); what this writes,
//   loading accepts;
// - ClassifierException for an empty or repeated class name;
// - MigrationException "Expected to migrate from v3 or c4" for any other
//   data version.
void migrate(const std::vector<char>& data, std::vector<char>& out);

}  // namespace storage
}  // namespace classifier
}  // namespace borvane
