/*
 * Runs the script functions TaskInfo, TaskLoad and TaskPause against real task files and compares
 * the text they return. A test writes its files first, lets loadTaskFolder() read them, and from
 * there works through scripts given to run(). The answers are T or F, a listing, or an exception
 * when arguments are wrong in number or type. Task numbers start at 1, and the listing puts the
 * highest number first.
 */
#include <gtest/gtest.h>

#include "task_fixture.hpp"

namespace kw::functions::testing {
namespace {

using namespace std::chrono_literals;
using TaskFunctions = TaskFixture;

constexpr char kIdle[] = R"({"Mode":4,"Time":"999999"})";  // never due

TEST_F(TaskFunctions, InfoListsFromTheHighestNumberAndLoadAppendsOrReplaces) {
    EXPECT_EQ(run("<? TaskInfo() ?>"), "{\"TaskInfo\":[]}");
    writeTask("a.task", R"({"Mode":4,"Time":"999999","Title":"A"})", "<? 1 ?>");
    writeTask("sub/b.task", R"({"Mode":4,"Time":"999999","Title":"B"})", "<? 1 ?>");
    std::ofstream(root_ / "task" / "note.txt") << "no header";
    control_->loadTaskFolder();
    // The folder's own files first (a.task, note.txt in listing order), then sub/.
    std::string info = run("<? TaskInfo(1, 'ignored') ?>");
    // B is number 3 although only two tasks are listed: note.txt takes one of the numbers 1 and 2
    // but, having no header, does not show up.
    EXPECT_NE(info.find(R"({"Task":3,"Title":"B","Mode":4,"Time":"999999","FName":"b.task","Terminated":false,)"
                        R"("Suspended":false,"Idle":true,"Job":0,"Error":0})"),
              std::string::npos)
        << info;
    EXPECT_LT(info.find("b.task"), info.find("a.task"));
    EXPECT_EQ(info.find("note.txt"), std::string::npos);

    writeTask("x.task", R"({"Mode":4,"Time":"999999","Title":"X"})", "<? 1 ?>");
    EXPECT_EQ(run("<? TaskLoad(99,'x.task') ?>"), "T");
    EXPECT_EQ(info = run("<? TaskInfo() ?>"), info = listing());
    // The text before the first entry is 13 characters long, so position 13 means task 4 leads the
    // list.
    EXPECT_EQ(info.find("{\"Task\":4,\"Title\":\"X\""), 13u) << info;  // appended as task 4, listed first

    // Directory order is not fixed, so a.task may hold number 1 or 2 and has to be looked up.
    int aSlot = listing().find("{\"Task\":1,\"Title\":\"A\"") != std::string::npos ? 1 : 2;
    // T alone does not prove a replacement: a missing file and one without a header both answer T
    // and leave a.task in its slot. Only x.task then takes the slot over.
    EXPECT_EQ(run("<? TaskLoad(" + std::to_string(aSlot) + ",'missing.task') ?>"), "T");
    EXPECT_EQ(run("<? TaskLoad(" + std::to_string(aSlot) + ",'note.txt') ?>"), "T");
    EXPECT_NE(listing().find("\"FName\":\"a.task\""), std::string::npos);
    EXPECT_EQ(run("<? TaskLoad(" + std::to_string(aSlot) + ",'x.task') ?>"), "T");
    EXPECT_EQ(listing().find("\"FName\":\"a.task\""), std::string::npos);

    std::ofstream(root_ / "task" / "broken.task") << "<task>{\"Mode\":</task>";
    EXPECT_EQ(run("<? TaskLoad(1,'broken.task') ?>"), "F");
    // Number 0 is refused, while 99 above was accepted and became the next number.
    EXPECT_EQ(run("<? TaskLoad(0,'x.task') ?>"), "F");
    EXPECT_EQ(run("<? TaskLoad(1,'../x.task') ?>"), "F");  // only names inside the task folder
    EXPECT_EQ(run("<? TaskLoad(1.0,'sub\\b.task') ?>"), "T");
}

TEST_F(TaskFunctions, PauseAndParameterErrors) {
    writeTask("a.task", kIdle, "<? 1 ?>");
    control_->loadTaskFolder();
    EXPECT_EQ(run("<? TaskPause(1,true) ?>"), "T");
    EXPECT_NE(listing().find("\"Suspended\":true"), std::string::npos);
    EXPECT_EQ(run("<? TaskPause(1,false) ?>"), "T");
    EXPECT_NE(listing().find("\"Suspended\":false"), std::string::npos);
    EXPECT_EQ(run("<? TaskPause(0,true) ?>"), "F");
    EXPECT_EQ(run("<? TaskPause(7,true) ?>"), "F");

    const std::string pauseError =
        "ES:TaskPause:Parameter error! format:TaskPause(TaskID,Suspended); example:TaskPause(0,true);";
    const std::string loadError =
        "ES:TaskLoad:Parameter error! format:TaskLoad(TaskID,ScriptFileName); example:TaskLoad(0,'test.api');";
    // In turn: an argument missing, a string as the number, a number as the Boolean, and one
    // argument too many.
    for (const char* call : {"TaskPause(1)", "TaskPause('1',true)", "TaskPause(1,1)", "TaskPause(1,true,3)"}) {
        try {
            run(std::string("<? ") + call + " ?>");
            ADD_FAILURE() << call;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(pauseError), std::string::npos) << call << ": " << e.what();
        }
    }
    for (const char* call : {"TaskLoad(1)", "TaskLoad(1,2)", "TaskLoad(true,'a')"}) {
        try {
            run(std::string("<? ") + call + " ?>");
            ADD_FAILURE() << call;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(loadError), std::string::npos) << call << ": " << e.what();
        }
    }
}

TEST_F(TaskFunctions, ATaskReloadingItselfGetsFalseAndKeepsRunning) {
    writeTask("self.task", R"({"Mode":0,"Time":"0","Title":"Self"})",
              "<? IF TaskLoad(1,'self.task') THEN Exit('reloaded') ELSE Exit('refused') ?>");
    control_->loadTaskFolder();
    // A second run shows that the task survived the refused reload; the Exit text tells which
    // answer the script got.
    ASSERT_TRUE(eventually([&] { return field(1, "Job") >= 2; }));
    std::string log = taskLog();
    EXPECT_NE(log.find("Self|refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("Self|reloaded"), std::string::npos) << log;
}

}  // namespace
}  // namespace kw::functions::testing
