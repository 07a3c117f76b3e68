/*
 * Local helpers: running a shell command with its output captured, writing and reading temporary
 * files, probing a TCP server and searching for an executable. runShell spawns /bin/sh -c through
 * posix_spawn, drains both pipes together and reaps the child even when reading fails.
 * saveTempFile uses config().TEMP, made absolute, only when no file name is given; readTempFile
 * always resolves against it. findApplication searches PATH, then the extra directories, then the
 * trees named by two environment variables. Failed system calls surface as SystemError, whose
 * message carries the errno text and an optional quoted file name.
 */
#include "client/tools/localtools.h"

#include "client/core/net.h"
#include "client/core/textforms.h"

#include "client/core/config.h"
#include "client/core/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// Declared here because posix_spawn below hands the current environment of the process to the
// child.
extern char** environ;

namespace client::localtools {

namespace {

void refuseNul(const std::string& text) {
    // A NUL byte would cut the C string short, so a command or name holding one is refused instead
    // of silently truncated.
    if (text.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
}

std::string stripAsciiSpace(const std::string& bytes) {
    // Only ASCII whitespace is stripped, at both ends; text of whitespace only becomes empty.
    static const char* space = " \t\n\r\v\f";
    auto first = bytes.find_first_not_of(space);
    if (first == std::string::npos) return {};
    auto last = bytes.find_last_not_of(space);
    return bytes.substr(first, last - first + 1);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    // An absolute name wins over the directory, e.g. joinPath("/tmp", "/etc/x") gives "/etc/x"
    // while joinPath("/tmp", "a") gives "/tmp/a".
    if (!name.empty() && name.front() == '/') return name;
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

std::string temporaryDirectory() {
    std::string dir = config().TEMP;
    // A relative TEMP is made absolute against the current directory at each call; an empty one
    // stays empty.
    if (!dir.empty() && dir.front() != '/') dir = std::filesystem::absolute(dir).string();
    return dir;
}

bool exists(const std::string& path) {
    struct stat st;
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

// Reads both pipes until each reaches its end, so neither can stall the child while the other is full.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    // open counts the pipes not yet at end of file; poll waits without a timeout until one of them
    // is readable or closed.
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, {});
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are also answered with a read, which then returns 0 or an error
            // and retires the slot; an fd of -1 makes poll skip it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Walks the tree below `top` as os.walk does (top-down, listing order, no links to directories entered,
// unreadable directories passed over); answers `name` in the first directory that holds it as a
// non-directory entry.
std::optional<std::string> findInTree(const std::string& top, const std::string& name) {
    DIR* dir = ::opendir(top.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> subdirectories;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        // d_type is taken as it is except for links and unknown types, which stat checks, so a
        // link to a directory counts as a directory and is never matched as the name.
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDirectory = ::stat(joinPath(top, entryName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDirectory)
            subdirectories.push_back(entryName);
        else if (entryName == name)
            found = true;
    }
    ::closedir(dir);
    // Entries of this directory are matched before any subdirectory is entered, so the shallowest
    // hit, in listing order, wins.
    if (found) return joinPath(top, name);
    for (const auto& sub : subdirectories) {
        std::string path = joinPath(top, sub);
        struct stat st;
        // Links to directories are listed as subdirectories but not entered, which also keeps the
        // walk out of loops.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
        if (auto hit = findInTree(path, name)) return hit;
    }
    return std::nullopt;
}

} // namespace

// The message takes the form "[Errno 2] No such file or directory: 'name'"; the file part is left
// out when the name is empty.
SystemError::SystemError(int code, std::string filename)
    : Error("[Errno " + std::to_string(code) + "] " + std::strerror(code) +
            (filename.empty() ? std::string() : ": " + text::pythonRepr(filename))),
      code_(code), filename_(std::move(filename)) {}

ShellOutcome runShell(const std::string& command, const std::optional<std::string>& cwd) {
    refuseNul(command);
    if (cwd) refuseNul(*cwd);
    int outPipe[2], errPipe[2];
    // Both pipes are close-on-exec: the child gets only the write ends duplicated onto stdout and
    // stderr, and the UniqueFd owners close every end when a later step throws.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw SystemError(errno, {});
    net::UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw SystemError(errno, {});
    net::UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A chdir failure in the child makes posix_spawn fail with its errno, which is handled below.
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions,
                                             STDERR_FILENO + 1); // descriptors opened without CLOEXEC
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE); // ignored in this process, but pipelines of the shell rely on it
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&none);
    // In the child SIGPIPE and SIGXFSZ get their default action and the signal mask is emptied, so
    // the shell inherits neither this process's ignored signals nor its blocked ones.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int failed =
        ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        // chdir or exec failed in the child: name the directory when it is the culprit
        struct stat st;
        // E.g. a cwd of "/nope" that does not exist gives "[Errno 2] ...: '/nope'"; when the
        // directory exists, the error is put on /bin/sh.
        bool badDirectory = cwd && (::stat(cwd->c_str(), &st) != 0 || !S_ISDIR(st.st_mode));
        throw SystemError(failed, badDirectory ? *cwd : std::string("/bin/sh"));
    }
    // The parent's write ends must be closed before draining, or the pipes never reach end of file
    // and drain would wait forever.
    outWrite.reset();
    errWrite.reset();

