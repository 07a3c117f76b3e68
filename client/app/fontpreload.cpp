#include "client/app/fontpreload.h"

#include "client/core/lazylibrary.h"

namespace client::application {

FontPreload::FontPreload()
    : thread_([] {
          // The library Qt's font database uses, opened here so that nothing changes when it is missing.
          try {
              static LazyLibrary fontconfig(KVMR_FONTCONFIG_SONAME, "font configuration library");
              fontconfig.function<int()>("FcInit")();
          } catch (...) {
          }
      }) {}

FontPreload::~FontPreload() {
    wait();
}

void FontPreload::wait() {
    if (thread_.joinable()) thread_.join();
}

} // namespace client::application
