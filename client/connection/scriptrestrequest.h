#pragma once
// `RestRequest` as connection scripts make it: a broker GET whose reply goes to a Python callable.

#include "client/broker/rest.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

namespace client {

class ScriptRestRequest {
  public:
    // `parentWindow` is the address of a widget or 0; `params` a dict or None.
    ScriptRestRequest(const std::string& path, std::uintptr_t parentWindow, pybind11::object done,
                      pybind11::object params);
    void get();

  private:
    std::unique_ptr<RestRequest> request_;
};

} // namespace client
