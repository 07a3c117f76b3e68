#pragma once
// The legacy login window: a plain widget that asks before it closes.

#include <QMessageBox>
#include <QWidget>

#include <functional>

namespace client::legacy {

class MyWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MyWindow(QWidget* parent = nullptr);

    // Asks the close question (title, text) and answers the button; tests replace it.
    std::function<QMessageBox::StandardButton(QWidget*, const QString&, const QString&)> question;
    // Runs when the user agreed to close.
    std::function<void()> onQuit;

  protected:
    void closeEvent(QCloseEvent* event) override;
};

// Asks "Are you sure you want to exit ?" as a Yes/No question over `parent`.
QMessageBox::StandardButton
askExit(const std::function<QMessageBox::StandardButton(QWidget*, const QString&, const QString&)>& question,
        QWidget* parent, bool translated);

} // namespace client::legacy
