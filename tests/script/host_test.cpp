#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/script/host.h"
#include "client/script/keptobject.h"
#include "client/script/submodules.h"
#include "client/core/threads.h"
#include "snippet.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace py = pybind11;
using client::script::runSnippet;

namespace {

void initProbe(py::module_& m) {
    m.def("answer", [] { return 42; });
}
static client::script::SubmoduleRegistration probeRegistration("probe.inner", &initProbe);

// Makes the host's set-up fail when set, in a process of its own.
bool refuseSetUp = false;
void initRefusing(py::module_&) {
    if (refuseSetUp) throw std::runtime_error("refused");
}
static client::script::SubmoduleRegistration refusingRegistration("probe.refusing", &initRefusing);

struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    std::string out, err;
};

ProgramRun runPyrun(const QStringList& arguments) {
    QProcess process;
    process.start(KVMR_BINARY_DIR "/tests/kvmr-pyrun", arguments);
    process.waitForFinished(60000);
    ProgramRun run;
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// A Python text literal of `text`.
std::string pyText(const std::string& text) {
    return "bytes.fromhex('" + QByteArray::fromStdString(text).toHex().toStdString() + "').decode()";
}

} // namespace

TEST(ScriptHost, SubmodulesImportInEveryForm) {
    for (const char* code : {
             "import client.probe.inner as m\nresult = m.answer()",
             "from client.probe import inner\nresult = inner.answer()",
             "from client import probe\nresult = probe.inner.answer()",
             "import importlib\nresult = importlib.import_module('client.probe.inner').answer()",
             "import client\nresult = client.probe.inner.answer()",
         }) {
        auto r = runSnippet(code);
        EXPECT_TRUE(r.ok) << code << "\n" << r.traceback;
        EXPECT_EQ(r.result, "42") << code;
    }
    auto missing = runSnippet("import client.nothere");
    EXPECT_EQ(missing.errorType, "ModuleNotFoundError");
}

TEST(ScriptHost, PackageCarriesTheVersionRecord) {
    auto r =
        runSnippet("import client\nresult = (client.VERSION, client.MINOR, client.BUILD, client.__title__, "
                   "client.__version__, len(client.__build__))");
    EXPECT_EQ(r.result, "('3.3.0', '0', '0', 'client', '3.3.0', 5)") << r.traceback;
}

TEST(ScriptHost, EnvironmentOfTheShellStaysOut) {
    // PYTHONHOME and PYTHONPATH of this test's environment point nowhere: a host that read them would not
    // have started at all. The project directory ends the path unless others may write to it (the clone
    // may lie anywhere; ScriptHostProcess.ProjectDirectoryOnlyWhereNoOtherUserWrites shows both cases).
    const auto& c = client::config();
    const bool projectTrusted = !client::untrustedPath(c.PROJECT_DIR) &&
                                !client::untrustedPath(std::filesystem::path(c.PROJECT_DIR).parent_path());
    auto r =
        runSnippet("import sys, os\n"
                   "result = (sys.flags.ignore_environment, sys.path[0], sys.path[-1] == " +
                   pyText(c.PROJECT_DIR) +
                   ",\n"
                   "          any('nonexistent' in p for p in sys.path), os.path.basename(sys.executable))\n"
                   "import PyQt5.QtCore, six\n");
    EXPECT_EQ(r.result,
              "(1, '" + c.LIB_DIR + "', " + (projectTrusted ? "True" : "False") + ", False, 'python3')")
        << r.traceback;
}

TEST(ScriptHost, ExceptionsComeBackWithTypeTextAndTrace) {
    struct Case {
        const char* code;
        const char* type;
        const char* text;
    } cases[] = {
        {"def helper():\n    raise ValueError('broker said no')\nhelper()", "ValueError", "broker said no"},
        {"import sys\nsys.exit(3)", "SystemExit", "3"},
        {"raise KeyboardInterrupt()", "KeyboardInterrupt", ""},
        {"x = (", "SyntaxError", ""},
    };
    for (const auto& c : cases) {
        auto r = runSnippet(c.code, "<test-script>");
        EXPECT_FALSE(r.ok) << c.code;
        EXPECT_EQ(r.errorType, c.type) << c.code;
        if (*c.text) {
            EXPECT_EQ(r.error, c.text) << c.code;
        }
        EXPECT_NE(r.traceback.find("<test-script>"), std::string::npos) << r.traceback;
    }
    auto after = runSnippet("result = 'still alive'");
    EXPECT_EQ(after.result, "still alive");
}

