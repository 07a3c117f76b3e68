#pragma once
// A small table-driven command-line parser: flags, options with an optional value, a version option and one
// optional positional argument. Errors end the run with status 2 and a usage line on standard error; help
// and version end it with status 0.

#include "client/core/clientexport.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace client::cmdline {

enum class Kind { Flag, OptionalValue, Version, Positional };

struct OptionSpec {
    std::vector<std::string> names; // "-d", "--debug"; for a positional its one name ("url")
    std::string dest;               // field name in the result
    Kind kind = Kind::Flag;
    std::string help;
    std::optional<std::string> defaultValue; // OptionalValue and Positional
    bool integer = false;                    // OptionalValue converted to a whole number
};

// What one parse gave. A value present but absent (an optional option given without its value) is nullopt.
struct ParseResult {
    std::map<std::string, bool> flags;
    std::map<std::string, std::optional<std::string>> values;
    std::map<std::string, std::optional<long long>> integers;
};

// How a parse ended when it did not give a result.
struct KVMR_CLIENT_EXPORT ParseExit {
    int status;      // 0 for help and version, 2 for errors
    std::string out; // for standard output
    std::string err; // for standard error
};

class KVMR_CLIENT_EXPORT Parser {
  public:
    Parser(std::string prog, std::string description);

    void add(OptionSpec spec);
    void setVersionText(std::string text) { versionText_ = std::move(text); }

    // Parses the arguments after the program's name; throws ParseExit for help, version and errors.
    ParseResult parse(const std::vector<std::string>& args) const;

    std::string usage() const;
    std::string help() const;

  private:
    [[noreturn]] void fail(const std::string& message) const;
    const OptionSpec* findLong(const std::string& name) const;
    const OptionSpec* findShort(char c) const;

    std::string prog_;
    std::string description_;
    std::string versionText_;
    std::vector<OptionSpec> specs_;
};

} // namespace client::cmdline
