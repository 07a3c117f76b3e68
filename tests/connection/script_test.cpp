// Connection scripts served by the test broker: their scope, `parent`, the connection tools, errors,
// retries and the clean-up.
#include "fixtures/broker/test_broker.h"
#include "support.h"
#include "support/logcapture.h"
#include "support/secrets.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace conntest;

namespace {

// Reads the whole file as one string. A file that cannot be opened yields an empty string, and
// several tests use that to check whether a script wrote its report.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a fresh temporary directory and its own TestBroker. The broker's host:port is
// stored as an approved endpoint, so connections to it open no approval box.
class ConnectionScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvmr-scripts-XXXXXX";
        dir = mkdtemp(pattern);
        QSettings().setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Serves `scripts` one after the other as the transport data of ticket tk1.
    // Each script first binds REPORT, HOOK_LOG and TICKS to files of the test's own directory.
    void serve(const std::vector<std::string>& scripts) {
        // The three assignments are prepended to every script. Each path is quoted through a JSON
        // string dump, which serves as a Python string literal for these paths.
        const std::string names = "REPORT = " + nlohmann::json(path("report.json")).dump() +
                                  "\nHOOK_LOG = " + nlohmann::json(path("hooks")).dump() +
                                  "\nTICKS = " + nlohmann::json(path("ticks")).dump() + "\n";
        // One reply per script; the broker serves them in turn to successive transport data
        // requests for tk1/sc1.
        nlohmann::json replies = nlohmann::json::array();
        for (const auto& s : scripts)
            replies.push_back(reply({{"result", transportForm(names + s)}}));
        // The version route answers 2.2.0 so the window goes on to ask for the transport data.
        broker.setRoutes(
            {{"GET /rest/client", versionReply("2.2.0")}, {"GET /rest/client/tk1/sc1", replies}});
    }
    std::string url() const { return "daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1"; }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    kvmr::test::TestBroker broker;
    fs::path dir;
};

} // namespace

