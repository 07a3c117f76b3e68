// client.tools as scripts call it: shell commands, temporary files, the server test and the application
// search, by position and by name.

#include "client/core/config.h"
#include "snippet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string fileBytes(const std::string& path) {
    // The stream is opened in binary mode, so \r\n and non-UTF-8 bytes are compared exactly as
    // they are on disk.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory below the temporary directory of the suite.
std::string freshDirectory(const std::string& name) {
    fs::path dir = fs::path(client::config().TEMP) / name;
    // Removing the directory first means each test starts empty, even after an earlier run that
    // failed.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

} // namespace

TEST(CmdExec, ResultsOfCommands) {
    // cmd_exec answers (stdout, stderr, returncode, description). stdout is stripped, so '
    // hello\n\n' gives 'hello'. A command killed by SIGTERM reports -15. The [0::3] slice picks
    // stdout and the description, output is decoded as UTF-8, and 300000 bytes on each pipe must
    // come back in full.
    struct Case {
        const char* call;
        const char* expected; // repr() of the result, or of the part the call picks
    } cases[] = {
        {"tools.cmd_exec('exit 3')",
         R"(('', '', 3, 'Executing the command\n cmd: exit 3\n cwd: None\n returncode: 3\n stdout: \n stderr: '))"},
        {"tools.cmd_exec(\"printf ' hello\\\\n\\\\n'\")[0]", "'hello'"},
        {"tools.cmd_exec('kill -TERM $$')[2]", "-15"},
        {"tools.cmd_exec('echo out; echo err >&2; exit 1')",
         R"(('out', 'err', 1, 'Executing the command\n cmd: echo out; echo err >&2; exit 1\n cwd: None\n returncode: 1\n stdout: out\n stderr: err'))"},
        {"tools.cmd_exec('pwd', '/')[0::3]",
         R"(('/', 'Executing the command\n cmd: pwd\n cwd: /\n returncode: 0\n stdout: /\n stderr: '))"},
        {"tools.cmd_exec(cmd='pwd', cwd='/usr')[0]", "'/usr'"},
        {"tools.cmd_exec('printf \\'caf\\\\303\\\\251\\'')[0]", "'café'"},
        // both pipes are read side by side: neither fills up and stalls the command
        {"[len(x) for x in tools.cmd_exec('head -c 300000 /dev/zero | tr \"\\\\0\" a; "
         "head -c 300000 /dev/zero | tr \"\\\\0\" b >&2')[:2]]",
         "[300000, 300000]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pyResult(std::string("result = repr(") + c.call + ")"), c.expected) << c.call;

    // The shell reports an unknown command with exit status 127 and a 'not found' message on
    // stderr, and cmd_exec passes both through instead of raising.
    auto missing =
        pyResult("r = tools.cmd_exec('no-such-command-kvmr')\nresult = (r[0], r[2], 'not found' in r[1])");
    EXPECT_EQ(missing, "('', 127, True)");
}

TEST(CmdExec, PipelinesEndAsUsualWhileTheClientIgnoresSigpipe) {
    // The expected empty stderr and status 0 need `yes` to end by SIGPIPE when head closes the
    // pipe, rather than reporting a write error, even though the client ignores the signal. The
    // finally block restores the earlier handler for later tests.
    EXPECT_EQ(pyResult("import signal\n"
                       "before = signal.signal(signal.SIGPIPE, signal.SIG_IGN)\n"
                       "try:\n"
                       "    result = repr(tools.cmd_exec('yes | head -n 1')[:3])\n"
                       "finally:\n"
                       "    signal.signal(signal.SIGPIPE, before)\n"),
              "('y', '', 0)");
}

TEST(CmdExec, NoDescriptorOfOursReachesTheCommand) {
    // a descriptor of the client that is inheritable, and the standard three
    EXPECT_EQ(
        pyResult(
            "import os\n"
            "fd = os.open('/dev/null', os.O_RDONLY)\n"
            "os.set_inheritable(fd, True)\n"
            "try:\n"
            "    probe = 'for n in 0 1 2 %d; do test -e /proc/$$/fd/$n && echo open || echo closed; done'\n"
            "    result = tools.cmd_exec(probe % fd)[0].split()\n"
            "finally:\n"
            "    os.close(fd)\n"),
        "['open', 'open', 'open', 'closed']");
}

TEST(CmdExec, Failures) {
    // A missing cwd, a file given as cwd, an output byte that is not UTF-8, a NUL in the command
    // text and a missing argument each raise their own Python error instead of returning a result
    // tuple.
    struct Case {
        const char* code;
        const char* type;
    } cases[] = {
        {"tools.cmd_exec('echo never', cwd='/nonexistent-kvmr')", "FileNotFoundError"},
        {"tools.cmd_exec('echo never', cwd='/etc/passwd')", "NotADirectoryError"},
        {"tools.cmd_exec(\"printf '\\\\377'\")", "UnicodeDecodeError"},
        {"tools.cmd_exec('echo a\\0b')", "ValueError"},
        {"tools.cmd_exec()", "TypeError"},
    };
    for (const auto& c : cases) {
        auto r = client::script::runSnippet(c.code);
        EXPECT_EQ(r.errorType, c.type) << c.code << "\n" << r.traceback;
    }
    auto r = client::script::runSnippet("tools.cmd_exec('echo never', cwd='/nonexistent-kvmr')");
    // The message carries the errno and the path in the form of Python's OSError.
    EXPECT_EQ(r.error, "[Errno 2] No such file or directory: '/nonexistent-kvmr'");
}

TEST(TempFiles, NewTemporaryFile) {
    // Without a filename, saveTempFile creates a new file directly in config TEMP with the given
    // suffix, writes the content, logs the name at INFO and returns an absolute path.
    std::string name = pyResult("result = tools.saveTempFile('abc', suffix='.x')");
    EXPECT_TRUE(fs::path(name).is_absolute());
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(client::config().TEMP));
    EXPECT_EQ(fs::path(name).extension(), ".x");
    EXPECT_EQ(fileBytes(name), "abc");
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // Masking with 07777 keeps the permission and special bits, so the file must be readable and
    // writable by its owner only, with no setuid, setgid or sticky bit.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(logHas("[INFO] [client] Returning temporary " + name + " filename"));

    // no suffix, an empty name counts as none, and two calls make two files
    std::string pair =
        pyResult("a = tools.saveTempFile('é')\nb = tools.saveTempFile('', '')\nresult = a + '|' + b");
    // The result is "a|b" split at the first '|'. Content 'é' is written as its two UTF-8 bytes,
    // and readTempFile finds the file by its bare name, which is looked up below TEMP.
    std::string first = pair.substr(0, pair.find('|')), second = pair.substr(pair.find('|') + 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(fileBytes(first), "\xC3\xA9");
    EXPECT_EQ(fileBytes(second), "");
    EXPECT_EQ(pyResult("result = tools.readTempFile(" + std::string("'") +
                       fs::path(first).filename().string() + "') == 'é'"),
              "True");
    for (const auto& f : {name, first, second})
        fs::remove(f);
}

TEST(TempFiles, NamedFile) {
    std::string dir = freshDirectory("named");
    std::string path = dir + "/given.txt";
    std::ofstream(path) << "old content that is longer";
    // With a filename, that path is used as given and the suffix is ignored. The longer old
    // content is fully replaced, \r\n stays on disk, and readTempFile turns it into \n.
    EXPECT_EQ(pyResult("result = tools.saveTempFile(content='line\\r\\nnext', filename='" + path +
                       "', suffix='.no')"),
              path);
    EXPECT_EQ(fileBytes(path), "line\r\nnext"); // bytes unchanged on disk
    EXPECT_TRUE(logHas("Returning temporary " + path + " filename"));
    EXPECT_EQ(pyResult("result = repr(tools.readTempFile('" + path + "'))"), "'line\\nnext'");

    // Creating a file in a missing directory raises FileNotFoundError, and no name is logged for
    // it.
    auto failed = client::script::runSnippet("tools.saveTempFile('x', '" + dir + "/missing/file')");
    EXPECT_EQ(failed.errorType, "FileNotFoundError");
    EXPECT_FALSE(logHas(dir + "/missing/file"));
}

// Names as the file system has them: bytes that are no UTF-8 reach it unchanged, path-like objects are taken
// by both tools, and a failure is the file system's own error.
TEST(TempFiles, NamesThatAreNoTextAndPathLikeObjects) {
    std::string dir = freshDirectory("names");
    // d is the directory as bytes, so b'/caf\xe9' names a file with a byte that is not UTF-8. The
    // returned str must equal os.fsdecode of those bytes, the file must exist under the raw bytes,
    // and readTempFile must take both a pathlib.Path and bytes.
    EXPECT_EQ(
        pyResult("import os, pathlib\n"
                 "d = os.fsencode('" +
                 dir +
                 "')\n"
                 "saved = tools.saveTempFile('x', d + b'/caf\\xe9')\n"
                 "result = repr([saved == os.fsdecode(d + b'/caf\\xe9'), os.path.exists(d + b'/caf\\xe9'),\n"
                 "    tools.readTempFile(pathlib.Path(saved)), tools.readTempFile(d + b'/caf\\xe9')])"),
        "[True, True, 'x', 'x']");
    // The same bytes name below a missing directory must fail with the file system's
    // FileNotFoundError.
    auto failed = client::script::runSnippet("tools.saveTempFile('x', b'" + dir + "/missing/caf\\xe9')");
    EXPECT_EQ(failed.errorType, "FileNotFoundError") << failed.traceback;
}

TEST(TempFiles, ReadingAnswersNoneOnTrouble) {
    std::string dir = freshDirectory("reading");
    // The single byte E9 after "caf" is not valid UTF-8, which is what makes readTempFile answer
    // None for this file.
    std::ofstream(dir + "/latin1.txt") << "caf\xE9";
    std::ofstream(dir + "/cr.txt") << "a\rb\r\nc";
    struct Case {
        std::string name;
        const char* expected;
    } cases[] = {
        {"nonexistent-kvmr-file", "None"},
        {"reading/latin1.txt", "None"}, // not UTF-8
        {"reading", "None"},            // a directory
        {"reading/cr.txt", "'a\\nb\\nc'"},
        {dir + "/cr.txt", "'a\\nb\\nc'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pyResult("result = repr(tools.readTempFile(filename='" + c.name + "'))"), c.expected)
            << c.name;
}

TEST(TestServer, AgainstALoopbackListener) {
    std::string code = R"PY(
import socket
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(4)
port = listener.getsockname()[1]
closed = socket.socket()
closed.bind(('127.0.0.1', 0))
closedPort = closed.getsockname()[1]   # bound, never listening: refused
answers = [
    tools.testServer('127.0.0.1', port),
    tools.testServer('localhost', str(port)),
    tools.testServer(host='127.0.0.1', port=port, timeOut=2),
    tools.testServer('127.0.0.1', closedPort),
    tools.testServer('127.0.0.1', 'http'),
    tools.testServer('127.0.0.1', 70000),
    tools.testServer('127.0.0.1', 2**70),
    tools.testServer('no-such-host.invalid', port),
    tools.testServer('127.0.0.1', port, 'soon'),
]
listener.settimeout(2)
peer, _ = listener.accept()
peer.settimeout(2)
answers.append(peer.recv(1) == b'')    # the test closed its connection without sending
result = repr(answers)
)PY";
    EXPECT_EQ(pyResult(code), "[True, True, True, False, False, False, False, False, False, True]");
}

TEST(TestServer, SilentAddressEndsWithTheTimeOut) {
    // A listener whose accept queue is full drops further connection requests without an answer, as a
    // silent host does.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // A backlog of 0 makes the accept queue as small as the kernel allows, and the two connects
    // fill it. The SYN from testServer then goes unanswered until the 0.5 s timeout.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> queued;
    for (int i = 0; i < 2; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), length);
    }
    // The pause lets the two queued handshakes complete before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pyResult("result = tools.testServer('127.0.0.1', " + std::to_string(ntohs(address.sin_port)) +
                       ", 0.5)"),
              "False");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound 0.45 allows timer slack below the 0.5 s timeout, and 3.0 catches a timeout
    // that was not applied.
    EXPECT_GE(elapsed, 0.45) << "answered before the time-out: the host was not silent";
    EXPECT_LT(elapsed, 3.0) << "the time-out was not kept";
    for (int fd : queued)
        ::close(fd);
    ::close(listener);
}

