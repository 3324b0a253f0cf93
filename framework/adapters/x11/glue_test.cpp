// Pure parts of the X11 backend that need no display: the rounded shape, cursor shapes, icon
// values and Latin-1 text; and what an unconnected backend answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/adapters/x11/factory.h"
#include "framework/adapters/x11/glue.h"
#include "framework/adapters/x11/x11_backend.h"

namespace lumelui::x11 {
namespace {

// Collects the left inset of each of the first r top rows. It reads only the even indices because
// the rows come in pairs: top row j at index 2j, and its mirrored bottom row at 2j+1.
std::vector<int64_t> TopInsets(const std::vector<ShapeRect>& rects, int64_t r) {
  std::vector<int64_t> insets;
  for (int64_t j = 0; j < r; ++j) insets.push_back(rects[static_cast<size_t>(2 * j)].x);
  return insets;
}

// The count is two rows per unit of radius plus one middle block: 2*4+1 = 9 and 2*8+1 = 17.
TEST(RoundCorners, InsetsAndRows) {
  auto r4 = RoundCornerRects(100, 50, 4);
  ASSERT_EQ(r4.size(), 9u);
  EXPECT_EQ(TopInsets(r4, 4), (std::vector<int64_t>{2, 1, 0, 0}));
  auto r8 = RoundCornerRects(100, 50, 8);
  ASSERT_EQ(r8.size(), 17u);
  // A row's width is the full width less its inset on both sides, so row 0 at radius 8 is 100 -
  // 2*5 = 90 wide.
  EXPECT_EQ(TopInsets(r8, 8), (std::vector<int64_t>{5, 3, 2, 1, 1, 0, 0, 0}));
  // Top row j and bottom row h-1-j mirror each other; the middle block fills the rest.
  EXPECT_EQ(r8[0], (ShapeRect{5, 0, 90, 1}));
  EXPECT_EQ(r8[1], (ShapeRect{5, 49, 90, 1}));
  // The middle block is the last entry. It starts at y = r and covers h - 2r rows: 50 - 16 = 34.
  EXPECT_EQ(r8[16], (ShapeRect{0, 8, 100, 34}));
}

// The radius is capped at half the smaller side. At 120x80 that is 40, giving 2*40+1 = 81 rects,
// and the middle block at y=40 is still emitted with a height of 80 - 80 = 0. A zero radius, a
// zero width or a negative height gives no rects at all.
TEST(RoundCorners, RadiusLimitedAndDegenerate) {
  auto big = RoundCornerRects(120, 80, 100);  // limited to 40
  ASSERT_EQ(big.size(), 81u);
  EXPECT_EQ(big.back(), (ShapeRect{0, 40, 120, 0}));
  EXPECT_TRUE(RoundCornerRects(120, 80, 0).empty());
  EXPECT_TRUE(RoundCornerRects(0, 80, 8).empty());
  EXPECT_TRUE(RoundCornerRects(120, -1, 8).empty());
  // Every row stays inside the window.
  for (const auto& s : RoundCornerRects(7, 5, 3)) {
    // Each row must start at or after x=0, have a width that is not negative, and end within the
    // 7-pixel width.
    EXPECT_GE(s.x, 0);
    EXPECT_GE(s.w, 0);
    EXPECT_LE(s.x + s.w, 7);
  }
}

// Unknown names and the empty name fall back to the same glyph as "default".
TEST(Cursors, Shapes) {
  struct Case {
    const char* name;
    unsigned glyph;
  } cases[] = {{"default", 68},       {"resize-left", 70},     {"resize-right", 96},
               {"resize-top", 138},   {"resize-bottom", 16},   {"resize-nwse", 14},
               {"resize-nesw", 12},   {"move", 52},            {"vertical-scroll", 116},
               {"no-such-cursor", 68}, {"", 68}};
  // The streamed name labels a failing case so it can be found in the test output.
  for (const auto& c : cases) EXPECT_EQ(CursorShape(c.name), c.glyph) << c.name;
}

// A 2x1 icon needs 2*4 = 8 bytes. The output is width, height, then one long per pixel, with each
// pixel's fourth byte moved to the top. So bytes 11 22 33 44 become 0x44112233, and FF 00 80 FF
// become 0xFFFF0080.
TEST(Icons, ValuesAreLongsInARGBOrder) {
  backend::Icon icon{2, 1, {0x11, 0x22, 0x33, 0x44, 0xFF, 0x00, 0x80, 0xFF}};
  std::vector<long> v = IconValues(icon);
  static_assert(std::is_same_v<decltype(v)::value_type, long>, "format-32 properties are arrays of long");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 0x44112233L);
  EXPECT_EQ(v[3], 0xFFFF0080L);  // alpha 255 stays positive in a 64-bit long
  // A 2x2 icon needs 16 bytes, so 15 bytes give an empty result, and so does a default icon.
  EXPECT_TRUE(IconValues(backend::Icon{2, 2, std::vector<uint8_t>(15)}).empty());
  EXPECT_TRUE(IconValues(backend::Icon{}).empty());
}

// Each byte above 0x7F becomes two UTF-8 bytes, while 0x7F and below are copied as they are.
TEST(Keys, Latin1Text) {
  EXPECT_EQ(Latin1ToUTF8("\xE9"), "\xC3\xA9");  // é
  EXPECT_EQ(Latin1ToUTF8("A\xFF\x7F"), "A\xC3\xBF\x7F");
  EXPECT_EQ(Latin1ToUTF8(""), "");
}

// Any code point above U+00FF, or any input that is not valid UTF-8, gives nullopt for the whole
// string rather than a substituted character.
TEST(Keys, UTF8ToLatin1) {
  EXPECT_EQ(UTF8ToLatin1("plain"), "plain");
  EXPECT_EQ(UTF8ToLatin1("caf\xc3\xa9 \xc3\xbf"), "caf\xe9 \xff");
  EXPECT_EQ(UTF8ToLatin1(""), "");
  EXPECT_EQ(UTF8ToLatin1("\xc4\x80"), std::nullopt);      // U+0100
  EXPECT_EQ(UTF8ToLatin1("\xe2\x9c\x93"), std::nullopt);  // a check mark
  EXPECT_EQ(UTF8ToLatin1("a\xe9"), std::nullopt);          // not UTF-8
  EXPECT_EQ(UTF8ToLatin1("\xef\xbf\xbd"), std::nullopt);  // U+FFFD itself is beyond Latin-1
}

// A backend that was never opened answers every display operation with ErrNotOpen and every
// geometry query with an empty Rect.
TEST(Unconnected, EverySurfaceOperationIsNotOpen) {
  auto made = Factory().New();
  ASSERT_TRUE(made.has_value());
  backend::Backend& b = **made;
  EXPECT_EQ(Factory().Name(), "x11");
  EXPECT_EQ(b.MakeCurrent(), backend::ErrNotOpen);
  EXPECT_EQ(b.SwapBuffers(), backend::ErrNotOpen);
  EXPECT_EQ(b.Move(1, 2), backend::ErrNotOpen);
  EXPECT_EQ(b.Resize(10, 10), backend::ErrNotOpen);
  EXPECT_EQ(b.Minimise(), backend::ErrNotOpen);
  EXPECT_EQ(b.SetVisible(true), backend::ErrNotOpen);
  EXPECT_EQ(b.SetTitle("t"), backend::ErrNotOpen);
  EXPECT_EQ(b.SetCursor("move"), backend::ErrNotOpen);
  EXPECT_EQ(b.SetIcon({}), backend::ErrNotOpen);
  EXPECT_EQ(b.SetCornerRadius(4), backend::ErrNotOpen);
  EXPECT_EQ(b.SetClipboard("x"), backend::ErrNotOpen);
  EXPECT_EQ(b.Clipboard().error(), backend::ErrNotOpen);
  EXPECT_EQ(b.Backdrop({0, 0, 5, 5}).error(), backend::ErrNotOpen);
  EXPECT_EQ(b.PumpEvents().error(), backend::ErrNotOpen);
  EXPECT_EQ(b.Geometry(), backend::Rect{});
  EXPECT_EQ(b.Screen(), backend::Rect{});
  EXPECT_EQ(b.WorkArea(), backend::Rect{});
  // The cast reaches the queries that only X11Backend has.
  auto* x = dynamic_cast<X11Backend*>(&b);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->Struts().empty());
  EXPECT_EQ(x->Monitors().error(), backend::ErrNotOpen);
  EXPECT_EQ(x->Layers().error(), backend::ErrNotOpen);
  EXPECT_FALSE(x->LayersAvailable());
  // Close reports false, and calling it a second time changes nothing.
  EXPECT_FALSE(b.Close());
  EXPECT_FALSE(b.Close());
}

