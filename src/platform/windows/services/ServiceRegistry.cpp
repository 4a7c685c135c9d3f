/*
 * Stores the service manager's registry as text files in one folder, two per service: a
 * registration and a status, each named by a key derived from the service name. RecordWriter turns
 * fields into escaped "key=value" lines, and RecordReader parses them back. The reader throws
 * RegistryFailure with EBADMSG on a malformed line, a missing field or an out-of-range number. The
 * constructor resolves and opens the folder, creating parents when asked, while Lock reopens it
 * and holds an exclusive flock on that descriptor. The load and save helpers turn file-layer
 * exceptions into RegistryFailure carrying the layer's message, and observedStatus derives what a
 * client sees from a stored status and whether the recorded process still runs.
 */
#include "platform/windows/services/ServiceRegistry.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "foundation/io/PrivateFolder.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/platform/process/Environment.h"

namespace windows {
namespace services {
namespace {

constexpr const char* DEFAULT_FOLDER = "/var/lib/quarvel/scm";
// checkName allows up to this many bytes, but escaping can triple a name past MAX_KEY_SIZE, which
// fileOf rejects with ENAMETOOLONG.
constexpr std::size_t MAX_NAME_SIZE = 256;
// A file name, its extension and the save's temporary suffix stay within
// the usual 255 bytes.
constexpr std::size_t MAX_KEY_SIZE = 200;
// A corrupt registry file.
constexpr uint32_t CORRUPT = EBADMSG;

// Registry files are lines of "key=value". Values keep every byte: a
// backslash, a line feed and the other control bytes are escaped.
class RecordWriter {
public:
    // Keys are written raw and must hold no '=' or line feed, because the reader splits each line
    // at its first '='; a value may hold '=' freely. Example: "a\tb" is written as "a\x09b".
    void add(const char* key, const std::string& value) {
        _text += key;
        _text += '=';
        for (const char c : value) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (c == '\\') {
                _text += "\\\\";
            } else if (c == '\n') {
                _text += "\\n";
            } else if (byte < 0x20 || byte == 0x7f) {
                // "\xHH" plus its terminator takes five bytes, so eight is enough.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
                _text += escaped;
            } else {
                _text += c;
            }
        }
        _text += '\n';
    }
    // Numbers go out as plain decimal, the only form number() accepts back.
    void add(const char* key, uint64_t value) { add(key, std::to_string(value)); }
    std::vector<char> bytes() const { return std::vector<char>(_text.begin(), _text.end()); }

private:
    std::string _text;
};

// Accepts both cases, though the writer emits only upper case; returns -1 for any other byte.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The fields of a registry file in their order; fails as corrupt.
class RecordReader {
public:
    // Every line, including the last, must end with a line feed, and every line needs an '='. An
    // empty line is corrupt. An empty file yields no fields, so the first text() call fails.
    // Repeated keys are all kept in file order.
    explicit RecordReader(const std::vector<char>& content) {
        std::size_t at = 0;
        while (at < content.size()) {
            std::size_t end = at;
            while (end < content.size() && content[end] != '\n') ++end;
            if (end == content.size()) failWith(CORRUPT);
            std::size_t equals = at;
            while (equals < end && content[equals] != '=') ++equals;
            if (equals == end) failWith(CORRUPT);
            _fields.emplace_back(std::string(&content[at], equals - at), unescape(content, equals + 1, end));
            at = end + 1;
        }
    }

    // Every value of key, in order.
    std::vector<std::string> all(const char* key) const {
        std::vector<std::string> values;
        for (const auto& field : _fields) {
            if (field.first == key) values.push_back(field.second);
        }
        return values;
    }
    // The one value of key; fails as corrupt when it is missing.
    const std::string& text(const char* key) const {
        for (const auto& field : _fields) {
            // The first occurrence wins when a single-valued key repeats.
            if (field.first == key) return field.second;
        }
        // failWith never returns, so no return value is needed here.
        failWith(CORRUPT);
    }
    // Only unsigned decimal digits are accepted, with no sign or spaces, and at most 20 of them
    // (the length of UINT64_MAX). The check stops overflow before it happens. With limit
    // 4294967295 and result 429496729, digit 6 gives (4294967295-6)/10 = 429496728 < result, which
    // is corrupt. Digit 5 gives 429496729, which passes and yields 4294967295.
    uint64_t number(const char* key, uint64_t limit) const {
        const std::string& value = text(key);
        if (value.empty() || value.size() > 20) failWith(CORRUPT);
        uint64_t result = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') failWith(CORRUPT);
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (result > (limit - digit) / 10) failWith(CORRUPT);
            result = result * 10 + digit;
        }
        return result;
    }
    // The cast cannot truncate, because number() already bounded the value by UINT32_MAX.
    uint32_t number32(const char* key) const { return static_cast<uint32_t>(number(key, UINT32_MAX)); }

private:
    // Reverses RecordWriter's escapes: only "\\", "\n" and "\x" with exactly two hex digits are
    // valid. A trailing lone backslash or any other escape is corrupt.
    static std::string unescape(const std::vector<char>& content, std::size_t at, std::size_t end) {
        std::string value;
        while (at < end) {
            const char c = content[at++];
            if (c != '\\') {
                value += c;
                continue;
            }
            if (at == end) failWith(CORRUPT);
            const char kind = content[at++];
            if (kind == '\\') {
                value += '\\';
            } else if (kind == 'n') {
                value += '\n';
            } else if (kind == 'x' && end - at >= 2 && hexDigit(content[at]) >= 0 && hexDigit(content[at + 1]) >= 0) {
                value += static_cast<char>(hexDigit(content[at]) * 16 + hexDigit(content[at + 1]));
                at += 2;
            } else {
                failWith(CORRUPT);
            }
        }
        return value;
    }

