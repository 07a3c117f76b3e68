// The developer start as its own program: its command line, the settings dump with every password masked, and
// the developer switch that shows the developer toolbar group.

#include "client/desktop/constants.h"
#include "client/desktop/mainwindow.h"
#include "client/app/boxseam.h"

#include "fixtures/broker/test_broker.h"
#include "support/secrets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdlib>

namespace {

// status stays -1 when the child does not finish in time, so a hang fails every check that expects
// 0 or 2.
struct Outcome {
    int status = -1;
    QString out, err;
};

QString home() {
    return QString::fromLocal8Bit(std::getenv("DEVSTART_HOME"));
}

// The XDG data, cache and config directories and TMPDIR all point below home(), so the child's
// settings, log and lock land in the directories SetUp recreates. The offscreen platform lets the
// window start with no display. Removing KVMR_USER_PASSWORD keeps a password in the outer
// environment from reaching the child.
QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home() + "/data");
    env.insert("XDG_CACHE_HOME", home() + "/cache");
    env.insert("XDG_CONFIG_HOME", home() + "/config");
    env.insert("TMPDIR", home() + "/tmp");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("KVMR_USER_PASSWORD");
    return env;
}

// After 30 s the child is killed, and the wait for it to end keeps it from outliving the test. The
// default Outcome is then returned, with status -1.
Outcome runToEnd(const QStringList& arguments) {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QString::fromLocal8Bit(std::getenv("KVMR_DEV_PROGRAM")), arguments);
    Outcome r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The open is unchecked. The polling loops call this before the log exists, read whatever it
// returns, and simply try again 50 ms later.
QString readFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

class DevStart : public ::testing::Test {
  protected:
    // The whole tree is removed and recreated, so each test starts with no settings, log or lock
    // file left by another.
    void SetUp() override {
        QDir(home()).removeRecursively();
        for (const char* d : {"data/kelvamoor", "cache", "config", "tmp"})
            QDir().mkpath(home() + "/" + d);
    }
};

} // namespace

TEST_F(DevStart, commandLineErrorsAndVersion) {
    const Outcome bad = runToEnd({"--timeout", "soon"});
    // A value that is not an int makes the child end with status 2, and the message quotes the bad
    // value.
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.contains("invalid int value: 'soon'")) << bad.err.toStdString();
    EXPECT_EQ(runToEnd({"a", "b"}).status, 2); // a second positional argument
    const Outcome version = runToEnd({"-v"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "3.3.0\n");
    const Outcome help = runToEnd({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("Kelvamoor Client, version 3.3.0")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("Dump Settings"));
}

TEST_F(DevStart, cfgDumpMasksEveryPasswordThenStartsTheWindow) {
    QFile settings(home() + "/data/kelvamoor/client.json");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // "password" appears as a key twice, once in the profile and once inside a list in a nested
    // object. The comment holds the word only inside its value.
    settings.write(R"({"desktop": {"profiles": ["p1"]},
        "p1": {"id": "p1", "url": "https://b.example.com", "login": "bob", "password": "gAAAA-token-secret",
               "comment": "password: not-a-key", "remember": true, "auth": "a1", "ssl_verify": true,
               "extra": {"nested": [{"password": "deep-secret"}]}}})");
    settings.close();

    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QString::fromLocal8Bit(std::getenv("KVMR_DEV_PROGRAM")),
            {"--cfg-dump", "--lockfile", home() + "/tmp/dev.lock"});
    ASSERT_TRUE(p.waitForStarted());
    const QString logPath = home() + "/data/kelvamoor/client.log";
    QElapsedTimer t;
    t.start();
    QString log;
    // The loop waits up to 20 s for both the dump record in the log and the lock file. The lock
    // file shows the instance got past its single-instance step.
    while (t.elapsed() < 20000) {
        log = readFile(logPath);
        if (log.contains("Dump settings: ") && QFile::exists(home() + "/tmp/dev.lock")) break;
        QThread::msleep(50);
    }
    EXPECT_EQ(p.state(), QProcess::Running); // the window is up and waits
    p.kill();                                // our own child, by its PID
    p.waitForFinished();

    ASSERT_TRUE(log.contains("Dump settings: ")) << log.toStdString();
    // Only the dump record is kept, from its prefix to the end of its line.
    const QString line = log.mid(log.indexOf("Dump settings: ")).section('\n', 0, 0);
    EXPECT_TRUE(line.contains("'password': '*****'")) << line.toStdString();
    // Exactly two masked values are expected, one for each password key. Login, comment and the
    // other fields stay as they are.
    EXPECT_EQ(line.count("'*****'"), 2) << line.toStdString();
    EXPECT_FALSE(log.contains("token-secret"));
    EXPECT_FALSE(log.contains("deep-secret"));
    EXPECT_TRUE(line.contains("'comment': 'password: not-a-key'")) << line.toStdString();
}

