#pragma once

// A registry over a temporary classifier folder with real file services, and
// the doubles its tests need: a log that keeps its entries, a memory status
// that says what a test wants, a save that fails on demand and a child
// process with a report pipe.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/ClassifierImpl.h"
#include "foundation/FileTestSupport.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/io/filesystem/IdentifyFileImpl.h"
#include "platform/PlatformTestSupport.h"
#include "platform/platform/memory/MemoryStatus.h"
#include "platform/platform/mutex/MutexImpl.h"
#include "server/ClassifierCallbackFactoryImpl.h"
#include "server/ClassifierFactoryImpl.h"
#include "server/JobDistributionImpl.h"
#include "server/RequestServices.h"
#include "support/ErrorText.h"
#include "support/LinesLog.h"
#include "support/TempFolder.h"

namespace registrytest {

using borvane::classifier::Classifier;
using borvane::quarvel::JobDistributionImpl;
using borvane::quarvel::ThreadSafeClassifier;
using testsupport::errorOf;
using filetest::readText;
using filetest::writeText;
using platformtest::completes;
using platformtest::staysBlocked;
using Entry = boost::shared_ptr<ThreadSafeClassifier>;

// Available memory as the test sets it: a fixed figure, or the figures of a
// script in turn (the last one repeats).
class FakeMemoryStatus : public platform::memory::MemoryStatus {
public:
    static constexpr uint64_t PLENTY = uint64_t(1) << 62;

    uint64_t availablePhysical() override {
        std::lock_guard<std::mutex> held(_mutex);
        ++_asked;
        if (_script.empty()) return _available;
        const uint64_t figure = _script.front();
        if (_script.size() > 1) _script.erase(_script.begin());
        return figure;
    }
    uint64_t totalPhysical() override { return PLENTY; }

    void set(uint64_t available) {
        std::lock_guard<std::mutex> held(_mutex);
        _script.clear();
        _available = available;
    }
    void script(std::vector<uint64_t> figures) {
        std::lock_guard<std::mutex> held(_mutex);
        _script = std::move(figures);
    }
    uint32_t asked() {
        std::lock_guard<std::mutex> held(_mutex);
        return _asked;
    }

private:
    std::mutex _mutex;
    uint64_t _available = PLENTY;
    std::vector<uint64_t> _script;
    uint32_t _asked = 0;
};

// The real save, or a failure while failing is set: before anything is
// written, or after the file is written (as when flushing its folder fails)
// while failingAfterWriting is set too. afterReplacing, when set, runs once
// a replace has replaced the file, before it returns.
class FailingSaveFile : public io::filesystem::SaveFile {
public:
    void save(const std::string& fileName, const std::vector<char>& data, uint32_t openMode) override {
        fail([&] { _real.save(fileName, data, openMode); });
    }
    void replace(const std::string& fileName, const std::vector<char>& data,
                 const io::filesystem::HeldFolder& folder, const io::filesystem::FileStamp* replacing,
                 io::filesystem::FileIdentity& saved) override {
        fail([&] { _real.replace(fileName, data, folder, replacing, saved); });
        if (afterReplacing) afterReplacing();
    }
    std::atomic<bool> failing{false};
    std::atomic<bool> failingAfterWriting{false};
    std::function<void()> afterReplacing;

private:
    template <class Save>
    void fail(Save save) {
        if (failing && failingAfterWriting) save();
        if (failing) throw io::filesystem::SaveFileExceptionImpl("injected save failure");
        save();
    }

