#pragma once
// Every modal message box and question of the program goes through `askBox`. A test installs a BoxSeam: while
// it lives, boxes are recorded and answered by it at once, without a modal loop.
//
//   client::BoxSeam seam({QMessageBox::Yes});   // the first box answered Yes, later ones by their escape
//   window.close();
//   ASSERT_EQ(seam.seen().size(), 1u);
//   EXPECT_EQ(seam.seen()[0].title, "Confirmation");

#include "client/core/clientexport.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

namespace client {

enum class BoxKind { Critical, Warning, Information, Question };

struct BoxRequest {
    BoxKind kind = BoxKind::Information;
    QPointer<QWidget> parent;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // PlainText for texts that come from outside (a broker's names and errors): never read as markup.
    Qt::TextFormat textFormat = Qt::AutoText;
};

// Shows the box modally (the QMessageBox static function of its kind) and answers the button that closed it;
// with a seam installed, the seam answers.
KVMR_CLIENT_EXPORT QMessageBox::StandardButton askBox(const BoxRequest& box);

// The button a box gives when it is dismissed (Escape, the close button): Cancel, else No, else Ok.
QMessageBox::StandardButton escapeAnswer(const BoxRequest& box);

class KVMR_CLIENT_EXPORT BoxSeam {
  public:
    using Answer = std::function<QMessageBox::StandardButton(const BoxRequest&)>;

    // Answers the boxes with `answers` in order, then with each box's escape answer.
    explicit BoxSeam(std::vector<QMessageBox::StandardButton> answers = {});
    explicit BoxSeam(Answer answer);
    ~BoxSeam();
    BoxSeam(const BoxSeam&) = delete;
    BoxSeam& operator=(const BoxSeam&) = delete;

    const std::vector<BoxRequest>& seen() const { return seen_; }
    void clear() { seen_.clear(); }

    // The seam in force (the newest alive), or null.
    static BoxSeam* current();

    QMessageBox::StandardButton answer(const BoxRequest& box);

  private:
    Answer answer_;
    std::vector<QMessageBox::StandardButton> answers_;
    std::size_t next_ = 0;
    std::vector<BoxRequest> seen_;
    BoxSeam* previous_;
};

} // namespace client
