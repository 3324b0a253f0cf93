#include "app/cmd/lumelterm/wiring.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

namespace lumelterm::cmd {
namespace {

using namespace std::chrono_literals;

// A face with a fixed cell.
class CellFace : public lumelui::text::Face {
 public:
  CellFace(int w, int h, std::string name = "Cell") : w_(w), h_(h), name_(std::move(name)) {}
  int Ascent() const override { return h_; }
  const lumelui::text::Atlas& Atlas() const override { return atlas_; }
  int CapHeight() const override { return h_; }
  std::optional<lumelui::text::Glyph> Glyph(char32_t r) const override {
    if (r == U'\u276F') return std::nullopt;
    return lumelui::text::Glyph{};
  }
  int LineHeight() const override { return h_; }
  int Measure(std::string_view s) const override { return w_ * static_cast<int>(s.size()); }
  std::string Name() const override { return name_; }

 private:
  int w_, h_;
  std::string name_;
  lumelui::text::Atlas atlas_;
};

// The view's grid in a window of the size asked for: the width less the view's side margins (28),
// the height less the title bar and the view's top and bottom margins (20), in whole cells. No
// minimum is applied: the shell gets the grid the window will show, or its first layout resizes it.
TEST(Wiring, StartingGrid) {
  struct Case {
    int cellW, cellH;
    int titleBarH;
    int64_t width, height;
    std::pair<int, int> want;
  };
  const Case cases[] = {
      {8, 17, 28, 820, 520, {99, 27}},
      {9, 17, 28, 820, 520, {88, 27}},  // DejaVu Sans Mono 11 at 96 dpi
      {9, 17, 28, 1000, 650, {108, 35}},
      {8, 17, 40, 820, 520, {99, 27}},   // 460 of 472 rows of pixels: still 27 lines
      {8, 17, 60, 820, 520, {99, 25}},   // a taller title bar takes rows
      {20, 100, 28, 320, 200, {14, 1}},  // a big face in the smallest window
      {8, 17, 28, 827, 520, {99, 27}},   // a pixel short of the next column
      {8, 17, 28, 828, 520, {100, 27}},
      {0, 0, 28, 820, 520, {792, 472}},  // a face that measures nothing counts cells of one pixel
  };
  for (const Case& c : cases) {
    lumelui::widget::Theme theme = lumelui::widget::DefaultTheme();
    theme.TitleBarH = c.titleBarH;
    EXPECT_EQ(StartingGrid(std::make_shared<CellFace>(c.cellW, c.cellH), theme, c.width, c.height), c.want)
        << c.cellW << "x" << c.cellH << " in " << c.width << "x" << c.height << ", title bar " << c.titleBarH;
  }
}

TEST(Wiring, Intervals) {
  EXPECT_EQ(BackdropInterval(0), 0ns);
  EXPECT_EQ(BackdropInterval(-1), 0ns);
  EXPECT_EQ(BackdropInterval(std::nan("")), 0ns);
  EXPECT_EQ(BackdropInterval(10), 100ms);
  EXPECT_EQ(BackdropInterval(3), 333333333ns);
  EXPECT_EQ(BackdropInterval(1e-30), lumelui::base::Duration::max());
  Options o;
  std::ostringstream err;
  auto d = MakeDeps(o, SurfaceFor(o, lumelui::widget::DefaultTheme(), err), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.FrameInterval, 0ns);
  EXPECT_EQ(d.BackdropInterval, 100ms);
  EXPECT_FALSE(d.QuitOnKey);
  EXPECT_EQ(d.Surface.Title, "LumelUI Terminal");
  EXPECT_EQ(d.Surface.AppID, "lumelterm");
  EXPECT_TRUE(d.Surface.Undecorated);
  EXPECT_EQ(d.Surface.CornerRadius, lumelui::widget::DefaultTheme().CornerRadius);
  EXPECT_EQ(d.Surface.Rect, (lumelui::backend::Rect{200, 160, 820, 520}));
  EXPECT_EQ(d.Surface.Icon.Width, 64);
  EXPECT_FALSE(d.Surface.Icon.Empty());
  EXPECT_EQ(d.Params.Blur, 3.0f);
  EXPECT_FALSE(d.Idle) << "without a waker the idle rests are plain sleeps";
  EXPECT_EQ(err.str(), "");
  o.fps = 50;
  o.blur = 100;  // the loop clamps it
  o.backdropHz = 0;
  d = MakeDeps(o, {}, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.FrameInterval, 20ms);
  EXPECT_EQ(d.BackdropInterval, 0ns);
  EXPECT_EQ(d.Params.Blur, 100.0f);
}

TEST(Wiring, MissingPromptGlyphsAreReported) {
  std::ostringstream err;
  ReportMissingGlyphs(CellFace(8, 17, "Plain Mono"), err);
  EXPECT_EQ(err.str(),
            "lumelterm: Plain Mono cannot draw \"\u276F\" — parts of a shell prompt will be blank; try -font\n");
}

}  // namespace
}  // namespace lumelterm::cmd
