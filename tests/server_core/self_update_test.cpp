/*
 * Checks the two halves of a self-update on files in a temporary root: judging whether an update
 * copy may run, and writing it over the old executable.
 */
#include "kw/server/core/self_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kw/host/paths.hpp"
#include "test_support.hpp"

namespace kw::server {
namespace {

using testing::TempRoot;

TEST(SelfUpdate, TheUpdateCopyIsCheckedBeforeItRuns) {
    TempRoot root;
    const std::filesystem::path self = executablePath();
    // A copy of the running test program serves as an executable that certainly fits this machine.
    std::filesystem::copy_file(self, root / "good");
    root.write("script", "#!/bin/sh\necho hi\n");
    ::chmod((root / "script").c_str(), 0755);
    std::filesystem::copy_file(self, root / "open");
    std::filesystem::permissions(root / "open", std::filesystem::perms(0777));
    // The link leads to the accepted copy, so the refusal concerns the link itself and not its
    // target.
    std::filesystem::create_symlink(root / "good", root / "link");
    std::filesystem::create_directories(root / "folder");

    EXPECT_EQ(updateRefusal(root / "good", self), "");
    EXPECT_EQ(updateRefusal(root / "script", self), "it is not an executable of this machine");
    EXPECT_EQ(updateRefusal(root / "open", self), "it is writable by other users");
    EXPECT_EQ(updateRefusal(root / "link", self), "it is not a regular file");
    EXPECT_EQ(updateRefusal(root / "folder", self), "it is not a regular file");
    EXPECT_NE(updateRefusal(root / "missing", self).find("it cannot be read"), std::string::npos);
}

TEST(SelfUpdate, ReplacingWritesTheWholeFileExecutable) {
    TempRoot root;
    root.write("new", "new bytes");
    root.write("bin/old", "old");
    replaceExecutable(root / "new", root / "bin/old");
    EXPECT_EQ(root.read("bin/old"), "new bytes");
    // Neither file was written as an executable, so the mode must come from the replacement.
    EXPECT_EQ(std::filesystem::status(root / "bin/old").permissions(), std::filesystem::perms(0755));
    EXPECT_TRUE(sameBytes(root / "new", root / "bin/old"));
    // Same length as "new bytes" with one letter changed, so comparing sizes alone would not tell
    // them apart.
    root.write("other", "new bytez");
    EXPECT_FALSE(sameBytes(root / "new", root / "other"));
    // A missing source has to fail before the target is touched.
    EXPECT_THROW(replaceExecutable(root / "missing", root / "bin/old"), std::exception);
    EXPECT_EQ(root.read("bin/old"), "new bytes");  // nothing replaced
}

}  // namespace
}  // namespace kw::server
