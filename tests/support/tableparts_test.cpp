// The row choice of a table run in parts: the parts together take every row once, whatever the table's length
// beside the count of parts, and a part that is badly written fails instead of taking rows.
#include "support/tableparts.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<int> table(int rows) {
    std::vector<int> numbered(size_t(rows), 0);
    std::iota(numbered.begin(), numbered.end(), 0);
    return numbered;
}

} // namespace

TEST(TableParts, thePartsTogetherTakeEveryRowOnce) {
    for (const int rows : {0, 1, 2, 3, 7, 12, 25}) {
        EXPECT_EQ(kvmr::test::rowsOfPart(table(rows), nullptr), table(rows))
            << "no part given, " << rows << " rows";
        // Fewer rows than parts among them: the parts past the last row take none.
        for (const int parts : {1, 2, 3, 4, 5, 8, 30}) {
            std::vector<int> times(size_t(rows), 0);
            for (int part = 0; part < parts; ++part) {
                const std::string given = std::to_string(part) + "/" + std::to_string(parts);
                for (const int row : kvmr::test::rowsOfPart(table(rows), given.c_str()))
                    ++times.at(size_t(row));
            }
            EXPECT_EQ(times, std::vector<int>(size_t(rows), 1)) << rows << " rows in " << parts << " parts";
        }
    }
}

TEST(TableParts, aBadlyWrittenOrOutOfRangePartFailsTheRun) {
    for (const char* given :
         {"",     "/3",    "1/",   "/",   "a/3", "1/b",  "3/3",  "4/3",  "-1/3",  "1/-3",
          "1/3x", "1/3/3", "1//3", "0/0", "1",   "+1/3", " 1/3", "1/ 3", "0x1/3", "18446744073709551616/3"}) {
        SCOPED_TRACE(std::string("\"") + given + "\"");
        EXPECT_THROW(kvmr::test::rowsOfPart(table(7), given), std::invalid_argument);
    }
}
