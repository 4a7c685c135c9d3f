/*
 * Tests migrate(), which passes version 5 classifier data through unchanged and rewrites version 3
 * and 4 data into version 5 data. The old data is per-class names with token distribution blocks,
 * written by LegacyWriter.h. The new data is a header, class records, then 32 lanes of rows tagged
 * with a class index. Expected output is built field by field by version5, so every conversion is
 * compared byte for byte. Damaged old data must be refused both by migrate and by
 * ClassifierImpl::setTrainingData, which then leaves the classifier empty. Old data must load,
 * classify and save as its migration, the committed fixture files must match the writer, and a
 * byte-flip sweep checks that whatever migrate accepts also loads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "LegacyWriter.h"
#include "classifier/ClassifierException.h"
#include "classifier/ClassifierImpl.h"
#include "classifier/storage/Migration.h"
#include "foundation/exceptions/Exception.h"
#include "foundation/util/database/DatabaseReader.h"
#include "foundation/util/database/DatabaseWriter.h"

using borvane::classifier::Classification;
using borvane::classifier::ClassifierException;
using borvane::classifier::ClassifierImpl;
using borvane::classifier::storage::MigrationException;
using borvane::classifier::storage::migrate;
using util::database::DatabaseReaderException;

namespace {

// Each corrupt-data message from setTrainingData starts with this text and then adds a detail.
const char* const CORRUPT = "The data that the Classifier is being set with seems to be corrupt. ";

struct ClassRecord {
    std::string name;
    uint32_t count;
    uint32_t unique;
};
struct Row {
    // classIndex is the class's position in the list given to version5.
    std::string feature;  // rows of one length listed in row order
    uint16_t classIndex;
    uint32_t count;
};

// Version 5 data written out field by field (no lane 0 rows).
std::vector<char> version5(uint32_t featureExtractorVersion, double alpha, const std::vector<ClassRecord>& classes,
                           const std::vector<Row>& rows) {
    std::vector<char> out;
    auto in = std::back_inserter(out);
    // Header: data version 5, the feature extractor version, alpha as a double, then a 16-bit
    // class count.
    util::database::writePrimitive(in, uint32_t{5});
    util::database::writePrimitive(in, featureExtractorVersion);
    util::database::writePrimitive(in, alpha);
    util::database::writePrimitive(in, static_cast<uint16_t>(classes.size()));
    // Each class record holds its name, its index i, its total count and its number of distinct
    // features.
    for (std::size_t i = 0; i < classes.size(); ++i) {
        util::database::writeString(in, classes[i].name);
        util::database::writePrimitive(in, static_cast<uint16_t>(i));
        util::database::writePrimitive(in, classes[i].count);
        util::database::writePrimitive(in, classes[i].unique);
    }
    // Every length from 0 to 31 gets a lane: its row count, then each row's feature bytes, class
    // index and count, in the order the rows were given. No feature length is written, since every
    // feature in a lane has the lane's length.
    for (std::size_t length = 0; length < 32; ++length) {
        uint32_t n = 0;
        for (const Row& row : rows) n += row.feature.size() == length ? 1 : 0;
        util::database::writePrimitive(in, n);
        for (const Row& row : rows) {
            if (row.feature.size() != length) continue;
            out.insert(out.end(), row.feature.begin(), row.feature.end());
            util::database::writePrimitive(in, row.classIndex);
            util::database::writePrimitive(in, row.count);
        }
    }
    return out;
}

std::vector<char> migrated(const std::vector<char>& data) {
    std::vector<char> out;
    migrate(data, out);
    return out;
}

// Each value is written as 4 bytes through legacy::put.
std::vector<char> bytes(std::initializer_list<uint32_t> values) {
    std::vector<char> out;
    for (uint32_t value : values) legacy::put(out, value);
    return out;
}

std::vector<char> operator+(std::vector<char> a, const std::vector<char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<char> name(const std::string& text) {
    std::vector<char> out;
    legacy::appendName(out, text);
    return out;
}

std::vector<char> block(const legacy::Tokens& tokens) {
    std::vector<char> out;
    legacy::appendDistribution(out, tokens);
    return out;
}

// A lane-2 block written chunk by chunk as given, in any order: lanes 0 and
// 1 empty, lane 2 with these tokens of two bytes.
std::vector<char> lane2(const std::vector<std::pair<std::string, uint32_t>>& chunks) {
    // Three lanes: lanes 0 and 1 of 0 bytes, then lane 2 announcing 6 bytes per chunk (a 2-byte
    // token and its 4-byte count). Chunks are written as given, unsorted.
    std::vector<char> out = bytes({3, 0, 0, static_cast<uint32_t>(6 * chunks.size())});
    for (const auto& chunk : chunks) {
        legacy::putBytes(out, chunk.first);
        legacy::put(out, chunk.second);
    }
    return out;
}

// Declared here so the case tables can use it; it is defined further down, next to the fixture
// check.
std::vector<char> fixture(const std::string& name);

// A classifier holding one class, so a failed load visibly empties it.
std::unique_ptr<ClassifierImpl> loadedClassifier() {
    // Version 5, alpha 0.5, one trained class: a failed load must leave neither this class nor any
    // part of the new data.
    auto classifier = std::make_unique<ClassifierImpl>(nullptr, 5, 0.5);
    classifier->addClass("kept");
    classifier->train("kept", "some words");
    classifier->compact();
    return classifier;
}

std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Migration, Version5DataComesOutUnchanged) {
    // One class "a" with totals 3 and 1, and one row "ab" of class 0.
    const std::vector<char> data = version5(5, 0.05, {{"a", 3, 1}}, {{"ab", 0, 3}});
    // 18 header bytes (4 + 4 + 8 + 2), 128 for the 32 lane counts, 8 for the row (2 + 2 + 4), and
    // 10 plus the name's string for the class record.
    ASSERT_EQ(169u, data.size());
    EXPECT_EQ(data, migrated(data));
}

TEST(Migration, ConvertsOldClassesIntoVersion5Data) {
    // "ab" 2 and "cd" 1 give b a total of 3 over 2 distinct tokens.
    const std::vector<char> classB = name("b") + block({{"ab", 2}, {"cd", 1}});
    struct Case {
        const char* name;
        std::vector<char> old;
        std::vector<char> expected;
    };
    // Migration writes alpha 0.05 and keeps the old version as the extractor version, and bytes
    // past the last class are ignored. In "empty and shared", a has a lane count of 0. b's "x" at
    // count 0 makes no row and no distinct feature, so b totals 2 + 5 = 7 over 2. d's data ends
    // right after its name, so d gets zero totals. The shared "yy" becomes one row per class,
    // class 1 before class 2.
    const Case cases[] = {
        {"no classes", bytes({3, 0}), version5(3, 0.05, {}, {})},
        {"one class", bytes({4, 1}) + classB, version5(4, 0.05, {{"b", 3, 2}}, {{"ab", 0, 2}, {"cd", 0, 1}})},
        {"bytes after the last class", bytes({4, 1}) + classB + bytes({7, 7}),
         version5(4, 0.05, {{"b", 3, 2}}, {{"ab", 0, 2}, {"cd", 0, 1}})},
        // No lanes; zero counts; a token two classes share; data ending after
        // the last name.
        {"empty and shared",
         bytes({3, 4}) + name("a") + bytes({0}) + name("b") + block({{"x", 0}, {"yy", 2}, {"abc", 5}}) + name("c") +
             block({{"yy", 1}}) + name("d"),
         version5(3, 0.05, {{"a", 0, 0}, {"b", 7, 2}, {"c", 1, 1}, {"d", 0, 0}},
                  {{"yy", 1, 2}, {"yy", 2, 1}, {"abc", 1, 5}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, migrated(c.old));
    }
    // With no classes, the output is the 18 header bytes plus 128 bytes of 32 empty lane counts:
    // 146.
    EXPECT_EQ(146u, migrated(bytes({3, 0})).size());
}

TEST(Migration, OtherVersionsAreRefusedWithTheMigrationError) {
    // Versions other than 3, 4 and 5 are refused after only the version is read.
    for (uint32_t version : {0u, 2u, 6u, 7u}) {
        SCOPED_TRACE(version);
        std::vector<char> out;
        try {
            migrate(bytes({version, 0}), out);
            ADD_FAILURE() << "no error";
        } catch (const MigrationException& error) {
            EXPECT_STREQ("Expected to migrate from v3 or c4", error.what());
        }
    }
    std::vector<char> out;
    // Three bytes cannot hold the 4-byte version, so the reader fails before any version check.
    EXPECT_THROW(migrate(std::vector<char>{3, 0, 0}, out), DatabaseReaderException);
}

TEST(Migration, DamagedOldDataIsRefusedWholeAndNeverHalfLoaded) {
    struct Case {
        const char* name;
        std::vector<char> data;
        const char* classifierMessage;  // null: the corrupt-data text
    };
    // A lane count of 0x40000000 needs at least 4 bytes per lane, more than the data has. "chunks
    // cut short" announces 12 bytes and gives 6, and 7 bytes cannot be whole 6-byte chunks. "empty
    // token twice" is one lane whose lane 0 holds 8 bytes: two empty tokens of count 1. 0xffffffff
    // + 1, or 0x80000000 twice, passes a 32-bit class total.
    const Case cases[] = {
        {"class count missing", bytes({3}), nullptr},
        {"name cut short", bytes({3, 1, 5}) + std::vector<char>{'a', 'b'}, nullptr},
        {"fewer classes than announced", bytes({4, 2}) + name("a") + block({{"ab", 1}}), nullptr},
        {"huge class count", bytes({4, 0xffffffffu}) + name("a") + block({}), nullptr},
        {"lane count cut short", bytes({3, 1}) + name("a") + std::vector<char>{2, 0}, nullptr},
        {"lane count the data cannot hold", bytes({3, 1}) + name("a") + bytes({0x40000000u, 0}), nullptr},
        {"chunks cut short", bytes({3, 1}) + name("a") + bytes({3, 0, 0, 12}) + std::vector<char>{'a', 'b'} + bytes({1}),
         nullptr},
        {"byte count not whole chunks", bytes({3, 1}) + name("a") + bytes({3, 0, 0, 7}) +
                                            std::vector<char>{'a', 'b'} + bytes({1}) + std::vector<char>{'c'},
         nullptr},
        {"token of 32 bytes", bytes({4, 1}) + name("a") + block({{"ab", 1}, {std::string(32, 'x'), 1}}), nullptr},
        {"token of 40 bytes at count 0", bytes({4, 1}) + name("a") + block({{std::string(40, 'x'), 0}}), nullptr},
        // Old lanes hold each token once, in increasing order. Summed, the
        // counts of a token stored twice wrapped to 0, and loading refused
        // what migration had written.
        {"tokens out of order", bytes({3, 1}) + name("a") + lane2({{"cd", 1}, {"ab", 1}}), nullptr},
        {"token twice", bytes({3, 1}) + name("a") + lane2({{"ab", 1}, {"ab", 2}}), nullptr},
        {"token twice, counts wrapping to 0",
         bytes({3, 1}) + name("a") + lane2({{"ab", 0x80000000u}, {"ab", 0x80000000u}}), nullptr},
        {"empty token twice", bytes({4, 1}) + name("a") + bytes({1, 8, 1, 1}), nullptr},
        {"out of order, found by fuzzing", fixture("legacy-v3-count-wraps-to-zero.dat"), nullptr},
        {"counts beyond 32 bits", bytes({3, 1}) + name("a") + block({{"ab", 0xffffffffu}, {"cd", 1}}), nullptr},
        {"counts beyond 32 bits over two lanes",
         bytes({4, 1}) + name("a") + block({{"a", 0x80000000u}, {"ab", 0x80000000u}}), nullptr},
        {"empty name", bytes({3, 1}) + name("") + block({{"ab", 1}}), "Trying to add a class with an empty name."},
        {"repeated name", bytes({4, 2}) + name("a") + block({{"ab", 1}}) + name("a") + block({}),
         "Trying to add an already existing class with the name 'a'. Use classExists to find out if a class "
         "already is added."},
    };
    // Each case is tried twice: migrate on its own, then a full load into a classifier that
    // already holds a class.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out;
        if (c.classifierMessage) {
            try {
                migrate(c.data, out);
                ADD_FAILURE() << "no error";
            } catch (const ClassifierException& error) {
                EXPECT_STREQ(c.classifierMessage, error.what());
            }
        } else {
            EXPECT_THROW(migrate(c.data, out), DatabaseReaderException);
        }

        auto classifier = loadedClassifier();
        try {
            // setTrainingData reports both kinds as ClassifierException: reader failures under the
            // corrupt-data text, and classifier messages as they are.
            classifier->setTrainingData(c.data);
            ADD_FAILURE() << "loaded";
        } catch (const ClassifierException& error) {
            const std::string message = error.what();
            if (c.classifierMessage) {
                EXPECT_EQ(c.classifierMessage, message);
            } else {
                EXPECT_EQ(0u, message.rfind(CORRUPT, 0)) << message;
                EXPECT_GT(message.size(), std::strlen(CORRUPT));
            }
        }
        // The failed load leaves the classifier empty, holding neither "kept" nor any part of the
        // damaged data.
        EXPECT_TRUE(classifier->getInformation().empty());
    }
}

namespace {

const std::vector<legacy::TextClass> SPORTS_AND_WEATHER = {
    {"sports", {"The team won the match", "A late goal won the final"}},
    {"weather", {"Rain and wind all day", "Sunny skies and a light wind"}},
};

}  // namespace

TEST(Migration, ClassifierLoadsOldDataAsItsExtractorVersion) {
    for (uint32_t version : {3u, 4u}) {
        SCOPED_TRACE(version);
        const std::vector<char> old = legacy::legacyDataFromTexts(version, SPORTS_AND_WEATHER);
        auto classifier = loadedClassifier();
        // Old data is migrated inside setTrainingData before it is loaded.
        classifier->setTrainingData(old);
        EXPECT_EQ(5u, classifier->dataVersion());
        EXPECT_EQ(version, classifier->featureExtractorVersion());
        // Alpha is the 0.05 that migration writes, not the 0.5 the classifier was built with.
        EXPECT_EQ(0.05, classifier->alpha());

        // The totals are those of the texts cut by that version's extractor.
        const auto extractor = borvane::classifier::createFeatureExtractor(version);
        const auto information = classifier->getInformation();
        ASSERT_EQ(2u, information.size());
        // Each class's distinct and total counts must match what that version's extractor makes of
        // its texts, in the order the classes were given.
        for (std::size_t i = 0; i < 2; ++i) {
            borvane::classifier::TokenCounts counts;
            for (const std::string& text : SPORTS_AND_WEATHER[i].texts) extractor->extract(text, counts);
            uint32_t total = 0;
            for (const auto& token : counts) total += token.second;
            EXPECT_EQ(SPORTS_AND_WEATHER[i].name, information[i].className);
            EXPECT_EQ(counts.size(), information[i].uniqueFeatures);
            EXPECT_EQ(total, information[i].totalCount);
        }

        Classification result;
        classifier->classify("wind and rain", result);
        // The query's words come from the weather texts, so the converted lanes must favour
        // weather.
        EXPECT_GT(result.getProbabilities().at("weather"), result.getProbabilities().at("sports"));

        std::vector<char> saved;
        classifier->getTrainingData(saved);
        // Saving gives exactly what migrate writes from the same old data.
        EXPECT_EQ(migrated(old), saved);
    }
}

// The old data files the corpus tool's tests migrate. They are what the
// writer above makes of these texts; QUARVEL_WRITE_LEGACY_FIXTURES=1 writes
// them again.
TEST(LegacyFixtures, CommittedFilesAreOldDataOfTheirTexts) {
    struct Fixture {
        const char* file;
        uint32_t version;
        std::vector<legacy::TextClass> classes;
    };
    const Fixture fixtures[] = {
        {"v3.dat",
         3,
         {{"sports", {"The team won the match", "A late goal won the final"}},
          {"weather", {"Rain and wind all day", "Sunny skies and a light wind"}},
          {"cooking", {"Boil the pasta in salted water", "Bake the bread for an hour"}}}},
        {"v4.dat",
         4,
         {{"positive", {"I love this phone", "Great service and friendly staff"}},
          {"negative", {"Terrible battery, it broke at once", "I hate the slow support"}}}},
    };
    // With the variable set, each file is rewritten before the comparison, so the comparison
    // passes; otherwise any change in the writer or an extractor shows up as a mismatch.
    const bool write = std::getenv("QUARVEL_WRITE_LEGACY_FIXTURES") != nullptr;
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.file);
        const std::string path = std::string(QUARVEL_TEST_DATA_DIR) + "/legacy/" + fixture.file;
        const std::vector<char> data = legacy::legacyDataFromTexts(fixture.version, fixture.classes);
        if (write) {
            std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        EXPECT_EQ(data, readFile(path));

        // The committed file must also load, keeping its version as the extractor version and its
        // classes in order.
        ClassifierImpl classifier(nullptr, 5, 0.5);
        classifier.setTrainingData(readFile(path));
        EXPECT_EQ(fixture.version, classifier.featureExtractorVersion());
        const auto information = classifier.getInformation();
        ASSERT_EQ(fixture.classes.size(), information.size());
        for (std::size_t i = 0; i < information.size(); ++i) {
            EXPECT_EQ(fixture.classes[i].name, information[i].className);
        }
    }
}

namespace {

std::vector<char> fixture(const std::string& name) {
    return readFile(std::string(QUARVEL_TEST_DATA_DIR) + "/legacy/" + name);
}

}  // namespace

// Whatever migration writes, loading accepts: every old file that differs
// from another in one byte either is refused by the migration or is
// converted into data that loads.
TEST(Migration, LoadingAcceptsWhateverMigrationWrites) {
    // The last one is one bit away from a token stored twice whose counts
    // wrap to 0.
    const std::vector<char> originals[] = {
        fixture("v3.dat"), fixture("v4.dat"),
        bytes({3, 1}) + name("a") + block({{"ab", 0x80000000u}, {"ac", 0x80000000u}})};
    // Counts the altered inputs that migrate accepted and converted.
    uint32_t converted = 0;
    for (const std::vector<char>& original : originals) {
        for (std::size_t at = 0; at < original.size(); ++at) {
            // Each byte is tried with four flips: the lowest bit, a middle bit, the top bit and
            // all bits.
            for (unsigned char flip : {0x01, 0x10, 0x80, 0xff}) {
                std::vector<char> data = original;
                data[at] = static_cast<char>(static_cast<unsigned char>(data[at]) ^ flip);
                // Version 5 data passes unchanged; only conversions count.
                if (data[0] == 5 && data[1] == 0 && data[2] == 0 && data[3] == 0) continue;
                std::vector<char> out;
                try {
                    // A refusal by migrate is acceptable, and the input is skipped.
                    migrate(data, out);
                } catch (const exceptions::Exception&) {
                    continue;
                }
                ++converted;
                ClassifierImpl classifier(nullptr, 5, 0.05);
                try {
                    // What migrate accepted must load; a failure names the byte and the flip.
                    classifier.setTrainingData(out);
                } catch (const ClassifierException& error) {
                    ADD_FAILURE() << "byte " << at << " ^ " << int{flip} << ": " << error.what();
                    // Stops at the first failure rather than reporting every following flip.
                    return;
                }
            }
        }
    }
    // More than 1000 accepted conversions show that the sweep reached the loader, not only
    // refusals.
    EXPECT_GT(converted, 1000u);
}
