#pragma once
// The script-facing operations on the local machine, bound once for `client.tools` and again for
// `client.ovx.tools` over the same C++ code (client/localtools.h). Names, parameter names, order and
// defaults are the scripts' interface. Each releases the GIL while it blocks; only ordinary errors are
// turned into a false or None answer. Errors reach Python as OSError (with its errno subclass), KeyError
// (PATH not set), UnicodeDecodeError (output that is not UTF-8) and ValueError (a NUL in a name).

#include <pybind11/pybind11.h>

namespace client::script::tools {

// cmd_exec(cmd, cwd=None) -> (stdout, stderr, returncode, debug)
void defineCmdExec(pybind11::module_& module);
// saveTempFile(content, filename=None[, suffix=None]) -> name; `withSuffix` adds the third parameter
void defineSaveTempFile(pybind11::module_& module, bool withSuffix);
// readTempFile(filename) -> text or None
void defineReadTempFile(pybind11::module_& module);
// testServer(host, port, timeOut=4) -> bool
void defineTestServer(pybind11::module_& module);
// findApp(appName, extraPath=None) and findApplication(name, paths) -> path or None
void defineFindApplication(pybind11::module_& module);
// gethostname() and getHostName() -> the local host name (the second one logs it)
void defineHostName(pybind11::module_& module);
// findBrokerAddress(proto='https', hosts=['daas', 'vdi'], default=None) -> (url, host);
// checkURL(url, schemes=['http', 'https']) -> urllib.parse.SplitResult; gethostbyname() -> address
void defineBrokerDiscovery(pybind11::module_& module);

} // namespace client::script::tools
