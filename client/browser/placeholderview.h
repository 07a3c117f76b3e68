#pragma once
// The view of browser mode on Windows (unless "--force" is given): an empty widget that refuses to connect.

#include "client/browser/browserview.h"

#include <QWidget>

namespace client::browser {

class PlaceholderView : public QWidget, public BrowserView {
    Q_OBJECT
  public:
    explicit PlaceholderView(QWidget* parent = nullptr);
    QWidget* widget() override { return this; }
    // Throws client::Error "Browser mode not implemented for Windows".
    void goConnect(const QString& url) override;

    static const ViewModule& module();
};

} // namespace client::browser
