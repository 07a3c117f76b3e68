/*
 * Limits repeated warnings: a new record is logged at once, and its repeats are counted and
 * written as one count at most every kEverySeconds. Counts still unwritten are written when the
 * kinds are forgotten or the log is destroyed.
 */
#include "client/browser/refusallog.h"

#include "client/core/log.h"

namespace client::browser {

namespace {
// Past this many kinds of record the counts are written and the kinds forgotten.
constexpr size_t kKinds = 32;
} // namespace

RefusalLog::~RefusalLog() {
    writeCounts();
}

void RefusalLog::writeCounts() {
    for (const auto& [record, seen] : seen_)
        if (seen.unwritten > 0) writeCount(record, seen.unwritten);
}

void RefusalLog::warning(const std::string& record) {
    const auto now = std::chrono::steady_clock::now();
    const auto found = seen_.find(record);
    if (found == seen_.end()) {
        // Past kKinds kinds, the pending counts are written and all kinds are dropped, which
        // bounds memory.
        if (seen_.size() >= kKinds) {
            writeCounts();
            seen_.clear();
        }
        logger().warning("%s", record);
        seen_[record].written = now;
        return;
    }
    Seen& seen = found->second;
    ++seen.unwritten;
    // For example, three repeats inside the interval write nothing, and a fourth after it writes
    // "repeated 4 more times".
    if (now - seen.written < std::chrono::seconds(kEverySeconds)) return;
    writeCount(record, seen.unwritten);
    seen.unwritten = 0;
    seen.written = now;
}

void RefusalLog::writeCount(const std::string& record, long long count) {
    logger().warning("%s (repeated %s more times)", record, count);
}

} // namespace client::browser
