#pragma once
// The validator of a broker address field. Host names are case-insensitive and the address pattern knows
// lower case only, so capitals are taken lower-cased instead of being refused one by one (which would turn
// "Broker.Example.com" into another host).

#include <QRegularExpressionValidator>

namespace client::desktop {

class HostValidator : public QRegularExpressionValidator {
    Q_OBJECT
  public:
    HostValidator(const QRegularExpression& re, QObject* parent);
    State validate(QString& input, int& pos) const override;
};

} // namespace client::desktop
