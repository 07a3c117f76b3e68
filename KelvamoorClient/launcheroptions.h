#pragma once
// The launcher's option table and its translation into the options record.

#include "client/core/cmdline.h"
#include "client/core/options.h"

#include <string>
#include <vector>

namespace launcher {

client::cmdline::Parser buildParser(const std::string& prog);

// Parses the arguments after the program's name; throws client::cmdline::ParseExit.
client::Options parseOptions(const std::string& prog, const std::vector<std::string>& args);

} // namespace launcher
