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

// The developer start of the desktop mode: its own options, and whether to dump the settings file first.
struct DeveloperOptions {
    client::Options options;
    bool cfg_dump = false;
};

client::cmdline::Parser buildDeveloperParser(const std::string& prog);

// Parses the arguments after the program's name; throws client::cmdline::ParseExit (a "--timeout" that is
// no whole number is a usage error, status 2).
DeveloperOptions parseDeveloperOptions(const std::string& prog, const std::vector<std::string>& args);

} // namespace launcher