TEST(FindApplication, SearchRules) {
    std::string root = freshDirectory("find");
    auto makeFile = [](const std::string& path, fs::perms perms) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms);
    };
    // owner_all gives the owner read, write and execute, which is what the search needs to accept
    // a file.
    const auto exec = fs::perms::owner_all;
    makeFile(root + "/noexec/prog", fs::perms::owner_read | fs::perms::owner_write);
    makeFile(root + "/groupexec/prog",
             fs::perms::owner_read | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(root + "/isdir/prog");
    makeFile(root + "/good/prog", exec);
    makeFile(root + "/extra/prog", exec);
    makeFile(root + "/extra/only-extra", exec);
    fs::create_directories(root + "/links");
    fs::create_symlink(root + "/good/prog", root + "/links/linked");
    // Only owner_read is set, but the expected answer still names this file, so the program-files
    // walk does not require execute permission.
    makeFile(root + "/pf/a/b/deep.exe",
             fs::perms::owner_read); // found by the walk without execute permission
    makeFile(root + "/pf2/deep.exe", exec);
    fs::create_directories(root + "/pf/loop");
    // The walk must not follow this directory symlink, otherwise pf2/deep.exe could be reached
    // through pf.
    fs::create_directory_symlink(root + "/pf2", root + "/pf/loop/into-pf2"); // not entered
    makeFile(root + "/cwd/prog", exec);

    // PATH is searched in order. A missing directory, a file without execute permission, one
    // executable only by group and others, and a directory named prog are each skipped before
    // good/prog is found, so the copy in cwd is never reached.
    std::string path = root + "/missing:" + root + "/noexec:" + root + "/groupexec:" + root +
                       "/isdir:" + root + "/good::" + root + "/links";
    // The script saves os.environ and restores it and the working directory in finally, so later
    // tests keep their PATH. Both program-files variables are removed, so the first answers do not
    // depend on the host.
    std::string code = "import os\n"
                       "saved = dict(os.environ)\n"
                       "os.chdir('" +
                       root +
                       "/cwd')\n"
                       "os.environ['PATH'] = '" +
                       path +
                       "'\n"
                       "os.environ.pop('ProgramFiles(x86)', None)\n"
                       "os.environ.pop('PROGRAMFILES', None)\n"
                       "try:\n"
                       "    answers = [\n"
                       "        tools.findApplication('prog', None),\n"
                       "        tools.findApp('only-extra', ['" +
                       root +
                       "/extra']),\n"
                       "        tools.findApp(appName='prog', extraPath=['" +
                       root +
                       "/extra']),\n"
                       "        tools.findApp('linked'),\n"
                       "        tools.findApp('" +
                       root +
                       "/extra/prog'),\n"
                       "        tools.findApp('deep.exe'),\n"
                       "        tools.findApp('Prog'),\n"
                       "    ]\n"
                       "    os.environ['PROGRAMFILES'] = '" +
                       root +
                       "/pf'\n"
                       "    answers.append(tools.findApplication(name='deep.exe', paths=[]))\n"
                       "    os.environ['ProgramFiles(x86)'] = '" +
                       root +
                       "/pf2'\n"
                       "    answers.append(tools.findApplication('deep.exe', []))\n"
                       "finally:\n"
                       "    os.environ.clear(); os.environ.update(saved); os.chdir('/')\n"
                       "result = repr(answers)\n";
    // extraPath is searched after PATH, so prog resolves to good and not to extra. linked is
    // returned as the link path, not its target. An absolute name is returned as given. 'Prog' is
    // not found, since the match is case-sensitive. Once ProgramFiles(x86) is set, pf2 is answered
    // even though PROGRAMFILES still names pf, so it is searched first.
    EXPECT_EQ(pyResult(code), "['" + root + "/good/prog', '" + root + "/extra/only-extra', '" + root +
                                  "/good/prog', '" + root + "/links/linked', '" + root +
                                  "/extra/prog', None, None, '" + root + "/pf/a/b/deep.exe', '" + root +
                                  "/pf2/deep.exe']");
}

