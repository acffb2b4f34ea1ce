/*
 * Checks how a task file's text splits into a JSON header between the task tags and the script
 * after it, with defaults for absent fields.
 */
#include <gtest/gtest.h>

#include "kw/functions/tasks/task_file.hpp"
#include "kw/values/error.hpp"

namespace kw::functions::testing {
namespace {

using tasks::parseTaskFile;

TEST(TaskFile, HeaderAndScript) {
    auto def = parseTaskFile(
        u"notes\n<task>\n{\"Mode\":4,\"Time\":\"023000\",\"Title\":\"Nightly\"}\n</task>\n<? 1 ?></task>x");
    ASSERT_TRUE(def);
    EXPECT_EQ(def->mode, 4);
    EXPECT_EQ(def->time, u"023000");
    EXPECT_EQ(def->title, u"Nightly");
    EXPECT_EQ(def->script, u"\n<? 1 ?></task>x");  // everything after the first "</task>"

    auto defaults = parseTaskFile(u"<task>{}</task>");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->mode, 0);
    EXPECT_EQ(defaults->time, u"");
    EXPECT_EQ(defaults->title, u"");
    EXPECT_EQ(defaults->script, u"");
}

TEST(TaskFile, NoHeaderOrABadOne) {
    EXPECT_FALSE(parseTaskFile(u"just a note"));
    // A header that is never closed counts as no header and gives an empty result. Once closed, it
    // must be a JSON object: broken JSON and a valid array both throw.
    EXPECT_FALSE(parseTaskFile(u"<task>{\"Mode\":1}"));  // never closed
    EXPECT_THROW(parseTaskFile(u"<task>{\"Mode\":</task>"), kw::values::KwError);
    EXPECT_THROW(parseTaskFile(u"<task>[1]</task>"), kw::values::KwError);
}

}  // namespace
}  // namespace kw::functions::testing
