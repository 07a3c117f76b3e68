// nfc2: checks the card reader. Every reader line goes to the console; the readers are polled until a card
// is found, whose identifier is printed. Without a reader it says so once and scans again after the time a
// poll of a reader would take. Ctrl-C ends the polling with "keybort stop" and status 0; any other failure
// ends with its message on standard error and status 1.

#include "client/core/log.h"
#include "client/nfc/nfc.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// "%(asctime)s %(levelname)s: %(message)s" on standard error, the time as "2026-01-31 12:00:00,123".
class ConsoleHandler : public client::log::Handler {
  public:
    void handle(const client::log::Record& record) override {
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        long millis = long(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        char stamp[64];
        std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::snprintf(stamp + n, sizeof stamp - n, ",%03ld", millis);
        std::string line =
            std::string(stamp) + " " + client::log::levelName(record.level) + ": " + record.message;
        if (!record.error.empty()) line += "\n" + record.error;
        line += "\n";
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

  private:
    std::mutex mutex_;
};

// A poll of one reader lasts up to POLL_WAIT_TIME periods of 2 x 150 ms.
constexpr std::chrono::milliseconds scanPause{client::nfc::POLL_WAIT_TIME * 2 * 150};

// Sleeps, ending early on an interrupt (the handler is installed without SA_RESTART).
void pause(std::chrono::milliseconds length) {
    timespec rest{time_t(length.count() / 1000), long(length.count() % 1000) * 1000000L};
    while (!interrupted && nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int run() {
    const int loglevel = client::log::DEBUG;
    client::log::Logger& root = client::log::rootLogger();
    root.addHandler(std::make_shared<ConsoleHandler>());
    root.setLevel(loglevel);

    client::nfc::NFC nfc;
    // Installed without SA_RESTART, so that a blocking read inside libnfc returns early.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    std::optional<client::nfc::nfc_target> card;
    bool toldNoReader = false;
    while (!card && !interrupted) {
        card = nfc.poll();
        if (card || nfc.readersPolled() > 0) {
            toldNoReader = false;
            continue;
        }
        // Scanning again at once would spin a core and repeat libnfc's own complaints without end.
        if (!toldNoReader)
            root.warning("No NFC reader found; scanning again every %s ms",
                         static_cast<long long>(scanPause.count()));
        toldNoReader = true;
        pause(scanPause);
    }
    if (card)
        std::cout << "UID: " << card->uid2str() << std::endl;
    else
        std::cout << "keybort stop" << std::endl;
    return 0;
}

} // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::cerr << "nfc2: " << e.what() << std::endl;
        return 1;
    }
}
