#pragma once
// What a log record is and what every log handler (file, console, event log) implements.

#include "client/core/clientexport.h"

#include <ctime>
#include <string>

namespace client::log {

enum Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

KVMR_CLIENT_EXPORT std::string levelName(int level);

struct Record {
    int level = INFO;
    std::string name;
    std::string message; // arguments already merged
    std::string error;   // description of the error being handled, for exception()
    std::time_t created = 0;
    long process = 0;
    std::string threadName;
};

// "[%(asctime)s] [%(process)s] [%(threadName)s] [%(levelname)s] [%(name)s] %(message)s" with the date
// "%Y-%m-%d %H:%M:%S %z"; the error description follows on the next line.
std::string formatVerbose(const Record& record);

class Handler {
  public:
    virtual ~Handler() = default;
    virtual void handle(const Record& record) = 0;
};

} // namespace client::log
