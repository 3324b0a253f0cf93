/*
 * Tests Error's value semantics: null means no error, wrapping and joining build messages, and
 * errors::Is matches by identity through any nesting.
 */
#include "framework/base/error.h"

#include <gtest/gtest.h>

namespace lumelui {
namespace {

const Error ErrSentinel = Error::New("pkg: sentinel");

TEST(Error, NullMeansNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_FALSE(Wrap(none, "context"));
  EXPECT_FALSE(Join({Error(), Error()}));
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  const Error same_text = Error::New("pkg: sentinel");
  EXPECT_TRUE(errors::Is(ErrSentinel, ErrSentinel));
  // Same text but a distinct New call gives a distinct identity, so there is no match.
  EXPECT_FALSE(errors::Is(same_text, ErrSentinel));
  EXPECT_FALSE(errors::Is(Error(), ErrSentinel));
}

TEST(Error, WrapAddsPrefixAndKeepsIdentityReachable) {
  const Error once = Wrap(ErrSentinel, "open surface");
  const Error twice = Wrap(once, "run");
  EXPECT_EQ(twice.Message(), "run: open surface: pkg: sentinel");
  EXPECT_TRUE(errors::Is(twice, ErrSentinel));
  EXPECT_TRUE(errors::Is(twice, once));
  // Is looks only down into what an error wraps, never up.
  EXPECT_FALSE(errors::Is(once, twice));

  // Wrapping lets the sentinel's text sit anywhere in the message and still be found by identity.
  const Error mid = Error::Wrapping("backend: \"x\" " + ErrSentinel.Message() + " (have [a])", ErrSentinel);
  EXPECT_TRUE(errors::Is(mid, ErrSentinel));
}

TEST(Error, JoinSkipsNullsJoinsTextsAndSeesThrough) {
  const Error other = Error::New("other");
  const Error joined = Join({Error(), Wrap(ErrSentinel, "x11"), Error(), other});
  // Null entries add no blank lines: only the two real messages are joined by a single newline.
  EXPECT_EQ(joined.Message(), "x11: pkg: sentinel\nother");
  EXPECT_TRUE(errors::Is(joined, ErrSentinel));
  EXPECT_TRUE(errors::Is(Wrap(joined, "outer"), other));
  EXPECT_EQ(Wrap(joined, "outer").Message(), "outer: x11: pkg: sentinel\nother");
}

TEST(Error, ResultCarriesValueOrError) {
  auto f = [](bool ok) -> Result<int> {
    if (ok) return 7;
    return Fail(ErrSentinel);
  };
  EXPECT_EQ(*f(true), 7);
  ASSERT_FALSE(f(false));
  EXPECT_TRUE(errors::Is(f(false).error(), ErrSentinel));
}

}  // namespace
}  // namespace lumelui
