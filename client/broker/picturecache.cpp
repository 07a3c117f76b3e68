#include "client/broker/picturecache.h"

#include "client/broker/httptransfer.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/net.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace client::kelvamoor {

namespace fs = std::filesystem;

PictureCache::PictureCache(std::string brokerUrl, double timeout, bool sslVerify)
    : brokerUrl_(std::move(brokerUrl)), timeout_(timeout), sslVerify_(sslVerify) {}

std::string PictureCache::folder() {
    return (fs::path(config().CACHE_DIR) / "api").string();
}

std::optional<std::string> PictureCache::fetch(const std::optional<std::string>& id,
                                               const std::optional<std::string>& fallback) const {
    if (!id || id->empty()) return fallback;
    const std::string name = id->substr(id->rfind('/') + 1); // npos + 1 == 0: all of it
    const std::string path = (fs::path(folder()) / name).string();
    const std::string url = brokerUrl_ + "/srvimg/" + name;
    try {
        // A name that is no plain file name would leave the cache folder or name the folder itself.
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
            name.find(char(fs::path::preferred_separator)) != std::string::npos)
            throw Error("invalid image name '" + name + "'");
        if (fs::exists(path)) return path;
        fs::create_directories(fs::path(path).parent_path());
        logger().debug("Fetch img from %s to %s", url, path);
        download(url, path);
        return path;
    } catch (const std::exception& e) {
        logger().error("Failed to fetch img: %s", std::string(e.what()));
        return fallback;
    }
}

// Streams the picture into a temporary file beside `path` and renames it at the end, so an interrupted
// download never becomes a cache hit.
void PictureCache::download(const std::string& url, const std::string& path) const {
    std::string temporary =
        (fs::path(path).parent_path() / ("." + fs::path(path).filename().string() + ".XXXXXX")).string();
    net::UniqueFd file;
    bool created = false;
    auto create = [&] {
        file.reset(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!file) throw Error(temporary + ": " + std::strerror(errno));
        created = true;
    };
    try {
        http::Request req;
        req.url = url;
        http::Settings settings;
        settings.timeout = timeout_;
        settings.verify = sslVerify_;
        settings.decodeContent = true;
        http::Transfer transfer;
        http::Response reply = transfer.send(req, settings, [&](long status, const char* data, size_t size) {
            if (status != 200) return;
            if (!created) create();
            while (size > 0) {
                ssize_t written = ::write(file.get(), data, size);
                if (written < 0 && errno == EINTR) continue;
                if (written < 0) throw Error(temporary + ": " + std::strerror(errno));
                data += written;
                size -= size_t(written);
            }
        });
        if (reply.status != 200) throw Error("return code is " + std::to_string(reply.status));
        if (!created) create(); // an empty picture
        if (::close(file.release()) != 0) throw Error(temporary + ": " + std::strerror(errno));
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw Error(path + ": " + std::strerror(errno));
    } catch (...) {
        if (created) ::unlink(temporary.c_str());
        throw;
    }
}

} // namespace client::kelvamoor
