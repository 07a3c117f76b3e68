#pragma once
// The legacy window's controller: signs in by password, by this computer's address or by an NFC card, and
// runs the broker's connection script itself.

#include "client/legacy/logincontroller.h"
#include "client/nfc/nfc.h"

#include <memory>

namespace client::legacy {

class WindowController : public LoginController {
    Q_OBJECT
  public:
    struct Setup : LoginController::Setup {
        // The reader the NFC-card sign-in polls.
        nfc::Library* reader = &nfc::libnfc();
    };

    // Binds the form's widgets and loads the authenticators.
    WindowController(Ui_client& ui, const Setup& setup, QObject* parent = nullptr);
    ~WindowController() override;

  protected:
    const HandlerNames& names() const override;
    std::optional<Credentials> ownCredentials(const std::string& authType) override;
    void logFailure(const std::exception& e) override;
    void showFailure(const std::exception&) override {}
    void connectTo(const std::string& pool, const std::string& transport) override;

  private:
    std::unique_ptr<nfc::NFC> nfc_;
};

} // namespace client::legacy
