// The kept frame against whole frames on a real surfaceless context: a frame that differs from the
// last in a few operations (the caret's flip, a changed line) redraws only their pixels and reads
// back identical to the same frame drawn whole; anything the list does not show (focus, size,
// backdrop, a clip, the drift's time running out) draws the whole frame. What a plate's pixels read
// of a changed part of the backdrop (lumel::shading::ReadersOf) against whole frames likewise.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/lumel/testing/mip_weights.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "framework/backend/geometry.h"
#include "framework/lumel/shading.h"

namespace lumelui::glrender {
namespace {

using testing::HeadlessGL;
constexpr int kW = 320, kH = 160;
constexpr float kT0 = 7.25f;  // the kept frame's time

// A backdrop with detail everywhere, so that a plate drawn from the wrong place or time shows.
backend::Backdrop pattern(uint8_t shift = 0) {
  backend::Backdrop b;
  b.Rect = {0, 0, 64, 32};
  b.Format = "rgba";
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 64; x++) {
      b.Pixels.insert(b.Pixels.end(), {static_cast<uint8_t>(x * 4 + shift), static_cast<uint8_t>(y * 8),
                                       static_cast<uint8_t>((x ^ y) * 5), 255});
    }
  }
  return b;
}

lumel::Frame frameAt(float t) {
  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, kW, kH};
  f.Screen = {0, 0, kW, kH};
  f.TimeSeconds = t;
  f.Live = true;
  f.Focused = true;
  f.Luminance = 0.4f;
  return f;
}

// What a terminal draws: the plate, lines of text in a clip, and a block caret over one cell.
struct Screen {
  std::vector<std::string> lines = {"$ ls -l", "total 8", "drwxr-xr-x 2 me me 4096 src", "$ "};
  bool caret = true;
  int caretCol = 2, caretRow = 3;
  bool extraClip = false;
};

class KeptFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = fontface::New("DejaVu Sans Mono", 11);
    if (f && (*f)->Name() == "DejaVu Sans Mono") face_ = new text::FacePtr(*f);
  }
  static void TearDownTestSuite() {
    delete face_;
    face_ = nullptr;
  }

  void SetUp() override {
    if (face_ == nullptr) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
    std::string why;
    ctx_ = HeadlessGL::Create(kW, kH, &why);
    if (!ctx_) GTEST_SKIP() << why;
    r_ = New(*face_, {});
    ASSERT_FALSE(r_->Init(pattern()));
    pitch_ = (*face_)->Measure("M");
  }

  void build(paint::List* list, const Screen& s) const {
    const int lineH = 18;
    paint::Op plate;
    plate.Kind = std::string(paint::OpLumel);
    plate.Rect = {0, 0, kW, kH};
    plate.Params = lumel::DefaultParams();
    list->Append(plate);
    list->PushClip({8, 8, kW - 16, kH - 16});
    for (size_t i = 0; i < s.lines.size(); i++) {
      list->TextPitch({10, 10 + static_cast<int64_t>(i) * lineH, 0, 0}, *face_, {0.9f, 0.9f, 0.9f, 1}, s.lines[i],
                      pitch_);
    }
    if (s.caret) {
      const backend::Rect cell{10 + int64_t{s.caretCol} * pitch_, 10 + int64_t{s.caretRow} * lineH, pitch_, lineH};
      list->Rect(cell, {0.9f, 0.9f, 0.9f, 1});
      list->TextPitch(cell, *face_, {0.1f, 0.1f, 0.1f, 1}, "x", pitch_);
    }
    if (s.extraClip) {
      list->PushClip({0, 0, 40, 40});
      list->PopClip();
    }
    list->RoundRect({kW - 14, 20, 4, 60}, {1, 1, 1, 0.5f}, 2);  // a scrollbar
    list->PopClip();
  }

  // Executes the screen in frame f and reads the window's pixels back; *partial says which way.
  std::vector<uint8_t> draw(const Screen& s, const lumel::Frame& f, bool* partial = nullptr) {
    paint::List list;
    build(&list, s);
    Error err = r_->Execute(list, f);
    EXPECT_FALSE(err) << err.Message();
    if (partial != nullptr) *partial = r_->Stats().Partial;
    return testing::ReadPixels(0, 0, kW, kH, kH);
  }

  // The same screen drawn whole: the kept frame is let go by handing the same backdrop again.
  std::vector<uint8_t> drawWhole(const Screen& s, const lumel::Frame& f) {
    EXPECT_FALSE(r_->SetBackdrop(pattern()));
    bool partial = true;
    auto px = draw(s, f, &partial);
    EXPECT_FALSE(partial);
    return px;
  }

  static text::FacePtr* face_;
  std::unique_ptr<HeadlessGL> ctx_;
  std::unique_ptr<GLRenderer> r_;
  int pitch_ = 0;
};
text::FacePtr* KeptFrameTest::face_ = nullptr;

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3]) n++;
  }
  return n;
}

