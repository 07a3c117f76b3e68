/*
 * Tests the launcher's command-line parsing: flags and their defaults, options whose value may be
 * left out, which arguments count as negative numbers, and the ways a parse ends the run. A parse
 * that ends the run throws ParseExit, which carries the exit status and the text meant for
 * standard output and for standard error. The same option set is checked through both parseOptions
 * and parseDeveloperOptions.
 */
#include "launcheroptions.h"

#include <gtest/gtest.h>

using client::cmdline::ParseExit;

namespace {

client::Options parse(std::vector<std::string> args) {
    return launcher::parseOptions("KelvamoorClient", args);
}

// Returns the thrown ParseExit. If the parse returns normally instead, it records a failure and
// returns a default ParseExit, so the checks that follow also fail.
ParseExit parseExit(std::vector<std::string> args) {
    try {
        parse(args);
    } catch (const ParseExit& e) {
        return e;
    }
    ADD_FAILURE() << "the parse did not end the run";
    return {};
}

} // namespace

TEST(LauncherOptions, FlagsAndDefaults) {
    auto o = parse({});
    EXPECT_FALSE(o.debug || o.force || o.browser || o.desktop || o.fullscreen || o.no_sandbox);
    EXPECT_FALSE(o.url);
    EXPECT_FALSE(o.lockfile);
    // With no arguments the timeout is 60, yet the URL and lockfile stay unset.
    EXPECT_EQ(o.timeout, 60);

    // "-df" sets two short flags at once, and the bare argument becomes the URL.
    o = parse({"-df", "-b", "--desktop", "--fullscreen", "--no-sandbox", "daas://h/t/s"});
    EXPECT_TRUE(o.debug && o.force && o.browser && o.desktop && o.fullscreen && o.no_sandbox);
    EXPECT_EQ(o.url, "daas://h/t/s");
}

TEST(LauncherOptions, OptionalValues) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> user_name;
        std::optional<std::string> url;
        std::optional<long long> timeout;
    } cases[] = {
        // An optional option swallows the next argument unless it is another option.
        {{"--user-name", "daas://h/t/s"}, "daas://h/t/s", std::nullopt, 60},
        {{"--user-name", "-f", "daas://h/t/s"}, std::nullopt, "daas://h/t/s", 60},
        {{"--user-name"}, std::nullopt, std::nullopt, 60},
        {{"--user-name=bob", "--timeout", "30"}, "bob", std::nullopt, 30},
        {{"--timeout"}, std::nullopt, std::nullopt, std::nullopt},
        {{"--timeout", "-5"}, std::nullopt, std::nullopt, -5},
        // Only -123, -1.5 and -.5 look like negative numbers; an optional option takes them as its value.
        {{"--user-name", "-1.5"}, "-1.5", std::nullopt, 60},
        {{"--user-name", "-.5"}, "-.5", std::nullopt, 60},
        {{"--timeout", "--", "-x"}, std::nullopt, "-x", std::nullopt},
    };
    // A bare "--timeout" yields no value at all rather than the default 60. "-5" is taken as its
    // value because it looks like a negative number. After "--", "-x" is no longer an option and
    // becomes the URL.
    for (const auto& c : cases) {
        auto o = parse(c.args);
        // Cases are labelled only by their first argument, which is enough to tell them apart.
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(o.user_name, c.user_name);
        EXPECT_EQ(o.url, c.url);
        EXPECT_EQ(o.timeout, c.timeout);
    }
}

// The session options reach the options record from either start, for the desktop mode's sign-in.
TEST(LauncherOptions, SessionOptionsArePassedOn) {
    const std::vector<std::string> args = {"--user-auth", "Internal", "--user-name",     "bob",
                                           "--timeout",   "7",        "--user-password", "pw-given"};
    // Both parsers get the same arguments and must fill the session fields alike.
    const client::Options parsed[] = {parse(args),
                                      launcher::parseDeveloperOptions("KelvamoorDesktopDev", args).options};
    for (const client::Options& o : parsed) {
        EXPECT_EQ(o.user_auth, "Internal");
        EXPECT_EQ(o.user_name, "bob");
        EXPECT_EQ(o.user_password, "pw-given");
        EXPECT_EQ(o.timeout, 7);
    }
}

TEST(LauncherOptions, EndingsOfTheRun) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string outPart;
        std::string errPart;
    } cases[] = {
        {{"-v"}, 0, "3.3.0.0\n", ""},
        {{"--help"}, 0, "Kelvamoor Client, version 3.3.0.0", ""},
        {{"--timeout", "abc"}, 2, "", "error: argument --timeout: invalid int value: 'abc'"},
        {{"daas://a/t/s", "daas://b/t/s"}, 2, "", "error: unrecognized arguments: daas://b/t/s"},
        {{"--bogus"}, 2, "", "error: unrecognized arguments: --bogus"},
        // Anything else that starts with "-" is an option, and an unknown one a usage error.
        {{"-inf"}, 2, "", "error: unrecognized arguments: -inf"},
        {{"-nan"}, 2, "", "error: unrecognized arguments: -nan"},
        {{"-1e3"}, 2, "", "error: unrecognized arguments: -1e3"},
        {{"-1."}, 2, "", "error: unrecognized arguments: -1."},
        {{"--force=yes"}, 2, "", "ignored explicit argument"},
    };
    // Status 0 endings write to standard output. Status 2 usage errors leave standard output empty
    // and start standard error with the usage line; rfind at position 0 is a starts-with test.
    // "-1." is refused because only the -123, -1.5 and -.5 shapes count as numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto e = parseExit(c.args);
        EXPECT_EQ(e.status, c.status);
        EXPECT_NE(e.out.find(c.outPart), std::string::npos) << e.out;
        EXPECT_NE(e.err.find(c.errPart), std::string::npos) << e.err;
        if (c.status == 2) {
            EXPECT_TRUE(e.out.empty());
            EXPECT_EQ(e.err.rfind("usage: KelvamoorClient [-h]", 0), 0u) << e.err;
        }
    }
}

TEST(LauncherOptions, HelpListsEveryOptionInOrder) {
    const std::string help = parseExit({"-h"}).out;
    const char* texts[] = {"Debugging mode",
                           "Force mode",
                           "Browser mode",
                           "Desktop mode",
                           "Path to lockfile",
                           "Set connection timeout",
                           "Set user authenticator",
                           "Set user name",
                           "Set user password",
                           "Fullscreen for Browser or Desktop mode",
                           "Launch a browser under the root",
                           "show program's version number and exit"};
    // The search starts after "options:" so that the usage line's short forms are not matched.
    // Each text must be found after the one before it, which checks their order.
    size_t at = help.find("options:");
    ASSERT_NE(at, std::string::npos);
    for (const char* text : texts) {
        size_t next = help.find(text, at);
        EXPECT_NE(next, std::string::npos) << text;
        at = next;
    }
    // The positional URL's help is listed outside the options section, so the whole text is
    // searched for it.
    EXPECT_NE(help.find("Resource URL"), std::string::npos);
}
