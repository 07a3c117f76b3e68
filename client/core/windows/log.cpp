/*
 * Sends log records to an event-log sink. eventFor maps a level to an event type, with the level
 * itself as event id, and drops DEBUG. handle appends any error text to the message and reports
 * it, swallowing any failure. Off Windows systemEventLog gives no sink, so handle does nothing.
 */
#include "client/core/windows/log.h"

namespace client::log::windows {

std::optional<EventReport> eventFor(int level) {
    switch (level) {
    case CRITICAL:
    case ERROR:
        return EventReport{EventType::Error, level};
    case WARNING:
        return EventReport{EventType::Warning, level};
    case DEBUG:
        return std::nullopt;
    default:
        return EventReport{EventType::Information, level};
    }
}

WinReportEventHandler::WinReportEventHandler(std::string application, std::shared_ptr<EventLogSink> sink)
    : application_(std::move(application)), sink_(std::move(sink)) {}

void WinReportEventHandler::handle(const Record& record) {
    auto event = eventFor(record.level);
    if (!event || !sink_) return;
    std::string text = record.message;
    if (!record.error.empty()) text += "\n" + record.error;
    try {
        sink_->report(application_, event->type, event->eventId, text);
    } catch (...) {
        // A failed report never reaches the component that logged.
    }
}

#ifndef _WIN32
std::shared_ptr<EventLogSink> systemEventLog() {
    return nullptr;
}
#endif

} // namespace client::log::windows
