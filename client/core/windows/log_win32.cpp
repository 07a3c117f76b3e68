// Win32 event-log sink: builds on Windows only.
#include "client/core/windows/log.h"

#include <windows.h>

namespace client::log::windows {

namespace {
// Registers the source per report and deregisters it after the one ReportEventA; a failed
// registration drops the text silently, so nothing throws.
class Win32EventLog : public EventLogSink {
  public:
    void report(const std::string& source, EventType type, int eventId, const std::string& text) override {
        HANDLE h = RegisterEventSourceA(nullptr, source.c_str());
        if (!h) return;
        WORD kind = type == EventType::Error     ? EVENTLOG_ERROR_TYPE
                    : type == EventType::Warning ? EVENTLOG_WARNING_TYPE
                                                 : EVENTLOG_INFORMATION_TYPE;
        const char* strings[] = {text.c_str()};
        // One insertion string, no SID or raw data; the level number becomes the event identifier.
        ReportEventA(h, kind, 0, DWORD(eventId), nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(h);
    }
};
} // namespace

// Here a sink always exists, never nullptr.
std::shared_ptr<EventLogSink> systemEventLog() {
    return std::make_shared<Win32EventLog>();
}

} // namespace client::log::windows
