// The server program as an operator runs it: a copy in a fresh folder,
// started with a command line, checked by its exit code, its output, its log
// and the files it leaves.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/ClassifierImpl.h"
#include "platform/SocketTestSupport.h"
#include "server/ProgramTestSupport.h"
#include "support/TempFolder.h"
#include "support/Contains.h"

namespace {

using programtest::classifyAnswer;
using programtest::classifyRequest;
using programtest::Installation;
using programtest::installClassifier;
using programtest::OMITTED;
using programtest::QUESTION;
using programtest::ServerRun;
using programtest::Settings;

using programtest::STARTUP_FAILED;
// The usage text opens with this line; the first test checks that it comes after the reason, so
// the usage is printed after the error.
const std::string USAGE_TITLE = "Quarvel Server 2.40 - classifies text documents.\n";

using testsupport::contains;

// Each case is a command line that must be refused with exit code 1. The reason and the usage go
// to the console, and the reason also goes to the log.
TEST(ServerProgram, BadCommandLinesAreRefusedWithTheirReasonAndTheUsage) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string reason;
    };
    // "-install goes before -start" shows that flags are checked in order: -start is refused when
    // it comes first. "-SCM" shows that case is not folded.
    const Case cases[] = {
        {"no arguments", {}, "No arguments specified."},
        {"-config missing", {"-quiet"}, "The non optional flag -config was not found."},
        {"-config with two files", {"-config", "a.xml", "b.xml"},
         "Too many arguments for the flag -config. No more than 1 arguments allowed"},
        {"-uninstall takes no -config", {"-uninstall", "-config", "a.xml"}, "The flag -config is not allowed"},
        {"-install goes before -start", {"-start", "-install", "-config", "a.xml"}, "The flag -start is not allowed"},
        {"-test needs -config", {"-test"}, "The non optional flag -config was not found."},
        {"flags are matched byte for byte", {"-SCM", "-config", "a.xml"}, "The flag -SCM is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own installation, so a log line left by one case can't satisfy the
        // checks of the next.
        Installation installation;
        ServerRun run(installation, c.arguments);
        // In gtest an ASSERT returns from the whole test function, so a wrong exit code skips
        // every later case too, not only this one.
        ASSERT_EQ(1, run.exitCode());
        // The parse failed before -quiet could take effect: the console has it.
        const std::string output = run.output();
        EXPECT_TRUE(contains(output, "[Error]")) << output;
        EXPECT_TRUE(contains(output, c.reason + "\n")) << output;
        EXPECT_TRUE(contains(output, USAGE_TITLE)) << output;
        // find gives npos when the text is absent, and npos is the largest value. A missing reason
        // therefore fails here, and a missing title is caught by the line above.
        EXPECT_LT(output.find(c.reason), output.find(USAGE_TITLE));
        const std::string log = installation.log();
        EXPECT_TRUE(contains(log, c.reason + "\n")) << log;
        // This fixed command line is checked whatever arguments the case passed, so it is not an
        // echo of the arguments given.
        EXPECT_TRUE(contains(log, "quarvelserver.exe -config config.xml\n")) << log;
    }
}

TEST(ServerProgram, QuietKeepsEverythingAfterTheCommandLineOffTheConsole) {
    Installation installation;
    // missing.xml doesn't exist, so the start fails after the command line was parsed. That is
    // what lets -quiet take effect.
    ServerRun run(installation, {"-config", "missing.xml", "-quiet"});
    ASSERT_EQ(1, run.exitCode());
    EXPECT_EQ("", run.output());
    const std::string log = installation.log();
    // The log begins the run with "Executing", the program path and the arguments exactly as
    // passed.
    EXPECT_TRUE(contains(log, "Executing " + installation.program() + " -config missing.xml -quiet\n")) << log;
    EXPECT_TRUE(contains(log, STARTUP_FAILED + "Error when loading the XML document missing.xml")) << log;
}

