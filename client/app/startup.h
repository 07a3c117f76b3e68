#pragma once
// The raw command line of one run and the Qt application object made from it. The launcher makes the object
// before its parse in browser and desktop mode (Qt takes its own switches out of argv); otherwise the mode
// makes it when it starts.

class QApplication;

namespace client::application {

struct Startup {
    // The Qt application object when the launcher made it before the parse, else nullptr.
    QApplication* app = nullptr;

    // The raw command line (program name first); argc/argv stay valid until the process ends, as QApplication
    // requires.
    int* argc = nullptr;
    char** argv = nullptr;
};

} // namespace client::application
