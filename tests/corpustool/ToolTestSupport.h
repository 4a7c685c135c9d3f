#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corpustool/Corpus.h"
#include "support/TempFolder.h"

namespace tooltest {

// A corpus made in memory, class by class.
class MemoryCorpus final : public borvane::classifier::Corpus {
public:
    // A class of the given texts, its documents named "<class>/<index>".
    void addClass(const std::string& name, const std::vector<std::string>& texts) {
        borvane::classifier::CorpusClass corpusClass;
        corpusClass.name = name;
        for (std::size_t d = 0; d < texts.size(); ++d) {
            corpusClass.documents.push_back(
                borvane::classifier::Document{name + "/" + std::to_string(d), texts[d], _classes.size()});
            ++_count;
        }
        _classes.push_back(std::move(corpusClass));
    }
    const std::vector<borvane::classifier::CorpusClass>& classes() const override { return _classes; }
    uint64_t documentCount() const override { return _count; }
    // The first class stands in for a name that is not there.
    const borvane::classifier::CorpusClass& getClass(const std::string& name) const override {
        for (const auto& corpusClass : _classes) {
            if (corpusClass.name == name) return corpusClass;
        }
        return _classes.front();
    }

private:
    std::vector<borvane::classifier::CorpusClass> _classes;
    uint64_t _count = 0;
};

using testsupport::TempFolder;

// What the tool prints first, whatever it is asked.
const std::string BANNER = "Quarvel Corpus Tool 2.40\n\n";

inline void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A sentiment-like corpus: each class has its own vocabulary, so a text of
// one class's words is classified into it.
inline void writeCorpus(const std::string& dir, const std::vector<std::string>& classes, uint32_t documentsPerClass) {
    for (std::size_t c = 0; c < classes.size(); ++c) {
        for (uint32_t d = 0; d < documentsPerClass; ++d) {
            std::ostringstream text;
            for (uint32_t w = 0; w < 20; ++w) {
                text << classes[c] << "word" << ((d * 7 + w * 3) % 13) << " shared" << (w % 5) << " ";
            }
            writeFile(dir + "/" + classes[c] + "/doc" + std::to_string(d) + ".txt", text.str());
        }
    }
}

struct RunResult {
    int exitCode = -1;
    std::string output;
};

inline std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

inline std::string toolPath(bool wide = sizeof(void*) == 8) {
    return std::string(QUARVEL_BIN_DIR) + (wide ? "/quarveltool64" : "/quarveltool32");
}

// Runs a program with arguments, bounded in time (a program still running
// after seconds is ended, exit code 124), and returns its exit code and
// standard output.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            int seconds = 100) {
    std::string command = "timeout " + std::to_string(seconds) + " " + quote(program);
    for (const std::string& argument : arguments) command += " " + quote(argument);
    command += " 2>/dev/null";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

inline RunResult runTool(const std::vector<std::string>& arguments, int seconds = 100) {
    return runProgram(toolPath(), arguments, seconds);
}

struct PeakRun {
    int exitCode = -1;
    // The most resident memory the program held at any time, in KiB.
    long peakKiB = 0;
};

// Runs a program as runProgram does, its output dropped, and measures its
// peak resident memory: the kernel reports it for the time-limiting
// process, which waits for the program, as the largest of the two.
inline PeakRun runMeasured(const std::string& program, const std::vector<std::string>& arguments, int seconds = 100) {
    std::vector<std::string> words = {"timeout", std::to_string(seconds), program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    PeakRun run;
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

}  // namespace tooltest