TEST(ScriptHost, PythonThreadsRunWhileTheStartingThreadWaits) {
    auto r = runSnippet("import threading, builtins\n"
                        "builtins.probeCounter = [0]\n"
                        "def work():\n"
                        "    for _ in range(50):\n"
                        "        builtins.probeCounter[0] += 1\n"
                        "threading.Thread(target=work).start()\n");
    ASSERT_TRUE(r.ok) << r.traceback;
    // This thread sleeps without the GIL; only a host that released it lets the Python thread finish.
    int count = 0;
    for (int i = 0; i < 500 && count < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        py::gil_scoped_acquire gil;
        count = py::module_::import("builtins").attr("probeCounter")[py::int_(0)].cast<int>();
    }
    EXPECT_EQ(count, 50);
}

TEST(ScriptHost, UncaughtCallbackErrorsAreLogged) {
    auto r = runSnippet("import sys\n"
                        "try:\n"
                        "    raise LookupError('slot failed')\n"
                        "except LookupError:\n"
                        "    sys.excepthook(*sys.exc_info())\n");
    ASSERT_TRUE(r.ok) << r.traceback;
    std::string log = logText();
    EXPECT_NE(log.find("[ERROR] [client] Unhandled exception in script code\nTraceback"), std::string::npos);
    EXPECT_NE(log.find("LookupError: slot failed"), std::string::npos);
}

