/*
 * Parses the arguments against a list of OptionSpecs. parse first seeds a default for every
 * destination, then walks the arguments once. Plain words fill the single positional, and any
 * further words become extras; "--" ends option processing. Long options take "=value" or the next
 * plain word, while short options may be grouped, and a short option with a value takes the rest
 * of its word. Help, version and errors leave by throwing ParseExit, and unrecognized arguments
 * are collected and reported together at the end.
 */
#include "client/core/cmdline.h"

#include "client/core/textforms.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace client::cmdline {

namespace {

// Only "-123", "-1.5" and "-.5" look like negative numbers ("-inf", "-nan" or "-1e3" are options).
bool looksLikeNegativeNumber(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const size_t dot = arg.find('.');
    // whole is the text between the dash and the dot. With no dot, fraction is "0", so only whole
    // is checked: "-5" gives whole "5" and counts as a number.
    const std::string whole = arg.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    const std::string fraction = dot == std::string::npos ? std::string("0") : arg.substr(dot + 1);
    if (dot == std::string::npos && whole.empty()) return false;
    // "-1.5" gives "1" and "5", so it is a number. "-.5" gives "" and "5", also a number. "-1."
    // has an empty fraction, so it counts as an option.
    return !fraction.empty() && std::all_of(whole.begin(), whole.end(), digit) &&
           std::all_of(fraction.begin(), fraction.end(), digit);
}

// An argument that starts an option: a dash and something more that is not a negative number.
bool isOptionLike(const std::string& arg) {
    // A lone "-" and a word like "-5" are plain words, so they can fill the positional or serve as
    // a value.
    return arg.size() > 1 && arg[0] == '-' && !looksLikeNegativeNumber(arg);
}

// The destination upper-cased, e.g. "timeout" gives "TIMEOUT".
std::string metavar(const OptionSpec& spec) {
    std::string m = spec.dest;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return m;
}

} // namespace

Parser::Parser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {}

void Parser::add(OptionSpec spec) {
    specs_.push_back(std::move(spec));
}

// Searches every non-positional spec's names, short ones included, and the first spec that lists
// the name wins.
const OptionSpec* Parser::findLong(const std::string& name) const {
    for (const auto& s : specs_)
        if (s.kind != Kind::Positional && std::find(s.names.begin(), s.names.end(), name) != s.names.end())
            return &s;
    return nullptr;
}

// A short letter is looked up as "-" plus the letter through the same search.
const OptionSpec* Parser::findShort(char c) const {
    return findLong(std::string("-") + c);
}

// -h always comes first, then every spec in the order added, each shown bracketed by its first
// name.
std::string Parser::usage() const {
    std::string line = "usage: " + prog_ + " [-h]";
    for (const auto& s : specs_) {
        switch (s.kind) {
        case Kind::Flag:
        case Kind::Version:
            line += " [" + s.names.front() + "]";
            break;
        case Kind::OptionalValue:
            line += " [" + s.names.front() + " [" + metavar(s) + "]]";
            break;
        case Kind::Positional:
            line += " [" + s.names.front() + "]";
            break;
        }
    }
    return line + "\n";
}

std::string Parser::help() const {
    // Help text starts at column 24. An invocation longer than 22 characters, indent included,
    // gets a line of its own. Example: "  -d, --debug" is 13 characters and gets 11 spaces of
    // padding.
    auto entry = [](const std::string& invocation, const std::string& help) {
        std::string line = "  " + invocation;
        if (line.size() > 22) return line + "\n" + std::string(24, ' ') + help + "\n";
        return line + std::string(24 - line.size(), ' ') + help + "\n";
    };
    std::string text = usage() + "\n" + description_ + "\n";
    std::string positionals, options;
    options += entry("-h, --help", "show this help message and exit");
    for (const auto& s : specs_) {
        if (s.kind == Kind::Positional) {
            positionals += entry(s.names.front(), s.help);
            continue;
        }
        std::string invocation;
        for (const auto& n : s.names) {
            if (!invocation.empty()) invocation += ", ";
            invocation += n;
            // An optional-value spec repeats its metavar after each name, e.g. "-t [TIMEOUT],
            // --timeout [TIMEOUT]".
            if (s.kind == Kind::OptionalValue) invocation += " [" + metavar(s) + "]";
        }
        options +=
            entry(invocation, s.kind == Kind::Version ? "show program's version number and exit" : s.help);
    }
    if (!positionals.empty()) text += "\npositional arguments:\n" + positionals;
    return text + "\noptions:\n" + options;
}

void Parser::fail(const std::string& message) const {
    // Status 2, with the usage line followed by "prog: error: message" on standard error.
    throw ParseExit{2, {}, usage() + prog_ + ": error: " + message + "\n"};
}

