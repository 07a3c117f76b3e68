/*
 * Implements the logging facility. Logger::dispatch stamps each record with time, process id and
 * thread name, merges printf-style arguments through mergeArguments, then passes it to each
 * handler in the order they were added. Each handler locks its own mutex, formats with
 * formatVerbose and writes straight to a descriptor, so a record is complete on return. A handler
 * failure is written to standard error with the message instead of being thrown. logger() builds
 * the process logger from config() on first use.
 */
#include "client/core/log.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/platforms.h"
#include "client/core/windows/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace client::log {

namespace fs = std::filesystem;

namespace {

// Set during static initialization of this library; threadName compares the calling thread against
// it.
const std::thread::id mainThreadId = std::this_thread::get_id(); // the library loads on the main thread
// Numbers other threads in the order they first ask for a name: Thread-1, Thread-2, and so on.
std::atomic<int> threadCounter{0};
thread_local std::string currentThreadName;

// Loops because write may store fewer bytes than asked, and retries on EINTR; answers an empty
// string on success, else the errno text, so callers decide whether to throw.
std::string writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::strerror(errno);
        }
        done += size_t(n);
    }
    return {};
}

// Reports a failure to handle one record, as the record itself is dropped.
void reportHandlerError(const std::string& reason, const Record& record) {
    std::string text = "--- Logging error ---\n" + reason + "\nMessage: " + record.message + "\n";
    (void)writeAll(STDERR_FILENO, text);
}

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as 1.
size_t codePoints(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

} // namespace

std::string levelName(int level) {
    switch (level) {
    case DEBUG:
        return "DEBUG";
    case INFO:
        return "INFO";
    case WARNING:
        return "WARNING";
    case ERROR:
        return "ERROR";
    case CRITICAL:
        return "CRITICAL";
    default:
        // Unknown levels get a numeric name: 25 becomes "Level 25".
        return "Level " + std::to_string(level);
    }
}

std::string formatVerbose(const Record& r) {
    std::tm local{};
    // localtime_r fills this caller-owned struct, so handlers on several threads do not share one
    // static result.
    localtime_r(&r.created, &local);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %z", &local);
    std::string line = "[" + std::string(date) + "] [" + std::to_string(r.process) + "] [" + r.threadName +
                       "] [" + levelName(r.level) + "] [" + r.name + "] " + r.message;
    if (!r.error.empty()) line += "\n" + r.error;
    return line;
}

Arg::Arg(double v) {
    std::ostringstream out;
    out << v;
    text_ = out.str();
    // Truncates toward zero for %d: 3.9 gives 3 while %s shows "3.9".
    number_ = static_cast<long long>(v);
}

std::string mergeArguments(const std::string& format, const std::vector<Arg>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // A lone '%' at the end of the format is an error, not a literal.
        if (i + 1 >= format.size()) throw Error("incomplete format");
        char conversion = format[++i];
        if (conversion == '%') {
            out += '%';
            continue;
        }
        if (next >= args.size()) throw Error("not enough arguments for format string");
        const Arg& arg = args[next++];
        switch (conversion) {
        case 's':
            out += arg.text();
            break;
        case 'r':
            // Only text arguments are quoted: a string ab prints 'ab', while numbers and bools
            // print bare.
            out += arg.number() ? arg.text() : "'" + arg.text() + "'";
            break;
        case 'd':
        case 'i':
            // Text arguments carry no number, so %d with a string throws and dispatch falls back
            // to the raw message.
            if (!arg.number()) throw Error("%d format: a real number is required, not str");
            out += std::to_string(*arg.number());
            break;
        default:
            throw Error(std::string("unsupported format character '") + conversion + "'");
        }
    }
    // Leftover arguments are an error too: "x=%s" with two arguments throws.
    if (next != args.size()) throw Error("not all arguments converted during string formatting");
    return out;
}

RotatingFileHandler::RotatingFileHandler(std::string path, std::uint64_t maxBytes, int backupCount)
    : path_(std::move(path)), maxBytes_(maxBytes), backupCount_(backupCount) {
    open();
}

RotatingFileHandler::~RotatingFileHandler() {
    if (fd_ >= 0) ::close(fd_);
}

void RotatingFileHandler::open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw Error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path_ + "'");
}

// Leaves fd_ at -1 before any rename, so if rotation throws, the next handle call reopens path_.
void RotatingFileHandler::rotate() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    auto backup = [&](int n) { return path_ + "." + std::to_string(n); };
    // Shifts backups from the oldest kept down: with backupCount 3, .2 becomes .3, then .1 becomes
    // .2, each target removed first, so the former .3 is dropped.
    for (int n = backupCount_ - 1; n >= 1; --n) {
        if (fs::exists(backup(n), ec)) {
            fs::remove(backup(n + 1), ec);
            if (::rename(backup(n).c_str(), backup(n + 1).c_str()) != 0)
                throw Error(std::string("rotation failed: ") + std::strerror(errno));
        }
    }
    fs::remove(backup(1), ec);
    // ENOENT is accepted: with no live file there is nothing to move, and open then creates a
    // fresh one.
    if (::rename(path_.c_str(), backup(1).c_str()) != 0 && errno != ENOENT)
        throw Error(std::string("rotation failed: ") + std::strerror(errno));
}

