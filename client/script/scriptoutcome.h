#pragma once
// What a script run ended with (scriptrunner.h); free of Python, so callers above the script host can hold
// it.

#include <string>

namespace client::script {

struct ScriptOutcome {
    enum class Kind { Returned, Raised, Exit };
    Kind kind = Kind::Returned;
    std::string type;     // the class name of the exception raised (Raised)
    std::string text;     // its text (Raised)
    std::string trace;    // its traceback, for the log (Raised)
    bool matched = false; // the exception is of the caller's `distinguished` type (Raised)
    int exitStatus = 0;   // the status the process is to end with (Exit)
};

} // namespace client::script
