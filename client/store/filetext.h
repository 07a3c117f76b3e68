#pragma once
// The whole text of a file as one read found it, or why it could not be read.

#include <string>

namespace client::store {

struct FileText {
    bool ok = false;
    int error = 0; // errno when not ok
    std::string text;

    static FileText read(const std::string& path);
};

} // namespace client::store
