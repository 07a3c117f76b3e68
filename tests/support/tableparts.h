#pragma once
// A table of cases too long for one run, run in parts side by side: ctest runs its test once per part
// (kvmr_split_test in tests/CMakeLists.txt), each run with KVMR_TABLE_PART="<part>/<parts>", and each run
// takes every parts-th row from its part on, so slow rows that stand together are spread. Run without it,
// the test takes every row. A part that is badly written or out of range fails the run: read loosely, it
// would run some other part's rows, or none, and pass.

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kvmr::test {

inline constexpr const char* kTablePartVariable = "KVMR_TABLE_PART";

struct TablePart {
    size_t part = 0;
    size_t parts = 1;
};

// "<part>/<parts>": two plain decimal numbers, the part below the count of parts.
inline TablePart readTablePart(const std::string& text) {
    const auto number = [&text](size_t from, size_t to, size_t& value) {
        const char* first = text.data() + from;
        const char* last = text.data() + to;
        const auto [end, error] = std::from_chars(first, last, value);
        return first != last && error == std::errc() && end == last;
    };
    TablePart read;
    const size_t slash = text.find('/');
    if (slash == std::string::npos || !number(0, slash, read.part) ||
        !number(slash + 1, text.size(), read.parts) || read.part >= read.parts)
        throw std::invalid_argument(std::string(kTablePartVariable) +
                                    " is not <part>/<parts> with part < parts: \"" + text + "\"");
    return read;
}

// The indices of a table of `rows` rows that `part` takes.
inline std::vector<size_t> rowsOfPart(const TablePart& part, size_t rows) {
    std::vector<size_t> taken;
    for (size_t i = part.part; i < rows; i += part.parts)
        taken.push_back(i);
    return taken;
}

// The rows of `rows` that a run given `given` as its part takes; every row when it is given none.
template <typename Row> std::vector<Row> rowsOfPart(const std::vector<Row>& rows, const char* given) {
    if (!given) return rows;
    std::vector<Row> taken;
    for (const size_t i : rowsOfPart(readTablePart(given), rows.size()))
        taken.push_back(rows[i]);
    return taken;
}

// The rows of `rows` that this run takes.
template <typename Row> std::vector<Row> rowsOfThisPart(const std::vector<Row>& rows) {
    return rowsOfPart(rows, std::getenv(kTablePartVariable));
}

} // namespace kvmr::test