TEST(ServerProgram, ACommandLineOver1024CharactersIsCutInTheExecutingLineOnly) {
    Installation installation;
    // 1500 characters is well past the 1024 at which the logged line is cut.
    const std::string longName(1500, 'n');
    ServerRun run(installation, {"-config", longName});
    ASSERT_EQ(1, run.exitCode());
    const std::string log = installation.log();
    const std::string executing = "Executing " + installation.program() + " -config ";
    const std::string::size_type begin = log.find(executing);
    ASSERT_NE(std::string::npos, begin) << log;
    // The distance from "Executing" to the next newline is the logged line's length, prefix
    // included, and must be exactly 1024. If no newline is found, npos makes the difference huge
    // and the check fails.
    EXPECT_EQ(1024u, log.find('\n', begin) - begin);
    // The whole name reached the configuration reader.
    EXPECT_TRUE(contains(log, "Error when loading the XML document " + longName + "\n")) << log;
}

TEST(ServerProgram, ALogsFolderThatIsAFileStopsTheStartOnTheConsole) {
    Installation installation;
    // A plain file takes the name the log folder needs, so there is no log to write to. That is
    // why the failure is checked on the console.
    programtest::writeFile(installation.path("logs"), "not a folder");
    ServerRun run(installation, {"-config", "quarvel.xml"});
    ASSERT_EQ(1, run.exitCode());
    EXPECT_TRUE(contains(run.output(), STARTUP_FAILED +
                                           "The directory './logs/' doesn't exist. Make sure you create it!\n"))
        << run.output();
    // The file keeps its text, so the failed start neither replaced nor rewrote it.
    EXPECT_EQ("not a folder", programtest::readFile(installation.path("logs")));
}

// Takes the version attribute off the root of a schema file.
void withoutVersion(const std::string& schema) {
    std::string text = programtest::readFile(schema);
    // The search starts at "<xs:schema", so a version pseudo-attribute in an XML declaration
    // before it is skipped. If the root is absent, both finds give npos and the assertion below
    // fails.
    const std::string::size_type version = text.find(" version=\"", text.find("<xs:schema"));
    ASSERT_NE(std::string::npos, version) << schema;
    // The text ` version="` is 10 characters, so the search for the closing quote starts inside
    // the value. For ` version="1.0"` at p, the closing quote is at p+13 and 14 characters are
    // erased.
    text.erase(version, text.find('"', version + 10) + 1 - version);
    programtest::writeFile(schema, text);
}

