// desktop_nfc: the legacy login window as a program of its own. It signs in at the broker named by
// KVMR_VDI_URL (a URL, or a host with an optional port reached over https) by password, by this computer's
// address or by an NFC card, lists the user's services and runs the chosen one's connection script.
// Ctrl-C ends it at once.

#include "client/legacy/legacywindow.h"

int main(int argc, char** argv) {
    return client::legacy::LegacyWindow::run(argc, argv);
}
