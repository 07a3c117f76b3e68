#pragma once
// The window variant's Python module `client.legacy.desktop_nfc`: the names a broker's connection script
// finds in its global table (the toolkit, config, logger, KELVAMOOR, the constants, the controller class
// `client` and, in the program, `cl`, `window`, `app`, `ui` and `icon`).

#include <string>

class QWidget;
class Ui_client;

namespace client::legacy {

class LoginController;

// Runs `text` to its end on the GUI thread: the module's own name table is the global table (a name the
// script declares global lands there), a fresh local table holds `parent`, the controller. Throws
// client::Error with the text of an error the script raised; a request to end the process (SystemExit, an
// interrupt) ends the event loop with its status, as a connection window's script does.
void runLegacyScript(LoginController& controller, const std::string& text);

// Binds the program's objects into the module: `cl`, `window`, `app`, `ui` and `icon`.
void bindProgramScope(LoginController& controller, QWidget& window, Ui_client& ui);

} // namespace client::legacy