TEST_F(ConnectionScripts, ScopeParentAndTools) {
    serve({R"PY(
import json, subprocess, threading
names = ["parent", "base64", "bz2", "os", "sys", "webbrowser", "six", "QtCore", "QtWidgets", "QtGui", "config",
         "tools", "otools", "logger", "RestRequest", "wstunnel", "translate", "approveHost", "KelvamoorConnection",
         "RetryException", "MSG_TEXT_RETRY_ACCESS", "done"]
# Top-level names land in the local table; functions and comprehensions see only the global one.
scope = dict(globals())
scope.update(locals())
missing = []
for n in names:
    if n not in scope:
        missing.append(n)
report = {"missing": missing, "name": __name__}
report["parent"] = [isinstance(parent, KelvamoorConnection), isinstance(parent, QtWidgets.QDialog),
                    parent.ticket, parent.scrambler, parent.isVisible(), parent.isCanceled(),
                    parent.info.text(), parent.margin, parent.metaObject().className()]
report["config"] = [config.VERSION, config.APPLICATION_NAME]
report["retry"] = [issubclass(RetryException, Exception), MSG_TEXT_RETRY_ACCESS]
saved = otools.saveTempFile("h\u00e9llo")
report["temp"] = [otools.readTempFile(saved), otools.readTempFile("no-such-file-here")]
report["server"] = otools.testServer("127.0.0.1", "not a port")
report["sh"] = otools.findApp("sh") is not None
report["cmd"] = otools.cmd_exec("echo hi; echo oops >&2; exit 4")[:3]
report["host"] = otools.gethostname() == otools.getHostName()
report["enc"] = otools.sys_fs_enc
report["rest"] = RestRequest.restApiUrl
report["doc"] = wstunnel.__doc__
otools.addFileToUnlink(saved)
child = subprocess.Popen(["sleep", "0.5"])
otools.addTaskToWait(taks=child)
def hook(child=child, HOOK_LOG=HOOK_LOG):
    with open(HOOK_LOG, "a") as log:
        log.write("hook %s\n" % child.poll())
otools.addExecBeforeExit(hook)
report["saved"] = saved
topLevelName = 1
global sharedName
sharedName = "kept"
with open(REPORT, "w") as out:
    json.dump(report, out)
)PY",
           R"PY(
with open(REPORT, "w") as out:
    out.write(repr(["topLevelName" in globals(), sharedName]))
)PY"});
    // A 20 ms heartbeat counts event-loop turns during the connection. More than 10 ticks (over
    // 200 ms) shows the loop kept running while the clean-up waited for the 0.5 s `sleep` child.
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);
    client::BoxSeam boxes;
    Outcome o = connectTo(url());
    EXPECT_EQ(texts(boxes), QStringList());
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    EXPECT_GT(ticks, 10) << "the event loop ran while the clean-up waited for the child";

    auto report = nlohmann::json::parse(readFile(path("report.json")));
    EXPECT_EQ(report["missing"], nlohmann::json::array());
    // Scripts run with __name__ set to "client.connection".
    EXPECT_EQ(report["name"], "client.connection");
    EXPECT_EQ(report["parent"], nlohmann::json::parse(R"([true, true, "tk1", "sc1", false, false,
        "Connection to the workplace...", 8, "client::KelvamoorConnection"])"));
    EXPECT_EQ(report["config"], nlohmann::json::parse(R"(["3.3.0", "Kelvamoor Client"])"));
    // MSG_TEXT_RETRY_ACCESS is an empty string, and RetryException derives from Exception.
    EXPECT_EQ(report["retry"], nlohmann::json::parse(R"([true, ""])"));
    EXPECT_EQ(report["temp"], nlohmann::json::parse(R"(["h\u00e9llo", null])"));
    // testServer answers False for a port that is not a number.
    EXPECT_EQ(report["server"], false);
    EXPECT_EQ(report["sh"], true);
    // The first three items of cmd_exec are its stdout and stderr lines without line breaks, then
    // the exit status.
    EXPECT_EQ(report["cmd"], nlohmann::json::parse(R"(["hi", "oops", 4])"));
    EXPECT_EQ(report["host"], true);
    EXPECT_EQ(report["enc"], "utf-8");
    EXPECT_EQ(report["rest"], "http://127.0.0.1:" + std::to_string(broker.port()) + "/rest/client");
    EXPECT_EQ(report["doc"],
              "Returns the Thread created and the local redirected port as a list: (thread, port)");
    // Files registered with addFileToUnlink are removed by the clean-up.
    EXPECT_FALSE(fs::exists(report["saved"].get<std::string>())) << "registered files are deleted";
    // The hook logged child.poll() as 0: it ran after the child had exited, and exactly once.
    EXPECT_EQ(readFile(path("hooks")), "hook 0\n") << "the hook ran once, after the child had ended";

    // A second connection: top-level names are gone, globals stay, and nothing of the first is run again.
    o = connectTo(url());
    EXPECT_EQ(texts(boxes), QStringList());
    EXPECT_FALSE(o.withError);
    EXPECT_EQ(readFile(path("report.json")), "[False, 'kept']");
    EXPECT_EQ(readFile(path("hooks")), "hook 0\n");
}

