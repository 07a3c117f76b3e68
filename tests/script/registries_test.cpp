// The exit-time registries of client.tools: order, error rules, and removal once worked off.

#include "client/script/registries.h"
#include "snippet.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace py = pybind11;

// Eight tasks are queued: seven in the loop and one passed by the keyword taks. The expected log
// is built in queue order. The thread is joined first, so 'thread ended' comes first despite its
// 0.2 s sleep. The errors of Failing and BadAttribute do not stop the run. object() has neither
// method and is passed over. Both gets join and never wait. Waiting on the child sets returncode
// to 4. WaitOnly is waited on, and the keyword-added Both is joined last.
TEST(Registries, TasksAreJoinedOrWaitedForInOrderAndOnce) {
    std::string code = R"PY(
import subprocess, sys, threading, time
log = []
class Both:
    def join(self): log.append('both.join')
    def wait(self): log.append('both.wait')
class WaitOnly:
    def wait(self): log.append('waitonly.wait')
class Failing:
    def join(self): raise ValueError('cannot join')
class BadAttribute:
    @property
    def join(self): raise RuntimeError('broken attribute')
def slow():
    time.sleep(0.2)
    log.append('thread ended')
thread = threading.Thread(target=slow)
thread.start()
child = subprocess.Popen(['/bin/sh', '-c', 'exit 4'])
for task in (thread, Failing(), Both(), object(), BadAttribute(), child, WaitOnly()):
    tools.addTaskToWait(task)
tools.addTaskToWait(taks=Both())
queued = len(tools._tasksToWait)
tools.waitForTasks()
log.append(child.returncode)
tools.waitForTasks()        # everything was worked off
result = repr((queued, log, tools._tasksToWait))
)PY";
    // The trailing [] and the single 4 in the log show that the second waitForTasks found nothing
    // left to join or wait for.
    EXPECT_EQ(pyResult(code), "(8, ['thread ended', 'both.join', 'waitonly.wait', 'both.join', 4], [])");
}

// Unlike the ordinary errors above, SystemExit and KeyboardInterrupt raised in a task's join or
// wait, or in a hook, end the snippet with that error type.
TEST(Registries, ExitRequestsPassThroughTheWaitAndTheHooks) {
    struct Case {
        const char* code;
        const char* type;
    } cases[] = {
        {"class T:\n    def join(self): raise SystemExit(2)\ntools.addTaskToWait(T())\ntools.waitForTasks()",
         "SystemExit"},
        {"class T:\n    def wait(self): raise "
         "KeyboardInterrupt()\ntools.addTaskToWait(T())\ntools.waitForTasks()",
         "KeyboardInterrupt"},
        {"def stop(): raise SystemExit(0)\ntools.addExecBeforeExit(stop)\ntools.execBeforeExit()",
         "SystemExit"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client::script::runSnippet(c.code).errorType, c.type) << c.code;
}

TEST(Registries, HooksRunInOrderAndTheFirstFailureStopsTheRun) {
    // The return value of first is ignored. The ValueError from second leaves execBeforeExit, and
    // the registry then holds 1 entry, so first and second were both taken off even though second
    // failed. The next call runs only third, and the last one runs nothing.
    std::string code = R"PY(
calls = []
def first(): calls.append('first'); return 'ignored'
def second(): calls.append('second'); raise ValueError('hook failed')
def third(): calls.append('third')
tools.addExecBeforeExit(first)
tools.addExecBeforeExit(fnc=second)
tools.addExecBeforeExit(third)
try:
    tools.execBeforeExit()
except ValueError as e:
    calls.append(str(e))
calls.append(len(tools._execBeforeExit))
tools.execBeforeExit()      # the entry left after the failure
tools.execBeforeExit()      # nothing left: earlier hooks do not run again
result = repr(calls)
)PY";
    EXPECT_EQ(pyResult(code), "['first', 'second', 'hook failed', 1, 'third']");
}

TEST(Registries, FilesAreDeletedAfterThePause) {
    // The directory below TEMP is removed and made again, so files left by an earlier run cannot
    // pass or fail the existence checks.
    fs::path dir = fs::path(client::config().TEMP) / "unlink";
    fs::remove_all(dir);
    fs::create_directories(dir / "subdir");
    std::ofstream(dir / "a") << "a";
    std::ofstream(dir / "b") << "b";
    std::string d = dir.string();
    // Six entries are queued: a, a again, a missing file, a directory, the int 42 and b. None of
    // these makes unlinkFiles raise. The first call must pause at least 4.9 s before deleting; the
    // second, with the list already empty, must return in less than that.
    std::string code = "import time\n"
                       "tools.addFileToUnlink('" +
                       d +
                       "/a')\n"
                       "tools.addFileToUnlink(filename='" +
                       d +
                       "/a')\n" // twice: the second fails silently
                       "tools.addFileToUnlink('" +
                       d +
                       "/missing')\n"
                       "tools.addFileToUnlink('" +
                       d +
                       "/subdir')\n"                 // never removed
                       "tools.addFileToUnlink(42)\n" // not a name
                       "tools.addFileToUnlink('" +
                       d +
                       "/b')\n"
                       "start = time.monotonic()\n"
                       "tools.unlinkFiles()\n"
                       "paused = time.monotonic() - start\n"
                       "start = time.monotonic()\n"
                       "tools.unlinkFiles()\n" // nothing left: no pause
                       "again = time.monotonic() - start\n"
                       "result = repr((paused >= 4.9, again < 4.9, tools._unlinkFiles))\n";
    EXPECT_EQ(pyResult(code), "(True, True, [])");
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "b"));
    // The directory survives, so only plain files are removed from the registry's list.
    EXPECT_TRUE(fs::is_directory(dir / "subdir"));
}

// The lists are fetched under the GIL into handles that outlive the block. They are then worked
// off from C++ without holding it, with a 10 ms pause instead of the script's longer one.
TEST(Registries, WorkedOffFromCppWithoutTheGil) {
    // The connection window works a registry off from C++, holding no Python objects of its own.
    fs::path file = fs::path(client::config().TEMP) / "unlink-from-cpp";
    std::ofstream(file) << "x";
    ASSERT_EQ(pyResult("tools.addFileToUnlink('" + file.string() +
                       "')\n"
                       "import subprocess\n"
                       "tools.addTaskToWait(subprocess.Popen(['/bin/sh', '-c', 'sleep 0.1']))\n"
                       "result = 'ok'"),
              "ok");
    py::object files, tasks;
    {
        py::gil_scoped_acquire gil;
        py::module_ tools = py::module_::import("client.tools");
        files = tools.attr("_unlinkFiles");
        tasks = tools.attr("_tasksToWait");
    }
    client::script::registries::waitForTasks(tasks);
    client::script::registries::unlinkFiles(files, std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(file));
    // gil is declared after files and tasks, so it is released before they are destroyed. Emptying
    // both handles here drops their references while the GIL is still held.
    py::gil_scoped_acquire gil;
    EXPECT_EQ(py::len(files) + py::len(tasks), 0u);
    files = py::object();
    tasks = py::object();
}