// Each case spoils one setting or one installed file. The installation is passed in so a case can
// remove or rewrite files as well as settings.
TEST(ServerProgram, EachConfigurationErrorStopsTheStartWithItsText) {
    struct Case {
        const char* name;
        std::function<void(Settings&, const Installation&)> spoil;
        std::string logged;
    };
    const Case cases[] = {
        {"port 65536", [](Settings& s, const Installation&) { s.port = "65536"; },
         "Error converting [65536] to a number. The number is too large."},
        {"port not a number", [](Settings& s, const Installation&) { s.port = "http"; },
         "Error parsing the string [http] to a number"},
        {"port twice", [](Settings& s, const Installation&) { s.extra = "<port>1</port>"; },
         "Exactly one element matching the string qv:port is allowed but 2 was found."},
        {"maxClients missing", [](Settings& s, const Installation&) { s.maxClients = OMITTED; },
         "Exactly one element matching the string qv:maxClients is allowed but 0 was found."},
        {"maxInput over 32 bits", [](Settings& s, const Installation&) { s.maxInput = "2147483648"; },
         "Error converting [2147483648] to a number. The number is too large."},
        {"a bad log level", [](Settings& s, const Installation&) { s.logLevel = "verbose"; },
         "Couldn't convert the string log level verbose to any existing level."},
        {"an unknown setting", [](Settings& s, const Installation&) { s.extra = "<prot>1</prot>"; },
         "Problems validating the xml document."},
        {"no configuration schema",
         [](Settings&, const Installation& i) { std::filesystem::remove(i.path("xml/schemas/config/ConfigSchema.xsd")); },
         "Error when loading the XML document ./xml/schemas/config/ConfigSchema.xsd"},
        {"a request schema without version",
         [](Settings&, const Installation& i) { withoutVersion(i.path("xml/schemas/server/RequestSchema.xsd")); },
         "Error when getting the attribute 'version' from an element."},
        {"a response schema without version",
         [](Settings&, const Installation& i) { withoutVersion(i.path("xml/schemas/server/ResponseSchema.xsd")); },
         "Error when getting the attribute 'version' from an element."},
        {"maxClients 0", [](Settings& s, const Installation&) { s.maxClients = "0"; },
         "The maximum number of clients must be at least 1, not 0."},
        {"classifier folder is a file",
         [](Settings& s, const Installation& i) {
             // The root path names a plain file, so it exists but is not a folder. The message
             // still says the path doesn't exist.
             s.classifierRootPath = "./taken/";
             programtest::writeFile(i.path("taken"), "");
         },
         "The root training path './taken/' doesn't exist. Make sure you create it!"},
        {"classifier folder without its parent",
         [](Settings& s, const Installation&) { s.classifierRootPath = "./no/such/"; },
         "Could not create the directory: ./no/such/."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        Settings settings;
        // Spoiling comes first because configure is handed the settings as they stand.
        c.spoil(settings, installation);
        installation.configure(settings);
        ServerRun run(installation, {"-config", "quarvel.xml"});
        ASSERT_EQ(1, run.exitCode());
        const std::string log = installation.log();
        EXPECT_TRUE(contains(log, "[Error]")) << log;
        EXPECT_TRUE(contains(log, STARTUP_FAILED)) << log;
        EXPECT_TRUE(contains(log, c.logged)) << log;
        // No case gets as far as announcing the port, so each error stops the start before the
        // server listens.
        EXPECT_FALSE(contains(log, "Starting server on port")) << log;
    }
}

TEST(ServerProgram, APortInUseStopsTheStart) {
    Installation installation;
    // The listener holds a port for the whole test, so the server's bind on that same port must
    // fail.
    sockettest::Listener taken;
    Settings settings;
    settings.port = std::to_string(taken.port);
    installation.configure(settings);
    ServerRun run(installation, {"-config", "quarvel.xml"});
    ASSERT_EQ(1, run.exitCode());
    EXPECT_TRUE(contains(installation.log(), STARTUP_FAILED + "The port, " + settings.port + ", is already in use."))
        << installation.log();
}

TEST(ServerProgram, StartsFromAnyFolderServesAndStopsCleanlyOnTermOrInterrupt) {
    // The same clean stop is checked for both signals, each in a fresh installation.
    for (const int stopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stopSignal);
        Installation installation;
        installation.configure(Settings());
        const auto library = installClassifier(installation, "news");
        testsupport::TempFolder elsewhere;
        // The relative configuration file is found beside the program.
        ServerRun run(installation, {"-config", "quarvel.xml"}, elsewhere.path());
        ASSERT_TRUE(run.waitForLog("Waiting for connections...\n")) << installation.log();
        // Port 0 in the configuration: the system chose one.
        EXPECT_TRUE(contains(installation.log(), "Starting server on port 0.\n"));
        const uint16_t port = run.listeningPort();
        ASSERT_NE(0, port);

        EXPECT_EQ(classifyAnswer(installation, *library, QUESTION),
                  sockettest::ask(port, classifyRequest("news", QUESTION)));
        // Waiting for the connection to finish makes the signal arrive between requests, not
        // during one.
        ASSERT_TRUE(run.waitForLog("Finished connection with id 1\n")) << installation.log();

        run.signal(stopSignal);
        ASSERT_EQ(0, run.exitCode());
        const std::string log = installation.log();
        EXPECT_TRUE(contains(log, "Closing server.\n")) << log;
        EXPECT_TRUE(std::filesystem::is_directory(installation.path("classifiers")));
        EXPECT_TRUE(std::filesystem::is_directory(installation.path("logs/requests")));
        // This file is absent after the run, so no assertion was hit.
        EXPECT_FALSE(std::filesystem::exists(installation.path("assertion.txt")));
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "logs"));
    }
}

