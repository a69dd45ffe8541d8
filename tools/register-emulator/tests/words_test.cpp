// The words' placeholders: a translation may put them in its own order, and a name from
// outside that looks like one is printed as it is, never filled in again.
#include "words.h"

#include <gtest/gtest.h>

namespace veresk_emu {
namespace {

TEST(Words, PlaceholdersAreFilledOnceInTheOrderThePatternGives) {
  const struct {
    const char* pattern;
    std::initializer_list<std::string_view> values;
    std::string expected;
  } cases[] = {
      {"{1} is locked by {2}", {"/dev/ttyUSB0", "/run/lock/LCK..ttyUSB0"}, "/dev/ttyUSB0 is locked by /run/lock/LCK..ttyUSB0"},
      {"{2}: {1}", {"first", "second"}, "second: first"},
      {"{1} and {1}", {"again"}, "again and again"},
      // A link target or a lock file's name planted to look like a placeholder.
      {"cannot open {1}: {2}", {"/tmp/{2}{1}", "reason"}, "cannot open /tmp/{2}{1}: reason"},
      // No value for it, or no placeholder at all: the braces stay as written.
      {"{3} {x} {} {1", {"a"}, "{3} {x} {} {1"},
      {"ends with {", {}, "ends with {"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.pattern, c.values), c.expected) << c.pattern;
}

TEST(Words, ACountIsFilledInWithTheFormForIt) {
  EXPECT_EQ(counted(1, "{1} line", "{1} lines"), "1 line");
  EXPECT_EQ(counted(0, "{1} line", "{1} lines"), "0 lines");
  EXPECT_EQ(counted(21, "{1} line", "{1} lines"), "21 lines");
}

}  // namespace
}  // namespace veresk_emu
