#pragma once
// The Windows event-log handler. The event log itself sits behind `EventLogSink`; its Win32 implementation
// (log_win32.cpp) builds on Windows only.

#include "client/core/logrecord.h"

#include <memory>
#include <optional>
#include <string>

namespace client::log::windows {

enum class EventType { Error, Warning, Information };

struct EventReport {
    EventType type;
    int eventId; // the record's level number
};

// The event to report for a record level; nothing for DEBUG.
std::optional<EventReport> eventFor(int level);

class EventLogSink {
  public:
    virtual ~EventLogSink() = default;
    // ReportEvent with the source, type, category 0, identifier and the one insertion string. Must not throw.
    virtual void report(const std::string& source, EventType type, int eventId, const std::string& text) = 0;
};

// The platform's event log; nullptr where there is none.
std::shared_ptr<EventLogSink> systemEventLog();

class WinReportEventHandler : public Handler {
  public:
    WinReportEventHandler(std::string application, std::shared_ptr<EventLogSink> sink);
    void handle(const Record& record) override;
    const std::string& application() const { return application_; }

  private:
    std::string application_;
    std::shared_ptr<EventLogSink> sink_;
};

} // namespace client::log::windows