// A frame that differs from the kept one in its list only: drawn in part, with the kept frame's
// time, and pixel for pixel the frame drawn whole.
TEST_F(KeptFrameTest, PartFrameEqualsWholeFrame) {
  struct Case {
    const char* name;
    std::function<void(Screen*)> change;
    int64_t mostPixels;  // the part redrawn is at most this large
  };
  const std::vector<Case> cases = {
      {"caret off", [](Screen* s) { s->caret = false; }, 2000},
      {"caret moved", [](Screen* s) { s->caretCol = 5; }, 2000},
      {"nothing changed", [](Screen*) {}, 0},
      {"a line's text changed", [](Screen* s) { s->lines[1] = "total 12"; }, 8000},
      {"a line added", [](Screen* s) { s->lines.push_back("README.md"); }, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Screen before;
    const std::vector<uint8_t> first = drawWhole(before, frameAt(kT0));
    Screen after;
    c.change(&after);
    bool partial = false;
    const std::vector<uint8_t> part = draw(after, frameAt(kT0 + 0.5f), &partial);
    EXPECT_TRUE(partial);
    EXPECT_LE(r_->Stats().RedrawnPixels, c.mostPixels);
    const std::vector<uint8_t> whole = drawWhole(after, frameAt(kT0));
    EXPECT_EQ(differing(part, whole), 0u);
    if (c.mostPixels > 0) {
      EXPECT_GT(differing(first, whole), 0u) << "the change shows";
    }
  }
}

// What the list does not show draws the whole frame, with the frame's own time.
TEST_F(KeptFrameTest, OtherChangesDrawWholeFrames) {
  struct Case {
    const char* name;
    std::function<void(Screen*, lumel::Frame*)> change;
    std::function<void(GLRenderer*)> between;  // done to the renderer between the two frames
  };
  const std::vector<Case> cases = {
      {"focus lost", [](Screen*, lumel::Frame* f) { f->Focused = false; }, {}},
      {"luminance", [](Screen*, lumel::Frame* f) { f->Luminance = 0.7f; }, {}},
      {"surface resized", [](Screen*, lumel::Frame* f) { f->Surface.W -= 20; }, {}},
      {"moved on the screen", [](Screen*, lumel::Frame* f) { f->Origin.X += 5; }, {}},
      {"drift held too long", [](Screen*, lumel::Frame* f) { f->TimeSeconds += kDriftHoldSeconds; }, {}},
      {"time ran backwards", [](Screen*, lumel::Frame* f) { f->TimeSeconds -= 1; }, {}},
      {"a clip in the change", [](Screen* s, lumel::Frame*) { s->extraClip = true; }, {}},
      {"most of the list changed",
       [](Screen* s, lumel::Frame*) {
         for (auto& l : s->lines) l += " and a great deal more text to the end of the line";
         for (int i = 0; i < 4; i++) s->lines.push_back("-rw-r--r-- 1 me me 220 a file with a long name");
       },
       {}},
      {"backdrop refreshed", [](Screen*, lumel::Frame*) {},
       [](GLRenderer* r) { EXPECT_FALSE(r->SetBackdrop(pattern(40))); }},
      {"layers composed", [](Screen*, lumel::Frame*) {},
       [](GLRenderer* r) { EXPECT_FALSE(r->ComposeLayers({0, 0, kW, kH}, {})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drawWhole(Screen{}, frameAt(kT0));
    Screen s;
    lumel::Frame f = frameAt(kT0 + 0.5f);
    c.change(&s, &f);
    if (c.between) c.between(r_.get());
    bool partial = true;
    draw(s, f, &partial);
    EXPECT_FALSE(partial);
    EXPECT_EQ(r_->Stats().RedrawnPixels, f.Surface.W * f.Surface.H);
  }
}

// A part of the backdrop composed again (a window below moved, a strip of it uncovered by a drag):
// the next frame redraws only the pixels of the plate that can read that part, and reads back
// identical to the same frame drawn whole over the same composition. The lens pulls the plate's
// reads towards its centre: its edge reads well inside it, so a part just beside the surface,
// within the blur's reach, redraws nothing. A surface partly off the screen reads the screen's
// edge wherever its reads fall beyond it, and the blurred level there blends the pixels along the
// edge: a window moved near that edge is read by every pixel whose read falls off it.
TEST_F(KeptFrameTest, ComposedPartRedrawsOnlyWhatThePlateReadsOfIt) {
  // The screen is twice as wide as the surface.
  const backend::Rect screen{0, 0, 2 * kW, kH};
  // Farther beside the surface than the default plate reads on this screen (about 30 px).
  constexpr int64_t kBeyond = 80;
  ASSERT_FALSE(r_->SetWallpaper(pattern()));
  GLuint red = 0;
  gl.GenTextures(1, &red);
  gl.BindTexture(GL_TEXTURE_2D, red);
  const std::vector<uint8_t> redPixels(40 * 30 * 4, 0xff);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 40, 30, 0, GL_RGBA, GL_UNSIGNED_BYTE, redPixels.data());
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  auto at = [&](const backend::Rect& r) { return std::vector<backend::Layer>{{r, red, false, true}}; };
  struct Case {
    const char* name;
    int64_t x, y;  // the surface's top-left on the screen
    backend::Rect from, to;
    bool redraws;
    bool shows;  // the frame after the move differs from the one before
  };
  const Case cases[] = {
      {"a window moved under the plate", 0, 0, {40, 40, 40, 30}, {60, 50, 40, 30}, true, true},
      {"a small window moved at the plate's centre", 0, 0, {150, 70, 10, 10}, {154, 72, 10, 10}, true, true},
      {"a window moved beside the surface, within the reach", 0, 0, {kW + 2, 60, 40, 30}, {kW + 6, 60, 40, 30},
       false, false},
      {"a window moved beyond the reach", 0, 0, {kW + kBeyond, 60, 40, 30}, {kW + kBeyond + 10, 60, 40, 30}, false,
       false},
      {"the surface off the left edge, a window moved near it", -100, 0, {4, 60, 8, 30}, {6, 60, 8, 30}, true, true},
      {"the surface off the right edge, a window moved near it", 2 * kW - 220, 0, {2 * kW - 12, 60, 8, 30},
       {2 * kW - 14, 60, 8, 30}, true, true},
      {"the surface off the top edge, a window moved near it", 100, -100, {250, 4, 10, 8}, {250, 6, 10, 8}, true,
       true},
      {"the surface off the bottom edge, a window moved near it", 100, kH - 60, {250, kH - 12, 10, 8},
       {250, kH - 14, 10, 8}, true, true},
  };
  const Screen s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = [&](float t) {
      lumel::Frame f = frameAt(t);
      f.Screen = screen;
      f.Surface = {c.x, c.y, kW, kH};
      f.Origin = {c.x, c.y, 0, 0};
      return f;
    };
    ASSERT_FALSE(r_->ComposeLayers(screen, at(c.from)));
    bool partial = true;
    const std::vector<uint8_t> first = draw(s, frame(kT0), &partial);
    EXPECT_FALSE(partial);
    const int64_t x0 = std::min(c.from.X, c.to.X), y0 = std::min(c.from.Y, c.to.Y);
    const backend::Rect box{x0, y0, std::max(c.from.X + c.from.W, c.to.X + c.to.W) - x0,
                            std::max(c.from.Y + c.from.H, c.to.Y + c.to.H) - y0};
    ASSERT_FALSE(r_->ComposeLayersWithin(screen, at(c.to), box));
    const std::vector<uint8_t> part = draw(s, frame(kT0 + 0.5f), &partial);
    EXPECT_TRUE(partial);
    if (c.redraws) {
      EXPECT_GT(r_->Stats().RedrawnPixels, 0);
      EXPECT_LE(r_->Stats().RedrawnPixels, kW * kH / 2);
    } else {
      EXPECT_EQ(r_->Stats().RedrawnPixels, 0);
    }
    ASSERT_FALSE(r_->ComposeLayers(screen, at(c.to)));
    const std::vector<uint8_t> whole = draw(s, frame(kT0), &partial);
    EXPECT_FALSE(partial);
    EXPECT_EQ(differing(part, whole), 0u);
    if (c.shows) {
      EXPECT_GT(differing(first, whole), 0u) << "the move shows";
    }
  }
  gl.DeleteTextures(1, &red);
}

// The edge of the screen a changed part lies near, in the ReadersOf tests.
enum Edge { kLeft, kRight, kTop, kBottom };
// The part across and along its edge.
constexpr int64_t kDepth = 11, kLength = 40;

// The part d pixels in from edge of screen, centred on cx (along a top or bottom edge) or cy.
backend::Rect PartNear(Edge edge, const backend::Rect& screen, int64_t d, int64_t cx, int64_t cy) {
  switch (edge) {
    case kLeft: return {d, cy - kLength / 2, kDepth, kLength};
    case kRight: return {screen.W - d - kDepth, cy - kLength / 2, kDepth, kLength};
    case kTop: return {cx - kLength / 2, d, kLength, kDepth};
    case kBottom: break;
  }
  return {cx - kLength / 2, screen.H - d - kDepth, kLength, kDepth};
}

// What lumel::shading::ReadersOf names against real frames: a plate drawn whole over a backdrop
// and over the same backdrop with one part changed differs only in pixels it names, wherever the
// plate lies (on the screen, partly off any of its edges, where its reads are clamped to the edge
// and the blurred level there blends the pixels along it), however far the part lies from that
// edge, whatever the lens and the blur. The frame redrawn there alone is then the frame drawn
// whole, pixel for pixel.
class ReadersOfTest : public ::testing::Test {
 protected:
  static constexpr int kSurfW = 160, kSurfH = 96;
  static constexpr backend::Rect kScreen{0, 0, 480, 270};

  void SetUp() override {
    std::string why;
    ctx_ = HeadlessGL::Create(kSurfW, kSurfH, &why);
    if (!ctx_) GTEST_SKIP() << why;
    r_ = New(text::NewBitmapFace(2), {});
    ASSERT_FALSE(r_->Init(screenPicture({})));
  }

  // A screen-sized picture with detail in every block of every mipmap level, white within changed
  // (a blurred read takes the mean of what it covers, and a pattern's inverted colours would keep
  // that mean nearly as it was).
  static backend::Backdrop screenPicture(const backend::Rect& changed) {
    backend::Backdrop b;
    b.Rect = kScreen;
    b.Format = "rgba";
    b.Fidelity = "composited";
    b.Pixels.reserve(static_cast<size_t>(kScreen.W * kScreen.H * 4));
    for (int64_t y = 0; y < kScreen.H; y++) {
      for (int64_t x = 0; x < kScreen.W; x++) {
        auto v = [&](int64_t c) {
          const bool in = x >= changed.X && x < changed.X + changed.W && y >= changed.Y && y < changed.Y + changed.H;
          return in ? uint8_t{255} : static_cast<uint8_t>(c & 0xff);
        };
        b.Pixels.insert(b.Pixels.end(), {v(x * 7 + y), v(y * 5 + (x ^ y)), v((x ^ (y * 3)) * 3), 255});
      }
    }
    return b;
  }

  // The surface at (x, y) on the screen, covered by one plate.
  std::vector<uint8_t> drawWhole(const lumel::Params& p, int64_t x, int64_t y) {
    lumel::Frame f;
    f.Params = p;
    f.Surface = {x, y, kSurfW, kSurfH};
    f.Origin = {x, y, 0, 0};
    f.Screen = kScreen;
    f.TimeSeconds = kT0;
    f.Live = true;
    EXPECT_FALSE(r_->Draw(f));
    return testing::ReadPixels(0, 0, kSurfW, kSurfH, kSurfH);
  }

  std::unique_ptr<HeadlessGL> ctx_;
  std::unique_ptr<GLRenderer> r_;
};

TEST_F(ReadersOfTest, EveryPixelThatReadsAChangedPartIsNamed) {
  struct Place {
    const char* name;
    int64_t x, y;  // the plate's top-left on the screen
    Edge edge;     // the part lies near this edge of the screen
    bool off;      // the plate reaches past that edge
  };
  const Place places[] = {
      {"on the screen near its left edge", 12, 87, kLeft, false},
      {"on the screen near its bottom edge", 160, kScreen.H - kSurfH - 10, kBottom, false},
      {"partly off the left edge", -100, 87, kLeft, true},
      {"partly off the right edge", kScreen.W - 60, 87, kRight, true},
      {"partly off the top edge", 160, -60, kTop, true},
      {"partly off the bottom edge", 160, kScreen.H - 36, kBottom, true},
  };
  const float lenses[] = {1.0f, 1.6f, 4.0f};
  const float blurs[] = {3.0f, 8.0f};
  // How far the part lies from the edge: fixed distances, not taken from the reach under test,
  // every other pixel across the reaches of the smaller blurs (13 to 65 px here) and on past the
  // larger ones.
  std::vector<int64_t> distances;
  for (int64_t d = 0; d <= 60; d += 2) distances.push_back(d);
  for (const int64_t d : {3, 70, 90, 120, 160, 220}) distances.push_back(d);
  for (const Place& place : places) {
    const backend::Rect plate{place.x, place.y, kSurfW, kSurfH};
    // The part lies across from the plate's centre, along the edge.
    const int64_t cx = std::clamp<int64_t>(plate.X + plate.W / 2, kLength / 2, kScreen.W - kLength / 2);
    const int64_t cy = std::clamp<int64_t>(plate.Y + plate.H / 2, kLength / 2, kScreen.H - kLength / 2);
    for (const float lens : lenses) {
      for (const float blur : blurs) {
        lumel::Params p = lumel::DefaultParams();
        p.LensMagnify = lens;
        p.Blur = blur;
        const lumel::shading::Reach reaches = lumel::shading::ReadReach(p, kScreen);
        const int64_t reach = place.edge == kLeft || place.edge == kRight ? reaches.X : reaches.Y;
        ASSERT_FALSE(r_->SetBackdrop(screenPicture({})));
        const std::vector<uint8_t> before = drawWhole(p, place.x, place.y);
        for (const int64_t d : distances) {
          const backend::Rect part = PartNear(place.edge, kScreen, d, cx, cy);
          if (backend::Overlap(part, kScreen) != part) continue;
          SCOPED_TRACE(fmt::format("{}, lens {}, blur {}, the part {} px from the edge (reach {})", place.name, lens,
                                   blur, d, reach));
          ASSERT_FALSE(r_->SetBackdrop(screenPicture(part)));
          const std::vector<uint8_t> after = drawWhole(p, place.x, place.y);
          const backend::Rect readers = lumel::shading::ReadersOf(p, plate, part, kScreen);
          // The frame before, redrawn where ReadersOf says, against the frame after drawn whole.
          size_t missed = 0, changed = 0;
          for (int64_t y = 0; y < kSurfH; y++) {
            for (int64_t x = 0; x < kSurfW; x++) {
              const size_t i = static_cast<size_t>((y * kSurfW + x) * 4);
              if (std::equal(before.begin() + i, before.begin() + i + 4, after.begin() + i)) continue;
              changed++;
              const int64_t sx = plate.X + x, sy = plate.Y + y;
              if (sx < readers.X || sx >= readers.X + readers.W || sy < readers.Y || sy >= readers.Y + readers.H) {
                missed++;
              }
            }
          }
          EXPECT_EQ(missed, 0u) << changed << " pixels changed, readers " << readers.X << "," << readers.Y << " "
                                << readers.W << "x" << readers.H;
          if (!place.off) continue;
          if (d == 3) {
            EXPECT_GT(changed, 0u) << "the pixels that read past the edge see the part";
          }
          if (d > reach && !backend::IsEmpty(readers)) {
            // The pixels whose reads fall past the edge see only what lies within the reach of it.
            const bool side = place.edge == kLeft     ? readers.X == plate.X
                              : place.edge == kRight  ? readers.X + readers.W == plate.X + plate.W
                              : place.edge == kTop    ? readers.Y == plate.Y
                                                      : readers.Y + readers.H == plate.Y + plate.H;
            EXPECT_FALSE(side) << "a part beyond the reach is read up to the plate's side past the edge";
          }
        }
      }
    }
  }
}

// ReadersOf against the weights a read of the backdrop gives each pixel of it, worked out here
// from how the backdrop's levels are made (each texel of a level the mean of what it covers of the
// level above, partly covered texels in proportion) and read (two levels, each bilinearly, clamped
// to the edge), at the read the plate's shading makes for each of its pixels (lens, refraction).
// Every pixel whose read gives any weight to a pixel of the part is named. The rows are the
// places and parts of the pixel test above, the part at every distance from the edge out past the
// largest reach, so that a reach short by a pixel anywhere in the range misses a pixel.
TEST(ReadersOfWeights, EveryPixelWhoseReadWeighsThePartIsNamed) {
  constexpr int64_t kSurfW = 160, kSurfH = 96;
  constexpr backend::Rect kScreen{0, 0, 480, 270};
  // One side of the backdrop: for each level, each texel's weight on each pixel of level 0, summed
  // from the side's start (Sum[k][i][x] is texel i's weight on the pixels before x).
  struct Side {
    std::vector<std::vector<std::vector<double>>> Sum;
    explicit Side(int64_t side) {
      using Level = lumel::testing::MipLevel;
      const std::vector<Level> levels = lumel::testing::MipWeights(side);
      for (const Level& l : levels) {
        Level sums(l.size(), std::vector<double>(static_cast<size_t>(side) + 1));
        for (size_t i = 0; i < l.size(); i++) {
          for (size_t x = 0; x < l[i].size(); x++) sums[i][x + 1] = sums[i][x] + l[i][x];
        }
        Sum.push_back(std::move(sums));
      }
    }
    // A bilinear read of level k at t (0..1 along the side): the two texels it blends and the
    // second one's share.
    struct Read {
      const std::vector<std::vector<double>>* level = nullptr;
      size_t j0 = 0, j1 = 0;
      double f = 0;
      // The weight the read gives pixels [from, to).
      double Weight(int64_t from, int64_t to) const {
        const auto& l = *level;
        const auto a = static_cast<size_t>(from), b = static_cast<size_t>(to);
        return (1 - f) * (l[j0][b] - l[j0][a]) + f * (l[j1][b] - l[j1][a]);
      }
    };
    Read At(size_t k, double t) const {
      Read r;
      r.level = &Sum[std::min(k, Sum.size() - 1)];
      const auto n = static_cast<int64_t>(r.level->size());
      const double at = t * static_cast<double>(n) - 0.5;
      r.f = at - std::floor(at);
      r.j0 = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(at)), 0, n - 1));
      r.j1 = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(at)) + 1, 0, n - 1));
      return r;
    }
  };
  const Side across(kScreen.W), down(kScreen.H);

  struct Place {
    const char* name;
    int64_t x, y;  // the plate's top-left on the screen
    Edge edge;     // the part lies near this edge of the screen
  };
  const Place places[] = {
      {"on the screen near its left edge", 12, 87, kLeft},
      {"on the screen near its top edge", 160, 10, kTop},
      {"on the screen near its bottom edge", 160, kScreen.H - kSurfH - 10, kBottom},
      {"partly off the left edge", -100, 87, kLeft},
      {"partly off the right edge", kScreen.W - 60, 87, kRight},
      {"partly off the top edge", 160, -60, kTop},
      {"partly off the bottom edge", 160, kScreen.H - 36, kBottom},
  };
  // The part lies at every distance from the edge up to this one, past the reaches of the smaller
  // blurs (13 to 65 px here), and then every 5 px on to the far edge.
  constexpr int64_t kEveryPixelTo = 90;
  for (const Place& place : places) {
    const backend::Rect plate{place.x, place.y, kSurfW, kSurfH};
    const int64_t cx = std::clamp<int64_t>(plate.X + plate.W / 2, kLength / 2, kScreen.W - kLength / 2);
    const int64_t cy = std::clamp<int64_t>(plate.Y + plate.H / 2, kLength / 2, kScreen.H - kLength / 2);
    for (const float lens : {1.0f, 1.6f, 4.0f}) {
      for (const float blur : {3.0f, 8.0f}) {
        lumel::Params p = lumel::DefaultParams();
        p.LensMagnify = lens;
        p.Blur = blur;
        // Where each pixel of the plate reads, as its fragment shader does.
        lumel::shading::Uniforms u;
        u.Params = p;
        u.RectSize = {kSurfW, kSurfH};
        u.SurfaceSize = {kSurfW, kSurfH};
        u.ScreenSize = {static_cast<double>(kScreen.W), static_cast<double>(kScreen.H)};
        u.SurfaceOrigin = {static_cast<double>(plate.X), static_cast<double>(plate.Y)};
        u.Time = kT0;
        // Each level a pixel's read blends, with its share, and the read of it across and down.
        struct Blend {
          double share;
          Side::Read across, down;
        };
        std::vector<std::array<Blend, 2>> reads(static_cast<size_t>(kSurfW * kSurfH));
        for (int64_t y = 0; y < kSurfH; y++) {
          for (int64_t x = 0; x < kSurfW; x++) {
            // Row y from the top is window row kSurfH - 1 - y from the bottom.
            const lumel::shading::BackdropRead r =
                lumel::shading::Shade(u, static_cast<double>(x) + 0.5, static_cast<double>(kSurfH - 1 - y) + 0.5, {})
                    .Read;
            const auto lower = static_cast<size_t>(std::max(std::floor(r.Level), 0.0));
            const double upper = r.Level > 0 ? r.Level - std::floor(r.Level) : 0;
            reads[static_cast<size_t>(y * kSurfW + x)] = {
                Blend{1 - upper, across.At(lower, r.U), down.At(lower, r.V)},
                Blend{upper, across.At(lower + 1, r.U), down.At(lower + 1, r.V)}};
          }
        }
        const int64_t side = place.edge == kLeft || place.edge == kRight ? kScreen.W : kScreen.H;
        for (int64_t d = 0; d + kDepth <= side; d += d < kEveryPixelTo ? 1 : 5) {
          const backend::Rect part = PartNear(place.edge, kScreen, d, cx, cy);
          const backend::Rect readers = lumel::shading::ReadersOf(p, plate, part, kScreen);
          size_t missed = 0, reading = 0;
          int64_t firstX = 0, firstY = 0;
          double firstWeight = 0;
          for (int64_t y = 0; y < kSurfH; y++) {
            for (int64_t x = 0; x < kSurfW; x++) {
              double weight = 0;
              for (const Blend& b : reads[static_cast<size_t>(y * kSurfW + x)]) {
                if (b.share <= 0) continue;
                const double a = b.across.Weight(part.X, part.X + part.W);
                if (a > 0) weight += b.share * a * b.down.Weight(part.Y, part.Y + part.H);
              }
              if (weight <= 1e-9) continue;
              reading++;
              const int64_t sx = plate.X + x, sy = plate.Y + y;
              if (sx < readers.X || sx >= readers.X + readers.W || sy < readers.Y || sy >= readers.Y + readers.H) {
                if (missed++ == 0) firstX = sx, firstY = sy, firstWeight = weight;
              }
            }
          }
          EXPECT_EQ(missed, 0u) << fmt::format(
              "{}, lens {}, blur {}, the part {} px from the edge: {} of the {} pixels that read it are not named "
              "(the first at {},{} with weight {:.2g}; readers {},{} {}x{})",
              place.name, lens, blur, d, missed, reading, firstX, firstY, firstWeight, readers.X, readers.Y, readers.W,
              readers.H);
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumelui::glrender
