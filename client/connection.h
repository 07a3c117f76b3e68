#pragma once
// The connection window.
//
// STAND-IN: this is the least that connection mode needs until the real window exists: it takes the URL
// apart, refuses a URL without ticket and scrambler and a host the user does not approve, then shows
// itself and closes. The real window (version check, transport data, script run) replaces this file and
// keeps the interface: the constructor, goURL and failed.

#include <QDialog>
#include <QString>

class QLabel;

namespace client {

// Asks the user to approve a broker host unless the Qt settings group "endpoints" holds the approval;
// stores a Yes there. True when the host is approved.
bool approveHost(const QString& host, QWidget* parentWindow = nullptr);

class KelvamoorConnection : public QDialog {
    Q_OBJECT
  public:
    // The frameless, always-on-top progress window, not shown yet. Its icons come from the application's
    // icon theme, which must be set before.
    explicit KelvamoorConnection(QWidget* parent = nullptr);

    // Starts the connection to "<scheme>://<host>[:port]/<ticket>/<scrambler>" and shows the window. Throws
    // client::Error "Wrong url to connect: <url>" or "Host <host> was not approved"; later errors are the
    // window's own business.
    void goURL(const QString& url);

    // True once the window has ended with an error (connection mode then ends with status 1).
    bool failed() const { return failed_; }

    const QString& ticket() const { return ticket_; }
    const QString& scrambler() const { return scrambler_; }

  private:
    QLabel* logo_;
    QString ticket_;
    QString scrambler_;
    bool failed_ = false;
};

} // namespace client
