#pragma once
// The memory that pictures being decoded at once may take together: a decode takes its share before it
// begins and waits while that would pass the budget beside the others; one alone always proceeds (each is
// bounded by itself). Any thread.

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

namespace client::desktop {

class PictureBudget {
  public:
    explicit PictureBudget(qint64 bytes) : bytes_(bytes) {}

    // Holds `bytes` of the budget while it lives.
    class Hold {
      public:
        Hold(PictureBudget& budget, qint64 bytes);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        PictureBudget& budget_;
        qint64 bytes_;
    };

  private:
    const qint64 bytes_;
    std::mutex lock_;
    std::condition_variable freed_;
    qint64 taken_ = 0;
};

} // namespace client::desktop
