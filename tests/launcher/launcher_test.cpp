// End-to-end runs of the built program.
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>
#include <regex>

#include <signal.h>

namespace fs = std::filesystem;

namespace {

using TempDir = kvmr::test::TempDir;

// The exit code and the two output channels of one run, kept apart.
struct RunResult {
    int status;
    std::string out, err;
};

// Runs the built program with only XDG_DATA_HOME replaced, so its log lands in
// dataHome/kelvamoor/client.log. The call waits up to 30 s. If the program has not finished by
// then, the test is marked failed, but the code and output are still returned as QProcess holds
// them.
RunResult runProgram(const fs::path& dataHome, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
    p.setProcessEnvironment(env);
    p.start(KVMR_BINARY_DIR "/KelvamoorClient", args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// The whole file as a string. A file that does not exist gives an empty string, and an empty
// string fails every regex_match against startupLines.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// regex_match must cover the whole text, so this matches exactly two records and nothing else.
// Each record has a bracketed time stamp, a number, the thread, the level and the logger. The
// first carries the version and the second the OS line ending in 32bit or 64bit.
const std::regex startupLines(
    R"(\[[^\]]+\] \[\d+\] \[MainThread\] \[INFO\] \[client\] Initializing Kelvamoor Client, version: 3\.3\.0
\[[^\]]+\] \[\d+\] \[MainThread\] \[INFO\] \[client\] OS version: .+ (32|64)bit
)");

} // namespace

TEST(Launcher, VersionWritesStartupLines) {
    TempDir t;
    RunResult r = runProgram(t.path, {"--version"});
    EXPECT_EQ(r.status, 0);
    // --version prints a four-part version on stdout, while the log line carries three parts.
    EXPECT_EQ(r.out, "3.3.0.0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(readFile(t.path / "kelvamoor/client.log"), startupLines))
        << readFile(t.path / "kelvamoor/client.log");
}

TEST(Launcher, ConsoleCopyOnlyWithRawDebug) {
    TempDir t;
    // With --debug the records are copied to stderr. The -d spelling below writes nothing there,
    // although the run still succeeds.
    RunResult r = runProgram(t.path, {"--debug", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.err, startupLines)) << r.err;

    r = runProgram(t.path, {"-d", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Launcher, HelpAndParseErrors) {
    TempDir t;
    RunResult r = runProgram(t.path, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Kelvamoor Client, version 3.3.0.0"), std::string::npos);
    EXPECT_NE(r.out.find("Launch a browser under the root"), std::string::npos);

    // A value that is not an integer ends the parse with status 2, nothing on stdout, and the
    // usage followed by the error on stderr.
    r = runProgram(t.path, {"--timeout", "abc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: KelvamoorClient", 0), 0u);
    EXPECT_NE(r.err.find("KelvamoorClient: error: argument --timeout: invalid int value: 'abc'"),
              std::string::npos);

    // The start-up lines are written also when the run ends at the parse.
    EXPECT_NE(readFile(t.path / "kelvamoor/client.log").find("OS version: "), std::string::npos);
}

TEST(Launcher, RotatesAFullLogAtStart) {
    TempDir t;
    const fs::path dir = t.path / "kelvamoor";
    fs::create_directories(dir);
    const fs::path log = dir / "client.log";
    // A full-sized log plus nine numbered backups. Backup n holds just the digit n, so where each
    // one ends up after the shift can be read off its content.
    std::ofstream(log) << std::string(10240000, 'x');
    for (int n = 1; n <= 9; ++n)
        std::ofstream(log.string() + "." + std::to_string(n)) << n;

    EXPECT_EQ(runProgram(t.path, {"--version"}).status, 0);
    // The full log becomes .1 and every older backup moves up one place, so .9 holds "8". The old
    // .9 is dropped instead of becoming .10. The fresh log holds only the start-up lines.
    EXPECT_EQ(fs::file_size(log.string() + ".1"), 10240000u);
    EXPECT_EQ(readFile(log.string() + ".2"), "1");
    EXPECT_EQ(readFile(log.string() + ".9"), "8");
    EXPECT_FALSE(fs::exists(log.string() + ".10"));
    EXPECT_TRUE(std::regex_match(readFile(log), startupLines));
}

TEST(Launcher, UnwritableLogEndsWithStatusOne) {
    TempDir t;
    fs::create_directories(t.path / "kelvamoor/client.log"); // a directory where the file should be
    RunResult r = runProgram(t.path, {"--version"});
    // The log cannot be opened, so the program ends with 1, names the file on stderr and prints
    // nothing on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("client.log"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// Empty or relative directories from the environment count as unset: nothing lands in the working
// directory, and the log lies under HOME.
TEST(Launcher, EmptyOrRelativeDataHomeFallsBackToHome) {
    // Each value gets its own temporary tree. HOME points into it, and the working directory is an
    // empty cwd folder that must stay empty. The log must appear under HOME/.local/share.
    for (const char* dataHome : {"", "relative"}) {
        TempDir t;
        fs::create_directories(t.path / "cwd");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString((t.path / "home").string()));
        env.insert("XDG_DATA_HOME", dataHome);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QString::fromStdString((t.path / "cwd").string()));
        p.start(KVMR_BINARY_DIR "/KelvamoorClient", {"--version"});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << dataHome;
        EXPECT_TRUE(fs::is_empty(t.path / "cwd")) << dataHome;
        EXPECT_TRUE(fs::exists(t.path / "home/.local/share/kelvamoor/client.log")) << dataHome;
    }
}

// Runs `program` with `args` until its error box shows, then ends the box with Ctrl-C; answers the log.
std::string interruptAtTheErrorBox(const QString& program, const fs::path& dataHome,
                                   const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
    p.setProcessEnvironment(env);
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(10000));
    const fs::path log = dataHome / "kelvamoor/client.log";
    // Polls the log up to 300 times, 100 ms each, which is about 30 s, until the error record
    // appears. Here waitForFinished serves as a pause that returns early if the program ends.
    for (int i = 0; i < 300 && readFile(log).find("Got an exception executing client:") == std::string::npos;
         ++i)
        p.waitForFinished(100);
    // The program must still be running at this point, because the error box waits for an answer.
    EXPECT_EQ(p.state(), QProcess::Running) << "the box did not wait for the user";
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    return readFile(log);
}

// Ctrl-C while the error box is open ends the box, then the program the usual way.
TEST(Launcher, InterruptAtTheErrorBoxEndsWithStatusOne) {
    TempDir t;
    const std::string log =
        interruptAtTheErrorBox(KVMR_BINARY_DIR "/KelvamoorClient", t.path, {"-d", "https://broker.example/"});
    EXPECT_NE(log.find("[DEBUG] [client] Exiting"), std::string::npos) << log;
}

// "Exiting" is the last record, also where the script host has something to say: here the program lies under
// a folder anyone may write to, which the host leaves off the import path with a warning.
TEST(Launcher, NothingIsLoggedAfterExiting) {
    TempDir t;
    const fs::path shared = t.path / "shared", build = shared / "clone" / "build";
    fs::create_directories(build);
    // A top folder that anyone may write to is what makes the script host leave the path out and
    // warn. The library is linked and the binary copied into build, so the program runs from under
    // that folder.
    fs::permissions(shared, fs::perms::all);
    fs::create_symlink(KVMR_BINARY_DIR "/libclient.so", build / "libclient.so");
    fs::copy_file(KVMR_BINARY_DIR "/KelvamoorClient", build / "KelvamoorClient");
    const std::string log =
        interruptAtTheErrorBox(QString::fromStdString((build / "KelvamoorClient").string()), t.path / "data",
                               {"-d", "daas://example.com/onlyticket"});
    // The log must end with exactly this record, so anything the host writes as it settles has to
    // come before it.
    const std::string last = "[DEBUG] [client] Exiting\n";
    ASSERT_GE(log.size(), last.size()) << log;
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}
