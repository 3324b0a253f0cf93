#include "framework/svg/path.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumelui::svg {
namespace {

using paint::Point;
using Points = std::vector<Point>;
using Tokens = std::vector<std::string>;

pathCursor cursor(Tokens tokens) {
  pathCursor p;
  p.tokens = std::move(tokens);
  return p;
}

// Runs the commands of a token list through the command table the way the reader does, but
// without ending the last subpath, so that tests can look at sub.
pathCursor runAll(Tokens tokens) {
  pathCursor p = cursor(std::move(tokens));
  while (p.at < static_cast<std::int64_t>(p.tokens.size())) {
    const char letter = p.tokens[static_cast<size_t>(p.at)][0];
    ++p.at;
    auto ok = p.run(letter);
    if (!ok || !*ok) break;
  }
  return p;
}

TEST(PathCursor, LineAndClose) {
  pathCursor p = runAll({"M", "0", "0", "L", "10", "0", "Z"});
  ASSERT_EQ(p.out.size(), 1u);
  EXPECT_EQ(p.out[0], (Points{{0, 0}, {10, 0}, {0, 0}}));
  EXPECT_EQ(p.closed, std::vector<bool>{true});
  EXPECT_TRUE(p.sub.empty());
  EXPECT_EQ(p.current, (Point{0, 0}));
}

TEST(PathCursor, OnePointSubpathsAreDropped) {
  pathCursor a = runAll({"M", "1", "1", "M", "5", "5"});
  a.endSubpath(false);
  EXPECT_TRUE(a.out.empty());  // [(1,1)] and then [(5,5)] are dropped
  EXPECT_TRUE(a.closed.empty());
  pathCursor b = runAll({"M", "1", "1", "Z"});
  EXPECT_TRUE(b.out.empty());
  EXPECT_TRUE(b.sub.empty());
  EXPECT_EQ(b.current, (Point{1, 1}));
}

TEST(PathCursor, QuadraticGivesSeventeenPoints) {
  pathCursor p = runAll({"M", "0", "0", "Q", "10", "10", "20", "0"});
  ASSERT_EQ(p.sub.size(), 17u);
  EXPECT_EQ(p.sub.front(), (Point{0, 0}));
  EXPECT_EQ(p.sub.back(), (Point{20, 0}));
  EXPECT_EQ(p.control, (Point{10, 10}));
  EXPECT_EQ(p.current, (Point{20, 0}));
  // The middle of the curve: a quadratic from (0,0) over (10,10) to (20,0) peaks at (10, 5).
  EXPECT_NEAR(p.sub[8].X, 10, 1e-5);
  EXPECT_NEAR(p.sub[8].Y, 5, 1e-5);
  // A following T reflects the quadratic control point: (30, -10).
  p.tokens.insert(p.tokens.end(), {"T", "40", "0"});
  ++p.at;
  ASSERT_TRUE(*p.run('T'));
  EXPECT_EQ(p.control, (Point{30, -10}));
  EXPECT_NEAR(p.sub[16 + 8].Y, -5, 1e-5);
}

TEST(PathCursor, CubicFlattening) {
  pathCursor p = runAll({"M", "0", "0", "C", "0", "10", "10", "10", "10", "0"});
  ASSERT_EQ(p.sub.size(), 17u);
  for (int i = 1; i <= 16; ++i) {
    const float t = static_cast<float>(i) * 0.0625f;
    EXPECT_EQ(p.sub[i], cubicAt({0, 0}, {0, 10}, {10, 10}, {10, 0}, t)) << i;
  }
  EXPECT_EQ(p.control, (Point{10, 10}));
  EXPECT_EQ(cubicAt({0, 0}, {0, 10}, {10, 10}, {10, 0}, 0.5f), (Point{5, 7.5f}));
  EXPECT_EQ(cubicAt({1, 2}, {3, 4}, {5, 6}, {7, 8}, 0), (Point{1, 2}));
  EXPECT_EQ(cubicAt({1, 2}, {3, 4}, {5, 6}, {7, 8}, 1), (Point{7, 8}));
}

TEST(PathCursor, SmoothCubicAfterLineUsesTheCurrentPoint) {
  pathCursor p = runAll({"M", "0", "0", "L", "10", "0", "S", "20", "10", "30", "0"});
  // c1 is the current point (10, 0) itself.
  ASSERT_EQ(p.sub.size(), 2u + 16u);
  EXPECT_EQ(p.sub[2], cubicAt({10, 0}, {10, 0}, {20, 10}, {30, 0}, 0.0625f));
  EXPECT_EQ(p.control, (Point{20, 10}));
  // After a cubic, S mirrors its second control point.
  p.tokens.insert(p.tokens.end(), {"S", "50", "10", "60", "0"});
  ++p.at;
  ASSERT_TRUE(*p.run('S'));
  EXPECT_EQ(p.sub[18], cubicAt({30, 0}, {40, -10}, {50, 10}, {60, 0}, 0.0625f));
}

TEST(PathCursor, RelativeCommands) {
  // All points of one relative command resolve against the point where it began.
  pathCursor p = runAll({"M", "10", "10", "c", "0", "10", "10", "10", "10", "0"});
  EXPECT_EQ(p.control, (Point{20, 20}));
  EXPECT_EQ(p.current, (Point{20, 10}));
  // After a close, a relative command resolves against the subpath's start.
  pathCursor q = runAll({"M", "5", "5", "l", "10", "0", "l", "0", "10", "z", "l", "1", "1"});
  ASSERT_EQ(q.out.size(), 1u);
  EXPECT_EQ(q.out[0], (Points{{5, 5}, {15, 5}, {15, 15}, {5, 5}}));
  EXPECT_EQ(q.sub, (Points{{6, 6}}));
  // h and v.
  pathCursor r = runAll({"M", "1", "2", "h", "3", "v", "4", "H", "0", "V", "0"});
  EXPECT_EQ(r.sub, (Points{{1, 2}, {4, 2}, {4, 6}, {0, 6}, {0, 0}}));
  // m after a close is relative to the start.
  pathCursor s = runAll({"M", "5", "5", "L", "9", "9", "Z", "m", "1", "0", "l", "1", "0"});
  EXPECT_EQ(s.sub, (Points{{6, 5}, {7, 5}}));
}

TEST(PathCursor, DrawingBeforeAnyMove) {
  pathCursor p = runAll({"L", "10", "0", "L", "10", "10"});
  EXPECT_EQ(p.sub, (Points{{10, 0}, {10, 10}}));
  pathCursor q = runAll({"l", "3", "4"});
  EXPECT_EQ(q.sub, (Points{{3, 4}}));
}

TEST(PathCursor, Numbers) {
  pathCursor p = cursor({"1.5", "x", "L", "-2e1", "+3", "."});
  EXPECT_EQ(p.number(), 1.5f);
  EXPECT_EQ(p.number(), std::nullopt);  // does not parse, but is consumed
  EXPECT_EQ(p.at, 2);
  EXPECT_EQ(p.number(), std::nullopt);  // a command token is not consumed
  EXPECT_EQ(p.at, 2);
  p.at = 3;
  EXPECT_EQ(p.number(), -20.0f);
  EXPECT_EQ(p.number(), 3.0f);
  EXPECT_EQ(p.number(), std::nullopt);
  EXPECT_EQ(p.at, 6);
  EXPECT_EQ(p.number(), std::nullopt);  // past the end
  EXPECT_EQ(p.at, 6);

  pathCursor q = cursor({"0.1"});
  EXPECT_EQ(q.number(), 0.1f);  // rounded to 32 bits
  pathCursor big = cursor({"1e39"});
  EXPECT_EQ(big.number(), std::nullopt);  // out of 32-bit range
  EXPECT_EQ(big.at, 1);
  // Numbers too small for 32 bits are well formed: they round to zero (keeping their sign) and
  // the command reading them goes on.
  pathCursor tiny = cursor({"1e-50", "-7e-46", "1e-40", "0.0000000000000000000000000000000000000000000000001"});
  const std::optional<float> zero = tiny.number();
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, 0.0f);
  EXPECT_FALSE(std::signbit(*zero));
  const std::optional<float> negativeZero = tiny.number();
  ASSERT_TRUE(negativeZero.has_value());
  EXPECT_EQ(*negativeZero, 0.0f);
  EXPECT_TRUE(std::signbit(*negativeZero));
  const std::optional<float> subnormal = tiny.number();
  ASSERT_TRUE(subnormal.has_value());
  EXPECT_GT(*subnormal, 0.0f);
  EXPECT_LT(*subnormal, 1.2e-38f);
  EXPECT_EQ(tiny.number(), 0.0f);
  for (const char* over : {"-1e39", "3.5e38", "1e999999999999"}) {
    pathCursor o = cursor({over});
    EXPECT_EQ(o.number(), std::nullopt) << over;
  }

