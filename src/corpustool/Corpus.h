#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace borvane {
namespace classifier {

// One document: the file's bytes as they are (no decoding).
struct Document {
    std::string path;
    std::string text;
    std::size_t classIndex = 0;
};

struct CorpusClass {
    std::string name;
    std::vector<Document> documents;
};

// A corpus in memory: classes in a fixed order (class index = position),
// each with its documents in a fixed order. Never deleted through this
// interface.
class Corpus {
public:
    virtual const std::vector<CorpusClass>& classes() const = 0;
    virtual uint64_t documentCount() const = 0;
    // The class with this name; asking for a class that does not exist is a
    // programming error (assertion).
    virtual const CorpusClass& getClass(const std::string& name) const = 0;

protected:
    ~Corpus() = default;
};

}  // namespace classifier
}  // namespace borvane
