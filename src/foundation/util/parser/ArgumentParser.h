#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/exceptions/Exception.h"

namespace util {
namespace parser {

// Reads a command line of flags (tokens that begin with '-') and their
// arguments against the allowed flags. Built, given its flags, parsed once and
// then only queried; not thread-safe. Every error is an
// exceptions::IllegalArgumentException whose text is meant for the user.
class ArgumentParser {
public:
    ArgumentParser();
    virtual ~ArgumentParser() = default;

    // Allows a flag (its name includes the '-') with min to max arguments.
    // Throws for a name that is already allowed, then for max below min.
    void addFlag(const std::string& name, uint32_t min, uint32_t max, bool optional);

    // Parses argc entries of argv (the program name left out; no entry may be
    // null) and validates the result against the allowed flags. A parse that
    // throws keeps the flags recorded so far.
    void parse(int argc, char** argv);

    bool isSet(const std::string& name) const;
    // The single argument of a given flag; throws when the flag was not given
    // or was given with any other number of arguments than one.
    const std::string& getArgument(const std::string& name) const;
    // All arguments of a given flag in order; throws when it was not given.
    const std::vector<std::string>& getArguments(const std::string& name) const;

private:
    struct FlagRule {
        uint32_t min;
        uint32_t max;
        bool optional;
    };

    void parseTokens(const std::vector<std::string>& tokens);
    void validate() const;

    char _flagChar;
    std::map<std::string, std::vector<std::string>> _parsed;
    std::map<std::string, FlagRule> _allowed;
};

}  // namespace parser
}  // namespace util
