/*
 * Checks the process lookups against the test process itself and its parent, whose ids the system
 * calls supply independently.
 */
#include "kw/server/core/process_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include "kw/host/paths.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {
namespace {

TEST(ProcessInfo, ParentsNamesAndTheAncestorWalk) {
    EXPECT_EQ(GetParentPID(::getpid()), ::getppid());
    // Ids that name no ordinary process give 0 as the parent, and an empty name below, rather than
    // an error.
    EXPECT_EQ(GetParentPID(0), 0);
    EXPECT_EQ(GetParentPID(-5), 0);
    std::string self = executablePath().filename().string();
    EXPECT_EQ(GetProcessNameByPID(::getpid()), self);
    EXPECT_EQ(GetProcessNameByPID(-5), "");
    std::string upper = self;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(CheckProcess(upper));  // letter case does not count
    EXPECT_FALSE(CheckProcess("no-such-program.exe"));
    std::string parent = GetProcessNameByPID(::getppid());
    // The parent's name may come back empty, and then there is nothing to search for.
    if (!parent.empty()) {
        EXPECT_TRUE(CheckProcess(parent));
    }
    std::string note = values::utf16ToUtf8(parentProcessNote());
    // Finding the text at position 0 makes this a test of how the note begins.
    EXPECT_EQ(note.rfind("* The parent process is ", 0), 0u) << note;
    EXPECT_NE(note.find("(pid " + std::to_string(::getppid()) + ")."), std::string::npos) << note;
}

}  // namespace
}  // namespace kw::server
