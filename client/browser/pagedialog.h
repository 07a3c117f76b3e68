#pragma once
// A dialog the page's script opened (alert, confirm, prompt) while the engine runs it: the user's press on it
// answers the page, so it counts as a press on the document that opened it. The dialog is a window of its
// own, parented to the view, which UserInput does not watch. Only while the page's own dialog runs: a press
// on any other window (a menu, the connection window) counts nothing.

#include "client/core/clientexport.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

class QWidget;

namespace client::browser {

class KVMR_CLIENT_EXPORT PageDialog : public QObject {
  public:
    // Runs `show`, which shows the engine's own dialog on `view` and returns once it is answered; `answered`
    // is called for each press on it. Returns what `show` returns.
    template <typename Show> static auto run(QWidget* view, std::function<void()> answered, Show show) {
        const PageDialog dialog(view, std::move(answered));
        return show();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    PageDialog(QWidget* view, std::function<void()> answered);

    const QPointer<QWidget> view_;
    std::function<void()> answered_;
};

} // namespace client::browser