void RotatingFileHandler::handle(const Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string line = formatVerbose(record) + "\n";
    try {
        if (fd_ < 0) open(); // closed by an earlier failed rotation
        struct stat st {};
        // Measured on the open descriptor, not the path; a failed fstat counts as size 0.
        std::uint64_t size = ::fstat(fd_, &st) == 0 ? std::uint64_t(st.st_size) : 0;
        // A maxBytes of 0 turns rotation off. With the limit 10240000, a file at 10239990 and a
        // 20-code-point line give 10240010, so the file rotates before the write.
        if (maxBytes_ > 0 && size + codePoints(line) >= maxBytes_) {
            rotate();
            open();
        }
        std::string failure = writeAll(fd_, line);
        if (!failure.empty()) throw Error(failure);
    } catch (const std::exception& e) {
        // Failures from open, rotate or write all end here: the record is dropped and reported,
        // and handle never throws to the logger.
        reportHandlerError(e.what(), record);
    }
}

void StreamHandler::handle(const Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string failure = writeAll(fd_, formatVerbose(record) + "\n");
    if (!failure.empty()) reportHandlerError(failure, record);
}

Logger::Logger(std::string name) : name_(std::move(name)), level_(INFO) {}

void Logger::setLevel(int level) {
    // level_ is a plain int accessed only through atomic builtins, so isEnabledFor may run on any
    // thread while setLevel runs on another.
    __atomic_store_n(&level_, level, __ATOMIC_RELAXED);
}
int Logger::level() const {
    return __atomic_load_n(&level_, __ATOMIC_RELAXED);
}
void Logger::addHandler(std::shared_ptr<Handler> handler) {
    handlers_.push_back(std::move(handler));
}

// Rethrows the exception being handled to classify it; client::Error is tried before
// std::exception so it gets its own prefix.
std::string Logger::currentErrorDescription() {
    auto current = std::current_exception();
    if (!current) return {};
    try {
        std::rethrow_exception(current);
    } catch (const Error& e) {
        return std::string("Error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("Exception: ") + e.what();
    } catch (...) {
        return "Exception: unknown error";
    }
}

void Logger::dispatch(int level, const std::string& msg, std::vector<Arg> args, bool withArgs,
                      std::string error) {
    Record record;
    record.level = level;
    record.name = name_;
    record.created = std::time(nullptr);
    record.process = long(::getpid());
    record.threadName = threadName();
    record.error = std::move(error);
    // Calls without arguments skip merging, so a '%' in such a message stays literal text.
    if (withArgs) {
        try {
            record.message = mergeArguments(msg, args);
        } catch (const std::exception& e) {
            record.message = msg;
            for (size_t i = 0; i < handlers_.size(); ++i)
                reportHandlerError(e.what(), record);
            return;
        }
    } else {
        record.message = msg;
    }
    for (auto& handler : handlers_)
        handler->handle(record);
}

void Logger::write(int level, const std::string& message, const std::string& error) {
    // The message is already merged, so no '%' is parsed.
    if (isEnabledFor(level)) dispatch(level, message, {}, false, error);
}

namespace {
std::unique_ptr<Logger> setUpLogger() {
    const Config& c = config();
    std::string path = c.LOG_FILENAME;
    // A relative LOG_FILENAME is placed under TEMP, then made absolute and normalized:
    // "client.log" with TEMP "/tmp" gives "/tmp/client.log".
    if (!fs::path(path).is_absolute()) path = (fs::path(c.TEMP) / path).string();
    path = fs::absolute(path).lexically_normal().string();

    auto result = std::make_unique<Logger>(c.LOG_NAME);
    result->addHandler(std::make_shared<RotatingFileHandler>(path, 10240000, 9));
    if (platforms::isWindows())
        result->addHandler(
            std::make_shared<windows::WinReportEventHandler>(c.APPLICATION_NAME, windows::systemEventLog()));
    if (c.DEBUG) {
        result->setLevel(DEBUG);
        result->addHandler(std::make_shared<StreamHandler>(STDERR_FILENO));
    } else {
        result->setLevel(INFO);
    }
    // Config warnings are logged only after the handlers and level are set, so they reach the
    // file.
    for (const std::string& warning : c.warnings)
        result->warning(warning);
    return result;
}
} // namespace

Logger& logger() {
    // A function-local static is initialized once, even under concurrent first calls; if
    // setUpLogger throws, the next call tries again.
    static std::unique_ptr<Logger> instance = setUpLogger();
    return *instance;
}

void setThreadName(const std::string& name) {
    currentThreadName = name;
}

std::string threadName() {
    // The generated name is cached in the thread_local, so a thread keeps its number;
    // setThreadName replaces it.
    if (currentThreadName.empty()) {
        currentThreadName = std::this_thread::get_id() == mainThreadId
                                ? std::string("MainThread")
                                : "Thread-" + std::to_string(++threadCounter);
    }
    return currentThreadName;
}

} // namespace client::log
