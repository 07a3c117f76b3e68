#pragma once
// The threads on which the picture fetches of a list run: PictureFetch::PARALLEL download lanes and
// PictureFetch::DECODERS decoder lanes, each made when first needed and kept while the list lives. A fetch
// that replaces another thus runs behind what the one given up still finishes, on the same threads, never
// beside it on threads of its own: each new thread allocates from a heap of its own, which keeps what its
// decodes freed, so every refresh of the list would hold another decode's worth of memory. Used from the
// thread that owns the list.
//
// Dropping the lanes waits for the jobs running on them: the fetches must have been given up first (a
// PictureFetch gives itself up when it goes), so nothing of theirs still runs once the list is gone.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace ui::tasks {
class Lane;
}

namespace client::desktop {

class PictureLanes {
  public:
    PictureLanes();
    ~PictureLanes();
    PictureLanes(const PictureLanes&) = delete;
    PictureLanes& operator=(const PictureLanes&) = delete;

    // Runs `job` on download lane `lane` (decoder lane `lane`), after the jobs posted there before.
    void download(std::size_t lane, std::function<void()> job);
    void decode(std::size_t lane, std::function<void()> job);

  private:
    static void post(std::vector<std::unique_ptr<ui::tasks::Lane>>& lanes, std::size_t lane,
                     std::function<void()> job);

    std::vector<std::unique_ptr<ui::tasks::Lane>> downloads_;
    std::vector<std::unique_ptr<ui::tasks::Lane>> decoders_;
};

} // namespace client::desktop
