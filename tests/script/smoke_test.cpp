/*
 * Runs three short scripts through the shared test helper and compares their output texts.
 */
#include <gtest/gtest.h>

#include "script_test_support.hpp"

using kw::script::test::run;

TEST(Smoke, Basics) {
    EXPECT_EQ(run("a<? 1 + 2 ?>b"), "a3b");
    EXPECT_EQ(run("<? $x := 'a'; $x := $x + 'b'; $x ?>"), "ab");
    EXPECT_EQ(run("<? FOR $i := 1 TO 3 DO $i ?>"), "123");
}
