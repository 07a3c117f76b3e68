#pragma once
// An off-the-record profile (nothing the portal stores reaches the disk) with a handler for each
// connection-link scheme.

#include <QWebEngineProfile>

namespace client::browser {

class MainWindow;

class KelvamoorWebEngineProfile : public QWebEngineProfile {
    Q_OBJECT
  public:
    explicit KelvamoorWebEngineProfile(MainWindow* parent);
};

} // namespace client::browser
