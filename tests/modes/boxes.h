#pragma once
// Answers the modal message boxes that a mode shows while the test runs it, and records what they showed.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <vector>

struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers each box with the next of `answers` (Ok once they run out).
class BoxAnswerer {
  public:
    explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> answers) : answers_(std::move(answers)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(20);
    }
    const std::vector<SeenBox>& seen() const { return seen_; }

  private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last_) return;
        last_ = box;
        seen_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        const auto answer = seen_.size() <= answers_.size() ? answers_[seen_.size() - 1] : QMessageBox::Ok;
        if (QAbstractButton* button = box->button(answer))
            button->click();
        else
            box->reject();
    }

    std::vector<QMessageBox::StandardButton> answers_;
    std::vector<SeenBox> seen_;
    QPointer<QMessageBox> last_; // null again once that box is gone
    QTimer timer_;
};