  // pair: an x already read stays consumed when y fails.
  pathCursor r = cursor({"1", "Z"});
  EXPECT_EQ(r.pair(), std::nullopt);
  EXPECT_EQ(r.at, 1);
}

TEST(PathCursor, FailingCommandLeavesTheCursor) {
  pathCursor p = cursor({"M", "1", "1", "L", "2", "oops"});
  p.at = 1;
  ASSERT_TRUE(p.move(false));
  p.at = 4;
  EXPECT_FALSE(p.line(false));
  EXPECT_EQ(p.at, 6);  // both tokens consumed
  EXPECT_EQ(p.sub, (Points{{1, 1}}));
  EXPECT_EQ(p.current, (Point{1, 1}));
  EXPECT_FALSE(p.run('A').has_value());  // no handler for arcs
  EXPECT_FALSE(p.run('x').has_value());
}

TEST(Commands, IsCommandToken) {
  for (char c : std::string("MmLlHhVvCcSsQqTtAaZz")) EXPECT_TRUE(isCommandToken(std::string(1, c)));
  for (const char* t : {"", "MM", "x", "E", "e", "1", "-", " ", "B"}) {
    EXPECT_FALSE(isCommandToken(t)) << t;
  }
}

TEST(Tokenize, Table) {
  struct Case {
    const char* in;
    Tokens want;
  };
  const Case cases[] = {
      {"M0,0L10-5", {"M", "0", "0", "L", "10", "-5"}},
      {"m 1.5.5 2e-3 -.5e+2", {"m", "1.5", ".5", "2e-3", "-.5e+2"}},
      {"  z\n\tZ ", {"z", "Z"}},
      {"L 1e 2", {"L", "1", "e", "2"}},  // an exponent needs digits
      {"M1 # 2", {"M", "1", "#", "2"}},
      {"-", {"-"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokenize(c.in), c.want) << c.in;
}

TEST(ParsePath, Table) {
  struct Case {
    const char* data;
    std::vector<Points> subpaths;
    std::vector<bool> closed;
  };
  const Case cases[] = {
      {"M 0 0 L 10 0 Z", {{{0, 0}, {10, 0}, {0, 0}}}, {true}},
      {"M0 0 10 0 10 10", {{{0, 0}, {10, 0}, {10, 10}}}, {false}},  // a repeated move draws lines
      {"m1 1 2 0 0 2z", {{{1, 1}, {3, 1}, {3, 3}, {1, 1}}}, {true}},
      {"M 0 0 L 1 1 2 2 3 3", {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, {false}},
      {"M 0 0 Z 1 2", {}, {}},          // Z reads nothing; the stray numbers end reading
      {"M0 0 L1 1 Z M5 5 L6 6 z L 9 9",  // a close is followed by further commands
       {{{0, 0}, {1, 1}, {0, 0}}, {{5, 5}, {6, 6}, {5, 5}}},
       {true, true}},
      {"M 0 0 L 1 1 Z 5 5 L 9 9", {{{0, 0}, {1, 1}, {0, 0}}}, {true}},
      {"M 0 0 L 5 5 A 1 1 0 0 0 9 9 L 7 7", {{{0, 0}, {5, 5}}}, {false}},  // arcs stop reading
      {"M 0 0 L 5 5 L 6", {{{0, 0}, {5, 5}}}, {false}},  // a missing number stops reading
      {"M 0 0 L 5 5 L x 6 L 7 7", {{{0, 0}, {5, 5}}}, {false}},
      {"3 4 M 0 0 L 1 1", {}, {}},  // numbers where a command belongs
      {"M 0 0 H 5 M 1 1 V 3", {{{0, 0}, {5, 0}}, {{1, 1}, {1, 3}}}, {false, false}},
      {"M 0 0 L 2e-60 5 L 3 3", {{{0, 0}, {0, 5}, {3, 3}}}, {false}},  // a tiny number is 0
      {"", {}, {}},
      {"Z Z z", {}, {}},
  };
  for (const Case& c : cases) {
    const Path p = ParsePath(c.data);
    EXPECT_EQ(p.Subpaths, c.subpaths) << c.data;
    EXPECT_EQ(p.Closed, c.closed) << c.data;
  }
}

// Hostile input: readers never hang or read past the tokens, whatever the bytes.
TEST(ParsePath, ArbitraryBytesTerminate) {
  std::string data;
  unsigned seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    data.clear();
    const int len = static_cast<int>(seed % 40);
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      const char alphabet[] = "MmLlHhVvCcSsQqTtAaZz0123456789.,-+eE \x01\xff";
      data += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
    }
    const Path p = ParsePath(data);
    ASSERT_EQ(p.Subpaths.size(), p.Closed.size()) << data;
    for (const Points& s : p.Subpaths) ASSERT_GE(s.size(), 2u) << data;
  }
}

TEST(Matrix, TransformsAndProducts) {
  const float one[] = {2};
  const float two[] = {2, 3};
  EXPECT_EQ(Transform("scale", one), (Matrix{2, 0, 0, 2, 0, 0, true}));
  EXPECT_EQ(Transform("scale", two), (Matrix{2, 0, 0, 3, 0, 0, true}));
  EXPECT_EQ(Transform("translate", one), (Matrix{1, 0, 0, 1, 2, 0, true}));  // missing reads 0
  const float six[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(Transform("matrix", six), (Matrix{1, 2, 3, 4, 5, 6, true}));
  EXPECT_EQ(Transform("skewX", one), std::nullopt);
  EXPECT_EQ(Transform("scale", std::span<const float>{}), (Matrix{0, 0, 0, 0, 0, 0, true}));

  const Matrix unset{};
  const Matrix id{1, 0, 0, 1, 0, 0, true};
  const Matrix t = *Transform("translate", two);
  EXPECT_EQ(unset.orIdentity(), id);
  EXPECT_EQ(t.orIdentity(), t);
  EXPECT_EQ(t.times(unset), t);        // unset argument: the receiver
  EXPECT_EQ(unset.times(unset), id);   // or the identity
  EXPECT_EQ(unset.times(t), t);
  // translate then scale: the argument applies first.
  const Matrix s = *Transform("scale", one);
  EXPECT_EQ(t.times(s).Apply({1, 1}), (Point{4, 5}));  // scale, then translate
  EXPECT_EQ(s.times(t).Apply({1, 1}), (Point{6, 8}));  // translate, then scale
  EXPECT_EQ(unset.Apply({7, 8}), (Point{7, 8}));
  Points pts{{1, 1}, {0, 0}};
  t.ApplyAll(pts);
  EXPECT_EQ(pts, (Points{{3, 4}, {2, 3}}));
}

TEST(Matrix, Rotation) {
  const float quarter[] = {90};
  const Matrix r = *Transform("rotate", quarter);
  const Point p = r.Apply({1, 0});
  EXPECT_NEAR(p.X, 0, 1e-6);
  EXPECT_NEAR(p.Y, 1, 1e-6);  // y down: a positive angle turns x toward y
  EXPECT_EQ(r.a, static_cast<float>(std::cos(static_cast<double>(90 * std::numbers::pi_v<float> / 180))));

  // About a point: that point stays fixed (to float precision), others turn around it.
  const float about[] = {30, 50, -20};
  const Matrix m = *Transform("rotate", about);
  const Point fixed = m.Apply({50, -20});
  EXPECT_NEAR(fixed.X, 50, 1e-4);
  EXPECT_NEAR(fixed.Y, -20, 1e-4);
  const float halfTurn[] = {180, 10, 10};
  const Point opposite = Transform("rotate", halfTurn)->Apply({12, 10});
  EXPECT_NEAR(opposite.X, 8, 1e-4);
  EXPECT_NEAR(opposite.Y, 10, 1e-4);
  EXPECT_EQ(rotation(std::span<const float>{}), (Matrix{1, 0, -0.0f, 1, 0, 0, true}));
}

TEST(NamedColours, Table) {
  EXPECT_EQ(NamedColour("orange"), (paint::RGBA{1, 165 / 255.0f, 0, 1}));
  EXPECT_EQ(NamedColour("grey"), NamedColour("gray"));
  EXPECT_EQ(NamedColour("cyan"), NamedColour("aqua"));
  EXPECT_EQ(NamedColour("magenta"), NamedColour("fuchsia"));
  EXPECT_EQ(NamedColour("green"), (paint::RGBA{0, 128 / 255.0f, 0, 1}));
  EXPECT_EQ(NamedColour("Red"), std::nullopt);  // names are exact
  EXPECT_EQ(NamedColour("rebeccapurple"), std::nullopt);
  int known = 0;
  for (const char* n : {"black", "white", "red", "green", "blue", "yellow", "orange", "purple",
                        "grey", "gray", "silver", "navy", "teal", "olive", "maroon", "lime", "aqua",
                        "cyan", "magenta", "fuchsia"}) {
    known += NamedColour(n).has_value();
  }
  EXPECT_EQ(known, 20);
}

}  // namespace
}  // namespace lumelui::svg
