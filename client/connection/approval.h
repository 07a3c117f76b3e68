#pragma once
// The questions a connection asks before it trusts a broker: the host's approval and a certificate that
// fails verification.

#include "client/broker/rest.h"

#include <QString>

class QWidget;

namespace client {

// Asks the user to approve a broker host once; approvals are kept in the settings group "endpoints".
bool approveHost(const QString& host, QWidget* parentWindow = nullptr);

// The certificate question of a broker request as a warning box over `parentWindow`.
RestRequest::CertificateQuestion certificateQuestion(QWidget* parentWindow);

} // namespace client
