#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include "corpustool/Corpus.h"
#include "foundation/exceptions/Exception.h"

namespace io {
namespace filesystem {
class LoadFile;
}
}  // namespace io

namespace windows {
namespace file {
class FileFinder;
}
}  // namespace windows

namespace borvane {
namespace classifier {

class DirCorpusException : public exceptions::MessageException<exceptions::Exception> {
public:
    using MessageException::MessageException;
};

// A corpus read from a folder with one sub-folder per class; every file of
// a class folder that matches the filter is a document of that class.
// Complete when constructed, unchanged afterwards; owns its documents.
class DirCorpus final : public Corpus {
public:
    struct FileInfo {
        std::string path;
        std::size_t classIndex;
    };

    static constexpr uint32_t LOADER_THREADS = 8;

    // Reads the whole corpus, writing its progress to out. Must run on the
    // main thread (it draws from the document generator). Loading runs on
    // LOADER_THREADS threads; a document that cannot be read ends loading
    // with the first failure in file order, raised here after every loader
    // has ended. Throws DirCorpusException for a folder with fewer than two
    // class folders and the finder's and loader's errors.
    DirCorpus(std::ostream& out, io::filesystem::LoadFile& loadFile, windows::file::FileFinder& finder,
              const std::string& dir, const std::string& filter);

    DirCorpus(const DirCorpus&) = delete;
    DirCorpus& operator=(const DirCorpus&) = delete;

    const std::vector<CorpusClass>& classes() const override { return _classes; }
    uint64_t documentCount() const override { return _documentCount; }
    const CorpusClass& getClass(const std::string& name) const override;

    // What one loader thread fills: its documents in file order, the number
    // loaded so far (read by the progress display while it runs) and the
    // first failure, which ends its part.
    struct LoaderPart {
        std::vector<Document> documents;
        std::atomic<std::size_t> loaded{0};
        std::exception_ptr error;
    };

    // Loads files[first, first + count) into part. Never throws.
    static void loadDocuments(io::filesystem::LoadFile& loadFile, const std::vector<FileInfo>& files,
                              std::size_t first, std::size_t count, LoaderPart& part);

private:
    [[maybe_unused]] io::filesystem::LoadFile& _loadFile;
    std::vector<CorpusClass> _classes;
    uint64_t _documentCount = 0;
};

// The file name at the end of a path or command line: double quotes are
// dropped; when the text has a dot followed somewhere by a blank, the name
// ends before the first such blank.
std::string fileNameOf(const std::string& path);

}  // namespace classifier
}  // namespace borvane