TEST(FindApplication, LogsTheSearchListAndNeedsPath) {
    // One PATH entry contains an apostrophe, so the logged list must show it in double quotes.
    // Deleting PATH makes findApplication raise KeyError('PATH'), and the level is restored in
    // finally.
    EXPECT_EQ(pyResult("import os\n"
                       "saved = os.environ['PATH']\n"
                       "os.environ['PATH'] = \"/kvmr/a:/kvmr/it's\"\n"
                       "logger.setLevel('DEBUG')\n"
                       "try:\n"
                       "    tools.findApp('kvmr-probe', ['/kvmr/b'])\n"
                       "    del os.environ['PATH']\n"
                       "    try:\n"
                       "        tools.findApplication('sh', None)\n"
                       "    except KeyError as e:\n"
                       "        result = repr(e)\n"
                       "finally:\n"
                       "    os.environ['PATH'] = saved\n"
                       "    logger.setLevel('INFO')\n"),
              "KeyError('PATH')");
    EXPECT_TRUE(
        logHas("[DEBUG] [client] Find application 'kvmr-probe' in ['/kvmr/a', \"/kvmr/it's\", '/kvmr/b']"));
    // findApplication has no default for its paths argument, unlike findApp's optional extraPath,
    // so a call with only a name is a TypeError.
    auto noDefault = client::script::runSnippet("tools.findApplication('sh')");
    EXPECT_EQ(noDefault.errorType, "TypeError");
}

