#pragma once
// Submodules of the embedded Python package `client` that scripts import ("client.kelvamoor",
// "client.forward", "client.wstunnel", "client.tools", "client.ovx.tools" ...). Each component registers its
// binding with a namespace-scope `SubmoduleRegistration`; the script host builds the package from the list
// when the interpreter starts, parents before children.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace client::script {

using SubmoduleInit = void (*)(pybind11::module_& module);

struct Submodule {
    std::string dottedName; // below "client", e.g. "forward" or "ovx.tools"
    SubmoduleInit init;
};

struct SubmoduleRegistration {
    SubmoduleRegistration(const char* dottedName, SubmoduleInit init);
};

// Every registered submodule, in registration order.
const std::vector<Submodule>& registeredSubmodules();

} // namespace client::script
