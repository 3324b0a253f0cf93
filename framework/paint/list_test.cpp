/*
 * Unit tests for the recording List and the paint helpers. Each test builds a List, or resets one,
 * calls recording methods and inspects Len() and the recorded Ops. The tests cover what each
 * method drops, and how radii, pitches and lumel parameters are clamped. They also check the order
 * and offsets of compound operations and polygon bounds with infinite and NaN coordinates. The
 * rest covers clip nesting, slot reuse after Reset, and appending an operation the list already
 * holds.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "framework/paint/paint.h"

namespace lumelui::paint {
namespace {

using backend::Rect;

const RGBA kRed{1, 0, 0, 1};
const RGBA kShadow{0, 0, 0, 0.5f};

TEST(List, RoundRectClampsTheRadius) {
  struct Case {
    Rect r;
    int radius, want;
  };
  // The expected radius is half the shorter side by integer division when the request exceeds it,
  // and 0 when it is negative.
  const Case cases[] = {
      {{0, 0, 10, 4}, 9, 2},   // half the shorter side
      {{0, 0, 10, 4}, -1, 0},  // negative
      {{0, 0, 10, 4}, 0, 0},
      {{0, 0, 10, 4}, 2, 2},
      {{0, 0, 7, 9}, 4, 3},    // integer halving of 7
      {{0, 0, 1, 1}, 5, 0},
  };
  for (const Case& c : cases) {
    List l;
    l.RoundRect(c.r, kRed, c.radius);
    ASSERT_EQ(l.Len(), 1u);
    EXPECT_EQ(l.Ops()[0].Kind, "rect");
    EXPECT_EQ(l.Ops()[0].Radius, c.want) << c.r.W << "x" << c.r.H << " radius " << c.radius;
    EXPECT_EQ(l.Ops()[0].Rect, c.r);
  }
}

TEST(List, EmptyRectanglesRecordNothing) {
  // Each rect has a zero or negative side, which every rect-taking method drops, compound ones
  // included.
  const Rect empties[] = {{0, 0, 0, 5}, {0, 0, 5, 0}, {3, 3, -1, 5}, {0, 0, 5, -2}};
  for (const Rect& r : empties) {
    List l;
    l.Rect(r, kRed);
    l.RoundRect(r, kRed, 2);
    l.Image(r, "close", kRed);
    l.ImageShadow(r, "close", kRed, kShadow, 1, 1);
    l.Shadow(r, kShadow, 4, 0, 2, 3);
    l.Lumel(r, lumel::DefaultParams());
    l.EdgeGlow(r, kRed);
    EXPECT_EQ(l.Len(), 0u) << r.W << "x" << r.H;
  }
  // A rectangle with a transparent colour is still recorded (no test of alpha).
  List l;
  l.Rect({0, 0, 1, 1}, RGBA{0, 0, 0, 0});
  EXPECT_EQ(l.Len(), 1u);
}

TEST(List, Shadow) {
  List l;
  const Rect r{10, 20, 30, 40};
  // Four rings of requested alpha 0.5, radius 5, offset by (2, 3).
  l.Shadow(r, RGBA{0.1f, 0.2f, 0.3f, 0.5f}, 5, 2, 3, 4);
  ASSERT_EQ(l.Len(), 4u);
  // Per-ring alpha is 1 - 0.5^(1/4), the value layerAlpha derives for 4 layers.
  const float a = static_cast<float>(1.0 - std::pow(0.5, 0.25));
  EXPECT_NEAR(a, 0.159f, 0.001f);
  for (int n = 0; n < 4; ++n) {
    const int i = 4 - n;  // outermost first
    const Op& op = l.Ops()[n];
    EXPECT_EQ(op.Kind, "rect");
    // Ring i grows i on each side: i = 4 gives {8, 19, 38, 48} and i = 1 gives {11, 22, 32, 42}.
    EXPECT_EQ(op.Rect, (Rect{10 + 2 - i, 20 + 3 - i, 30 + 2 * i, 40 + 2 * i})) << "ring " << i;
    EXPECT_EQ(op.Colour, (RGBA{0.1f, 0.2f, 0.3f, a}));
    // 5 + i stays under half the ring's shorter side (15 + i at least), so no clamp applies.
    EXPECT_EQ(op.Radius, 5 + i);
  }
  // Stacking the rings gives the requested alpha back.
  double through = 1;
  // The product of each ring's 1 - alpha is (1 - a)^4 = 0.5, so the coverage is 0.5.
  for (const Op& op : l.Ops()) through *= 1.0 - op.Colour.A;
  EXPECT_NEAR(1 - through, 0.5, 1e-6);
}

TEST(List, ShadowEdges) {
  {
    List l;  // alpha 0: rings of alpha 0 are still appended
    l.Shadow({0, 0, 10, 10}, RGBA{0, 0, 0, 0}, 0, 0, 0, 3);
    ASSERT_EQ(l.Len(), 3u);
    for (const Op& op : l.Ops()) EXPECT_EQ(op.Colour.A, 0.0f);
  }
  {
    List l;  // a radius too big for the ring is clamped like RoundRect clamps
    l.Shadow({0, 0, 4, 4}, kShadow, 100, 0, 0, 1);
    ASSERT_EQ(l.Len(), 1u);
    // A 4x4 rect grown by 1 on each side gives a 6x6 ring, half of 6 is 3.
    EXPECT_EQ(l.Ops()[0].Radius, 3);  // ring of 6x6
  }
  {
    List l;  // the largest radius grows by each ring's offset without wrapping round
    // INT_MAX + i is computed in 64 bits, capped at INT_MAX, then clamped to half the ring.
    l.Shadow({0, 0, 10, 10}, kShadow, std::numeric_limits<int>::max(), 0, 0, 2);
    ASSERT_EQ(l.Len(), 2u);
    EXPECT_EQ(l.Ops()[0].Radius, 7);  // ring of 14x14
    EXPECT_EQ(l.Ops()[1].Radius, 6);  // ring of 12x12
  }
  {
    List l;
    l.Shadow({0, 0, 4, 4}, kShadow, 2, 0, 0, 0);
    l.Shadow({0, 0, 4, 4}, kShadow, 2, 0, 0, -2);
    EXPECT_EQ(l.Len(), 0u);
  }
  // An alpha of 1 gives 1 - 0^(1/3) = 1, so one ring already covers fully.
  EXPECT_EQ(detail::layerAlpha(1.0f, 3), 1.0f);
  EXPECT_EQ(detail::layerAlpha(std::numeric_limits<float>::quiet_NaN(), 3), 0.0f);
  EXPECT_EQ(detail::layerAlpha(-0.5f, 3), 0.0f);
}

TEST(List, Text) {
  List l;
  text::FacePtr face = text::NewBitmapFace(1);
  l.Text({5, 6, 0, 0}, kRed, "");  // empty text: nothing
  l.TextFace({5, 6, 0, 0}, face, kRed, "");
  l.TextShadow({5, 6, 0, 0}, kRed, kShadow, "");
  l.TextShadowFace({5, 6, 0, 0}, face, kRed, kShadow, "");
  EXPECT_EQ(l.Len(), 0u);

  l.Text({5, 6, 0, 0}, kRed, "hi");  // an empty rectangle is fine for text
  ASSERT_EQ(l.Len(), 1u);
  EXPECT_EQ(l.Ops()[0].Kind, "text");
  EXPECT_EQ(l.Ops()[0].Text, "hi");
  EXPECT_EQ(l.Ops()[0].Face, nullptr);

  l.TextShadow({5, 6, 0, 0}, kRed, kShadow, "a");
  ASSERT_EQ(l.Len(), 3u);
  // TextShadow's copy moves one pixel right and down and carries the shadow colour.
  EXPECT_EQ(l.Ops()[1].Rect, (Rect{6, 7, 0, 0}));
  EXPECT_EQ(l.Ops()[1].Colour, kShadow);
  EXPECT_EQ(l.Ops()[2].Rect, (Rect{5, 6, 0, 0}));
  EXPECT_EQ(l.Ops()[2].Colour, kRed);

  l.TextShadowFace({5, 6, 0, 0}, face, kRed, kShadow, "b");
  ASSERT_EQ(l.Len(), 5u);
  // TextShadowFace's copy moves 3 pixels down only and keeps the face.
  EXPECT_EQ(l.Ops()[3].Rect, (Rect{5, 9, 0, 0}));
  EXPECT_EQ(l.Ops()[3].Colour, kShadow);
  EXPECT_EQ(l.Ops()[3].Face, face);
  EXPECT_EQ(l.Ops()[4].Rect, (Rect{5, 6, 0, 0}));
  EXPECT_EQ(l.Ops()[4].Face, face);
  EXPECT_EQ(l.Ops()[4].Pitch, 0);  // only a pitched run has a pitch
}

TEST(List, TextPitch) {
  List l;
  text::FacePtr face = text::NewBitmapFace(1);
  l.TextPitch({5, 6, 0, 0}, face, kRed, "", 9);  // empty text: nothing
  EXPECT_EQ(l.Len(), 0u);
  l.TextPitch({5, 6, 0, 0}, face, kRed, "ab", 9);
  l.TextPitch({5, 6, 0, 0}, face, kRed, "ab", -3);  // no pitch below 0
  ASSERT_EQ(l.Len(), 2u);
  EXPECT_EQ(l.Ops()[0].Kind, "text");
  EXPECT_EQ(l.Ops()[0].Text, "ab");
  EXPECT_EQ(l.Ops()[0].Face, face);
  EXPECT_EQ(l.Ops()[0].Pitch, 9);
  EXPECT_EQ(l.Ops()[1].Pitch, 0);

  // A reused slot and an appended copy carry the pitch exactly.
  l.Reset();
  l.Text({0, 0, 0, 0}, kRed, "x");
  EXPECT_EQ(l.Ops()[0].Pitch, 0);
  Op pitched;
  pitched.Kind = "text";
  pitched.Pitch = 7;
  // Append copies Pitch into the next slot like every other field.
  l.Append(pitched);
  EXPECT_EQ(l.Ops()[1].Pitch, 7);
}

TEST(List, Images) {
  List l;
  // An empty image id records nothing, even with a valid rect.
  l.Image({0, 0, 8, 8}, "", kRed);
  l.ImageShadow({0, 0, 8, 8}, "", kRed, kShadow, 1, 1);
  EXPECT_EQ(l.Len(), 0u);
  l.ImageShadow({10, 10, 8, 8}, "close", kRed, kShadow, 2, -1);
  ASSERT_EQ(l.Len(), 2u);
  EXPECT_EQ(l.Ops()[0].Kind, "image");
  // The shadow image is offset by dx = 2 and dy = -1 from {10, 10}.
  EXPECT_EQ(l.Ops()[0].Rect, (Rect{12, 9, 8, 8}));
  EXPECT_EQ(l.Ops()[0].Colour, kShadow);
  EXPECT_EQ(l.Ops()[1].Rect, (Rect{10, 10, 8, 8}));
  EXPECT_EQ(l.Ops()[1].Image, "close");
  EXPECT_EQ(l.Ops()[1].Radius, 0);
  EXPECT_EQ(l.Ops()[1].Fit, "");
}

TEST(List, LumelClampsItsParameters) {
  List l;
  lumel::Params p = lumel::DefaultParams();
  p.Blur = 100;
  p.Dim = std::numeric_limits<float>::quiet_NaN();
  l.Lumel({0, 0, 100, 50}, p);
  ASSERT_EQ(l.Len(), 1u);
  EXPECT_EQ(l.Ops()[0].Kind, "lumel");
  EXPECT_EQ(l.Ops()[0].Params.Blur, 16.0f);
  // ClampParams caps Blur at 16 and gives a NaN Dim the value 0.22 here.
  EXPECT_EQ(l.Ops()[0].Params.Dim, 0.22f);
}

TEST(List, Polygon) {
  List l;
  std::vector<Point> pts{{0.9f, 0.9f}, {10.7f, 0.2f}, {5, 8.6f}};
  l.Polygon(pts, kRed);
  ASSERT_EQ(l.Len(), 1u);
  EXPECT_EQ(l.Ops()[0].Kind, "polygon");
  // x from 0.9 to 10.7 truncates to 0 and 10, width 11; y from 0.2 to 8.6 gives 0 and 8, height 9.
  EXPECT_EQ(l.Ops()[0].Rect, (Rect{0, 0, 11, 9}));
  pts[0] = {100, 100};  // the list keeps its own copy
  EXPECT_EQ(l.Ops()[0].Points[0], (Point{0.9f, 0.9f}));

  l.Polygon(std::vector<Point>{{0, 0}, {1, 1}}, kRed);                // two points
  l.Polygon(pts, RGBA{1, 0, 0, 0});                                    // transparent
  // NaN fails the A > 0 test, so it is dropped like a zero alpha.
  l.Polygon(pts, RGBA{1, 0, 0, std::numeric_limits<float>::quiet_NaN()});  // not above 0
  EXPECT_EQ(l.Len(), 1u);

  // Each bound truncates toward zero on its own: -2.5 -> -2 and 7.5 -> 7, width 7 - -2 + 1.
  l.Polygon(std::vector<Point>{{-2.5f, -1}, {7.5f, 0}, {0, 3.9f}}, kRed);
  ASSERT_EQ(l.Len(), 2u);
  EXPECT_EQ(l.Ops()[1].Rect, (Rect{-2, -1, 10, 5}));
}

// Outlines reaching to infinity on both sides still give bounds of positive size: the span from
// the smallest to the largest truncated bound must not overflow.
TEST(List, PolygonBoundsOfInfiniteOutlines) {
  const float inf = std::numeric_limits<float>::infinity();
  const float huge = std::numeric_limits<float>::max();
  // Infinities and float max truncate to +-2^61. The third outline also carries a NaN coordinate,
  // which truncate maps to 0.
  const std::vector<Point> outlines[] = {
      {{-inf, -inf}, {inf, 0}, {0, inf}},
      {{-huge, -huge}, {huge, 0}, {0, huge}},
      {{0, std::numeric_limits<float>::quiet_NaN()}, {-inf, 5}, {inf, 9}},
  };
  for (const std::vector<Point>& pts : outlines) {
    List l;
    l.Polygon(pts, kRed);
    ASSERT_EQ(l.Len(), 1u);
    const Rect r = l.Ops()[0].Rect;
    EXPECT_GT(r.W, 0) << r.X << " " << r.W;
    EXPECT_GT(r.H, 0) << r.Y << " " << r.H;
    EXPECT_LT(r.X, 0);
    // The bounds must straddle 0 with a right edge that did not overflow.
    EXPECT_GT(r.X + r.W, 0);  // the right edge is representable and to the right of the left
  }
}

TEST(List, Balanced) {
  struct Case {
    std::vector<std::string_view> kinds;
    bool want;
  };
  const Case cases[] = {
      {{}, true},
      {{"clip-push", "clip-pop"}, true},
      {{"clip-push", "rect", "clip-push", "clip-pop", "clip-pop"}, true},
      {{"clip-pop", "clip-push"}, false},  // counts match, order does not
      {{"clip-push"}, false},
      {{"clip-push", "clip-pop", "clip-pop", "clip-push"}, false},
  };
  for (const Case& c : cases) {
    List l;
    for (std::string_view k : c.kinds) {
      // A clip push with an empty rect still counts toward nesting.
      if (k == "clip-push") l.PushClip({0, 0, 0, 0});
      else if (k == "clip-pop") l.PopClip();
      else l.Rect({0, 0, 1, 1}, kRed);
    }
    EXPECT_EQ(l.Balanced(), c.want) << testing::PrintToString(c.kinds);
  }
}

TEST(List, ResetReusesSlotsWithoutLeakingOldFields) {
  List l = NewList();
  text::FacePtr face = text::NewBitmapFace(1);
  l.TextFace({1, 2, 3, 4}, face, kRed, "a long line of text that does not fit in place");
  l.Polygon(std::vector<Point>{{0, 0}, {4, 0}, {0, 4}}, kRed);
  l.Lumel({0, 0, 9, 9}, lumel::DefaultParams());
  l.PushClip({1, 1, 1, 1});
  // The storage address is kept to show that Reset does not reallocate.
  const Op* first = l.Ops().data();
  l.Reset();
  EXPECT_EQ(l.Len(), 0u);
  // Reset discards the unmatched push, so the now empty list is balanced.
  EXPECT_TRUE(l.Balanced());

  l.Rect({0, 0, 2, 2}, kRed);
  l.Image({0, 0, 2, 2}, "x", kRed);
  l.PopClip();
  ASSERT_EQ(l.Len(), 3u);
  // Three appends fit in the four slots already held, so ops_ never grows.
  EXPECT_EQ(l.Ops().data(), first);  // same storage
  const Op& r = l.Ops()[0];
  // Slot 0 held the text with a face, and both must be gone after reuse as a rect.
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Face, nullptr);
  EXPECT_EQ(r.Radius, 0);
  const Op& im = l.Ops()[1];
  // Slot 1 held the polygon, so its Points must be cleared.
  EXPECT_TRUE(im.Points.empty());
  EXPECT_EQ(im.Params, lumel::Params{});
  EXPECT_EQ(l.Ops()[2].Kind, "clip-pop");
  // Slot 2 held the lumel with rect {0, 0, 9, 9}, and a pop carries no rect.
  EXPECT_EQ(l.Ops()[2].Rect, Rect{});

  Op custom;
  // Append copies any Kind, even one no recording method produces.
  custom.Kind = "bogus";
  custom.Texture = 7;
  l.Append(custom);
  ASSERT_EQ(l.Len(), 4u);
  EXPECT_EQ(l.Ops()[3].Kind, "bogus");
  EXPECT_EQ(l.Ops()[3].Texture, 7u);
}

// Appending an operation that the list itself holds copies it whole, even when the append has to
// grow the list's storage (which moves the operation being copied).
TEST(List, AppendOfItsOwnOperation) {
  List l;
  // The caption is long enough to need heap storage, so a copy made from moved storage would show.
  const std::string caption = "a caption well past any small-string buffer of the library";
  l.TextFace({1, 2, 0, 0}, text::NewBitmapFace(1), kRed, caption);
  l.Polygon(std::vector<Point>{{0, 0}, {4, 0}, {0, 4}}, kRed);
  for (int i = 0; i < 40; ++i) {
    // Each argument refers into ops_, and 80 appends force several regrowths of it, for 2 + 80 =
    // 82 ops.
    l.Append(l.Ops()[0]);
    l.Append(l.Ops()[1]);
  }
  ASSERT_EQ(l.Len(), 82u);
  // Even indices are copies of the text op and odd ones copies of the polygon.
  for (size_t i = 0; i < l.Len(); i += 2) {
    EXPECT_EQ(l.Ops()[i].Kind, "text") << i;
    EXPECT_EQ(l.Ops()[i].Text, caption) << i;
    EXPECT_NE(l.Ops()[i].Face, nullptr) << i;
    EXPECT_EQ(l.Ops()[i + 1].Points.size(), 3u) << i + 1;
  }
}

TEST(Helpers, Geometry) {
  EXPECT_EQ(Intersect({0, 0, 10, 10}, {10, 0, 5, 5}), Rect{});  // touching edges
  EXPECT_EQ(Intersect({0, 0, 10, 10}, {5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
  EXPECT_EQ(Intersect({0, 0, 10, 10}, {2, 3, 4, 5}), (Rect{2, 3, 4, 5}));
  EXPECT_EQ(Intersect({0, 0, 10, 10}, {20, 20, 5, 5}), Rect{});
  // A negative width gives right < left, so the result is empty.
  EXPECT_EQ(Intersect({0, 0, 10, 10}, {0, 0, -5, 10}), Rect{});

  EXPECT_TRUE(Contains({0, 0, 10, 10}, 0, 0));
  EXPECT_TRUE(Contains({0, 0, 10, 10}, 9, 9));
  // Edges are half-open, so x = 10 lies just outside a width of 10.
  EXPECT_FALSE(Contains({0, 0, 10, 10}, 10, 5));
  EXPECT_FALSE(Contains({0, 0, 10, 10}, 5, 10));
  EXPECT_FALSE(Contains({0, 0, 10, 10}, -1, 5));

  EXPECT_EQ(Offset({1, 2, 3, 4}, -5, 6), (Rect{-4, 8, 3, 4}));

  // The square is centred: (10 - 4) / 2 = 3 and (20 - 4) / 2 = 8.
  EXPECT_EQ(Square({0, 0, 10, 20}, 4), (Rect{3, 8, 4, 4}));
  EXPECT_EQ(Square({0, 0, 10, 20}, 15), (Rect{0, 5, 10, 10}));  // at most the width
  EXPECT_EQ(Square({0, 0, 10, 20}, 5), (Rect{2, 7, 5, 5}));    // halves truncated
  EXPECT_EQ(Square({0, 0, 4, 1}, 3), (Rect{0, -1, 3, 3}));     // -1 / 2 truncates to 0
}

TEST(Helpers, Colours) {
  // 51 / 255 = 0.2.
  EXPECT_EQ(Colour(255, 0, 51, 255), (RGBA{1, 0, 0.2f, 1}));
  EXPECT_EQ(Lerp({0, 0, 0, 0}, {1, 0.5f, 1, 1}, 0.5f), (RGBA{0.5f, 0.25f, 0.5f, 0.5f}));
  EXPECT_EQ(Lerp({0.2f, 0.2f, 0.2f, 1}, {1, 1, 1, 0}, 0), (RGBA{0.2f, 0.2f, 0.2f, 1}));
}

TEST(Image, Empty) {
  EXPECT_TRUE((Image{}).Empty());
  // Both 15 and 17 bytes differ from the 16 that 2x2x4 needs.
  EXPECT_TRUE((Image{2, 2, std::vector<std::uint8_t>(15)}).Empty());
  EXPECT_TRUE((Image{2, 2, std::vector<std::uint8_t>(17)}).Empty());
  // Negative dimensions are empty even though 16 bytes would match their product.
  EXPECT_TRUE((Image{-2, -2, std::vector<std::uint8_t>(16)}).Empty());
  EXPECT_TRUE((Image{0, 4, {}}).Empty());
  EXPECT_FALSE((Image{2, 2, std::vector<std::uint8_t>(16)}).Empty());
  // 1x3x4 = 12 bytes.
  EXPECT_FALSE((Image{1, 3, std::vector<std::uint8_t>(12)}).Empty());
}

}  // namespace
}  // namespace lumelui::paint