TEST(BrokerTools, DiscoveryUrlCheckAndHostNames) {
    // findBrokerAddress with no hosts answers (None, None) whatever default is given. checkURL
    // returns the urlsplit result with the scheme lowercased, and an explicit schemes list widens
    // the accepted set. Each rejected URL's message is collected, and the host-name helpers are
    // compared with the socket module, or required to fail where socket fails.
    std::string code = R"PY(
import socket
answers = [
    tools.findBrokerAddress(hosts=[], default='https://broker.example//'),
    tools.findBrokerAddress('http', [], None),
    tools.checkURL('HTTPS://vdi:8443/a/b?q=1#f'),
    tools.checkURL(url='daas://10.0.0.1/ticket/scrambler', schemes=['daas', 'daass', 'http', 'https']).scheme,
]
for url in (None, '', 'vdi:8443', 'ftp://vdi/', 'https:/path'):
    try:
        tools.checkURL(url)
    except Exception as e:
        answers.append(str(e))
answers.append(tools.gethostname() == socket.gethostname() == tools.getHostName())
try:
    expected = socket.gethostbyname(socket.gethostname())
except OSError:
    expected = 'fails'
try:
    answers.append(tools.gethostbyname() == expected)
except Exception:
    answers.append(expected == 'fails')
result = repr(answers)
)PY";
    EXPECT_EQ(pyResult(code),
              "[(None, None), (None, None), "
              "SplitResult(scheme='https', netloc='vdi:8443', path='/a/b', query='q=1', fragment='f'), "
              "'daas', 'URL not set', 'URL not set', 'Wrong URL: vdi:8443', "
              "'Unknown URL scheme: ftp', 'Hostname not set in URL: https:/path', True, True]");
    // Asking for the host name logs it at INFO.
    EXPECT_TRUE(logHas("[INFO] [client] Hostname: "));
}
