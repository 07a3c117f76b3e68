/*
 * Lower-cases the input in place before the regular-expression check, so capitals are accepted as
 * their lower-case form.
 */
#include "client/desktop/hostvalidator.h"

namespace client::desktop {

HostValidator::HostValidator(const QRegularExpression& re, QObject* parent)
    : QRegularExpressionValidator(re, parent) {}

QValidator::State HostValidator::validate(QString& input, int& pos) const {
    input = input.toLower();
    return QRegularExpressionValidator::validate(input, pos);
}

} // namespace client::desktop
