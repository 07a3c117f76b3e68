#pragma once
// A file replaced whole: what is written goes to a new temporary file beside it, which commit() renames
// over it. Readers see the old content or the new one, never a part, and a write that is cut short never
// takes the file's place.

#include "client/core/net.h"

#include <cstddef>
#include <string>

namespace client {

class AtomicFile {
  public:
    // Whether commit() returns only once the content and the rename are on disk.
    enum class Sync { No, Yes };

    // Creates the temporary file, mode 0600, beside `path`. Throws client::Error "<path>: <reason>", as
    // every operation here does.
    explicit AtomicFile(std::string path, Sync sync = Sync::No);
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const char* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Puts the temporary file in the place of `path`; a link there is replaced, not followed.
    void commit();

    // Removes the temporary files that earlier writes of `path` left when their process was killed. Only
    // for a caller that knows no other writer of `path` is at work (one that holds the file's lock).
    static void removeLeftovers(const std::string& path);

  private:
    [[noreturn]] void fail(int error) const;

    std::string path_;
    std::string temporary_;
    Sync sync_;
    net::UniqueFd fd_;
    bool committed_ = false;
};

} // namespace client
