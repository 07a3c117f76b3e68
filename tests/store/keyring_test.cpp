// Remembered passwords through the platform's own back-end: a private session bus with a Secret Service
// (gnome-keyring-daemon, unlocked, on a throwaway home), both started here and stopped by their PIDs.

#include "storetest.h"

#include "client/config.h"
#include "client/lcred/credential.h"
#include "client/store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

using namespace storetest;
using client::store::Settings;
using client::store::Store;

namespace {

struct Child {
    pid_t pid = -1;
    int input = -1;  // its standard input, when asked for
    int output = -1; // its standard output, when asked for
};

// Starts `argv` with `overrides` added to this process's environment; standard error is kept.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& overrides, bool withInput,
            bool withOutput) {
    std::vector<std::string> env(overrides);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& o : overrides)
            replaced = replaced || o.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Child child;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (withInput && ::pipe2(in, O_CLOEXEC) != 0) return child;
    if (withOutput && ::pipe2(out, O_CLOEXEC) != 0) return child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive a test that died
        if (withInput) ::dup2(in[0], STDIN_FILENO);
        int output = withOutput ? out[1] : ::open("/dev/null", O_WRONLY);
        ::dup2(output, STDOUT_FILENO);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    for (int fd : {in[0], out[1]})
        if (fd >= 0) ::close(fd);
    child.input = in[1];
    child.output = out[0];
    return child;
}

// Standard output up to its end, or up to the first line break with `oneLine`; empty after 20 seconds.
std::string readOutput(int fd, bool oneLine) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           !(oneLine && text.find('\n') != std::string::npos)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    return oneLine ? text.substr(0, text.find('\n')) : text;
}

void stop(Child& child) {
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGTERM);
    ::waitpid(child.pid, nullptr, 0);
    child.pid = -1;
}

class SecretServiceSession : public ::testing::Environment {
  public:
    void SetUp() override {
        writeText(dir.path / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:dir=" +
                      dir.path.string() +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        bus = spawn({"dbus-daemon", "--config-file=" + (dir.path / "bus.conf").string(), "--nofork",
                     "--print-address=1"},
                    {}, false, true);
        ASSERT_GT(bus.pid, 0);
        const std::string address = readOutput(bus.output, true);
        ASSERT_FALSE(address.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        const fs::path home = dir.path / "home";
        fs::create_directories(home / ".local" / "share");
        keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                        {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local" / "share").string()},
                        true, false);
        ASSERT_GT(keyring.pid, 0);
        const std::string password = "keyring-password";
        ASSERT_EQ(::write(keyring.input, password.data(), password.size()), ssize_t(password.size()));
        ::close(keyring.input);

        // Ready once the default collection answers.
        for (int attempt = 0; attempt < 100; ++attempt) {
            try {
                client::lcred::Credential("probe")->getPassword("probe");
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        FAIL() << "the Secret Service did not come up";
    }
    void TearDown() override {
        stop(keyring);
        stop(bus);
    }

  private:
    TempDir dir;
    Child bus, keyring;
};

[[maybe_unused]] const auto* const session = ::testing::AddGlobalTestEnvironment(new SecretServiceSession);

} // namespace

TEST(SecretServiceProfiles, RememberedPasswordComesBackInAnotherProcess) {
    const fs::path file = Store::defaultConfigFile();
    writeText(file, "{}");
    const std::string password = "s\xc3\xa9same \"'\\ 42";
    Settings profile(Json{{"url", "https://broker.example"},
                          {"login", "alice"},
                          {"password", password},
                          {"comment", "Office"},
                          {"remember", true}});
    profile.save();

    const std::string raw = readText(file);
    EXPECT_EQ(raw.find("s\\u00e9same"), std::string::npos) << raw;
    EXPECT_NE(readJson(file)[*profile.id]["password"], "");
    auto psk = client::lcred::Credential(client::config().APPLICATION_NAME)->getPassword("alice");
    ASSERT_TRUE(psk.has_value());
    EXPECT_EQ(psk->size(), 88u);

    Child lister = spawn({std::string(KVMR_BINARY_DIR) + "/tests/store_child", "list"}, {}, false, true);
    ASSERT_GT(lister.pid, 0);
    const std::string listed = readOutput(lister.output, false);
    ::close(lister.output);
    int status = -1;
    ::waitpid(lister.pid, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Json::parse(listed), profile.dump());
}