    // Key and value pairs, kept in file order.
    std::vector<std::pair<std::string, std::string>> _fields;
};

// If the variable is unset, the default folder is used. An empty or relative value fails with
// EINVAL, since '\0' is not '/'.
std::string registryFolder() {
    const char* configured = platform::process::environmentValue(FOLDER_VARIABLE);
    if (!configured) return DEFAULT_FOLDER;
    // The service's process works in another folder than its manager.
    if (*configured != '/') failWith(EINVAL);
    return configured;
}

// Makes the missing parents of path, as far as it can; opening the folder
// reports what is still missing.
void makeParents(const std::string& path) {
    // The search starts at index 1 so the leading '/' never yields mkdir(""). For "/a/b/c" it
    // makes "/a" and "/a/b". Errors such as EEXIST are ignored.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        static_cast<void>(::mkdir(path.substr(0, slash).c_str(), 0755));
    }
}

}  // namespace

ServiceRegistry::ServiceRegistry(bool create) : _folder(registryFolder()) {
    // Looked at here and again by every lock; the files are reached by path.
    io::FileDescriptor folder;
    // Only a missing folder with create set gets its parents made and one retry. Every other
    // error, and a second failure, throws that error number.
    int error = io::openPrivateFolder(_folder, folder, create);
    if (error == ENOENT && create) {
        makeParents(_folder);
        error = io::openPrivateFolder(_folder, folder);
    }
    if (error != 0) failWith(static_cast<uint32_t>(error));
}

// A fresh descriptor of its own is needed, because flock locks through one shared descriptor would
// not exclude each other. The lock waits until granted, retrying when a signal interrupts it.
ServiceRegistry::Lock::Lock(const ServiceRegistry& registry) {
    if (const int error = io::openPrivateFolder(registry._folder, _folder, false)) failWith(static_cast<uint32_t>(error));
    while (::flock(_folder.get(), LOCK_EX) != 0) {
        const int error = errno;
        if (error != EINTR) failWith(static_cast<uint32_t>(error));
    }
}

// Closing the descriptor gives the lock back.
ServiceRegistry::Lock::~Lock() = default;

void ServiceRegistry::checkName(const std::string& name) {
    if (name.empty() || name.size() > MAX_NAME_SIZE || name.find_first_of("/\\") != std::string::npos) {
        failWith(EINVAL);
    }
}

// Example: "My Svc" becomes "my%20svc.service". '.' is escaped too, so "." and ".." cannot name
// the folder or its parent.
std::string ServiceRegistry::fileOf(const std::string& name, const char* extension) const {
    checkName(name);
    std::string key;
    for (const char c : name) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_' || lower == '-') {
            key += lower;
        } else {
            char escaped[4];
            // "%XX" and its terminator fill exactly four bytes.
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            key += escaped;
        }
    }
    if (key.size() > MAX_KEY_SIZE) failWith(ENAMETOOLONG);
    return _folder + "/" + key + extension;
}

// stat is called first so that a missing file returns false instead of an exception from the file
// layer. Its other errors throw their errno. File-layer errors carry code 0 and the layer's
// message, which rethrowAs uses as its text.
bool ServiceRegistry::load(const std::string& path, std::vector<char>& content) const {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) return false;
        failWith(static_cast<uint32_t>(error));
    }
    try {
        content = io::filesystem::LoadFileImpl().load(path, 0);
    } catch (const io::filesystem::LoadFileException& e) {
        throw RegistryFailure{0, e.what()};
    }
    return true;
}

void ServiceRegistry::save(const std::string& path, const std::vector<char>& content) const {
    try {
        io::filesystem::SaveFileImpl().save(path, content, 0);
    } catch (const io::filesystem::SaveFileException& e) {
        throw RegistryFailure{0, e.what()};
    }
}