// The developer start takes the broker address from its command line as the launcher does: a password behind
// a slash too few or too many, which the HTTP transfer reads as user information, is refused before any
// request and stays out of the log and the console copy.
TEST_F(DevStart, anAddressWithAPasswordBehindOddSlashesIsRefused) {
    kvmr::test::TestBroker broker;
    const QString password = QString::fromStdString(kvmr::test::secrets::ADDRESS_PASSWORD);
    const QString hostPort = "127.0.0.1:" + QString::number(broker.port());
    const QString logPath = home() + "/data/kelvamoor/client.log";
    // The two forms put one slash too few and one too many before the user information.
    for (const QString slashes : {"/", "///"}) {
        SCOPED_TRACE(slashes.toStdString());
        QProcess p;
        p.setProcessEnvironment(environment());
        // The lock file name carries slashes.size(), 1 or 3, so the two children never share a
        // lock.
        p.start(QString::fromLocal8Bit(std::getenv("KVMR_DEV_PROGRAM")),
                {"--debug", "--user-name", "u", "--user-password",
                 QString::fromStdString(kvmr::test::secrets::PASSWORD), "--user-auth", "Internal",
                 "--lockfile", home() + "/tmp/dev" + QString::number(slashes.size()) + ".lock",
                 "http:" + slashes + "user:" + password + "@" + hostPort});
        ASSERT_TRUE(p.waitForStarted());
        // The expected record masks the user name and password as one "*****" and keeps the
        // slashes and host:port as typed.
        const QString told = "Wrong URL: http:" + slashes + "*****@" + hostPort +
                             " (a broker address may hold no user name or password)";
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && !readFile(logPath).contains(told))
            QThread::msleep(50);
        // The child waits at its error box and would not end by itself.
        p.kill(); // our own child, by its PID, at its error box
        p.waitForFinished();
        const QString log = readFile(logPath);
        EXPECT_TRUE(log.contains(told)) << log.toStdString();
        // Standard error is checked as well, since it carries the console copy of the log.
        EXPECT_FALSE((log + QString::fromUtf8(p.readAllStandardError())).contains(password));
        // An empty request list shows the refusal came before any request.
        EXPECT_TRUE(broker.requests().empty());
    }
}

TEST_F(DevStart, developerSwitchShowsTheDeveloperGroup) {
    int argc = 1;
    char name[] = "devstart_test";
    char* argv[] = {name, nullptr};
    // The QApplication is built in this process, so the windows below are real objects whose state
    // can be read.
    QApplication app(argc, argv);
    client::Options args;
    {
        // The block ends this window's life before develop mode is switched on, so the two windows
        // never overlap.
        client::desktop::MainWindow plain(args, &app, [] { return false; });
        EXPECT_FALSE(plain.develoverGroup()->isActive());
        // The box answer is set up before close(), so the close question is answered Yes.
        client::BoxSeam seam({QMessageBox::Yes});
        plain.close();
    }
    // Only a window built after this call is expected to show the developer group as active.
    client::desktop::enableDevelopMode();
    client::desktop::MainWindow dev(args, &app, [] { return false; });
    EXPECT_TRUE(dev.develoverGroup()->isActive());
    client::BoxSeam seam({QMessageBox::Yes});
    dev.close();
}