TEST_F(ConnectionScripts, ErrorsAndRetries) {
    // A failing script: the box shows its text, and the clean-up still runs what it registered.
    serve({"otools.addExecBeforeExit(lambda: open(" + nlohmann::json(path("ran")).dump() +
           ", 'w').close())\nraise ValueError('no remote-desktop program')\n"});
    {
        client::BoxSeam boxes;
        Outcome o = connectTo(url());
        EXPECT_TRUE(o.ended && o.withError);
        ASSERT_EQ(texts(boxes).size(), 1);
        // The box shows only the exception's message, without its type or traceback.
        EXPECT_EQ(texts(boxes)[0], "no remote-desktop program");
        // The clean-up ran the registered lambda although the script raised.
        EXPECT_TRUE(fs::exists(path("ran")));
    }
    // Not Python at all: the same box, before anything ran.
    serve({"def broken(:"});
    {
        client::BoxSeam boxes;
        EXPECT_TRUE(connectTo(url()).withError);
        ASSERT_EQ(texts(boxes).size(), 1);
        // A SyntaxError is reported by its message, which starts with "invalid syntax".
        EXPECT_TRUE(texts(boxes)[0].startsWith("invalid syntax")) << texts(boxes)[0].toStdString();
    }
    // RetryException from the script: the text is shown, no box, and the transport data is asked for again
    // (before the first run's clean-up closes the window).
    serve({"raise RetryException('Preparing your desktop')", "pass"});
    // Clearing the log makes the count below cover only this connection.
    broker.clearRequests();
    {
        client::BoxSeam boxes;
        QString shown;
        Outcome o = connectTo(url(), [&](client::KelvamoorConnection& w) {
            // A 2 s clean-up keeps the first run's window alive long enough for the retry to ask
            // for the transport data again.
            w.delays.cleanup = 2000;
            // Parented to the window, so the poll dies with it. Every 5 ms it records the label
            // text if the retry message is showing.
            auto* poll = new QTimer(&w);
            QObject::connect(poll, &QTimer::timeout, &w, [&w, &shown] {
                if (w.info->text() == "Preparing your desktop") shown = w.info->text();
            });
            poll->start(5);
        });
        EXPECT_FALSE(o.withError);
        EXPECT_TRUE(titles(boxes).isEmpty());
        EXPECT_EQ(shown, "Preparing your desktop");
        int transportRequests = 0;
        for (const auto& r : broker.requests())
            transportRequests += r["path"] == "/rest/client/tk1/sc1";
        // Two requests: the first served script raised RetryException, and the second ("pass")
        // ended normally.
        EXPECT_EQ(transportRequests, 2);
    }
}

TEST_F(ConnectionScripts, CancelDuringARetryOfTheScriptAsksNoMore) {
    // The script's clean-up keeps the cancelled window alive past the retry's delay: it must not ask again.
    serve({"raise RetryException('Preparing your desktop')", "pass"});
    broker.clearRequests();
    client::BoxSeam boxes;
    Outcome o = connectTo(url(), [](client::KelvamoorConnection& w) {
        // The retry is due after 200 ms, well inside the 1.5 s clean-up, so its timer fires while
        // the cancelled window still exists.
        w.delays.transportRetry = 200;
        w.delays.cleanup = 1500;
        auto* poll = new QTimer(&w);
        QObject::connect(poll, &QTimer::timeout, &w, [&w, poll] {
            if (w.info->text() != "Preparing your desktop") return;
            poll->stop();
            // The poll stops first so that cancel is pressed only once, as soon as the retry
            // message shows.
            w.cancelPushed();
        });
        poll->start(5);
    });
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    int transportRequests = 0;
    for (const auto& r : broker.requests())
        transportRequests += r["path"] == "/rest/client/tk1/sc1";
    // Only the request that raised RetryException reached the broker; the retry after the cancel
    // asked nothing.
    EXPECT_EQ(transportRequests, 1);
}