// The name is taken from the file, so its case may differ from the one asked for. A registration
// without any "argument" lines is corrupt.
bool ServiceRegistry::loadRegistration(const std::string& name, Registration& registration) const {
    std::vector<char> content;
    if (!load(fileOf(name, ".service"), content)) return false;
    const RecordReader fields(content);
    registration.name = fields.text("name");
    registration.displayName = fields.text("displayName");
    registration.description = fields.text("description");
    registration.serviceType = fields.number32("serviceType");
    registration.startType = fields.number32("startType");
    registration.errorControl = fields.number32("errorControl");
    registration.command = fields.all("argument");
    if (registration.command.empty()) failWith(CORRUPT);
    return true;
}

// The file is chosen by registration.name, so saving "Svc" replaces an existing "svc".
void ServiceRegistry::saveRegistration(const Registration& registration) const {
    RecordWriter fields;
    fields.add("name", registration.name);
    fields.add("displayName", registration.displayName);
    fields.add("description", registration.description);
    fields.add("serviceType", registration.serviceType);
    fields.add("startType", registration.startType);
    fields.add("errorControl", registration.errorControl);
    for (const std::string& argument : registration.command) fields.add("argument", argument);
    save(fileOf(registration.name, ".service"), fields.bytes());
}

// Removes only the registration; the status file stays until removeStatus.
bool ServiceRegistry::removeRegistration(const std::string& name) const {
    const std::string path = fileOf(name, ".service");
    if (::unlink(path.c_str()) == 0) return true;
    const int error = errno;
    if (error == ENOENT) return false;
    failWith(static_cast<uint32_t>(error));
}

// Any reporter other than "service" reads as written by the manager.
bool ServiceRegistry::loadStatus(const std::string& name, StatusRecord& record) const {
    std::vector<char> content;
    if (!load(fileOf(name, ".status"), content)) return false;
    const RecordReader fields(content);
    record.status.serviceType = fields.number32("serviceType");
    record.status.currentState = fields.number32("currentState");
    record.status.controlsAccepted = fields.number32("controlsAccepted");
    record.status.win32ExitCode = fields.number32("win32ExitCode");
    record.status.serviceSpecificExitCode = fields.number32("serviceSpecificExitCode");
    record.status.checkPoint = fields.number32("checkPoint");
    record.status.waitHint = fields.number32("waitHint");
    record.process.pid = fields.number32("processId");
    // The start time takes the full 64-bit range, unlike the 32-bit fields.
    record.process.startTime = fields.number("processStartTime", UINT64_MAX);
    record.reportedByService = fields.text("reporter") == "service";
    record.arguments = fields.all("argument");
    return true;
}

void ServiceRegistry::saveStatus(const std::string& name, const StatusRecord& record) const {
    RecordWriter fields;
    fields.add("serviceType", record.status.serviceType);
    fields.add("currentState", record.status.currentState);
    fields.add("controlsAccepted", record.status.controlsAccepted);
    fields.add("win32ExitCode", record.status.win32ExitCode);
    fields.add("serviceSpecificExitCode", record.status.serviceSpecificExitCode);
    fields.add("checkPoint", record.status.checkPoint);
    fields.add("waitHint", record.status.waitHint);
    fields.add("processId", record.process.pid);
    fields.add("processStartTime", record.process.startTime);
    fields.add("reporter", record.reportedByService ? "service" : "manager");
    for (const std::string& argument : record.arguments) fields.add("argument", argument);
    save(fileOf(name, ".status"), fields.bytes());
}

// A status that is already missing is not an error.
void ServiceRegistry::removeStatus(const std::string& name) const {
    const std::string path = fileOf(name, ".status");
    if (::unlink(path.c_str()) != 0) {
        const int error = errno;
        if (error != ENOENT) failWith(static_cast<uint32_t>(error));
    }
}

// With no record, the result is stopped and every other field keeps its default. If the process no
// longer runs but the record says it is not stopped, it is shown as stopped with
// ERROR_PROCESS_ABORTED. A record that is already stopped is returned as stored, and processId
// stays unset.
ServiceStatusProcess observedStatus(const StatusRecord* record) {
    ServiceStatusProcess observed;
    observed.currentState = STATE_STOPPED;
    if (!record) return observed;
    // Copies only the ServiceStatus part; processId is set below and only while the process runs.
    static_cast<ServiceStatus&>(observed) = record->status;
    if (platform::process::isRunning(record->process)) {
        observed.processId = record->process.pid;
    } else if (observed.currentState != STATE_STOPPED) {
        observed.currentState = STATE_STOPPED;
        observed.controlsAccepted = 0;
        observed.win32ExitCode = ERROR_PROCESS_ABORTED;
        observed.checkPoint = 0;
        observed.waitHint = 0;
    }
    return observed;
}

}  // namespace services
}  // namespace windows
