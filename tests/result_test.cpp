// The answer of a step at a layer's edge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace {

using kv::Failed;
using kv::TResult;

// A failure is one whatever its reason says, an empty reason included: a
// caller never learns success from the text.
TEST(Result, AFailureIsOneWhateverItsReason) {
  const TResult<> done;
  EXPECT_TRUE(done);
  EXPECT_EQ(done.Why(), "");
  for (const std::string why : {"il pacchetto non c'è", ""}) {
    SCOPED_TRACE(why);
    const TResult<> failed = Failed(why);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.Why(), why);
    const TResult<std::vector<int>> none = Failed(why);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Why(), why);
  }
}

// A value comes with no reason, and an empty value is still a value; a
// failure passed on keeps its reason.
TEST(Result, AValueOrTheFailureItPassesOn) {
  const TResult<std::vector<int>> empty = std::vector<int>{};
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(empty.Why(), "");
  TResult<std::string> text = std::string("abc");
  ASSERT_TRUE(text);
  *text += "d";
  EXPECT_EQ(*text, "abcd");

  const TResult<int> unread = Failed("voce troncata");
  const TResult<std::string> passedOn = unread.Failure();
  EXPECT_FALSE(passedOn);
  EXPECT_EQ(passedOn.Why(), "voce troncata");
}

}  // namespace
