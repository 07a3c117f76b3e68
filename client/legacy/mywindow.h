#pragma once
// The legacy login window: a plain widget that asks before it closes.

#include <QMessageBox>
#include <QWidget>

namespace client::legacy {

class MyWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MyWindow(QWidget* parent = nullptr);

  Q_SIGNALS:
    // The user agreed to close; the window closes after this.
    void quitting();

  protected:
    void closeEvent(QCloseEvent* event) override;
};

// Asks "Are you sure you want to exit ?" as a Yes/No question over `parent`, the texts translated or not.
QMessageBox::StandardButton askExit(QWidget* parent, bool translated);

} // namespace client::legacy
