#pragma once
// The main window's central widget until the desktop list takes its place: the background picture, and the
// sign-in of a profile given on the command line once the start has passed the single-instance guard.

#include "client/store/store.h"
#include "ui/networkrequestdialog.h"

#include <QPixmap>
#include <QWidget>

namespace client::desktop {

class MainWindow;

class CentralPlaceholder : public QWidget {
    Q_OBJECT
  public:
    CentralPlaceholder(MainWindow* window, const store::Settings& profile);

    ui::tasks::QNetworkRequestDialog* task() const { return task_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void signIn();

    MainWindow* window_;
    store::Json profile_; // url, login, password, auth of the command line
    ui::tasks::QNetworkRequestDialog* task_;
    QPixmap background_;
};

} // namespace client::desktop
