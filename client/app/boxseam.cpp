#include "client/app/boxseam.h"

namespace client {

namespace {
// Installed by tests on the GUI thread; boxes are asked on the GUI thread only.
BoxSeam* installed = nullptr;
} // namespace

QMessageBox::StandardButton escapeAnswer(const BoxRequest& box) {
    for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
        if (box.buttons.testFlag(b)) return b;
    return QMessageBox::NoButton;
}

QMessageBox::StandardButton askBox(const BoxRequest& box) {
    if (BoxSeam* seam = BoxSeam::current()) return seam->answer(box);
    switch (box.kind) {
    case BoxKind::Critical:
        return QMessageBox::critical(box.parent, box.title, box.text, box.buttons, box.defaultButton);
    case BoxKind::Warning:
        return QMessageBox::warning(box.parent, box.title, box.text, box.buttons, box.defaultButton);
    case BoxKind::Information:
        return QMessageBox::information(box.parent, box.title, box.text, box.buttons, box.defaultButton);
    case BoxKind::Question:
        return QMessageBox::question(box.parent, box.title, box.text, box.buttons, box.defaultButton);
    }
    return QMessageBox::NoButton;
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

QMessageBox::StandardButton BoxSeam::answer(const BoxRequest& box) {
    seen_.push_back(box);
    if (answer_) return answer_(box);
    if (next_ < answers_.size()) return answers_[next_++];
    return escapeAnswer(box);
}

} // namespace client
