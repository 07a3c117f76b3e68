/*
 * Forwards to Qt's QCoreApplication::translate, with no disambiguation.
 */
#include "client/core/translate.h"

#include <QCoreApplication>

namespace client {

QString translate(const char* context, const char* phrase) {
    return QCoreApplication::translate(context, phrase);
}

} // namespace client
