/*
 * Builds the launcher's parser and the developer desktop start's parser, and copies a parse result
 * into client::Options. Each parse function builds its parser, parses the arguments and reads
 * every entry back by the destination name given in its spec. The session options (timeout and
 * login) are added by one helper and read back by another, so both parsers accept them alike and
 * with the same configuration defaults. Every read uses at(), so a name read here but never added
 * to the parser throws std::out_of_range.
 */
#include "launcheroptions.h"

#include "client/core/config.h"

namespace launcher {

using client::cmdline::Kind;
using client::cmdline::OptionSpec;

namespace {

// The options both parsers share, after the mode flags.
void addSessionOptions(client::cmdline::Parser& parser) {
    // Defaults come from the configuration, and --timeout's is the text form of VDI_HOST_TIMEOUT.
    // It alone has the last field true, matching takeSessionOptions reading it from r.integers
    // while the other three come from r.values.
    const client::Config& c = client::config();
    parser.add({{"--timeout"},
                "timeout",
                Kind::OptionalValue,
                "Set connection timeout",
                std::to_string(c.VDI_HOST_TIMEOUT),
                true});
    parser.add({{"--user-auth"},
                "user_auth",
                Kind::OptionalValue,
                "Set user authenticator",
                c.LOGIN_USER_AUTH,
                false});
    parser.add(
        {{"--user-name"}, "user_name", Kind::OptionalValue, "Set user name", c.LOGIN_USER_NAME, false});
    parser.add({{"--user-password"},
                "user_password",
                Kind::OptionalValue,
                "Set user password",
                c.LOGIN_USER_PASSWORD,
                false});
}

// Needs a result from a parser that addSessionOptions filled: each at() throws std::out_of_range
// for a name the parser never added.
void takeSessionOptions(const client::cmdline::ParseResult& r, client::Options& o) {
    o.timeout = r.integers.at("timeout");
    o.user_auth = r.values.at("user_auth");
    o.user_name = r.values.at("user_name");
    o.user_password = r.values.at("user_password");
}

} // namespace

client::cmdline::Parser buildParser(const std::string& prog) {
    const client::Config& c = client::config();
    // The title line uses APPLICATION_NAME and VERSION_DISPLAY, while the developer parser uses
    // APPLICATION_TITLE and VERSION instead.
    client::cmdline::Parser parser(prog, c.APPLICATION_NAME + ", version " + c.VERSION_DISPLAY);
    parser.add({{"-d", "--debug"}, "debug", Kind::Flag, "Debugging mode", {}, false});
    parser.add({{"-f", "--force"}, "force", Kind::Flag, "Force mode", {}, false});
    parser.add({{"-b", "--browser"}, "browser", Kind::Flag, "Browser mode", {}, false});
    parser.add({{"--desktop"}, "desktop", Kind::Flag, "Desktop mode", {}, false});
    parser.add({{"--lockfile"}, "lockfile", Kind::OptionalValue, "Path to lockfile", {}, false});
    addSessionOptions(parser);
    parser.add(
        {{"--fullscreen"}, "fullscreen", Kind::Flag, "Fullscreen for Browser or Desktop mode", {}, false});
    parser.add({{"--no-sandbox"}, "no_sandbox", Kind::Flag, "Launch a browser under the root", {}, false});
    parser.add({{"-v", "--version"}, "version", Kind::Version, {}, {}, false});
    parser.add({{"url"}, "url", Kind::Positional, "Resource URL", {}, false});
    parser.setVersionText(c.VERSION_DISPLAY);
    return parser;
}

// Copies each entry by the destination name given in its spec (the second field), so renaming one
// side alone makes at() throw.
client::Options parseOptions(const std::string& prog, const std::vector<std::string>& args) {
    const client::cmdline::ParseResult r = buildParser(prog).parse(args);
    client::Options o;
    o.debug = r.flags.at("debug");
    o.force = r.flags.at("force");
    o.browser = r.flags.at("browser");
    o.desktop = r.flags.at("desktop");
    o.lockfile = r.values.at("lockfile");
    takeSessionOptions(r, o);
    o.fullscreen = r.flags.at("fullscreen");
    o.no_sandbox = r.flags.at("no_sandbox");
    o.url = r.values.at("url");
    return o;
}

client::cmdline::Parser buildDeveloperParser(const std::string& prog) {
    const client::Config& c = client::config();
    client::cmdline::Parser parser(prog, c.APPLICATION_TITLE + ", version " + c.VERSION);
    parser.add({{"-d", "--debug"}, "debug", Kind::Flag, "Debugging mode", {}, false});
    parser.add({{"-f", "--force"}, "force", Kind::Flag, "Force mode", {}, false});
    parser.add({{"-v", "--version"}, "version", Kind::Version, {}, {}, false});
    parser.add({{"--fullscreen"}, "fullscreen", Kind::Flag, "Fullscreen mode", {}, false});
    parser.add({{"--lockfile"}, "lockfile", Kind::OptionalValue, "Path to lockfile", {}, false});
    parser.add({{"--cfg-dump"}, "cfg_dump", Kind::Flag, "Dump Settings", {}, false});
    addSessionOptions(parser);
    parser.add({{"url"}, "url", Kind::Positional, "Broker URL", {}, false});
    parser.setVersionText(c.VERSION);
    return parser;
}

DeveloperOptions parseDeveloperOptions(const std::string& prog, const std::vector<std::string>& args) {
    const client::cmdline::ParseResult r = buildDeveloperParser(prog).parse(args);
    DeveloperOptions d;
    d.options.debug = r.flags.at("debug");
    d.options.force = r.flags.at("force");
    // The developer parser has no mode flags: desktop is always on, and browser and no_sandbox
    // stay as client::Options leaves them.
    d.options.desktop = true;
    d.options.fullscreen = r.flags.at("fullscreen");
    d.options.lockfile = r.values.at("lockfile");
    takeSessionOptions(r, d.options);
    d.options.url = r.values.at("url");
    d.cfg_dump = r.flags.at("cfg_dump");
    return d;
}

} // namespace launcher