    ShellOutcome outcome;
    std::string out, err;
    try {
        drain(outRead.get(), errRead.get(), out, err);
    } catch (...) {
        // The child is reaped before the error is thrown on, so it does not stay a zombie; its
        // status is ignored.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw SystemError(errno, {});
    }
    // A death by signal becomes a negative code, e.g. SIGKILL gives -9; otherwise the exit status
    // from 0 to 255 is kept.
    outcome.returncode = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    outcome.out = stripAsciiSpace(out);
    outcome.err = stripAsciiSpace(err);
    return outcome;
}

std::string commandReport(const std::string& command, const std::optional<std::string>& cwd, int returncode,
                          const std::string& out, const std::string& err) {
    // A missing cwd shows as None, in the Python-like form of the other texts.
    return "Executing the command\n cmd: " + command + "\n cwd: " + cwd.value_or("None") +
           "\n returncode: " + std::to_string(returncode) + "\n stdout: " + out + "\n stderr: " + err;
}

std::string saveTempFile(const std::string& content, const std::optional<std::string>& filename,
                         const std::optional<std::string>& suffix) {
    std::string name;
    net::UniqueFd file;
    if (filename && !filename->empty()) {
        refuseNul(*filename);
        name = *filename;
        // A given name is created or truncated with mode 0666 less the umask, relative to the
        // current directory when it is not absolute.
        file.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (file.get() < 0) throw SystemError(errno, name);
    } else {
        std::string end = suffix.value_or("");
        refuseNul(end);
        // The suffix follows the six Xs, e.g. ".txt" gives TEMP/tmpXXXXXX.txt with the Xs
        // replaced; its length tells mkostemps where the Xs end.
        std::string pattern = joinPath(temporaryDirectory(), "tmpXXXXXX" + end);
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // mkostemps: a unique name, created exclusively with mode 0600
        file.reset(::mkostemps(buffer.data(), int(end.size()), O_CLOEXEC));
        if (file.get() < 0) throw SystemError(errno, pattern);
        name = buffer.data();
    }
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, name);
        }
        written += size_t(n);
    }
    // release hands the descriptor over to close, so UniqueFd does not close it a second time; an
    // interrupted close is not treated as a failure.
    if (::close(file.release()) != 0 && errno != EINTR) throw SystemError(errno, name);
    logger().info("Returning temporary %s filename", name);
    return name;
}

std::optional<std::string> readTempFile(const std::string& filename) {
    if (filename.find('\0') != std::string::npos) return std::nullopt;
    // An absolute filename bypasses the temporary directory through joinPath.
    std::string path = joinPath(temporaryDirectory(), filename);
    net::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt; // a directory, among others
        }
        if (got == 0) break;
        bytes.append(buffer, size_t(got));
    }
    // Invalid UTF-8 gives no result, as a missing file does.
    if (text::invalidUtf8At(bytes)) return std::nullopt;
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Line ends are normalized: "\r\n" and a lone "\r" both become "\n", e.g. "a\r\nb\rc"
        // gives "a\nb\nc".
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            text += bytes[i];
        }
    }
    return text;
}

bool testServer(const std::string& host, int port, std::optional<double> timeoutSeconds) {
    if (port < 0 || port > 65535 || host.find('\0') != std::string::npos) return false;
    // The negated test also rejects NaN; without a timeout the connects run without a deadline.
    if (timeoutSeconds && !(*timeoutSeconds >= 0)) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) return false;
    bool connected = false;
    for (addrinfo* a = addresses; a && !connected; a = a->ai_next) {
        // Each address gets its own deadline of the full timeout, so a host with three addresses
        // and a timeout of 2 may take about 6 seconds.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (timeoutSeconds)
            deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(*timeoutSeconds));
        std::string ignored;
        connected = bool(net::connectAddress(*a, deadline, ignored));
    }
    ::freeaddrinfo(addresses);
    return connected;
}

std::optional<std::string> findApplication(const std::string& name, const std::vector<std::string>& paths) {
    const char* path = std::getenv("PATH");
    if (!path) throw MissingVariable("PATH");
    std::vector<std::string> searchList;
    std::string entries = path;
    // Empty entries, e.g. from "a::b", are kept here but skipped below, since stat of an empty
    // path fails.
    for (size_t start = 0;;) {
        size_t colon = entries.find(':', start);
        searchList.push_back(
            entries.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    searchList.insert(searchList.end(), paths.begin(), paths.end());
    logger().debug("Find application '" + name + "' in " + reprList(searchList));

    for (const auto& directory : searchList) {
        if (!exists(directory)) continue;
        std::string candidate = joinPath(directory, name);
        struct stat st;
        // Only a regular file with the owner's execute bit counts; stat follows a link to its
        // target.
        if (candidate.find('\0') == std::string::npos && ::stat(candidate.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
            return candidate;
    }
    // When nothing matched, the trees named by these variables, where set, are walked for any
    // non-directory entry of that name, executable or not.
    for (const char* variable : {"ProgramFiles(x86)", "PROGRAMFILES"}) {
        const char* root = std::getenv(variable);
        if (!root) continue;
        if (auto hit = findInTree(root, name)) return hit;
    }
    return std::nullopt;
}

std::string reprList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        // Each item is quoted in Python repr style, e.g. {"a", "b"} gives ['a', 'b'].
        out += text::pythonRepr(items[i]);
    }
    return out + "]";
}

} // namespace client::localtools