TEST(ThreadRegistry, JoinWaitsForRegisteredThreads) {
    std::atomic<bool> release{false};
    auto thread = client::script::startThread("tunnel-probe", [&] {
        client::logger().info("probe thread runs");
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_FALSE(thread->join(0.05));
    EXPECT_TRUE(thread->running());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    EXPECT_EQ(client::script::joinThreads(), 1u);
    EXPECT_FALSE(thread->running());
    EXPECT_TRUE(thread->join(0));
    releaser.join();
    EXPECT_EQ(client::script::joinThreads(), 0u);
    EXPECT_NE(logText().find("[tunnel-probe] [INFO] [client] probe thread runs"), std::string::npos);
}

TEST(ScriptHostProcess, NormalEndRunsAtexitAfterNonDaemonThreads) {
    auto run = runPyrun({"-c", "import atexit, threading, time\n"
                               "atexit.register(lambda: print('atexit ran'))\n"
                               "def late():\n"
                               "    time.sleep(0.2)\n"
                               "    print('thread ended')\n"
                               "threading.Thread(target=late).start()\n"
                               "print('script returned')\n"});
    EXPECT_FALSE(run.crashed) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "script returned\nthread ended\natexit ran\n");
}

TEST(ScriptHostProcess, InterruptEndsTheProcess) {
    auto run =
        runPyrun({"-c", "import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(30)\n"});
    EXPECT_TRUE(run.crashed);
    EXPECT_EQ(run.exitCode, SIGINT);
}

TEST(ScriptHostProcess, ExitStatusOfTheRunner) {
    EXPECT_EQ(runPyrun({"-c", "raise SystemExit(7)"}).exitCode, 7);
    auto failed = runPyrun({"-c", "raise ValueError('bad')"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("ValueError: bad"), std::string::npos) << failed.err;
}

// A Python object that C++ still holds when the interpreter has been finalised is left alone: its
// finaliser would run Python code in an interpreter that is gone.
TEST(ScriptHostDeathTest, KeptObjectIsLeftAloneAfterFinalisation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            client::script::Interpreter::start();
            auto kept = std::make_unique<client::script::KeptObject>();
            {
                py::gil_scoped_acquire gil;
                py::exec("class Finalised:\n"
                         "    def __del__(self):\n"
                         "        print('finalised')\n"
                         "kept = Finalised()\n");
                kept->object = py::globals().attr("pop")("kept");
            }
            client::script::Interpreter::shutdown();
            kept.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Prepares a slow work that notes whether it ran off the starting thread, then starts the host: the start
// waits for the work and announces itself once, at first use. Exits with 1-3 where that does not hold.
void startAfterSlowPreparation(kvmr::test::LogCapture& log) {
    std::atomic<bool> done{false};
    std::atomic<bool> offThread{false};
    client::script::Interpreter::prepare([&] {
        py::module_ threading = py::module_::import("threading");
        offThread = !threading.attr("main_thread")().is(threading.attr("current_thread")());
        py::module_::import("time").attr("sleep")(0.2); // a slow import
        done = true;
    });
    if (log.mentions("Script host started") != 0) std::exit(1);
    client::script::Interpreter::start();
    if (!done || !offThread) std::exit(2);
    if (log.mentions("Script host started") != 1) std::exit(3);
}

} // namespace

// A preparation starts the host and runs its work with the GIL off the starting thread; the first use waits
// for the work and only then announces the start in the log, as a start without a preparation does. The
// starting thread stays the main thread of `threading`.
TEST(ScriptHostDeathTest, FirstUseWaitsForThePreparation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& log = kvmr::test::LogCapture::instance();
            startAfterSlowPreparation(log);
            auto main = runSnippet("import threading\n"
                                   "result = threading.main_thread() is threading.current_thread()\n");
            if (main.result != "True") std::exit(4);
            client::script::Interpreter::shutdown();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A preloaded start initialises Python and imports the given modules off the starting thread while it goes
// on; the starting thread stays Python's main thread (for `threading` and for signals, SIGINT keeping its
// default action), a preparation's work still runs off it and is waited for, and the start is announced at
// first use.
TEST(ScriptHostDeathTest, PreloadedStartKeepsTheStartingThreadAsMain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& log = kvmr::test::LogCapture::instance();
            client::script::Interpreter::preload({"json", "nothere_module"});
            startAfterSlowPreparation(log);
            auto main = runSnippet("import signal, sys, threading\n"
                                   "signal.signal(signal.SIGUSR1, signal.SIG_IGN)\n"
                                   "result = (threading.main_thread() is threading.current_thread(),\n"
                                   "          'json' in sys.modules, signal.getsignal(signal.SIGINT))\n");
            if (main.result != "(True, True, <Handlers.SIG_DFL: 0>)") {
                std::fprintf(stderr, "%s %s\n", main.result.c_str(), main.traceback.c_str());
                std::exit(4);
            }
            runSnippet("import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(30)\n");
            std::exit(5);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

namespace {

// Prepares a slow work (after a preload when `preloaded`) and lets an application object go; exits with 0
// when the work had ended by then, else 1.
[[noreturn]] void prepareUnderAnApplicationObject(bool preloaded) {
    std::atomic<bool> done{false};
    {
        int argc = 1;
        char name[] = "script_host";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        if (preloaded) client::script::Interpreter::preload({"json"});
        client::script::Interpreter::prepare([&done] {
            py::module_::import("time").attr("sleep")(0.3); // a slow import
            done = true;
        });
    }
    std::exit(done ? 0 : 1);
}

} // namespace

// A program that does not end the host still has its preparation ended when its application object goes:
// that thread may be inside a library whose statics the process's end frees. So has a preloaded start.
TEST(ScriptHostDeathTest, TheApplicationObjectsEndWaitsForThePreparation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool preloaded : {false, true}) {
        SCOPED_TRACE(preloaded ? "preloaded" : "prepared");
        EXPECT_EXIT(prepareUnderAnApplicationObject(preloaded), ::testing::ExitedWithCode(0), "");
    }
}

// A preloaded start that nothing used ends the usual way.
TEST(ScriptHostDeathTest, UnusedPreloadedStartEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            client::script::Interpreter::preload({"json"});
            client::script::Interpreter::shutdown();
            try {
                client::script::Interpreter::start();
            } catch (const client::Error&) {
                std::exit(0); // ended for good
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host whose set-up failed is never used: every later start fails the same way, also after a preparation
// that met the failure first.
TEST(ScriptHostDeathTest, FailedSetUpFailsEveryStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            refuseSetUp = true;
            bool worked = false;
            client::script::Interpreter::prepare([&] { worked = true; });
            for (int attempt = 0; attempt < 2; ++attempt) {
                try {
                    client::script::Interpreter::start();
                    std::exit(10 + attempt);
                } catch (const client::Error& e) {
                    if (std::string(e.what()).find("refused") == std::string::npos) std::exit(20 + attempt);
                }
            }
            std::exit(worked ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ScriptHostProcess, ProjectDirectoryOnlyWhereNoOtherUserWrites) {
    // The host's program and library laid out as in a clone (<folder>/<clone>/build/libclient.so), once in a
    // folder that anyone may write to and once in one of our own: the folder holding the clone is the project
    // directory, and only the second one goes on the import path.
    char pattern[] = "/tmp/kvmr-layout-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    struct Case {
        const char* folder;
        std::filesystem::perms perms;
        bool onPath;
    } cases[] = {{"shared", std::filesystem::perms::all, false},
                 {"own", std::filesystem::perms::owner_all, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::filesystem::path folder = root / c.folder, build = folder / "clone" / "build";
        std::filesystem::create_directories(build / "tests");
        std::filesystem::permissions(folder, c.perms);
        std::filesystem::create_symlink(KVMR_BINARY_DIR "/libclient.so", build / "libclient.so");
        std::filesystem::copy_file(KVMR_BINARY_DIR "/tests/kvmr-pyrun", build / "tests" / "kvmr-pyrun");
        QProcess process;
        process.start(QString::fromStdString((build / "tests" / "kvmr-pyrun").string()),
                      {"-c", "import sys\nprint('\\n'.join(sys.path))"});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QStringList path = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split('\n');
        const QString project = QString::fromStdString(folder.string());
        if (c.onPath)
            EXPECT_EQ(path.back(), project) << path.join(' ').toStdString();
        else
            EXPECT_FALSE(path.contains(project)) << path.join(' ').toStdString();
    }
    std::filesystem::remove_all(root);
}
