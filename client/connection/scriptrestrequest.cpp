/*
 * Builds a RestRequest from what a script passes: the query dict becomes string pairs, the window
 * is found from its address, and the reply is turned into Python and handed to the script's
 * callable.
 */
#include "client/connection/scriptrestrequest.h"

#include "client/connection/approval.h"
#include "client/script/keptobject.h"
#include "client/script/pyjson.h"
#include "client/script/qtbridge.h"
#include "client/script/scriptrunner.h"

#include <QWidget>

namespace py = pybind11;

namespace client {

ScriptRestRequest::ScriptRestRequest(const std::string& path, std::uintptr_t parentWindow, py::object done,
                                     py::object params) {
    // Held by shared_ptr, so every copy of the handler calls the same callable.
    auto callable = std::make_shared<script::KeptObject>();
    callable->object = std::move(done);
    std::optional<RestRequest::Params> query;
    if (!params.is_none()) {
        query.emplace();
        // Keys and values go through str(), so values that are not strings become their text; None
        // leaves the query unset.
        for (auto item : params.cast<py::dict>())
            query->emplace_back(py::str(item.first).cast<std::string>(),
                                py::str(item.second).cast<std::string>());
    }
    QWidget* window = script::objectAt<QWidget>(parentWindow);
    request_ = std::make_unique<RestRequest>(
        QString::fromStdString(path), window,
        [callable](const RestRequest::Reply& data) {
            py::gil_scoped_acquire gil;
            try {
                callable->object(script::fromJson(data));
            } catch (py::error_already_set& e) {
                // A Python error from the callback is passed to the script layer instead of being
                // thrown into RestRequest.
                script::handleCallbackError(e);
            }
        },
        std::move(query));
    request_->setCertificateQuestion(certificateQuestion(window));
}

void ScriptRestRequest::get() {
    request_->get();
}

} // namespace client
