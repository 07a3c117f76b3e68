#pragma once
// libclient.so is built with hidden visibility: a class or function marked KVMR_CLIENT_EXPORT is what it
// shows to the program, the web-view modules, the helper programs and the suites that load a web-view module
// as the program does; everything else stays inside the library.

#include <QtGlobal>

#if defined(KVMR_CLIENT_LIBRARY)
#define KVMR_CLIENT_EXPORT Q_DECL_EXPORT
#else
#define KVMR_CLIENT_EXPORT Q_DECL_IMPORT
#endif
