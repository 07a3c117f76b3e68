#pragma once
// One test case of this test program run again in a child process of its own, so what it costs can be
// measured apart from the rest of the suite: its peak resident memory (its own, without its parent's)
// and its exit status. A child that grows past a hard ceiling, or runs past its time, is killed and reported
// as such, so a regression fails the test instead of exhausting the machine.
//
//   TEST(Hostile, Case) {
//       if (!kvmr::test::inChild()) GTEST_SKIP() << "runs in a child of Hostile.Memory";
//       ... one case, chosen by kvmr::test::childCase() ...
//   }
//   TEST(Hostile, Memory) {
//       const auto run = kvmr::test::runChild("Hostile.Case", "gzip-bomb");
//       EXPECT_TRUE(run.passed()) << run.output;
//       EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(512));
//   }

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kvmr::test {

// The variable that names the case a child runs.
inline constexpr const char* kChildCaseVariable = "KVMR_CHILD_CASE";

// The case this process runs as a child; empty in the suite's own run.
inline std::string childCase() {
    const char* name = std::getenv(kChildCaseVariable);
    return name ? name : "";
}

inline bool inChild() {
    return !childCase().empty();
}

// A memory bound in MiB for this build: the sanitizer build keeps shadow memory and quarantined blocks
// beside every allocation, so its figures are larger for the same work.
inline long long memoryBoundMiB(long long plain) {
#if defined(__SANITIZE_ADDRESS__)
    return plain * 3;
#else
    return plain;
#endif
}

// A bound on processor time in seconds for this build: the sanitizer build checks every access.
inline double cpuBoundSeconds(double plain) {
#if defined(__SANITIZE_ADDRESS__)
    return plain * 4;
#else
    return plain;
#endif
}

// Bounds this process's address space to what it maps now and `moreMiB` besides, so a child whose growth
// would take the machine down fails at its first allocation past that instead of being killed only once its
// resident memory shows it. Not in the sanitizer build, which maps terabytes of shadow memory up front.
inline void limitAddressSpace(long long moreMiB) {
#if !defined(__SANITIZE_ADDRESS__)
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) {
            const rlim_t bytes = rlim_t(std::atoll(line.c_str() + 7) + moreMiB * 1024) * 1024;
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        }
#else
    (void)moreMiB;
#endif
}

// The processor time this process has used so far, its threads included, in seconds. A child measures a part
// of its work with it and hands the figure to its parent (reportCost, ChildRun::cost): beside a reference
// measured in the same child, it shows how the work grows whatever else the machine runs.
inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline constexpr const char* kCostMark = "[cost] ";

// In a child: tells its parent that `what` took `seconds` of processor time.
inline void reportCost(const std::string& what, double seconds) {
    std::printf("%s%s %.6f\n", kCostMark, what.c_str(), seconds);
    std::fflush(stdout);
}

struct ChildRun {
    int exitCode = -1; // the child's exit status; -1 when it did not exit by itself
    int signal = 0;    // the signal that ended it, if one did
    bool overCeiling = false;
    bool overTime = false;
    long long peakKiB = 0; // peak resident memory
    double cpuSeconds = 0; // processor time it used (user and system, its threads included)
    std::string output;    // what it wrote to standard output and error

    bool passed() const { return exitCode == 0 && !overCeiling && !overTime; }
    // The processor time the child reported for `what` (reportCost); -1 when it reported none.
    double cost(const std::string& what) const {
        const std::string mark = kCostMark + what + " ";
        const size_t at = output.rfind(mark);
        return at == std::string::npos ? -1 : std::atof(output.c_str() + at + mark.size());
    }
    long long peakMiB() const { return peakKiB / 1024; }
    std::string text() const {
        std::ostringstream out;
        out << "peak " << peakMiB() << " MiB, " << cpuSeconds << " s of CPU, exit " << exitCode;
        if (signal) out << ", signal " << signal;
        if (overCeiling) out << ", killed past the memory ceiling";
        if (overTime) out << ", killed past its time";
        return out.str() + "\n" + output;
    }
};

namespace childrun_detail {

// A figure of /proc/<pid>/status ("VmRSS:", "VmHWM:") in KiB; 0 once the process is gone.
inline long long statusKiB(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0) return std::atoll(line.c_str() + name.size());
    return 0;
}

} // namespace childrun_detail

// Runs the test `test` ("Suite.Name") of this program in a child with `caseName` in kChildCaseVariable.
// The child is killed once its resident memory passes `ceilingMiB` or it runs past `seconds` (wall time); its
// processor time is reported, for a ceiling the test asserts (a busy machine stretches wall time, not that).
// `environment` adds variables of the form "NAME=value" (a port of a peer the suite started, say).
inline ChildRun runChild(const std::string& test, const std::string& caseName, long long ceilingMiB = 2048,
                         int seconds = 120, const std::vector<std::string>& environment = {}) {
    ChildRun run;
    char outputName[] = "/tmp/kvmr-child-XXXXXX";
    const int output = mkstemp(outputName);
    if (output < 0) {
        run.output = "cannot make the output file";
        return run;
    }
    unlink(outputName);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);

    const std::string filter = "--gtest_filter=" + test;
    std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind(std::string(kChildCaseVariable) + "=", 0) != 0)
            variables.emplace_back(*entry);
    variables.push_back(std::string(kChildCaseVariable) + "=" + caseName);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps up to 256 MiB of freed blocks aside to catch late uses: a child that parses and
    // drops much would measure that, not what it holds. A small quarantine keeps its figure near its own.
    const auto options = std::find_if(variables.begin(), variables.end(),
                                      [](const std::string& v) { return v.rfind("ASAN_OPTIONS=", 0) == 0; });
    if (options == variables.end())
        variables.push_back("ASAN_OPTIONS=quarantine_size_mb=16");
    else
        *options += ":quarantine_size_mb=16";
#endif
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(output);
        run.output = "cannot start the child";
        return run;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    rusage usage{};
    // The kernel's peak for the child (wait4) starts from its parent's: the child shares the parent's memory
    // until it runs the program anew. The peak of the child's own memory (VmHWM) is read while it lives;
    // it misses at most what the child adds in its last poll interval.
    long long ownPeakKiB = 0;
    for (;;) {
        ownPeakKiB = std::max(ownPeakKiB, childrun_detail::statusKiB(pid, "VmHWM:"));
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (!run.overCeiling && !run.overTime) {
            if (childrun_detail::statusKiB(pid, "VmRSS:") > ceilingMiB * 1024)
                run.overCeiling = true;
            else if (std::chrono::steady_clock::now() > end)
                run.overTime = true;
            if (run.overCeiling || run.overTime) kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.peakKiB = ownPeakKiB > 0 ? ownPeakKiB : usage.ru_maxrss;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);

    lseek(output, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, size_t(n));
    close(output);
    return run;
}

} // namespace kvmr::test
