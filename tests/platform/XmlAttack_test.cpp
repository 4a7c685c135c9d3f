/*
 * Feeds hostile XML to the library's Document and SchemaCache and checks that each input is
 * refused or handled without leaking a file's contents, opening files, connecting out, or costing
 * too much time or memory. The XmlAttack fixture prepares a temporary folder with a marker file
 * and schemas that try to reach it, an inotify watch that reports files opened in that folder, and
 * a loopback listener whose address serves as the network target. Time is measured as the thread's
 * processor time. A second group builds deeply nested, attribute-heavy and declaration-heavy
 * documents and checks that the parse limits refuse them with the expected texts.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/XmlTestSupport.h"
#include "support/Sanitizers.h"

namespace {

// A parse that stays linear ends well within this; the quadratic ones these
// cases guard against took 18 to 59 seconds. Sanitizers slow a parse about
// tenfold.
constexpr auto PARSE_LIMIT = std::chrono::seconds(QUARVEL_SANITIZED ? 10 : 1);

// The processor time of the calling thread, which does all of a parse's
// work: unlike the time on the clock, other work on a busy machine does not
// stretch it.
std::chrono::nanoseconds workTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // The seconds and nanoseconds fields are summed into a single duration, so two readings can be
    // subtracted directly.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

using namespace xmltest;

// Written into the files the documents try to reach; finding it in any output means their content
// came in.
constexpr const char* SECRET = "QUARVEL-SECRET-MARKER";

// A listening socket on 127.0.0.1 that tells whether anyone connected.
class Listener {
public:
    // Binds to port 0 on the loopback address so the system picks a free port, and getsockname
    // reads that port back for the URL. A failure only records a test failure; the URL then holds
    // whatever port the address still carries.
    Listener() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_fd, 16) != 0 || ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener";
        }
        _url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    }
    ~Listener() { ::close(_fd); }
    const std::string& url() const { return _url; }
    // A pending connection makes a listening socket readable, and poll with a zero timeout checks
    // for one without waiting, so any connect that reached the queue is seen even though none is
    // ever accepted.
    bool connected() const {
        pollfd ready{_fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0;
    }

private:
    int _fd = -1;
    std::string _url;
};

// The names of the files opened in one folder since the last call.
class OpenWatch {
public:
    // Nonblocking, so opened can drain the queue and stop when read reports nothing left instead
    // of waiting for more events.
    explicit OpenWatch(const std::string& folder) {
        _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (_fd < 0 || ::inotify_add_watch(_fd, folder.c_str(), IN_OPEN) < 0) ADD_FAILURE() << "no inotify";
    }
    ~OpenWatch() { ::close(_fd); }
    std::set<std::string> opened() {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[8192];
        // One read may return several events; each is an inotify_event header followed by len
        // bytes of name, so the cursor moves by both. Events with no name concern the folder
        // itself and are skipped.
        for (ssize_t got; (got = ::read(_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len) names.insert(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int _fd = -1;
};

// ru_maxrss is the peak resident size so far, in kilobytes on Linux, so a difference shows how far
// a run raised the peak.
long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class XmlAttack : public XmlTest {
protected:
    // _watch is built from _folder, which is declared first and so is constructed first. The final
    // opened call discards the opens made while writing the files, so each test starts with an
    // empty watch.
    XmlAttack() : _watch(_folder.path()) {
        writeText(_folder / "secret.txt", SECRET);
        writeText(_folder / "secret.xsd",
                  std::string("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><!--") + SECRET +
                      "--></xs:schema>");
        // An included schema that tries to pull the secret in through a DTD.
        writeText(_folder / "dtd.xsd", "<!DOCTYPE xs:schema [<!ENTITY s SYSTEM '" + (_folder / "secret.txt") +
                                           "'>]>\n<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                                           "targetNamespace='urn:s'><xs:annotation><xs:documentation>&s;"
                                           "</xs:documentation></xs:annotation></xs:schema>");
        _watch.opened();
    }

    TempFolder _folder;
    OpenWatch _watch;
    Listener _listener;
};

// Wraps content in a schema with target namespace urn:s and one element, so the schema is complete
// apart from whatever content pulls in.
std::string schemaWith(const std::string& content) {
    return "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:s'>" + content +
           "<xs:element name='a'/></xs:schema>";
}

TEST_F(XmlAttack, KnownAttacksAreRefusedOrIgnoredQuicklyWithoutReadingAnything) {
    const std::string secretPath = _folder / "secret.txt";
    const std::string net = _listener.url();
    enum Kind { PARSE, SCHEMA, RESOLVING_SCHEMA, VALIDATE };
    struct Case {
        const char* name;
        Kind kind;
        std::string xml;
        bool refused;
        std::set<std::string> mayOpen;
    };
    // Each entity l(i) expands to two copies of l(i-1), so &l29; stands for 2^29 copies of "ha", a
    // gigabyte of text if it were ever expanded.
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 'ha'>";
    for (int i = 1; i < 30; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) +
                  ";'>";
    }
    laughs += "]><r>&l29;</r>";
    // refused marks the cases allowed to throw an XMLException, and mayOpen lists the only files
    // in the folder a case may open. The included dtd.xsd may be opened because resolution is
    // asked for, but its DTD must not bring in the marker.
    const Case cases[] = {
        {"external entity naming a local file", PARSE,
         "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + secretPath + "'>]><r>&x;</r>", true, {}},
        {"external entity by path", PARSE, "<!DOCTYPE r [<!ENTITY x SYSTEM '" + secretPath + "'>]><r>&x;</r>", true, {}},
        {"billion laughs", PARSE, laughs, true, {}},
        {"parameter entity", PARSE, "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + net + "p.dtd'> %p;]><r/>", true, {}},
        {"external DTD subset", PARSE, "<!DOCTYPE r SYSTEM '" + net + "r.dtd'><r/>", true, {}},
        {"XInclude of a local file", PARSE,
         "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + secretPath + "' parse='text'/></r>",
         false, {}},
        {"network schemaLocation in a document", VALIDATE,
         std::string("<catalogue xmlns='") + CATALOGUE_NAMESPACE +
             "' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' version='1' xsi:schemaLocation='" +
             CATALOGUE_NAMESPACE + " " + net + "c.xsd' xsi:noNamespaceSchemaLocation='" + net + "n.xsd'/>",
         false, {}},
        {"network import in a schema that asks to resolve", RESOLVING_SCHEMA,
         schemaWith("<xs:import namespace='urn:o' schemaLocation='" + net + "o.xsd'/>"), true, {}},
        {"network include in a schema that asks to resolve", RESOLVING_SCHEMA,
         schemaWith("<xs:include schemaLocation='" + net + "i.xsd'/>"), true, {}},
        {"local include in a schema that does not ask", SCHEMA,
         schemaWith("<xs:include schemaLocation='" + (_folder / "secret.xsd") + "'/>"), true, {}},
        {"DTD in an included schema", RESOLVING_SCHEMA,
         schemaWith("<xs:include schemaLocation='" + (_folder / "dtd.xsd") + "'/>"), true, {"dtd.xsd"}},
    };
    const SchemaCache catalogue = catalogueCache();
    // Taken once before all cases; the check after the loop bounds the growth of the peak over
    // every case together at 64 megabytes.
    const long peakBefore = peakKilobytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = workTime();
        std::string message;
        try {
            Document document(catalogue);
            // Only the resolving kind turns resolution on, so the other kinds also show that
            // nothing is fetched unless it is asked for.
            document.setResolveExternals(c.kind == RESOLVING_SCHEMA);
            document.loadXml(c.xml);
            if (c.kind == VALIDATE) document.validate();
            // Adding the document to a fresh SchemaCache is the step where its includes and
            // imports would be fetched.
            if (c.kind == SCHEMA || c.kind == RESOLVING_SCHEMA) SchemaCache().add("urn:s", document);
            // Both the serialized document and the root's text are searched, so the marker is
            // caught whether it sits in the markup or in expanded text.
            message = document.getXml() + document.getRootElement().getText();
        } catch (const XMLException& e) {
            message = e.what();
            EXPECT_TRUE(c.refused) << message;
        }
        // Refused parse cases must name the DTD ban, showing that the refusal came from the
        // DOCTYPE itself.
        if (c.kind == PARSE && c.refused) {
            EXPECT_NE(std::string::npos, message.find("DTD is prohibited.")) << message;
        }
        EXPECT_EQ(std::string::npos, message.find(SECRET)) << message;
        EXPECT_LT(workTime() - start, PARSE_LIMIT);
        // opened also empties the watch, so each case sees only the opens it caused.
        EXPECT_EQ(c.mayOpen, _watch.opened());
        EXPECT_FALSE(_listener.connected());
    }
    EXPECT_LT(peakKilobytes() - peakBefore, 64 * 1024);
}

// Shows that an allowed include does register as an open in the watch, which gives meaning to the
// empty sets expected above.
TEST_F(XmlAttack, TheWatchSeesAnOpenWhenResolutionIsAllowed) {
    writeText(_folder / "types.xsd",
              "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:s'/>");
    // Discards the open made while writing types.xsd.
    _watch.opened();
    Document schema;
    schema.setResolveExternals(true);
    schema.loadXml(schemaWith("<xs:include schemaLocation='" + (_folder / "types.xsd") + "'/>"));
    SchemaCache().add("urn:s", schema);
    EXPECT_EQ(std::set<std::string>{"types.xsd"}, _watch.opened());
}

std::string repeat(const std::string& unit, std::size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// nested(3, "") gives <a><a><a></a></a></a>; the attributes go into every start tag.
std::string nested(int depth, const std::string& attributes) {
    return repeat("<a" + attributes + ">", static_cast<std::size_t>(depth)) + repeat("</a>", static_cast<std::size_t>(depth));
}

// Puts content inside the innermost element of nested.
std::string inside(std::string nestedText, const std::string& content) {
    // find locates the first end tag, which follows the innermost start tag, and rfind of '>'
    // before it finds where that tag closes. With nested(2, "") and content <b/> the result is
    // <a><a><b/></a></a>.
    return nestedText.insert(nestedText.rfind('>', nestedText.find("</a>")) + 1, content);
}

// attributes(2, "n") gives " n0='v' n1='v'"; with the name xmlns:p each one is a namespace
// declaration.
std::string attributes(int count, const char* name) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(" ") + name + std::to_string(i) + "='v'";
    return text;
}

// Each case sits at a limit of 256, one past it, or far past it, and every one must end within
// PARSE_LIMIT, so large inputs are refused or read without their size costing more than linear
// time.
TEST_F(XmlAttack, LimitsKeepEveryParseLinear) {
    const std::string depth = "Excessive depth in document: more than 256 nested elements";
    const std::string crowded = "Excessive number of attributes on an element: more than 256";
    const std::string scope = "Excessive number of namespace declarations in scope: more than 256";
    struct Case {
        const char* name;
        std::string xml;
        std::string refusal;  // empty: accepted
    };
    const std::string equalsEverywhere = repeat("=", 300);
    // 257 declarations on one tag hit the attribute limit before the scope limit. Sixteen levels
    // of sixteen declarations make exactly 256 in scope, and one more on an inner element gives
    // 257. The ten-megabyte case puts 2,500,000 four-byte elements under 256 times 256, or 65536,
    // declarations.
    const Case cases[] = {
        {"256 nested elements", nested(256, ""), ""},
        {"257 nested elements", nested(257, ""), depth},
        {"a million nested elements", nested(1000000, ""), depth},
        {"256 attributes", "<a" + attributes(256, "n") + "/>", ""},
        {"257 attributes", "<r>\n <a" + attributes(257, "n") + "/></r>", crowded},
        {"a hundred thousand attributes", "<a" + attributes(100000, "n") + "/>", crowded},
        {"257 namespace declarations", "<a" + attributes(257, "xmlns:p") + "/>", crowded},
        {"'=' outside start tags", "<a b='" + equalsEverywhere + "'><!--" + equalsEverywhere + "--><?p " +
                                       equalsEverywhere + "?><![CDATA[" + equalsEverywhere + "]]>" + equalsEverywhere +
                                       "</a>",
         ""},
        {"256 declarations in scope", nested(16, attributes(16, "xmlns:p")), ""},
        {"257 declarations in scope", inside(nested(16, attributes(16, "xmlns:p")), "<b xmlns:q='u'/>"), scope},
        {"ten megabytes under 65536 declarations", inside(nested(256, attributes(256, "xmlns:p")), repeat("<b/>", 2500000)),
         scope},
        {"a text node of twenty megabytes", "<a>" + std::string(20000000, 'x') + "</a>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        const auto start = workTime();
        // errorOf runs the parse and yields the DocumentException text; the accepted cases expect
        // "(no error)" from it.
        const std::string message = errorOf<DocumentException>([&] { document.loadXml(c.xml); });
        EXPECT_LT(workTime() - start, PARSE_LIMIT);
        if (c.refusal.empty()) {
            EXPECT_EQ("(no error)", message);
        } else {
            // A refusal must carry error code 1 and the exact description on a line of its own.
            EXPECT_NE(std::string::npos, message.find("Error Code: 1\n")) << message;
            EXPECT_NE(std::string::npos, message.find("\nDescription: " + c.refusal + "\n")) << message;
        }
    }
}

TEST_F(XmlAttack, ACrowdedTagIsReportedAtItsPlace) {
    Document document;
    EXPECT_THROW(document.loadXml("<r>\n  <a" + attributes(300, "n") + "/></r>"), DocumentException);
    EXPECT_EQ(2, document.getParseError().line());
    EXPECT_EQ(3, document.getParseError().linePosition());
}

}  // namespace