    io::filesystem::SaveFileImpl _real;
};

// The real removal, or a failure while failing is set.
class FailingRemoveFile : public io::filesystem::RemoveFile {
public:
    void remove(const std::string& fileName) override {
        if (failing) throw io::filesystem::RemoveFileException("injected removal failure");
        _real.remove(fileName);
    }
    void removeIn(const std::string& fileName, const io::filesystem::HeldFolder& folder) override {
        if (failing) throw io::filesystem::RemoveFileException("injected removal failure");
        _real.removeIn(fileName, folder);
    }
    std::atomic<bool> failing{false};

private:
    io::filesystem::RemoveFileImpl _real;
};

// The real load, counted.
class CountingLoadFile : public io::filesystem::LoadFile {
public:
    std::vector<char> load(const std::string& fileName, uint32_t bytes) override {
        ++loads;
        return _real.load(fileName, bytes);
    }
    std::vector<char> loadIn(const std::string& fileName, const io::filesystem::HeldFolder& folder,
                             io::filesystem::FileIdentity& loaded) override {
        ++loads;
        return _real.loadIn(fileName, folder, loaded);
    }
    std::atomic<uint32_t> loads{0};

private:
    io::filesystem::LoadFileImpl _real;
};

// The real identification, or memory running out while failing is set.
class FailingIdentifyFile : public io::filesystem::IdentifyFile {
public:
    io::filesystem::FileIdentity identify(const std::string& fileName) override {
        if (failing) throw std::bad_alloc();
        return _real.identify(fileName);
    }
    bool stillNames(const std::string& fileName, io::filesystem::FileIdentity& known) override {
        if (failing) throw std::bad_alloc();
        return _real.stillNames(fileName, known);
    }
    io::filesystem::FileIdentity identifyIn(const std::string& fileName,
                                            const io::filesystem::HeldFolder& folder) override {
        if (failing) throw std::bad_alloc();
        return _real.identifyIn(fileName, folder);
    }
    io::filesystem::FileStamp stamp(const std::string& path) override { return _real.stamp(path); }
    io::filesystem::FolderIdentity folder(const std::string& fileName) override { return _real.folder(fileName); }
    std::atomic<bool> failing{false};

private:
    io::filesystem::IdentifyFileImpl _real;
};

// The file services, factories and log of a registry; shared by the
// registries of one test (and of its child processes).
struct Services {
    CountingLoadFile loadFile;
    FailingSaveFile saveFile;
    io::filesystem::ExistsFileImpl existsFile;
    io::filesystem::SizeFileImpl sizeFile;
    FailingRemoveFile removeFile;
    FailingIdentifyFile identifyFile;
    borvane::quarvel::ClassifierFactoryImpl factory;
    testsupport::LinesLog log;
    borvane::quarvel::ClassifierCallbackFactoryImpl callbacks{&log};
    FakeMemoryStatus memory;

    borvane::quarvel::RequestServices::Files files() {
        return {&loadFile, &saveFile, &existsFile, &sizeFile, &removeFile, &identifyFile};
    }

    // A registry over these services, for a child process that must not use
    // its parent's.
    std::unique_ptr<JobDistributionImpl> makeRegistry() {
        return std::make_unique<JobDistributionImpl>(&factory, &memory, &loadFile, &saveFile, &existsFile,
                                                     &sizeFile, &removeFile, &identifyFile, &callbacks, &log);
    }
};

// A registry over a fresh classifier folder, with the named mutexes' lock
// files in a fresh folder of their own.
class Registry {
public:
    // base: where the classifier folder goes (the system's temporary folder
    // when empty).
    explicit Registry(const std::string& base = "") : _folder(base), registry(services.makeRegistry()) {}

    // A folder on a memory file system where there is one, for tests that
    // commit thousands of times: their point is not the disk.
    static std::string fastBase() { return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : ""; }

