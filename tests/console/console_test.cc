#include "console/console.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "tests/support/harness.h"

namespace ev::test {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  ScriptedTerminal term;
  Console con{term};

  // Takes the whole screen, as the programs do with their first clear.
  void take_screen() {
    con.set_background(0);
    con.clear_window();
  }
  std::string row(int r) {
    con.pause_ms(0);  // presents the cells
    return term.row(r);
  }
};

TEST_F(ConsoleTest, StreamsUntilTheFirstFullClear) {
  con.put_text("Launching");
  con.new_line();
  EXPECT_FALSE(term.screen_mode());
  EXPECT_EQ(term.stream(), "Launching\n");
  con.set_window(1, 3, 80, 24);
  con.clear_window();
  EXPECT_FALSE(term.screen_mode()) << "only a clear of the whole screen takes it";
  con.set_window(1, 1, 80, 25);
  con.clear_window();
  EXPECT_TRUE(term.screen_mode());
}

}  // namespace
}  // namespace ev::test
