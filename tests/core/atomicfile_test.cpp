/*
 * Checks AtomicFile, which gives a file its new content only when commit is called. A write that
 * is dropped before its commit leaves the old content and no other file in the directory. A
 * committed write made with Sync::Yes replaces the content. Failures throw an Error whose text is
 * the path, a colon and the system's reason, with nothing left beside the target.
 */
#include "client/core/atomicfile.h"
#include "client/core/error.h"

#include "support/errortext.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using client::AtomicFile;
using kvmr::test::errorOf;
using kvmr::test::readFile;
using kvmr::test::TempDir;

namespace {

// The names are sorted so the comparisons do not depend on the order of directory entries.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A write that ends before its commit, as when an exception unwinds it, leaves the old content and
// nothing beside it.
TEST(AtomicFile, UncommittedWriteLeavesTheOldFile) {
    TempDir dir;
    const fs::path path = dir.path / "picture.png";
    std::ofstream(path) << "old";
    {
        AtomicFile file(path.string());
        file.write("new, but cut short");
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"picture.png"});

    AtomicFile file(path.string(), AtomicFile::Sync::Yes);
    file.write("new");
    file.commit();
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"picture.png"});
}

// Failures name the file and leave no temporary file behind.
TEST(AtomicFile, FailuresNameTheFileAndLeaveNothing) {
    TempDir dir;
    const fs::path folder = dir.path / "folder";
    fs::create_directories(folder / "inside");
    // A directory as the target fails by the time of the commit, and the parent keeps only the
    // folder itself.
    EXPECT_EQ(errorOf([&] {
                  AtomicFile file(folder.string());
                  file.write("x");
                  file.commit();
              }),
              folder.string() + ": Is a directory");
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"folder"});

    const fs::path missing = dir.path / "missing" / "file";
    // A missing parent directory fails while the AtomicFile is being constructed, before any
    // write.
    EXPECT_EQ(errorOf([&] { AtomicFile{missing.string()}; }),
              missing.string() + ": No such file or directory");
}
