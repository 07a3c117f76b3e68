#pragma once
// The warnings of a view's refused connection links. A page may retry without pause, hundreds of times a
// second: the first of equal records is written, its repeats only counted, and the count written at most
// every kEverySeconds while they go on, and once more when the log goes.

#include "client/core/clientexport.h"

#include <chrono>
#include <map>
#include <string>

namespace client::browser {

class KVMR_CLIENT_EXPORT RefusalLog {
  public:
    static constexpr int kEverySeconds = 5;

    RefusalLog() = default;
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;
    // Writes the counts not written yet.
    ~RefusalLog();

    // `record`, a refusal with its link masked, at warning level.
    void warning(const std::string& record);

  private:
    struct Seen {
        std::chrono::steady_clock::time_point written;
        long long unwritten = 0;
    };
    void writeCounts();
    static void writeCount(const std::string& record, long long count);

    // By record; a page cannot grow it past a few kinds of refusal, each link masked to the same text.
    std::map<std::string, Seen> seen_;
};

} // namespace client::browser
