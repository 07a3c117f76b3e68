#pragma once
// Broker requests behind the request-task dialog, and the texts of their failures.
//
// Failures are told apart in one order: the user's cancel, a certificate that failed the checks, the HTTP
// client's read time-out, its connection error, the broker's status500 (and status503), any other error. The
// HTTP client's own text of a failure is logged as a warning, whatever the user is shown.

#include "client/ui/networkrequestdialog.h"

#include <QString>

#include <any>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace client::desktop {

// The message for the user of a failed background request, as showTaskErrors shows it: none for a cancel,
// msgErrorReadTimeout() / msgErrorConnection() for the HTTP client's two kinds, else the error's own text.
std::optional<QString> taskErrorMessage(const std::exception_ptr& error);

// Runs `target` behind a modal request-task dialog without a parent and answers its result. Throws
// ui::tasks::Canceled when the user cancels, http::CertificateError unchanged (its text is for the user), and
// a client::Error with a text for the user for every other failure. `url` names the broker in the texts;
// `lane` is the lane of the broker client the target uses.
std::any taskRequestAny(ui::tasks::QNetworkRequestDialog::Target target,
                        const std::optional<QString>& url = std::nullopt,
                        std::shared_ptr<ui::tasks::Lane> lane = {});

template <typename F>
auto taskRequest(F target, const std::optional<QString>& url = std::nullopt,
                 std::shared_ptr<ui::tasks::Lane> lane = {}) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        taskRequestAny([target]() mutable -> std::any { return target(), std::any(); }, url, std::move(lane));
    } else {
        std::any result =
            taskRequestAny([target]() mutable -> std::any { return target(); }, url, std::move(lane));
        return std::any_cast<R>(std::move(result));
    }
}

// The slot for a background request's failure: a cancel is silent; any other failure with a message is
// logged at error level and shown in a critical box without a parent, titled "Error". Never throws.
void showTaskErrors(const ui::tasks::Failure& failure);

} // namespace client::desktop
