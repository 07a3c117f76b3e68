#include "launcheroptions.h"

#include "client/core/config.h"

namespace launcher {

using client::cmdline::Kind;
using client::cmdline::OptionSpec;

client::cmdline::Parser buildParser(const std::string& prog) {
    const client::Config& c = client::config();
    client::cmdline::Parser parser(prog, c.APPLICATION_NAME + ", version " + c.VERSION_DISPLAY);
    parser.add({{"-d", "--debug"}, "debug", Kind::Flag, "Debugging mode", {}, false});
    parser.add({{"-f", "--force"}, "force", Kind::Flag, "Force mode", {}, false});
    parser.add({{"-b", "--browser"}, "browser", Kind::Flag, "Browser mode", {}, false});
    parser.add({{"--desktop"}, "desktop", Kind::Flag, "Desktop mode", {}, false});
    parser.add({{"--lockfile"}, "lockfile", Kind::OptionalValue, "Path to lockfile", {}, false});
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
    parser.add(
        {{"--fullscreen"}, "fullscreen", Kind::Flag, "Fullscreen for Browser or Desktop mode", {}, false});
    parser.add({{"--no-sandbox"}, "no_sandbox", Kind::Flag, "Launch a browser under the root", {}, false});
    parser.add({{"-v", "--version"}, "version", Kind::Version, {}, {}, false});
    parser.add({{"url"}, "url", Kind::Positional, "Resource URL", {}, false});
    parser.setVersionText(c.VERSION_DISPLAY);
    return parser;
}

client::Options parseOptions(const std::string& prog, const std::vector<std::string>& args) {
    const client::cmdline::ParseResult r = buildParser(prog).parse(args);
    client::Options o;
    o.debug = r.flags.at("debug");
    o.force = r.flags.at("force");
    o.browser = r.flags.at("browser");
    o.desktop = r.flags.at("desktop");
    o.lockfile = r.values.at("lockfile");
    o.timeout = r.integers.at("timeout");
    o.user_auth = r.values.at("user_auth");
    o.user_name = r.values.at("user_name");
    o.user_password = r.values.at("user_password");
    o.fullscreen = r.flags.at("fullscreen");
    o.no_sandbox = r.flags.at("no_sandbox");
    o.url = r.values.at("url");
    return o;
}

} // namespace launcher
