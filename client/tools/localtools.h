#pragma once
// Operations on the local machine that connection scripts call through `client.tools` and
// `client.ovx.tools`: a shell command with both outputs captured, temporary files, a TCP server test and
// the search for an application. They block the calling thread; the Python bindings release the GIL first.

#include "client/core/error.h"

#include <optional>
#include <string>
#include <vector>

namespace client::localtools {

// A failed system call: `code` is the errno value, `filename` the path concerned (may be empty). The text
// reads like the system's: "[Errno 2] No such file or directory: '/nowhere'".
class SystemError : public Error {
  public:
    SystemError(int code, std::string filename);
    int code() const { return code_; }
    const std::string& filename() const { return filename_; }

  private:
    int code_;
    std::string filename_;
};

// An environment variable the operation needs is not set.
class MissingVariable : public Error {
  public:
    explicit MissingVariable(std::string name) : Error("'" + name + "'"), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// What a shell command left, its outputs as bytes with ASCII white space cut from both ends.
struct ShellOutcome {
    std::string out;
    std::string err;
    int returncode = 0; // the exit status, or the negated signal number
};

// Runs `command` through /bin/sh -c in `cwd` (else ours) with stdout and stderr on pipes, both read until
// their end, then waits for the shell. Standard input and the environment are ours; no other descriptor
// reaches the child. Throws SystemError when the shell cannot be started (a missing `cwd`).
ShellOutcome runShell(const std::string& command, const std::optional<std::string>& cwd);

// "Executing the command\n cmd: ...\n cwd: ...\n returncode: ...\n stdout: ...\n stderr: ..." (a missing
// cwd is written None).
std::string commandReport(const std::string& command, const std::optional<std::string>& cwd, int returncode,
                          const std::string& out, const std::string& err);

// Writes the UTF-8 `content` into `filename`, created or emptied; without a (non-empty) `filename` into a
// new file of the temporary directory, created exclusively with mode 0600, whose name ends with `suffix`.
// Logs "Returning temporary %s filename" and answers the name. Throws SystemError.
std::string saveTempFile(const std::string& content,
                         const std::optional<std::string>& filename = std::nullopt,
                         const std::optional<std::string>& suffix = std::nullopt);

// The text of `filename` in the temporary directory (an absolute name is taken as it is), line ends turned
// into "\n"; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> readTempFile(const std::string& filename);

// Whether a TCP connection to `host`:`port` opens within `timeoutSeconds` for some address of `host`
// (no limit when absent); the connection is closed at once.
bool testServer(const std::string& host, int port, std::optional<double> timeoutSeconds = 4.0);

// The executable `name` in the directories of PATH, then in `paths`; then anywhere below the trees named
// by ProgramFiles(x86) and PROGRAMFILES. Throws MissingVariable when PATH is not set.
std::optional<std::string> findApplication(const std::string& name, const std::vector<std::string>& paths);

// Python's repr() of a list of texts: ['/usr/bin', '/bin'].
std::string reprList(const std::vector<std::string>& items);

} // namespace client::localtools
