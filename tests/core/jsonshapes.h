#pragma once
// JSON texts of a small grammar, for sweeping what a reply may be within the bounds: objects of many members
// (distinct keys, long keys, one key repeated), arrays of many items, nesting down to the depth bound, long
// strings, and these mixed. A reply of any such shape must be read in time near linear in its size: held to a
// multiple of what a linear reading of the same text takes in the same process, as a busy machine stretches
// both alike.

#include "support/childrun.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <string>

namespace kvmr::test {

struct JsonShape {
    const char* name;
    long long members = 0;      // of every object
    long long items = 0;        // the innermost value: an array of this many objects (numbers when no
                                // members); 0: one object
    int depth = 1;              // levels of objects, each holding the next one ("next") beside its members
    long long stringLength = 0; // a member's value: a text of this many bytes; 0: the number 0
    long long keyLength = 0;    // keys padded at their front to this many bytes, so they differ at their end
    bool sameKey = false;       // every member of an object under one key

    // Values of the text as the parser counts them.
    long long values() const {
        const long long innermost = items > 0 ? 1 + items * (members > 0 ? 1 + members : 1) : 1 + members;
        return (depth - 1) * (1 + members) + innermost;
    }
    // How deep its arrays and objects nest.
    int nesting() const { return depth + (items > 0 && members > 0 ? 1 : 0); }
};

namespace jsonshapes_detail {

inline void appendMembers(std::string& out, const JsonShape& shape) {
    const std::string value =
        shape.stringLength > 0 ? '"' + std::string(size_t(shape.stringLength), 'v') + '"' : std::string("0");
    for (long long i = 0; i < shape.members; ++i) {
        if (i) out += ',';
        const std::string number = shape.sameKey ? "" : std::to_string(i);
        out += '"';
        if (shape.keyLength > (long long)number.size() + 1)
            out.append(size_t(shape.keyLength) - number.size(), 'k');
        else
            out += 'k';
        out += number;
        out += "\":";
        out += value;
    }
}

inline void appendObject(std::string& out, const JsonShape& shape) {
    out += '{';
    appendMembers(out, shape);
    out += '}';
}

} // namespace jsonshapes_detail

inline std::string jsonText(const JsonShape& shape) {
    using namespace jsonshapes_detail;
    std::string out;
    for (int level = 1; level < shape.depth; ++level) {
        out += '{';
        appendMembers(out, shape);
        out += shape.members > 0 ? ",\"next\":" : "\"next\":";
    }
    if (shape.items > 0) {
        out += '[';
        for (long long i = 0; i < shape.items; ++i) {
            if (i) out += ',';
            if (shape.members > 0)
                appendObject(out, shape);
            else
                out += '0';
        }
        out += ']';
    } else {
        appendObject(out, shape);
    }
    out.append(size_t(shape.depth - 1), '}');
    return out;
}

// The reference: the processor time the library's own parser takes to read `text` into its plain tree, near
// linear in the text whatever its shape. What was freed before it and what its tree took go back to the
// system, so it does not stack on the memory of a reading measured beside it.
inline double referenceSeconds(const std::string& text) {
    ::malloc_trim(0);
    const double start = processCpuSeconds();
    EXPECT_FALSE(nlohmann::json::parse(text).is_discarded());
    const double seconds = processCpuSeconds() - start;
    ::malloc_trim(0);
    return seconds;
}

} // namespace kvmr::test
