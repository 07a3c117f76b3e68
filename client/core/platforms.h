#pragma once
// Which operating system the client runs on: platform tests, the platform name and the OS description.

#include "client/core/clientexport.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace client::platforms {

inline const std::string LINUX = "Linux";
inline const std::string FREEBSD = "FreeBSD";
inline const std::string WINDOWS = "Windows";
inline const std::string MAC_OS_X = "Mac os x";
inline const std::string UNKNOWN = "UnknownOS";

// What the tests are made of; queried anew on every call of the parameterless tests.
struct PlatformInputs {
    std::string identifier; // "linux", "win32", "darwin", "freebsd13" ...
    std::string systemName; // uname sysname
    std::string release;    // uname release
    std::string machine;    // uname machine
    long windowsBuild = 0;
};

PlatformInputs currentPlatform();

bool isWindows(const PlatformInputs& p);
bool isFreeBSD(const PlatformInputs& p);
bool isLinux(const PlatformInputs& p);
bool is64os(const PlatformInputs& p);
bool isMac(const PlatformInputs& p);
std::string getOs(const PlatformInputs& p);

bool isWindows();
KVMR_CLIENT_EXPORT bool isFreeBSD();
bool isLinux();
bool is64os();
KVMR_CLIENT_EXPORT bool isMac();
std::string getOs();

// The os-release record: values by key in insertion order; a value may be absent.
class osRelease {
  public:
    static inline const std::vector<std::string> DEFAULT_PATHS = {"/etc/os-release", "/usr/lib/os-release"};

    // Reads the first of `paths` that exists (nothing when none does).
    explicit osRelease(const std::vector<std::string>& paths = DEFAULT_PATHS);

    // Merges the keys of `filename`; stops silently at the first error, keeping what was read before it.
    void read(const std::string& filename);

    std::optional<std::string> get(const std::string& key) const;
    const std::vector<std::pair<std::string, std::optional<std::string>>>& items() const { return items_; }

  private:
    void set(const std::string& key, std::optional<std::string> value);
    std::vector<std::pair<std::string, std::optional<std::string>>> items_;
};

// Decodes one quoted os-release value; nullopt when it does not decode.
std::optional<std::string> decodeQuotedValue(const std::string& value);

std::string osName(const PlatformInputs& p, const std::vector<std::string>& osReleasePaths);
KVMR_CLIENT_EXPORT std::string osName();

} // namespace client::platforms
