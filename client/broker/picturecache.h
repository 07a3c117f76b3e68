#pragma once
// The broker's desktop pictures, kept on disk: a picture is downloaded once into the cache folder under the
// last path component of its id, and read from there ever after. Safe to use from several threads at once:
// every fetch has a transfer of its own, and a picture only appears in the cache once it is complete. A
// download is bounded by the time-out as a whole and by PICTURE_MAX_BYTES.

#include <atomic>
#include <optional>
#include <string>

namespace client::kelvamoor {

class PictureCache {
  public:
    // `brokerUrl` is the broker's base URL; pictures are fetched from "<brokerUrl>/srvimg/<name>".
    // `pinnedPublicKey` as in http::Settings.
    PictureCache(std::string brokerUrl, double timeout, bool sslVerify, std::string pinnedPublicKey = {});

    // Path of the cached picture of `id`, downloaded first when it is not cached yet; `fallback` on any
    // failure (logged). Setting `cancelled` gives a running download up (a failure).
    std::optional<std::string> fetch(const std::optional<std::string>& id,
                                     const std::optional<std::string>& fallback = std::nullopt,
                                     const std::atomic<bool>* cancelled = nullptr) const;

    // The folder the pictures are kept in.
    static std::string folder();

    // Where the picture `id` is fetched from, of the broker at `brokerUrl`: "<brokerUrl>/srvimg/<name>".
    static std::string url(const std::string& brokerUrl, const std::string& id);

  private:
    void download(const std::string& url, const std::string& path, const std::atomic<bool>* cancelled) const;

    std::string brokerUrl_;
    double timeout_;
    bool sslVerify_;
    std::string pinnedPublicKey_;
};

} // namespace client::kelvamoor
