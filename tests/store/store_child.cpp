// A second process on the default settings file, for the suites that need one:
//   store_child save-loop   prints "ready", then saves new profiles without end; prints each id once its
//                           save has returned
//   store_child list        prints every listed profile, one written-form line each

#include "client/store/profiles.h"
#include "client/store/storetext.h"

#include <unistd.h>

#include <cstring>
#include <string>

using client::store::Json;
using client::store::Settings;

namespace {

void printLine(const std::string& text) {
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "save-loop") == 0) {
        printLine("ready");
        for (long i = 0;; ++i) {
            Json data = {{"url", "https://broker-" + std::to_string(i) + ".example"},
                         {"comment", "profile " + std::to_string(i)},
                         {"login", "user"},
                         {"remember", false}};
            Settings profile(data);
            profile.save();
            printLine(*profile.id);
        }
    }
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (const Settings& profile : client::store::profiles())
            printLine(client::store::writtenForm(profile.dump()));
        return 0;
    }
    return 2;
}
