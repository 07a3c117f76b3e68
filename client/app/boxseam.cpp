/*
 * Routes every message box through askBox, which hands the request to the newest live BoxSeam or
 * else shows a modal QMessageBox. Seams stack through the file-level pointer: each constructor
 * saves the seam in force and takes its place, and each destructor puts the saved one back, so
 * seams must end in the reverse order of their making.
 */
#include "client/app/boxseam.h"

namespace client {

namespace {
// Installed by tests on the GUI thread; boxes are asked on the GUI thread only.
BoxSeam* installed = nullptr;
} // namespace

// Tries Cancel, No, Ok in that order: a Yes|No box gives No, and a box with only Yes gives
// NoButton.
QMessageBox::StandardButton escapeAnswer(const BoxRequest& box) {
    for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
        if (box.buttons.testFlag(b)) return b;
    return QMessageBox::NoButton;
}

QMessageBox::StandardButton askBox(const BoxRequest& box) {
    if (BoxSeam* seam = BoxSeam::current()) return seam->answer(box);
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (box.kind) {
    case BoxKind::Critical:
        icon = QMessageBox::Critical;
        break;
    case BoxKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case BoxKind::Information:
        icon = QMessageBox::Information;
        break;
    case BoxKind::Question:
        icon = QMessageBox::Question;
        break;
    }
    // As QMessageBox's static functions do, with the text format chosen.
    QMessageBox message(icon, box.title, box.text, box.buttons, box.parent);
    message.setTextFormat(box.textFormat);
    message.setDefaultButton(box.defaultButton);
    // A result of -1 counts as Cancel; otherwise the answer is the standard button that was
    // clicked.
    if (message.exec() == -1) return QMessageBox::Cancel;
    return message.standardButton(message.clickedButton());
}

BoxSeam::BoxSeam(std::vector<QMessageBox::StandardButton> answers)
    : answers_(std::move(answers)), previous_(installed) {
    installed = this;
}

BoxSeam::BoxSeam(Answer answer) : answer_(std::move(answer)), previous_(installed) {
    installed = this;
}

BoxSeam::~BoxSeam() {
    installed = previous_;
}

BoxSeam* BoxSeam::current() {
    return installed;
}

// Records the box before answering, so seen() lists it whoever answers. With the list {Yes}, the
// first box gets Yes and every later one its escape answer.
QMessageBox::StandardButton BoxSeam::answer(const BoxRequest& box) {
    seen_.push_back(box);
    if (answer_) return answer_(box);
    if (next_ < answers_.size()) return answers_[next_++];
    return escapeAnswer(box);
}

} // namespace client