TEST(Unconnected, OpenWithoutDisplayFails) {
  // The value is copied, because the pointer getenv returns may not stay valid after unsetenv.
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  X11Backend b;
  Error err = b.Open(base::Context::Background(), backend::SurfaceSpec{});
  // DISPLAY is put back right after Open, before the checks, and only if it was set to begin with.
  // Other tests in the process then see the environment unchanged.
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_TRUE(errors::Is(err, ErrCannotOpenDisplay));
  EXPECT_EQ(err.Message(), "x11: cannot open display: DISPLAY is not set");
  EXPECT_EQ(b.NativeDisplay(), nullptr);
  EXPECT_EQ(b.PumpEvents().error(), backend::ErrNotOpen);
  EXPECT_EQ(b.EventFd(), -1);
  EXPECT_FALSE(b.EventsPending());
  EXPECT_FALSE(b.Close());
}

// Calling Preload first does not change what Open reports; the same message comes back.
TEST(Unconnected, PreloadWithoutDisplayLeavesTheFailureToOpen) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  X11Backend b;
  b.Preload();
  Error err = b.Open(base::Context::Background(), backend::SurfaceSpec{});
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(err.Message(), "x11: cannot open display: DISPLAY is not set");
}

// DISPLAY is left as it is here, so a cancelled context must give base::ErrCanceled whether or not
// a display is reachable.
TEST(Unconnected, OpenWithCancelledContext) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  X11Backend b;
  EXPECT_EQ(b.Open(ctx, backend::SurfaceSpec{}), base::ErrCanceled);
  EXPECT_EQ(b.NativeDisplay(), nullptr);
}

}  // namespace
}  // namespace lumelui::x11
