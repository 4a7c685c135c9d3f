/*
 * Reads a corpus folder: its class sub-folders are found, each one's matching files listed, and
 * the files loaded on LOADER_THREADS threads while the calling thread shows progress; each class
 * then gets its documents. Each loader fills only its own LoaderPart, so the threads share just
 * the atomic loaded counts, read by the progress loop, and the LoaderBoard that tells that loop
 * when all have ended. A failure is kept in its part and raised only after every thread is joined.
 * Lookup by class name and the file-name helper complete the file.
 */
#include "corpustool/DirCorpus.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>

#include "corpustool/Progress.h"
#include "corpustool/Shuffle.h"
#include "corpustool/windows/file/FileFinder.h"
#include "foundation/debug/assertion.h"
#include "foundation/io/filesystem/LoadFile.h"
#include "foundation/util/Path.h"
#include "foundation/util/StringHelper.h"

namespace borvane {
namespace classifier {
namespace {

// The class name is the last element of the folder path.
std::string classNameOf(const std::string& folder) {
    // A folder path ending in the separator still gives its last element, not an empty name.
    std::string path = folder;
    if (!path.empty() && path.back() == util::PATH_SEPARATOR) path.pop_back();
    std::size_t slash = path.rfind(util::PATH_SEPARATOR);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tells the progress loop when every loader has ended, so it need not
// sleep out its last poll.
struct LoaderBoard {
    std::mutex mutex;
    std::condition_variable ended;
    // Loaders started and not yet finished; the progress loop stops once it reads 0.
    uint32_t running = 0;

    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        // The count drops under the mutex and the waiting progress loop is woken at once.
        --running;
        ended.notify_all();
    }
};

}  // namespace

void DirCorpus::loadDocuments(io::filesystem::LoadFile& loadFile, const std::vector<FileInfo>& files,
                              std::size_t first, std::size_t count, LoaderPart& part) {
    try {
        part.documents.reserve(count);
        for (std::size_t i = first; i < first + count; ++i) {
            const FileInfo& file = files[i];
            std::vector<char> bytes = loadFile.load(file.path, 0);
            Document document;
            document.path = file.path;
            document.text.assign(bytes.data(), bytes.size());
            document.classIndex = file.classIndex;
            part.documents.push_back(std::move(document));
            // The release store pairs with the acquire load of the progress loop, which reads this
            // count while this thread still fills the vector.
            part.loaded.store(part.documents.size(), std::memory_order_release);
        }
    } catch (...) {
        // The first failure ends this part; the caller raises it after the
        // join, so no loader is left waited for.
        part.error = std::current_exception();
    }
}

DirCorpus::DirCorpus(std::ostream& out, io::filesystem::LoadFile& loadFile, windows::file::FileFinder& finder,
                     const std::string& dir, const std::string& filter)
    : _loadFile(loadFile) {
    out << "Reading documents ..." << std::flush;

    windows::file::CollectDirCallback folders(true, false);
    finder.find(dir, "*", folders);
    if (folders.found.empty()) {
        throw DirCorpusException("Could not find the classifier dir '" + dir + "' or any sub class dirs to that folder.");
    }
    if (folders.found.size() == 1) {
        throw DirCorpusException("Only found one class sub dir to the corpus dir '" + dir +
                                 "' two or more are required.");
    }

    std::vector<FileInfo> files;
    for (const std::string& folder : folders.found) {
        windows::file::CollectFilesCallback documents(true, false);
        finder.find(folder, filter, documents);
        // The class index is the size of _classes before the class is pushed below, so a folder's
        // place in the finder's order is its class index.
        for (std::string& path : documents.found) files.push_back(FileInfo{std::move(path), _classes.size()});
        CorpusClass corpusClass;
        corpusClass.name = classNameOf(folder);
        _classes.push_back(std::move(corpusClass));
    }

    const std::size_t total = files.size();
    // The last loader also takes the remainder: with 21 files partSize is 2, loaders 0 to 6 take 2
    // each and loader 7 takes 7; with fewer than 8 files only loader 7 loads anything.
    const std::size_t partSize = total / LOADER_THREADS;
    std::vector<LoaderPart> parts(LOADER_THREADS);
    LoaderBoard board;
    std::vector<std::thread> threads;
    threads.reserve(LOADER_THREADS);
    try {
        for (uint32_t i = 0; i < LOADER_THREADS; ++i) {
            std::size_t first = i * partSize;
            std::size_t count = i + 1 < LOADER_THREADS ? partSize : total - first;
            {
                // Counted before the thread exists, so that its finish() can never bring running
                // below the loaders still to come.
                std::lock_guard<std::mutex> lock(board.mutex);
                ++board.running;
            }
            try {
                threads.emplace_back([&loadFile, &files, first, count, &parts, i, &board] {
                    loadDocuments(loadFile, files, first, count, parts[i]);
                    board.finish();
                });
            } catch (...) {
                // The thread never started, so its count is taken back before the failure travels
                // on.
                std::lock_guard<std::mutex> lock(board.mutex);
                --board.running;
                throw;
            }
        }
    } catch (...) {
        // Threads already started are joined first; destroying a joinable std::thread would end
        // the program.
        for (std::thread& thread : threads) thread.join();
        throw;
    }

    PercentProgress progress(out, total, 4);
    for (;;) {
        // Whether all have ended is read before the counts are summed, so the last pass shows the
        // final count of every loader.
        bool ended;
        {
            std::lock_guard<std::mutex> lock(board.mutex);
            ended = board.running == 0;
        }
        std::size_t loaded = 0;
        for (const LoaderPart& part : parts) loaded += part.loaded.load(std::memory_order_acquire);
        progress.show(loaded);
        if (ended) break;
        std::unique_lock<std::mutex> lock(board.mutex);
        // Returns early when the last loader ends, otherwise after 100 ms for the next progress
        // update.
        board.ended.wait_for(lock, std::chrono::milliseconds(100), [&board] { return board.running == 0; });
    }
    for (std::thread& thread : threads) thread.join();

    for (LoaderPart& part : parts) {
        // Parts are checked in file order and each stops at its own first failure, so the failure
        // raised is the first in file order.
        if (part.error) std::rethrow_exception(part.error);
    }

    // The shared generator makes this the step that must stay on the main thread; each part is
    // shuffled on its own, and its documents join their classes part by part.
    std::mt19937& generator = documentShuffleGenerator();
    for (LoaderPart& part : parts) {
        shuffleItems(part.documents, generator);
        for (Document& document : part.documents) {
            _classes[document.classIndex].documents.push_back(std::move(document));
            ++_documentCount;
        }
    }
    out << "\n" << std::flush;
}

// A linear search by name; the first class with the name is returned.
const CorpusClass& DirCorpus::getClass(const std::string& name) const {
    const std::vector<CorpusClass>& classes = _classes;
    auto it = classes.begin();
    for (; it != classes.end(); ++it) {
        if (it->name == name) break;
    }
    ASSERT_DESC(it != classes.end(), "Tried to get a non existing class.");
    // An empty class, alive for the whole program, is returned so the reference stays valid.
    if (it == classes.end()) {
        // Only reached when a report hook took the assertion.
        static const CorpusClass none;
        return none;
    }
    return *it;
}

// For the text "dir<separator>app.exe" -v the quotes go, the last dot is at .exe, a blank follows
// it, and app.exe is returned.
std::string fileNameOf(const std::string& path) {
    std::string text = path;
    util::replaceAll(text, "\"", "");
    std::size_t slash = text.rfind(util::PATH_SEPARATOR);
    // Without a separator the text, quotes removed, is returned whole, blanks included.
    if (slash == std::string::npos) return text;
    std::size_t dot = text.rfind('.');
    if (dot != std::string::npos) {
        std::size_t blank = text.find(' ', dot);
        // The name is cut only when the first blank after the last dot lies past the last
        // separator.
        if (blank != std::string::npos && blank > slash) return text.substr(slash + 1, blank - slash - 1);
    }
    return text.substr(slash + 1);
}

}  // namespace classifier
}  // namespace borvane
