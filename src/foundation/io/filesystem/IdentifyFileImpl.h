#pragma once

#include "foundation/io/filesystem/IdentifyFile.h"
#include "foundation/io/filesystem/PathRules.h"

namespace io {
namespace filesystem {

// IdentifyFile over the operating system, taking paths by the rules of the
// file services it goes with (Followed unless given). One instance may serve
// every thread of a program.
class IdentifyFileImpl final : public IdentifyFile {
public:
    explicit IdentifyFileImpl(PathRules rules = PathRules::Followed) : _rules(rules) {}

    FileIdentity identify(const std::string& fileName) override;
    bool stillNames(const std::string& fileName, FileIdentity& known) override;
    FileIdentity identifyIn(const std::string& fileName, const HeldFolder& folder) override;
    FileStamp stamp(const std::string& path) override;
    FolderIdentity folder(const std::string& fileName) override;

private:
    const PathRules _rules;
};

}  // namespace filesystem
}  // namespace io
