// [Srv] MaxScriptMemory over loopback: a page that grows a text without end is
// answered with the budget's error, and the pages after it run as usual.
#include <gtest/gtest.h>

#include "page_server.hpp"

namespace testsupport {
namespace {

TEST(PageBudget, APagePastItsBudgetEndsWithTheBudgetError) {
    PageServer server("[Srv]\nMaxScriptMemory=33554432\n");
    server.write("Script/double.html", "<? $s := 'x'; FOR $i := 1 TO 40 DO $s := $s + $s ?>never");
    server.write("Script/small.html", "<? $s := 'x'; FOR $i := 1 TO 20 DO $s := $s + $s; Length($s) ?>");
    for (int round = 0; round < 2; ++round) {
        Reply r = server.get("/www/double.html");
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("Maximum script memory exceeded."), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("never"), std::string::npos);
        EXPECT_EQ(server.get("/www/small.html").body, "1048576");
    }
}

}  // namespace
}  // namespace testsupport
