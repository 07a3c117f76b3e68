#pragma once
// The program's one logger "client": a rotating file, a console copy on standard error with the raw
// argument "--debug", and the event log on Windows. Thread-safe; every record is written and flushed on the
// calling thread.

#include "client/core/clientexport.h"
#include "client/core/logrecord.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace client::log {

// Appends to a file and rotates it before a line would make it reach `maxBytes`, keeping `backupCount`
// backups "<path>.1" (newest) ... "<path>.<backupCount>". The file is opened without following links, mode
// 0600.
class RotatingFileHandler : public Handler {
  public:
    RotatingFileHandler(std::string path, std::uint64_t maxBytes, int backupCount);
    ~RotatingFileHandler() override;
    void handle(const Record& record) override;
    const std::string& path() const { return path_; }

  private:
    void open(); // throws client::Error
    void rotate();
    std::string path_;
    std::uint64_t maxBytes_;
    int backupCount_;
    int fd_ = -1;
    std::mutex mutex_;
};

class StreamHandler : public Handler {
  public:
    explicit StreamHandler(int fd) : fd_(fd) {}
    void handle(const Record& record) override;

  private:
    int fd_;
    std::mutex mutex_;
};

// One argument of a printf-style message; its text form and, for %d, its number.
class Arg {
  public:
    Arg(const std::string& s) : text_(s) {}
    Arg(std::string&& s) : text_(std::move(s)) {}
    Arg(const char* s) : text_(s ? s : "None") {}
    Arg(const QString& s) : text_(s.toStdString()) {}
    Arg(bool b) : text_(b ? "True" : "False"), number_(b ? 1 : 0) {}
    Arg(int v) : text_(std::to_string(v)), number_(v) {}
    Arg(long v) : text_(std::to_string(v)), number_(v) {}
    Arg(long long v) : text_(std::to_string(v)), number_(v) {}
    Arg(unsigned v) : text_(std::to_string(v)), number_(v) {}
    Arg(unsigned long v) : text_(std::to_string(v)), number_(static_cast<long long>(v)) {}
    Arg(unsigned long long v) : text_(std::to_string(v)), number_(static_cast<long long>(v)) {}
    Arg(double v);
    Arg(const std::optional<std::string>& v) : text_(v ? *v : "None") {}
    const std::string& text() const { return text_; }
    const std::optional<long long>& number() const { return number_; }

  private:
    std::string text_;
    std::optional<long long> number_;
};

// Merges arguments into "%s"/"%d"/"%r"/"%%" placeholders; throws client::Error when they do not fit.
std::string mergeArguments(const std::string& format, const std::vector<Arg>& args);

class KVMR_CLIENT_EXPORT Logger {
  public:
    explicit Logger(std::string name);

    void setLevel(int level);
    int level() const;
    bool isEnabledFor(int level) const { return level >= this->level(); }
    void addHandler(std::shared_ptr<Handler> handler);

    template <typename... A> void debug(const std::string& msg, const A&... a) { log(DEBUG, msg, a...); }
    template <typename... A> void info(const std::string& msg, const A&... a) { log(INFO, msg, a...); }
    template <typename... A> void warning(const std::string& msg, const A&... a) { log(WARNING, msg, a...); }
    template <typename... A> void warn(const std::string& msg, const A&... a) { log(WARNING, msg, a...); }
    template <typename... A> void error(const std::string& msg, const A&... a) { log(ERROR, msg, a...); }
    template <typename... A> void critical(const std::string& msg, const A&... a) {
        log(CRITICAL, msg, a...);
    }
    // An ERROR record that carries the error being handled (call it inside a catch block).
    template <typename... A> void exception(const std::string& msg, const A&... a) {
        if (isEnabledFor(ERROR)) dispatch(ERROR, msg, {Arg(a)...}, hasArgs(a...), currentErrorDescription());
    }

    template <typename... A> void log(int level, const std::string& msg, const A&... a) {
        if (isEnabledFor(level)) dispatch(level, msg, {Arg(a)...}, hasArgs(a...), {});
    }

    // Entry for callers that already hold the merged text (the Python binding).
    void write(int level, const std::string& message, const std::string& error = {});

    const std::string& name() const { return name_; }

    // Text of the exception being handled, or empty outside a catch block.
    static std::string currentErrorDescription();

  private:
    template <typename... A> static bool hasArgs(const A&...) { return sizeof...(A) > 0; }
    void dispatch(int level, const std::string& msg, std::vector<Arg> args, bool withArgs, std::string error);

    std::string name_;
    int level_;
    std::vector<std::shared_ptr<Handler>> handlers_;
};

// The process's logger, set up on first use (throws client::Error when the log file cannot be opened).
KVMR_CLIENT_EXPORT Logger& logger();

// The facility's root logger: no handler of its own and level WARNING until a program configures it; its
// lines never reach the log file. Unconfigured, it writes WARNING and above as bare lines to standard error.
KVMR_CLIENT_EXPORT Logger& rootLogger();

// Names of the calling thread in the log; the thread that loaded the library is "MainThread".
void setThreadName(const std::string& name);
std::string threadName();

} // namespace client::log

namespace client {
using log::logger;
}
