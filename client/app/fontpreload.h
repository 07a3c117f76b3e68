#pragma once
// Loads the system's font configuration on a thread of its own. The first widget would load it on the GUI
// thread (on Linux, Qt's font database reads the whole configuration then); made before the application
// object, the loading overlaps with the object's making. Wait for it before the first widget is made: a
// widget made meanwhile loads the configuration a second time, in parallel, and the first to finish is kept.

#include "client/core/clientexport.h"

#include <thread>

namespace client::application {

class KVMR_CLIENT_EXPORT FontPreload {
  public:
    FontPreload();
    FontPreload(const FontPreload&) = delete;
    FontPreload& operator=(const FontPreload&) = delete;
    ~FontPreload();

    void wait();

  private:
    std::thread thread_;
};

} // namespace client::application
