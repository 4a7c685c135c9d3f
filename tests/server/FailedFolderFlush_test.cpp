// A commit or a removal whose folder cannot be flushed to disk afterwards has
// changed the file all the same: the request is answered as done, the
// registry and the file agree with the answer, a fresh registry (another
// server, or this one restarted) sees the same, and the failed flush is an
// error entry of the log. A client that retried would otherwise count its
// train twice.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/ClassifierNotFoundException.h"
#include "server/ProtocolTestSupport.h"
#include "server/StatusCode.h"
#include "support/PowerLossDisk.h"

namespace {

using protocoltest::AnswerReader;
using protocoltest::Server;
namespace statusCode = borvane::quarvel::statusCode;
using namespace testsupport::requests;

const std::string FIRST = "storm winds over the coast";
const std::string SECOND = "calm seas and sunshine";

std::vector<char> fileOf(const std::string& path) {
    const std::string text = filetest::readText(path);
    return std::vector<char>(text.begin(), text.end());
}

TEST(FailedFolderFlush, ATrainAndARemovalAreAnsweredAsDoneAndEveryViewAgrees) {
    Server server;
    AnswerReader reader;
    const std::string path = server.path("c");
    ASSERT_EQ(statusCode::OK,
              reader.read(server.ask(request(texts({{"t", FIRST}}) +
                                             writeCalls("c", create("1") + addClass("2", "a") + train("3", "a", "t")))))
                  .code);
    testsupport::PowerLossDisk disk;
    disk.flushFails = true;
    const std::string notFlushed = "' was changed, but flushing its folder to disk failed: a power loss may undo "
                                   "the change. ";

    // The train.
    EXPECT_EQ(statusCode::OK,
              reader.read(server.ask(request(texts({{"t", SECOND}}) + writeCalls("c", train("1", "a", "t"))))).code);
    const std::string file = protocoltest::fileTrainedWith("a", {FIRST, SECOND});
    const std::vector<char> both(file.begin(), file.end());
    EXPECT_EQ(both, fileOf(path));
    EXPECT_EQ(both, registrytest::dataOf(*server.services.registry().get(path)->classifier));
    EXPECT_EQ(both, registrytest::dataOf(*server.doubles.makeRegistry()->get(path)->classifier));
    std::vector<std::string> errors = server.log.lines(testsupport::LinesLog::ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("The classifier file '" + path + notFlushed)) << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find("Flushing the folder to disk failed.")) << errors[0];

    // The removal.
    EXPECT_EQ(statusCode::OK, reader.read(server.ask(request(writeCalls("c", removeClassifier("1"))))).code);
    EXPECT_FALSE(server.fileExists("c"));
    EXPECT_FALSE(server.registered("c"));
    EXPECT_THROW(server.doubles.makeRegistry()->get(path), borvane::quarvel::ClassifierNotFoundException);
    const protocoltest::Answer classified =
        reader.read(server.ask(request(texts({{"q", FIRST}}) + readCalls(classify("r", "c", "q")))));
    EXPECT_EQ(statusCode::BAD_REQUEST, classified.code);
    EXPECT_NE(std::string::npos, classified.message.find("could not be found")) << classified.message;
    errors = server.log.lines(testsupport::LinesLog::ERROR);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(0u, errors[1].find("The classifier file '" + path + notFlushed)) << errors[1];
}

}  // namespace
