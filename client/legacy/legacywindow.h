#pragma once
// The legacy login window as a program: the log-in form laid out on a MyWindow with the logo as its icon,
// the application's name as its title, a fixed size, centred on the screen, and the window controller.

#include "client/core/clientexport.h"
#include "client/legacy/mywindow.h"
#include "client/legacy/windowcontroller.h"

#include <memory>

class Ui_client;

namespace client::legacy {

class KVMR_CLIENT_EXPORT LegacyWindow {
  public:
    // Builds the window and its controller, which loads the authenticators; the window is not shown yet.
    explicit LegacyWindow(const WindowController::Setup& setup);
    ~LegacyWindow();
    LegacyWindow(const LegacyWindow&) = delete;
    LegacyWindow& operator=(const LegacyWindow&) = delete;

    MyWindow& window() { return *window_; }
    WindowController& controller() { return *controller_; }

    // Gives connection scripts the program's objects: `cl`, `window`, `app`, `ui` and `icon`.
    void bindScriptScope();

    // The program desktop_nfc: the broker from KVMR_VDI_URL, the window until the user closes it.
    static int run(int argc, char** argv);

  private:
    std::unique_ptr<Ui_client> ui_;
    std::unique_ptr<MyWindow> window_;
    std::unique_ptr<WindowController> controller_;
};

} // namespace client::legacy