// Every destination gets an entry before the walk starts. An integer default that is not a whole
// number becomes nullopt, and if several positionals are declared, the last one is used.
ParseResult Parser::parse(const std::vector<std::string>& args) const {
    ParseResult result;
    const OptionSpec* positional = nullptr;
    for (const auto& s : specs_) {
        switch (s.kind) {
        case Kind::Flag:
            result.flags[s.dest] = false;
            break;
        case Kind::OptionalValue:
            if (s.integer)
                result.integers[s.dest] = s.defaultValue ? text::wholeNumber(*s.defaultValue) : std::nullopt;
            else
                result.values[s.dest] = s.defaultValue;
            break;
        case Kind::Positional:
            positional = &s;
            result.values[s.dest] = s.defaultValue;
            break;
        case Kind::Version:
            break;
        }
    }

    std::vector<std::string> extras;
    bool positionalTaken = false;
    bool optionsEnded = false;

    // A value given without text stores nullopt and overrides any default. Integer text that does
    // not convert fails with status 2.
    auto takeValue = [&](const OptionSpec& spec, const std::string& name, std::optional<std::string> value) {
        if (!spec.integer) {
            result.values[spec.dest] = value;
            return;
        }
        if (!value) {
            result.integers[spec.dest] = std::nullopt;
            return;
        }
        auto number = text::wholeNumber(*value);
        if (!number) fail("argument " + name + ": invalid int value: '" + *value + "'");
        result.integers[spec.dest] = number;
    };
    auto act = [&](const OptionSpec& spec) {
        // Version leaves at once with its text; any other flag is set true, and repeating it
        // changes nothing.
        if (spec.kind == Kind::Version) throw ParseExit{0, versionText_ + "\n", {}};
        result.flags[spec.dest] = true;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--", every argument is a plain word: the first fills the positional, and the rest
        // become extras that fail the parse.
        if (optionsEnded || !isOptionLike(arg)) {
            if (positional && !positionalTaken) {
                result.values[positional->dest] = arg;
                positionalTaken = true;
            } else {
                extras.push_back(arg);
            }
            continue;
        }
        // "--" is option-like (two characters, starting with a dash, not a number), so it has to
        // be caught here.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") throw ParseExit{0, help(), {}};

        // The name is the text before any '='. Checking it against "--help" lets "--help=x" show
        // help too.
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const OptionSpec* spec = findLong(name);
            if (name == "--help") throw ParseExit{0, help(), {}};
            if (!spec) {
                extras.push_back(arg);
                continue;
            }
            if (spec->kind == Kind::OptionalValue) {
                if (eq != std::string::npos) {
                    takeValue(*spec, name, arg.substr(eq + 1));
                } else if (i + 1 < args.size() && !isOptionLike(args[i + 1]) && args[i + 1] != "--") {
                    takeValue(*spec, name, args[++i]);
                } else {
                    takeValue(*spec, name, std::nullopt);
                }
            } else {
                // A flag or version option given "=value", as in "--debug=1", is an error.
                if (eq != std::string::npos)
                    fail("argument " + name + ": ignored explicit argument '" + arg.substr(eq + 1) + "'");
                act(*spec);
            }
            continue;
        }

        // Short options, possibly grouped ("-df").
        for (size_t k = 1; k < arg.size(); ++k) {
            // An 'h' anywhere in a group shows help, e.g. "-dh".
            if (arg[k] == 'h') throw ParseExit{0, help(), {}};
            const OptionSpec* spec = findShort(arg[k]);
            if (!spec) {
                // An unknown first letter makes the whole argument an extra. An unknown later
                // letter is an error naming the letter before it: with only -d known, "-dx" gives
                // "argument -d: ignored explicit argument 'x'".
                if (k == 1)
                    extras.push_back(arg);
                else
                    fail("argument " + std::string("-") + arg[k - 1] + ": ignored explicit argument '" +
                         arg.substr(k) + "'");
                break;
            }
            if (spec->kind == Kind::OptionalValue) {
                std::string name = std::string("-") + arg[k];
                // "-t30" takes "30" from the same word, while "-t 30" takes the next plain word. A
                // group ends at an optional-value letter.
                if (k + 1 < arg.size())
                    takeValue(*spec, name, arg.substr(k + 1));
                else if (i + 1 < args.size() && !isOptionLike(args[i + 1]))
                    takeValue(*spec, name, args[++i]);
                else
                    takeValue(*spec, name, std::nullopt);
                break;
            }
            act(*spec);
        }
    }

    // All extras are joined by spaces and reported in one error.
    if (!extras.empty()) {
        std::string joined;
        for (const auto& e : extras)
            joined += (joined.empty() ? "" : " ") + e;
        fail("unrecognized arguments: " + joined);
    }
    return result;
}

} // namespace client::cmdline
