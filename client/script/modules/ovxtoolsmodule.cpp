// The module `client.ovx.tools` (`otools` in a connection script's scope): the operations on the local
// machine shared with `client.tools`, its own exit-time registries, which the connection window works off
// after each script, and `sys_fs_enc`.

#include "client/script/registries.h"
#include "client/script/submodules.h"
#include "client/script/modules/toolsmodule.h"

namespace py = pybind11;

namespace client::ovx {

namespace {

void initOvxTools(py::module_& m) {
    script::tools::defineSaveTempFile(m, /*withSuffix=*/false);
    script::tools::defineReadTempFile(m);
    script::tools::defineTestServer(m);
    script::tools::defineFindApplication(m);
    script::tools::defineHostName(m);
    script::tools::defineCmdExec(m);
    script::registries::bind(m);
    py::object encoding = py::module_::import("sys").attr("getfilesystemencoding")();
    m.attr("sys_fs_enc") = encoding.is_none() ? py::str("mbcs") : encoding;
}

script::SubmoduleRegistration registration("ovx.tools", &initOvxTools);

} // namespace

} // namespace client::ovx
