// Must not compile: the core does not link QtDBus.
#include <QtDBus/QDBusConnection>
