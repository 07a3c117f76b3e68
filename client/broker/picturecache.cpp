#include "client/broker/picturecache.h"

#include "client/broker/httptransfer.h"
#include "client/core/atomicfile.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/textforms.h"

#include <filesystem>
#include <optional>

namespace client::kelvamoor {

namespace fs = std::filesystem;

PictureCache::PictureCache(std::string brokerUrl, double timeout, bool sslVerify, std::string pinnedPublicKey)
    : brokerUrl_(std::move(brokerUrl)), timeout_(timeout), sslVerify_(sslVerify),
      pinnedPublicKey_(std::move(pinnedPublicKey)) {}

std::string PictureCache::folder() {
    return (fs::path(config().CACHE_DIR) / "api").string();
}

namespace {

// The last path component of a picture's id, under which it is fetched and kept.
std::string nameOf(const std::string& id) {
    return id.substr(id.rfind('/') + 1); // npos + 1 == 0: all of it
}

} // namespace

std::string PictureCache::url(const std::string& brokerUrl, const std::string& id) {
    return brokerUrl + "/srvimg/" + text::percentEncodedSegment(nameOf(id));
}

std::optional<std::string> PictureCache::fetch(const std::optional<std::string>& id,
                                               const std::optional<std::string>& fallback,
                                               const std::atomic<bool>* cancelled) const {
    if (!id || id->empty()) return fallback;
    const std::string name = nameOf(*id);
    const std::string path = (fs::path(folder()) / name).string();
    const std::string url = PictureCache::url(brokerUrl_, *id);
    try {
        // A name that is no plain file name would leave the cache folder or name the folder itself.
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
            name.find(char(fs::path::preferred_separator)) != std::string::npos)
            throw Error("invalid image name '" + text::printable(name) + "'");
        if (fs::exists(path)) return path;
        fs::create_directories(fs::path(path).parent_path());
        logger().debug("Fetch img from %s to %s", url, text::printable(path));
        download(url, path, cancelled);
        return path;
    } catch (const std::exception& e) {
        // Given up by the caller (the list was refreshed): nothing failed.
        if (cancelled && cancelled->load()) return fallback;
        logger().error("Failed to fetch img: %s", std::string(e.what()));
        return fallback;
    }
}

// Streams the picture into a temporary file beside `path` that takes its place at the end, so an
// interrupted download never becomes a cache hit.
void PictureCache::download(const std::string& url, const std::string& path,
                            const std::atomic<bool>* cancelled) const {
    std::optional<AtomicFile> file; // made once the answer is known to be the picture
    http::Request req;
    req.url = url;
    http::Settings settings;
    settings.timeout = timeout_;
    settings.verify = sslVerify_;
    settings.pinnedPublicKey = pinnedPublicKey_;
    settings.decodeContent = true;
    settings.maxBytes = PICTURE_MAX_BYTES; // decoded: a small compressed answer cannot fill the disk
    settings.cancelled = cancelled;
    http::Transfer transfer;
    http::Response reply = transfer.send(req, settings, [&](long status, const char* data, size_t size) {
        if (status != 200) return;
        if (!file) file.emplace(path);
        file->write(data, size);
    });
    if (reply.status != 200) throw Error("return code is " + std::to_string(reply.status));
    if (!file) file.emplace(path); // an empty picture
    file->commit();
}

} // namespace client::kelvamoor
