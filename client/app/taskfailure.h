#pragma once
// What a request task's `failure` signal carries: the error its target threw, or a Canceled.

#include <QMetaType>
#include <QString>

#include <exception>

namespace ui::tasks {

struct Failure {
    std::exception_ptr exception;

    bool canceled() const;
    // The error's message text; empty for an error that is no std::exception.
    QString text() const;
    [[noreturn]] void rethrow() const { std::rethrow_exception(exception); }
};

} // namespace ui::tasks

Q_DECLARE_METATYPE(ui::tasks::Failure)