// The clean-up calls join() on any registered task, so the Task class only needs that method. It
// checks the file before and after a 0.2 s sleep and writes "<name> <first> <second>" to the
// report.
TEST_F(ConnectionScripts, RegisteredFilesOutliveRegisteredTasks) {
    // The task looks for the file when the clean-up waits for it, and once more as it ends.
    serve({R"PY(name = otools.saveTempFile("credentials")
otools.addFileToUnlink(name)
class Task:
    def __init__(self, name, report):
        self.name, self.report = name, report
    def join(self):
        import os, time
        seen = [os.path.exists(self.name)]
        time.sleep(0.2)
        seen.append(os.path.exists(self.name))
        with open(self.report, "w") as out:
            out.write("%s %s %s" % (self.name, seen[0], seen[1]))
otools.addTaskToWait(Task(name, REPORT))
)PY"});
    client::BoxSeam boxes;
    Outcome o = connectTo(url());
    EXPECT_EQ(texts(boxes), QStringList());
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    const std::string report = readFile(path("report.json"));
    const auto space = report.find(' ');
    ASSERT_NE(space, std::string::npos) << report;
    // The file name comes before the first space. " True True" shows the file still existed at
    // both checks, so files are removed only after tasks end.
    EXPECT_EQ(report.substr(space), " True True") << "the file went before the task had ended";
    EXPECT_FALSE(fs::exists(report.substr(0, space))) << "the file is gone after the task";
}

TEST_F(ConnectionScripts, ParentAndMessageBoxes) {
    // The script's own box, closed by the script once it shows: the window's label is the script's to set.
    serve({R"PY(parent.info.setText('seen by the test')
def close(REPORT=REPORT):
    box = QtWidgets.QApplication.activeModalWidget()
    if box is None:
        QtCore.QTimer.singleShot(10, close)
        return
    with open(REPORT, "w") as out:
        out.write("%s|%s" % (box.windowTitle(), box.text()))
    box.accept()
QtCore.QTimer.singleShot(10, close)
QtWidgets.QMessageBox.information(parent, 'Hello', 'from the script')
)PY"});
    client::BoxSeam boxes;
    QString shown; // what the window's own label showed while the box was open, as the C++ side sees it
    Outcome o = connectTo(url(), [&shown](client::KelvamoorConnection& w) {
        auto* poll = new QTimer(&w);
        QObject::connect(poll, &QTimer::timeout, &w, [&w, &shown] {
            if (w.info->text() == "seen by the test") shown = w.info->text();
        });
        poll->start(5);
    });
    EXPECT_FALSE(o.withError);
    // A box the script opens through QtWidgets bypasses the BoxSeam, so none is recorded.
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(readFile(path("report.json")), "Hello|from the script");
    // The label text the script set is the same one the C++ side reads through w.info.
    EXPECT_EQ(shown, "seen by the test");
}

namespace {

// Exit status and standard error text of a KelvamoorClient process.
struct ProgramRun {
    int status;
    std::string log;
};

// Runs KelvamoorClient --debug on the connection URL with the host pre-approved; answers status and log.
ProgramRun runProgram(const std::string& url, int port, const fs::path& home) {
    {
        // The approval goes into the child's own settings file under `home`. The inner scope ends
        // before the program starts, so QSettings is destroyed and its value written out first.
        QSettings approvals(QString::fromStdString((home / "config/Zarvex/Kelvamoor Client.conf").string()),
                            QSettings::IniFormat);
        approvals.setValue("endpoints/127.0.0.1:" + QString::number(port), true);
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both XDG variables point the child at the test directory, for its settings and its data.
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    program.setProcessEnvironment(env);
    // KVMR_BINARY_DIR is a compile-time string pasted before the program name.
    program.start(KVMR_BINARY_DIR "/KelvamoorClient", {"--debug", QString::fromStdString(url)});
    // Allows up to 60 s; a timeout fails the test but still reads whatever status and output
    // exist.
    EXPECT_TRUE(program.waitForFinished(60000));
    return {program.exitCode(), program.readAllStandardError().toStdString()};
}

} // namespace

TEST_F(ConnectionScripts, ProgramRunsScriptAndCleansUp) {
    // The comment's character lies outside the BMP: one character, two UTF-16 units.
    const std::string script = R"PY(import subprocess  # 🔌
child = subprocess.Popen(["sleep", "1"])
otools.addTaskToWait(child)
name = otools.saveTempFile("temporary")
otools.addFileToUnlink(name)
with open(REPORT, "w") as out:
    out.write(name)
def hook(HOOK_LOG=HOOK_LOG, child=child):
    with open(HOOK_LOG, "a") as log:
        log.write("hook %s\n" % child.poll())
otools.addExecBeforeExit(hook)
)PY";
    serve({script});
    ProgramRun run = runProgram(url(), broker.port(), dir);
    EXPECT_EQ(run.status, 0) << run.log;
    // child.poll() was 0 in the hook: the program waited for the 1 s child before running the
    // hook, and ran the hook once.
    EXPECT_EQ(readFile(path("hooks")), "hook 0\n") << "the hook ran once, after the child had ended";
    const std::string temporary = readFile(path("report.json"));
    ASSERT_FALSE(temporary.empty());
    // The report holds the temporary file's name; the program's clean-up removed that file.
    EXPECT_FALSE(fs::exists(temporary));
    // The log holds the script's length (the test's own lines come first), never its text.
    const std::string served = "REPORT = " + nlohmann::json(path("report.json")).dump() +
                               "\nHOOK_LOG = " + nlohmann::json(path("hooks")).dump() +
                               "\nTICKS = " + nlohmann::json(path("ticks")).dump() + "\n" + script;
    EXPECT_NE(
        run.log.find("Execute script: " + std::to_string(QString::fromStdString(served).toUcs4().size())),
        std::string::npos)
        << run.log;
    // No line of the script's text appears in the log.
    EXPECT_EQ(run.log.find("addExecBeforeExit"), std::string::npos);
}

TEST_F(ConnectionScripts, ExitRequestsEndTheProgram) {
    serve({"import sys\nsys.exit(3)\n"});
    // sys.exit(3) in the script becomes the program's exit status 3.
    EXPECT_EQ(runProgram(url(), broker.port(), dir).status, 3);

    // done(): the notice box (closed here by the script itself), then status 0.
    serve({R"PY(def close(REPORT=REPORT):
    box = QtWidgets.QApplication.activeModalWidget()
    with open(REPORT, "w") as out:
        out.write("%s|%s" % (box.windowTitle(), box.text()))
    box.accept()
class Data:
    data = "Your session has ended"
QtCore.QTimer.singleShot(200, close)
done(Data())
otools.addExecBeforeExit(lambda: None)
)PY"});
    EXPECT_EQ(runProgram(url(), broker.port(), dir).status, 0);
    EXPECT_EQ(readFile(path("report.json")), "Notice|Your session has ended");
}

TEST_F(ConnectionScripts, RegistrationsFromCallbacksBeforeTheCleanUp) {
    // A reply callback or timer of the script registers after the script has returned, before its clean-up.
    serve({R"PY(
def later(REPORT=REPORT, HOOK_LOG=HOOK_LOG):
    name = otools.saveTempFile("credentials")
    otools.addFileToUnlink(name)
    with open(REPORT, "w") as out:
        out.write(name)
    def hook():
        with open(HOOK_LOG, "a") as log:
            log.write("late hook\n")
    otools.addExecBeforeExit(hook)
QtCore.QTimer.singleShot(500, later)
)PY"});
    client::BoxSeam boxes;
    // The 500 ms timer fires well within the 1.5 s clean-up delay, so its registrations exist
    // before the clean-up starts.
    Outcome o = connectTo(url(), [](client::KelvamoorConnection& w) { w.delays.cleanup = 1500; });
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    const std::string temporary = readFile(path("report.json"));
    ASSERT_FALSE(temporary.empty());
    // The file registered from the timer is deleted and its hook runs, the same as registrations
    // made during the script.
    EXPECT_FALSE(fs::exists(temporary)) << "the file registered from the timer is deleted";
    EXPECT_EQ(readFile(path("hooks")), "late hook\n");
}

TEST_F(ConnectionScripts, CleanUpsTakeOnlyTheirOwnRegistrations) {
    // Two windows side by side. The first one's timer registers a hook once the second one's script has run;
    // the second one's clean-up comes first and must leave that hook to the first one's.
    const std::string secondRan = nlohmann::json(path("second ran")).dump();
    // The first window gets the first script: it polls every 20 ms for the marker and registers
    // the "first" hook once the marker appears. The second window gets the second script, which
    // registers the "second" hook and then creates the marker.
    serve({R"PY(
import os
def poll(HOOK_LOG=HOOK_LOG):
    if not os.path.exists()PY" +
               secondRan + R"PY():
        return
    timer.stop()
    def hook():
        with open(HOOK_LOG, "a") as log:
            log.write("first\n")
    otools.addExecBeforeExit(hook)
global timer
timer = QtCore.QTimer()
timer.timeout.connect(poll)
timer.start(20)
open(REPORT, "w").close()
)PY",
           R"PY(
def hook(HOOK_LOG=HOOK_LOG):
    with open(HOOK_LOG, "a") as log:
        log.write("second\n")
otools.addExecBeforeExit(hook)
open()PY" + secondRan +
               R"PY(, "w").close()
)PY"});
    std::vector<std::string> seen;
    QEventLoop loop;
    // Opens a window on the test URL with its own clean-up delay. When it ends, the current hooks
    // file content is recorded under its name; the loop quits after both windows end.
    auto open = [&](int cleanupMs, const std::string& name) {
        auto* w = new client::KelvamoorConnection;
        // The fourth value is the clean-up delay; the others are fixed short delays.
        w->delays = {10, 50, 50, cleanupMs, 100};
        QObject::connect(w, &client::KelvamoorConnection::ended, [&, name] {
            seen.push_back(name + ": " + readFile(path("hooks")));
            if (seen.size() == 2) loop.quit();
        });
        w->goURL(QString::fromStdString(url()));
    };
    // The first window's clean-up waits 4 s and the second's 1 s, so the second ends first even
    // though it opens later.
    open(4000, "first");
    QTimer poll;
    // The second window opens only once the first script has written its report, so the first
    // script's timer is already polling.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!fs::exists(path("report.json"))) return;
        poll.stop();
        open(1000, "second");
    });
    poll.start(10);
    // Stops the loop after 30 s if a window never ends.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // The second window's end saw only its own hook. The first window's end saw both, so the
    // second clean-up left the "first" hook, registered after it started, to the first window's
    // clean-up.
    EXPECT_EQ(seen, (std::vector<std::string>{"second: second\n", "first: second\nfirst\n"}));
}

TEST_F(ConnectionScripts, BoxesOfTheWindowLetPythonThreadsRun) {
    // Each call opens a box that stays 300 ms; a thread of the script counts meanwhile.
    serve({R"PY(
import threading, time
ticks = [0]
stop = threading.Event()
def count(ticks=ticks, stop=stop, time=time, TICKS=TICKS):
    with open(TICKS, "a") as out:
        while not stop.is_set():
            ticks[0] += 1
            out.write(".")
            out.flush()
            time.sleep(0.005)
threading.Thread(target=count, daemon=True).start()
failures = []
def during(call, ticks=ticks, failures=failures):
    before = ticks[0]
    try:
        call()
    except Exception as e:
        failures.append(repr(e))
    return ticks[0] - before
counted = {
    "approveHost": during(lambda: approveHost("kvmr-unapproved.example")),
    "goURL": during(lambda parent=parent: parent.goURL("daas://kvmr-unapproved.example/t/s")),
    "version": during(lambda parent=parent: parent.version({"result": {"requiredVersion": "99.0.0", "downloadUrl": "ftp://x"}})),
    "showError": during(lambda parent=parent: parent.showError("look")),
}
stop.set()
with open(REPORT, "w") as out:
    out.write(repr(sorted(name for name, n in counted.items() if n < 10)) + repr(failures))
)PY"});
    // Each box stays open until the script's thread has counted 10 more, or 10 s have passed.
    const std::string ticks = path("ticks");
    // The answerer runs a nested event loop per box. It returns once the ticks file has grown by
    // 10 bytes or after 10 s, then answers with client::escapeAnswer(box).
    client::BoxSeam boxes([&ticks](const client::BoxRequest& box) {
        // Size 0 until the script's thread has created the file.
        const auto size = [&ticks] { return fs::exists(ticks) ? fs::file_size(ticks) : 0; };
        const auto before = size();
        QEventLoop open;
        QTimer poll, limit;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (size() >= before + 10) open.quit();
        });
        QObject::connect(&limit, &QTimer::timeout, &open, &QEventLoop::quit);
        poll.start(5);
        limit.start(10000);
        open.exec();
        return client::escapeAnswer(box);
    });
    Outcome o = connectTo(url());
    EXPECT_TRUE(o.ended);
    // approveHost and goURL each raise an access warning for the unapproved host, version() asks
    // for an upgrade because 99.0.0 is required, and showError opens the error box.
    EXPECT_EQ(titles(boxes), (QStringList{"ACCESS Warning", "ACCESS Warning", "Upgrade required",
                                          "Kelvamoor Client Error"}));
    // The threads counted during every box; only goURL failed, as the host was not approved.
    EXPECT_EQ(readFile(path("report.json")),
              "[][\"RuntimeError('Host kvmr-unapproved.example was not approved')\"]");
}

TEST_F(ConnectionScripts, ParentsMustBeWidgets) {
    serve({R"PY(
answers = []
for make in (lambda: approveHost("h", QtCore.QPoint(1, 2)),
             lambda: RestRequest("", QtCore.QPoint(1, 2), print),
             lambda: KelvamoorConnection(QtCore.QPoint(1, 2)),
             lambda: KelvamoorConnection.ticket.fget(QtCore.QObject())):
    try:
        make()
        answers.append("accepted")
    except TypeError as e:
        answers.append(str(e))
with open(REPORT, "w") as out:
    out.write("\n".join(answers))
)PY"});
    client::BoxSeam boxes;
    EXPECT_FALSE(connectTo(url()).withError);
    // Each of the four attempts raises TypeError with the same wording, naming the type actually
    // passed. The last one calls the ticket getter on a plain QObject.
    EXPECT_EQ(readFile(path("report.json")), "a parent window must be a QWidget or None, not QPoint\n"
                                             "a parent window must be a QWidget or None, not QPoint\n"
                                             "a parent window must be a QWidget or None, not QPoint\n"
                                             "a parent window must be a QWidget or None, not QObject");
}

TEST_F(ConnectionScripts, LastWindowClosedWhileTheCleanUpWaits) {
    // The script's own window closes while the clean-up waits for a 6-second task: the event loop ends,
    // and the hook still runs, after the task, before the program ends.
    serve({R"PY(import subprocess
child = subprocess.Popen(["sleep", "6"])
otools.addTaskToWait(child)
global window
window = QtWidgets.QWidget()
window.show()
QtCore.QTimer.singleShot(4000, window.close)
def hook(HOOK_LOG=HOOK_LOG, child=child):
    with open(HOOK_LOG, "a") as log:
        log.write("hook %s\n" % child.poll())
otools.addExecBeforeExit(hook)
)PY"});
    // The 4 s window close ends the event loop, but the program still waits for the 6 s child,
    // then runs the hook, then exits with 0.
    ProgramRun run = runProgram(url(), broker.port(), dir);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(readFile(path("hooks")), "hook 0\n") << run.log;
}

TEST_F(ConnectionScripts, UserInfoInALinkIsRefusedBeforeAnything) {
    // The window's entry refuses a link with user information before any request, box or stored approval,
    // whether a view hands it over (runFor) or a script opens a window of its own; the password reaches no
    // log line.
    namespace s = kvmr::test::secrets;
    // One capture of the log output, shared by the process; it is cleared for each link.
    auto& log = kvmr::test::LogCapture::instance();
    const std::string broker127 = "127.0.0.1:" + std::to_string(broker.port());
    // The first link carries user:password. In the second, the broker's host:port sits before '@'
    // as user information, so the real host would be evil.example.
    const std::string links[] = {"daas://user:" + s::PASSWORD + "@" + broker127 + "/" + s::TICKET + "/sc1",
                                 "daas://" + broker127 + "@evil.example/" + s::TICKET + "/sc1"};
    auto endpoints = [] {
        QSettings settings;
        settings.beginGroup("endpoints");
        return settings.childKeys();
    };
    // A snapshot of the approved endpoints; neither link may add to them.
    const QStringList approved = endpoints();
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        log.clear();
        broker.clearRequests();
        {
            // Every box would be answered Yes, so an empty box list shows none was opened, not
            // that one was refused.
            client::BoxSeam boxes({QMessageBox::Yes});
            try {
                client::KelvamoorConnection::runFor(QString::fromStdString(link));
                ADD_FAILURE() << "runFor accepted the link";
            } catch (const client::Error& e) {
                EXPECT_STREQ(e.what(), "The address must contain IP or domain address");
            }
            EXPECT_TRUE(boxes.seen().empty());
            // The refusal comes before any request to the broker.
            EXPECT_TRUE(broker.requests().empty());
        }
        // The script's own window gets the same link; the report records the exception text or
        // "accepted".
        serve({"try:\n    KelvamoorConnection().goURL(" + nlohmann::json(link).dump() +
               ")\n    result = 'accepted'\nexcept Exception as e:\n    result = str(e)\n"
               "with open(REPORT, 'w') as out:\n    out.write(result)\n"});
        {
            client::BoxSeam boxes({QMessageBox::Yes});
            EXPECT_FALSE(connectTo(url()).withError);
            EXPECT_EQ(readFile(path("report.json")), "The address must contain IP or domain address");
            EXPECT_TRUE(boxes.seen().empty());
            // Two requests, version and transport data, both from the connection that runs the
            // script; the refused link added none.
            EXPECT_EQ(broker.requests().size(), 2u) << "only the script's own connection asked the broker";
        }
        // Neither path stored an approval, and the log never mentions the password, the ticket or
        // the other host.
        EXPECT_EQ(endpoints(), approved);
        EXPECT_EQ(log.mentions(s::PASSWORD), 0u) << log.text();
        EXPECT_EQ(log.mentions(s::TICKET), 0u) << log.text();
        EXPECT_EQ(log.mentions("evil"), 0u) << log.text();
    }
}

TEST_F(ConnectionScripts, RunForHandsBackOnceTheScriptHasReturned) {
    // runFor returns as soon as the window shows; its owner takes over again on `handedBack`, which comes
    // once the step that hid or closed the window has returned: after the script, also one that runs an event
    // loop of its own, and after the error box; always before `ended`.
    serve({R"PY(
loop = QtCore.QEventLoop()
QtCore.QTimer.singleShot(300, loop.quit)
loop.exec_()
open(REPORT, "w").write("returned")
)PY",
           "raise ValueError('script broke')\n"});
    // For each case: its name, whether cancel is clicked right after showing, and the expected
    // order of events.
    struct Case {
        const char* name;
        bool cancel;
        std::vector<std::string> events;
    } cases[] = {
        {"own event loop", false, {"shown", "handedBack after the script", "ended"}},
        {"error box", false, {"shown", "box script broke answered", "handedBack", "ended with error"}},
        {"cancel", true, {"shown", "handedBack", "ended"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("report.json"));
        std::vector<std::string> events;
        client::BoxSeam boxes([&](const client::BoxRequest& box) {
            // A real box runs the event loop while open, so pending events are processed here too
            // before answering.
            QCoreApplication::processEvents(); // an open box runs the event loop
            events.push_back("box " + box.text.toStdString() + " answered");
            return QMessageBox::Ok;
        });
        // The QPointer becomes null if the window is deleted.
        QPointer<client::KelvamoorConnection> w =
            client::KelvamoorConnection::runFor(QString::fromStdString(url()));
        ASSERT_TRUE(w);
        if (w->isVisible()) events.push_back("shown");
        // Short delays, including a 100 ms clean-up, keep each case quick.
        w->delays = {10, 50, 50, 100, 100};
        QEventLoop loop;
        bool ended = false;
        QObject::connect(w, &client::KelvamoorConnection::handedBack, [&] {
            const bool hidden = !w->isVisible();
            // "after the script" is added only if the report file already exists when handedBack
            // arrives.
            events.push_back(std::string(hidden ? "" : "visible ") + "handedBack" +
                             (fs::exists(path("report.json")) ? " after the script" : ""));
        });
        QObject::connect(w, &client::KelvamoorConnection::ended, [&](bool withError) {
            events.push_back(withError ? "ended with error" : "ended");
            ended = true;
            loop.quit();
        });
        if (c.cancel) w->cancelButton->click();
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // The loop runs only if `ended` has not already been seen, and the 20 s timer stops it if
        // the window never ends.
        if (!ended) loop.exec();
        EXPECT_EQ(events, c.events);
    }
}
