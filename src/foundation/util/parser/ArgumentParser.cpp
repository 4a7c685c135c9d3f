#include "foundation/util/parser/ArgumentParser.h"

#include "foundation/debug/assertion.h"
#include "foundation/util/Helpers.h"

namespace util {
namespace parser {

using exceptions::IllegalArgumentException;

ArgumentParser::ArgumentParser() : _flagChar('-') {}

void ArgumentParser::addFlag(const std::string& name, uint32_t min, uint32_t max, bool optional) {
    if (_allowed.count(name)) throw IllegalArgumentException("The flag " + name + " has been previosly specified");
    if (max < min) throw IllegalArgumentException("[max] must be bigger or equal to [min]");
    _allowed[name] = FlagRule{min, max, optional};
}

void ArgumentParser::parse(int argc, char** argv) {
    std::vector<std::string> tokens;
    tokens.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        ASSERT(argv[i] != 0);
        tokens.emplace_back(argv[i]);
    }
    parseTokens(tokens);
}

void ArgumentParser::parseTokens(const std::vector<std::string>& tokens) {
    std::vector<std::string>* current = nullptr;
    for (const std::string& token : tokens) {
        if (token.empty()) throw IllegalArgumentException("The empty string is not a flag or an argument.");
        if (token[0] != _flagChar) {
            if (!current) throw IllegalArgumentException("The argument line should start with a flag");
            current->push_back(token);
            continue;
        }
        if (!_allowed.count(token)) throw IllegalArgumentException("The flag " + token + " is not allowed");
        if (_parsed.count(token)) throw IllegalArgumentException("The flag " + token + " was used more than once.");
        current = &_parsed[token];
    }
    validate();
}

void ArgumentParser::validate() const {
    // Visiting in name order makes the reported fault that of the first
    // faulty flag by name, whatever the order on the command line.
    for (const auto& allowed : _allowed) {
        const std::string& name = allowed.first;
        const FlagRule& rule = allowed.second;
        auto given = _parsed.find(name);
        if (given == _parsed.end()) {
            if (!rule.optional) throw IllegalArgumentException("The non optional flag " + name + " was not found.");
            continue;
        }
        const std::size_t count = given->second.size();
        if (count < rule.min) {
            throw IllegalArgumentException("Not enough arguments for the flag " + name + ". " + toString(rule.min) +
                                           " is required.");
        }
        if (count > rule.max) {
            if (rule.max != 0) {
                throw IllegalArgumentException("Too many arguments for the flag " + name + ". No more than " +
                                               toString(rule.max) + " arguments allowed");
            }
            throw IllegalArgumentException("No arguments for the flag " + name + " are allowed");
        }
    }
}

bool ArgumentParser::isSet(const std::string& name) const { return _parsed.count(name) != 0; }

const std::string& ArgumentParser::getArgument(const std::string& name) const {
    const std::vector<std::string>& arguments = getArguments(name);
    if (arguments.size() != 1) throw IllegalArgumentException("The flag: " + name + " has multiple arguments.");
    return arguments[0];
}

const std::vector<std::string>& ArgumentParser::getArguments(const std::string& name) const {
    auto given = _parsed.find(name);
    if (given == _parsed.end()) throw IllegalArgumentException("The flag: " + name + " was not parsed");
    return given->second;
}

}  // namespace parser
}  // namespace util
