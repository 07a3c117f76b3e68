#pragma once
// What every program of the client does around its own start: SIGPIPE ignored, an error that escapes ends the
// run with status 1 and its text on standard error, and the embedded interpreter is finalised last.

namespace launcher {

int programMain(int argc, char** argv, int (*run)(int& argc, char** argv));

} // namespace launcher
