/*
 * Drives the option table through whole command lines and through single Set calls, using one
 * boolean, one text and one integer option. The values write into plain variables, which the tests
 * then read beside the leftover arguments, the errors and the marks. Command lines that parse and
 * those that fail have separate tables.
 */
#include "config/option_set.h"

#include <gtest/gtest.h>

#include "base/panic.h"

namespace px::config {
namespace {

using Args = std::vector<std::string>;

class OptionSetTest : public ::testing::Test {
 protected:
  // The set owns the Value objects, but the variables they write to belong to the fixture.
  void SetUp() override {
    set.Own(std::make_unique<BoolValue>(&flag, false), "v", "verbose");
    set.Own(std::make_unique<StringValue>(&name, "def"), "name", "a name");
    set.Own(std::make_unique<IntValue>(&n, 0), "n", "a number");
  }
  OptionSet set;
  bool flag;
  std::string name;
  int n;
};

TEST_F(OptionSetTest, CommandLineForms) {
  struct Case {
    Args args;
    bool flag;
    std::string name;
    int n;
    Args rest;
  } cases[] = {
      {{}, false, "def", 0, {}},
      {{"-v"}, true, "def", 0, {}},
      {{"--v=false"}, false, "def", 0, {}},
      {{"-name", "x", "--n=3"}, false, "x", 3, {}},
      {{"-name=a=b", "-n", "-4"}, false, "a=b", -4, {}},
      {{"-name", "-v"}, false, "-v", 0, {}},  // a value is taken as it is
      {{"-name=", "rest"}, false, "", 0, {"rest"}},
      {{"-v", "false", "-n", "1"}, true, "def", 0, {"false", "-n", "1"}},  // stops at "false"
      {{"-n", "1", "-n", "2"}, false, "def", 2, {}},                       // the last one wins
      {{"-n", "1", "--", "-n", "2"}, false, "def", 1, {"-n", "2"}},
      {{"-n", "1", "-", "-n", "2"}, false, "def", 1, {"-", "-n", "2"}},
      {{"x", "-v"}, false, "def", 0, {"x", "-v"}},
  };
  for (auto& c : cases) {
    // Each row gets a new set over the fixture's variables, and building the values must put the
    // defaults back: the row after "-v false" expects flag to be false again without setting it.
    OptionSet s;
    s.Own(std::make_unique<BoolValue>(&flag, false), "v", "");
    s.Own(std::make_unique<StringValue>(&name, "def"), "name", "");
    s.Own(std::make_unique<IntValue>(&n, 0), "n", "");
    Error err = s.Parse(c.args);
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(flag, c.flag) << ::testing::PrintToString(c.args);
    EXPECT_EQ(name, c.name) << ::testing::PrintToString(c.args);
    EXPECT_EQ(n, c.n) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.Args(), c.rest) << ::testing::PrintToString(c.args);
  }
}

// The messages are compared word for word, with the name shown after a single "-" even when the
// input had two. Range and parse errors of the integer differ in text but share a code. "---x" is
// bad syntax because a third "-" is left at the start of the name once two are removed.
TEST_F(OptionSetTest, ErrorTexts) {
  constexpr ErrorCode kMissing = ErrorCode::kNotFound, kBad = ErrorCode::kInvalidArgument;
  struct Case {
    Args args;
    std::string err;
    ErrorCode code;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x", kMissing},
      {{"--x=1"}, "flag provided but not defined: -x", kMissing},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error", kBad},
      {{"-n=99999999999"}, "invalid value \"99999999999\" for flag -n: value out of range", kBad},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error", kBad},
      {{"-n"}, "flag needs an argument: -n", kBad},
      {{"-name"}, "flag needs an argument: -name", kBad},
      {{"---x"}, "bad flag syntax: ---x", kBad},
      {{"-=x"}, "bad flag syntax: -=x", kBad},
      {{"--=x"}, "bad flag syntax: --=x", kBad},
  };
  // One set can serve all rows since Parse replaces the arguments and starts with a fresh error.
  for (auto& c : cases) EXPECT_EQ(set.Parse(c.args), Error(c.code, c.err));
}

TEST_F(OptionSetTest, MarksOnlyWhatWasSetSuccessfully) {
  EXPECT_TRUE(set.Parse({"-n", "5", "-v"}).ok());
  EXPECT_EQ(set.Marks(), (std::set<std::string>{"n", "v"}));
  EXPECT_EQ(set.Set("name", "y").Text(), "");
  EXPECT_TRUE(set.IsSet("name"));
  // Clears the mark that the Parse above gave "n"; otherwise the check after the refused Set could
  // not show that a failure leaves no mark.
  set.RestoreMarks({});
  EXPECT_EQ(set.Set("n", "x"), Error(ErrorCode::kInvalidArgument, "parse error"));
  EXPECT_FALSE(set.IsSet("n"));
  EXPECT_EQ(set.Set("nope", "1"), Error(ErrorCode::kNotFound, "no such flag -nope"));
  // The default text stays as declared although the variable now holds "y".
  EXPECT_EQ(set.Lookup("name")->DefValue, "def");
  EXPECT_EQ(name, "y");
  EXPECT_THROW(set.Own(std::make_unique<IntValue>(&n, 0), "n", ""), Panic);
}

}  // namespace
}  // namespace px::config