TEST(ServerProgram, AStopDuringARequestLetsItFinishAndCommit) {
    Installation installation;
    Settings settings;
    // The negative maxInput lifts the size limit, which this large training request needs.
    settings.maxInput = "-1";
    installation.configure(settings);
    installClassifier(installation, "news");
    ServerRun run(installation, {"-config", "quarvel.xml"});
    const uint16_t port = run.listeningPort();
    ASSERT_NE(0, port) << installation.log();

    // Long enough to take a while to train.
    std::string text;
    // Words "word0" to "word4999" average 3.778 digits, so each word with its space is about 8.78
    // bytes. Over 200,000 words that is about 1.76 MB.
    for (int i = 0; i < 200000; ++i) text += "word" + std::to_string(i % 5000) + " ";
    namespace requests = testsupport::requests;
    const std::string training = requests::request(
        requests::plainTexts({{"t", text}}) +
        requests::writeCalls("news", requests::addClass("1", "long") + requests::train("2", "long", "t")));
    std::string answer;
    // ask blocks until the answer arrives, so it runs on its own thread while this thread waits
    // for the receipt and sends the signal.
    std::thread client([&] { answer = sockettest::ask(port, training); });
    const bool received = run.waitForLog("Received a request from client with id 1 with the size of ");
    run.signal(SIGTERM);
    client.join();
    // This is checked only after the join: returning with a joinable std::thread would call
    // std::terminate.
    ASSERT_TRUE(received) << installation.log();
    EXPECT_NE(std::string::npos, answer.find("statusCode=\"2000\"")) << answer;
    ASSERT_EQ(0, run.exitCode());
    EXPECT_TRUE(contains(installation.log(), "Closing server.\n"));

    // The stored file is read back into a library classifier, so finding "long" proves the
    // training reached the disk before the exit.
    const std::string stored = programtest::readFile(installation.path("classifiers/news.dat"));
    borvane::classifier::ClassifierImpl classifier(nullptr, 5, 0.05);
    classifier.setTrainingData(std::vector<char>(stored.begin(), stored.end()));
    EXPECT_TRUE(classifier.classExists("long"));
}

TEST(ServerProgram, LooseSettingsOfTheConfigurationTakeTheirDefaults) {
    Installation installation;
    Settings settings;
    settings.logLevel = "ERROR";
    settings.classifierRootPath = "";
    settings.logMemory = "yes";
    settings.maxInput = "-1";
    installation.configure(settings);
    ServerRun run(installation, {"-config", "quarvel.xml"});
    // Nothing below level Error is written: the listening port tells that
    // the server is up.
    const uint16_t port = run.listeningPort();
    ASSERT_NE(0, port) << installation.log();
    // Far over any limit but that of a negative maxInput.
    const std::string answer = sockettest::ask(port, std::string(3 << 20, 'x'));
    EXPECT_TRUE(contains(answer, "statusCode=\"4000\"")) << answer.substr(0, 1000);
    run.signal(SIGTERM);
    ASSERT_EQ(0, run.exitCode());
    const std::string log = installation.log();
    EXPECT_FALSE(contains(log, "Using config settings:")) << log;
    EXPECT_FALSE(contains(log, "System settings:")) << log;
    EXPECT_FALSE(contains(log, "Closing server.")) << log;
    EXPECT_FALSE(contains(log, "[Free: ")) << log;
    // The classifiers folder exists even though the configured root path was empty.
    EXPECT_TRUE(std::filesystem::is_directory(installation.path("classifiers")));
}

}  // namespace