    const std::string& folder() const { return _folder.path(); }
    std::string path(const std::string& name) const { return _folder / (name + ".dat"); }
    bool fileExists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    std::vector<char> fileBytes(const std::string& name) const {
        const std::string text = readText(path(name));
        return std::vector<char>(text.begin(), text.end());
    }
    bool registered(const std::string& name) { return static_cast<bool>(registry->find(path(name))); }

private:
    platformtest::LockFolder _locks;
    testsupport::TempFolder _folder;

public:
    Services services;
    std::unique_ptr<JobDistributionImpl> registry;
};

// The lock file (its inode) of the named mutex that registry takes for the
// file at path now.
inline ino_t lockFileOf(JobDistributionImpl& registry, const std::string& path) {
    const std::string name = registry.mutexName(path);
    platform::mutex::MutexImpl mutex(name.c_str());
    struct stat status{};
    return ::fstat(mutex.handle(), &status) == 0 ? status.st_ino : ino_t(0);
}

// The path of another classifier in the folder of path whose file's named
// mutex in registry is path's own (their names share a lock file), or ""
// when none is found.
inline std::string sharingTheFileLock(JobDistributionImpl& registry, const std::string& path) {
    const auto lockFileOf = [&registry](const std::string& of) { return registrytest::lockFileOf(registry, of); };
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const ino_t wanted = lockFileOf(path);
    for (int i = 0; i < 200000; ++i) {
        const std::string other = folder + "other" + std::to_string(i) + ".dat";
        if (lockFileOf(other) == wanted) return other;
    }
    return "";
}

// The classes of a classifier and the texts trained into each.
using Content = std::vector<std::pair<std::string, std::vector<std::string>>>;

inline void train(Classifier& classifier, const Content& content) {
    for (const auto& [name, texts] : content) {
        if (!classifier.classExists(name)) classifier.addClass(name);
        for (const std::string& text : texts) classifier.train(name, text);
    }
    classifier.compact();
}

// first, then second.
inline Content joined(Content first, const Content& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The training data of a server classifier holding content.
inline std::vector<char> dataOf(const Content& content) {
    borvane::quarvel::ClassifierFactoryImpl factory;
    std::unique_ptr<Classifier> classifier = factory.create(nullptr);
    train(*classifier, content);
    std::vector<char> data;
    classifier->getTrainingData(data);
    return data;
}

inline std::vector<char> dataOf(const Classifier& classifier) {
    std::vector<char> data;
    classifier.getTrainingData(data);
    return data;
}

inline void writeFile(const std::string& path, const std::vector<char>& data) {
    writeText(path, std::string(data.begin(), data.end()));
}

// Whether nobody holds either side of the entry's lock.
inline bool lockIsFree(ThreadSafeClassifier& entry) {
    auto writer = std::async(std::launch::async, [&entry] {
        entry.writeLock();
        entry.writeUnlock();
    });
    return completes(writer);
}

// A forked child that runs body and reports to its parent through a pipe.
// body gets the pipe's writing end and returns the child's exit code; an
// exception ends the child with code 99. The child never returns into the
// test. Destroying the object kills a child that is still running.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int(int report)>& body) {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
        _pid = ::fork();
        if (_pid < 0) throw std::runtime_error("fork failed");
        if (_pid == 0) {
            ::close(ends[0]);
            int code = 99;
            try {
                code = body(ends[1]);
            } catch (...) {
            }
            ::_exit(code);
        }
        ::close(ends[1]);
        _report = ends[0];
    }
    ~ChildProcess() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        ::close(_report);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    // Whether the report holds something to read (or the child has closed
    // it) within the limit.
    bool reported(std::chrono::milliseconds limit) {
        struct pollfd wanted = {_report, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&wanted, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
        }
        return ready > 0;
    }
    // Up to size bytes of the report; 0 at its end.
    ssize_t read(void* buffer, std::size_t size) {
        ssize_t n;
        while ((n = ::read(_report, buffer, size)) < 0 && errno == EINTR) {
        }
        return n;
    }
    // Kills the child (when kill is set) and returns its wait status (-1
    // when it had to be killed after 20 s).
    int end(bool kill) {
        if (kill) ::kill(_pid, SIGKILL);
        const int status = filetest::waitForChild(_pid, 20000);
        _pid = -1;
        return status;
    }

private:
    pid_t _pid = -1;
    int _report = -1;
};

}  // namespace registrytest
