#pragma once
// A table of cases too long for one run, run in parts side by side: ctest runs its test once per part
// (kvmr_split_test in tests/CMakeLists.txt), each run with KVMR_TABLE_PART="<part>/<parts>", and each run
// takes every parts-th row from its part on, so slow rows that stand together are spread. Run without it,
// the test takes every row.

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvmr::test {

inline constexpr const char* kTablePartVariable = "KVMR_TABLE_PART";

// The rows of `rows` that this run takes.
template <typename Row> std::vector<Row> rowsOfThisPart(const std::vector<Row>& rows) {
    const char* given = std::getenv(kTablePartVariable);
    if (!given || !*given) return rows;
    const std::string text = given;
    const size_t slash = text.find('/');
    const int part = std::atoi(text.c_str());
    const int parts = slash == std::string::npos ? 0 : std::atoi(text.c_str() + slash + 1);
    if (parts < 1 || part < 0 || part >= parts)
        throw std::invalid_argument(std::string(kTablePartVariable) + " is not <part>/<parts>: " + text);
    std::vector<Row> taken;
    for (size_t i = size_t(part); i < rows.size(); i += size_t(parts))
        taken.push_back(rows[i]);
    return taken;
}

} // namespace kvmr::test
