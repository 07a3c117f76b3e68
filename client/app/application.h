#pragma once
// Set-up of the Qt application object shared by the three modes.

#include "client/app/startup.h"
#include "client/core/clientexport.h"

#include <QString>

class QApplication;
class QCoreApplication;

namespace client::application {

// Makes the Qt application object from the raw command line. `webViews`: browser mode's web-engine view needs
// shared OpenGL contexts set before the object exists; the other modes do without their cost (a GL context
// made at start-up).
KVMR_CLIENT_EXPORT QApplication* create(int& argc, char** argv, bool webViews);

// The launcher's object when it made one before the parse, else a new one from the raw arguments, with web
// views for browser mode.
KVMR_CLIENT_EXPORT QApplication* reuseOrCreate(Startup& startup, bool webViews);

// The application-wide icon theme: `IMG_DIR` as the only search path, theme `QT5_THEME_NAME`.
KVMR_CLIENT_EXPORT void setIconTheme();

// Organisation name, organisation domain and application name, in that order.
KVMR_CLIENT_EXPORT void setNames(QCoreApplication& app);

// Loads "<dir>/<file>" into a new translator and installs it; a failed load logs
// "Failed to load translation from %s" and installs nothing.
bool installTranslation(QCoreApplication& app, const QString& file, const QString& dir);

// Qt's base translation for the system locale, the program's English file, the program's file for the
// system locale, in that order.
KVMR_CLIENT_EXPORT void installTranslations(QCoreApplication& app);

} // namespace client::application
