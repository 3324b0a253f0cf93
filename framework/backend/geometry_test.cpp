#include "framework/backend/geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumelui::backend {
namespace {

std::shared_ptr<Backdrop> Uniform(Rect r, std::string format, uint8_t c0, uint8_t c1, uint8_t c2) {
  auto bd = std::make_shared<Backdrop>();
  bd->Rect = r;
  bd->Format = std::move(format);
  bd->Pixels.resize(static_cast<size_t>(BackdropSize(r.W, r.H)));
  for (size_t i = 0; i < bd->Pixels.size(); i += 4) {
    bd->Pixels[i] = c0;
    bd->Pixels[i + 1] = c1;
    bd->Pixels[i + 2] = c2;
    bd->Pixels[i + 3] = 255;
  }
  return bd;
}

TEST(Rects, OverlapAndArea) {
  struct Case {
    Rect a, b, want;
    int64_t area;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, 25},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {}, 0},  // touching edges do not overlap
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, 20},
      {{0, 0, 0, 10}, {0, 0, 10, 10}, {}, 0},
      {{-5, -5, 10, 10}, {0, 0, 10, 10}, {0, 0, 5, 5}, 25},
      // Rectangles at the edge of the integer range saturate instead of overflowing.
      {{std::numeric_limits<int64_t>::max() - 1, 0, std::numeric_limits<int64_t>::max(), 1},
       {0, 0, std::numeric_limits<int64_t>::max(), 1},
       {std::numeric_limits<int64_t>::max() - 1, 0, 1, 1},
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Overlap(c.a, c.b), c.want) << c.a.X << "," << c.b.X;
    EXPECT_EQ(OverlapArea(c.a, c.b), c.area);
  }
  EXPECT_TRUE(IsEmpty(Rect{0, 0, 0, 5}));
  EXPECT_TRUE(IsEmpty(Rect{0, 0, 5, -1}));
  EXPECT_FALSE(IsEmpty(Rect{0, 0, 1, 1}));
}

TEST(Rects, StrideAndSizeRefuseOverflow) {
  EXPECT_EQ(PixelStride(10), 40);
  EXPECT_EQ(PixelStride(0), 0);
  EXPECT_EQ(PixelStride(-3), 0);
  EXPECT_EQ(PixelStride(std::numeric_limits<int64_t>::max() / 2), 0);
  EXPECT_EQ(BackdropSize(10, 3), 120);
  EXPECT_EQ(BackdropSize(10, 0), 0);
  EXPECT_EQ(BackdropSize(0, 10), 0);
  EXPECT_EQ(BackdropSize(1 << 20, int64_t{1} << 42), 0);
}

TEST(Luminance, ChannelAndMeanByFormat) {
  EXPECT_FLOAT_EQ(ChannelLuminance(255, 255, 255), 1.0f);
  EXPECT_FLOAT_EQ(ChannelLuminance(0, 0, 0), 0.0f);
  Rect r{0, 0, 64, 48};
  // The same bytes (0, 0, 255) are red in "bgra" and blue in "rgba"; any other format is RGBA.
  auto bgra = Uniform(r, "bgra", 0, 0, 255);
  auto rgba = Uniform(r, "rgba", 0, 0, 255);
  auto other = Uniform(r, "", 0, 0, 255);
  EXPECT_NEAR(*MeanLuminance(bgra.get(), r), 0.2126f, 1e-5);
  EXPECT_NEAR(*MeanLuminance(rgba.get(), r), 0.0722f, 1e-5);
  EXPECT_NEAR(*MeanLuminance(other.get(), r), 0.0722f, 1e-5);
}

TEST(Luminance, NothingToMeasure) {
  Rect r{10, 10, 20, 20};
  auto bd = Uniform(r, "bgra", 9, 9, 9);
  EXPECT_FALSE(MeanLuminance(nullptr, r).has_value());
  EXPECT_FALSE(MeanLuminance(bd.get(), Rect{100, 100, 5, 5}).has_value());  // does not meet it
  EXPECT_FALSE(MeanLuminance(bd.get(), Rect{10, 10, 0, 5}).has_value());
  Backdrop empty;
  empty.Rect = r;
  EXPECT_FALSE(MeanLuminance(&empty, r).has_value());
}

TEST(Luminance, ShortBufferIsRefusedNotOverread) {
  Rect r{0, 0, 16, 16};
  auto bd = Uniform(r, "bgra", 255, 255, 255);
  bd->Pixels.resize(bd->Pixels.size() - 1);
  EXPECT_FALSE(BackdropComplete(*bd));
  EXPECT_FALSE(MeanLuminance(bd.get(), r).has_value());
  // One whole row short is refused as well, even though every sample that would be read in the
  // rows present lies inside the buffer.
  bd = Uniform(r, "bgra", 255, 255, 255);
  bd->Pixels.resize(static_cast<size_t>(BackdropSize(16, 15)));
  EXPECT_FALSE(MeanLuminance(bd.get(), Rect{0, 0, 16, 8}).has_value());
  // A negative width can never be complete.
  Backdrop neg;
  neg.Rect = Rect{0, 0, -4, 4};
  neg.Pixels.assign(64, 0);
  EXPECT_FALSE(MeanLuminance(&neg, Rect{-10, 0, 20, 4}).has_value());
}

TEST(Luminance, OnePixelColumnAveragesTheRightPixels) {
  // A 4x32 backdrop whose column 2 is white above row 16 and black below; everything else grey.
  Rect r{100, 200, 4, 32};
  auto bd = Uniform(r, "rgba", 128, 128, 128);
  for (int y = 0; y < 32; ++y) {
    uint8_t v = y < 16 ? 255 : 0;
    size_t i = static_cast<size_t>(y * 16 + 2 * 4);
    bd->Pixels[i] = bd->Pixels[i + 1] = bd->Pixels[i + 2] = v;
  }
  auto mean = MeanLuminance(bd.get(), Rect{102, 150, 1, 500});
  ASSERT_TRUE(mean.has_value());
  EXPECT_NEAR(*mean, 0.5f, 1e-5);
}

TEST(Luminance, SamplesAreCellCorners) {
  // 64 px wide: samples fall on even columns only. Even columns black, odd white -> 0.
  Rect r{0, 0, 64, 64};
  auto bd = Uniform(r, "rgba", 0, 0, 0);
  for (int y = 0; y < 64; ++y) {
    for (int x = 1; x < 64; x += 2) {
      size_t i = static_cast<size_t>((y * 64 + x) * 4);
      bd->Pixels[i] = bd->Pixels[i + 1] = bd->Pixels[i + 2] = 255;
    }
  }
  EXPECT_NEAR(*MeanLuminance(bd.get(), r), 0.0f, 1e-6);
  // Over {1, 0, 63, 64} the columns are 1 + (63*gx)/32: odd (white) only for gx = 0.
  EXPECT_NEAR(*MeanLuminance(bd.get(), Rect{1, 0, 63, 64}), 1.0f / 32, 1e-6);
}

TEST(Backdrops, Flat) {
  auto bd = FlatBackdrop(Rect{0, 0, 2, 1}, 48);
  ASSERT_NE(bd, nullptr);
  EXPECT_EQ(bd->Pixels, (std::vector<uint8_t>{48, 48, 48, 255, 48, 48, 48, 255}));
  EXPECT_EQ(bd->Format, "bgra");
  EXPECT_EQ(bd->Fidelity, "unavailable");
  EXPECT_EQ(bd->Rect, (Rect{0, 0, 2, 1}));
  EXPECT_EQ(FlatBackdrop(Rect{0, 0, 0, 5}, 48), nullptr);
  EXPECT_EQ(FlatBackdrop(Rect{0, 0, 5, -1}, 48), nullptr);
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer aborts on such a request instead of throwing
  EXPECT_EQ(FlatBackdrop(Rect{0, 0, int64_t{1} << 40, int64_t{1} << 20}, 48), nullptr);  // too large
#endif
}

TEST(Backdrops, Fidelity) {
  struct Case {
    const char* f;
    bool live, stat;
  } cases[] = {
      {"unavailable", false, false},    {"composited", true, false},     {"root-pixmap", true, false},
      {"root-snapshot", true, false},   {"compositor-blur", true, true}, {"wallpaper-file", false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLiveFidelity(c.f), c.live) << c.f;
    EXPECT_EQ(IsStaticFidelity(c.f), c.stat) << c.f;
  }
}

TEST(Records, IconEmptyAndMods) {
  Icon icon{2, 2, std::vector<uint8_t>(15)};
  EXPECT_TRUE(icon.Empty());
  icon.Pixels.resize(16);
  EXPECT_FALSE(icon.Empty());
  icon.Pixels.resize(17);
  EXPECT_TRUE(icon.Empty());
  EXPECT_TRUE((Icon{0, 2, {}}).Empty());
  EXPECT_TRUE((Icon{-1, -1, std::vector<uint8_t>(4)}).Empty());

  Mods m = ModShift | ModControl;
  EXPECT_TRUE(m.Has(ModShift));
  EXPECT_TRUE(m.Has(ModShift | ModControl));
  EXPECT_FALSE(m.Has(ModShift | ModAlt));
  EXPECT_TRUE(m.Has(Mods{}));
}

TEST(Monitors, MonitorFor) {
  Monitor left{"L", {0, 0, 100, 100}, false};
  Monitor right{"R", {100, 0, 100, 100}, true};
  Monitor third{"T", {200, 0, 100, 100}, false};
  std::vector<Monitor> both{left, right};
  EXPECT_EQ(MonitorFor(Rect{50, 0, 100, 10}, both).Name, "L");   // equal overlap: the first
  EXPECT_EQ(MonitorFor(Rect{90, 0, 100, 10}, both).Name, "R");   // larger overlap wins
  EXPECT_EQ(MonitorFor(Rect{900, 0, 10, 10}, both).Name, "R");   // no overlap: the primary
  std::vector<Monitor> noPrimary{left, third};
  EXPECT_EQ(MonitorFor(Rect{900, 0, 10, 10}, noPrimary).Name, "L");  // no primary: the first
  EXPECT_EQ(MonitorFor(Rect{0, 0, 10, 10}, {}), Monitor{});
}

TEST(Monitors, UsableOn) {
  Rect screen{0, 0, 3840, 1080};
  Monitor a{"A", {0, 0, 1920, 1080}, true};
  Monitor b{"B", {1920, 0, 1920, 1080}, false};
  Strut topOnB{};
  topOnB.Top = 30;
  topOnB.TopStartX = 1920;
  topOnB.TopEndX = 3839;
  // A top panel lying on the other monitor leaves this one alone, and cuts that one.
  EXPECT_EQ(UsableOn(a, screen, std::vector<Strut>{topOnB}), a.Rect);
  EXPECT_EQ(UsableOn(b, screen, std::vector<Strut>{topOnB}), (Rect{1920, 30, 1920, 1050}));

  Strut bottomAll{};
  bottomAll.Bottom = 40;  // end <= start: the whole edge
  Strut leftAll{};
  leftAll.Left = 50;
  Strut rightAll{};
  rightAll.Right = 60;
  EXPECT_EQ(UsableOn(a, screen, std::vector<Strut>{bottomAll, leftAll}), (Rect{50, 0, 1870, 1040}));
  EXPECT_EQ(UsableOn(b, screen, std::vector<Strut>{rightAll}), (Rect{1920, 0, 1860, 1080}));

  Strut all{};
  all.Top = 2000;  // consumes the whole monitor
  EXPECT_EQ(UsableOn(a, screen, std::vector<Strut>{all}), a.Rect);
  EXPECT_EQ(UsableOn(Monitor{}, screen, std::vector<Strut>{topOnB}), screen);
  // Hostile thickness values do not overflow.
  Strut huge{};
  huge.Bottom = std::numeric_limits<int64_t>::max();
  huge.Right = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(UsableOn(a, screen, std::vector<Strut>{huge}), a.Rect);
}

TEST(Monitors, SpansEdge) {
  EXPECT_TRUE(SpansEdge(0, 0, 500, 100));     // whole edge
  EXPECT_TRUE(SpansEdge(10, 5, 500, 100));    // end before start: whole edge
  EXPECT_TRUE(SpansEdge(550, 560, 500, 100));
  EXPECT_FALSE(SpansEdge(600, 700, 500, 100));  // starts where the span ends
  EXPECT_FALSE(SpansEdge(400, 500, 500, 100));  // ends where the span starts
  EXPECT_TRUE(SpansEdge(400, 501, 500, 100));
}

TEST(Monitors, WorkAreaOn) {
  Monitor m{"M", {0, 0, 1920, 1080}, false};
  EXPECT_EQ(WorkAreaOn(Monitor{}, Rect{0, 0, 5, 5}), (Rect{0, 0, 5, 5}));
  EXPECT_EQ(WorkAreaOn(m, Rect{}), m.Rect);
  EXPECT_EQ(WorkAreaOn(m, Rect{0, 30, 3840, 1050}), (Rect{0, 30, 1920, 1050}));
  EXPECT_EQ(WorkAreaOn(m, Rect{1920, 0, 1920, 1080}), m.Rect);  // does not meet it
}

TEST(Surfaces, ClampToScreen) {
  Rect screen{0, 0, 1920, 1080};
  struct Case {
    Rect in, want;
  } cases[] = {
      {{-50, -50, 0, 0}, {0, 0, 1920, 1080}},
      {{1900, 10, 800, 600}, {1120, 10, 800, 600}},
      {{200, 160, 820, 520}, {200, 160, 820, 520}},
      {{10, 10, 5000, 100}, {0, 10, 1920, 100}},
      {{-10, 2000, 100, 100}, {0, 980, 100, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(ClampToScreen(c.in, screen), c.want);
  // An empty screen: the low bound wins.
  EXPECT_EQ(ClampToScreen(Rect{5, 5, 10, 10}, Rect{}), (Rect{0, 0, 0, 0}));
}

TEST(Surfaces, SurfaceRectAndStrips) {
  Rect screen{0, 0, 1920, 1080};
  SurfaceSpec spec;
  spec.Rect = Rect{1900, 10, 800, 600};
  EXPECT_EQ(SurfaceRect(screen, spec), (Rect{1120, 10, 800, 600}));
  spec.Anchor = "top";
  spec.Thickness = 32;
  EXPECT_EQ(SurfaceRect(screen, spec), (Rect{0, 0, 1920, 32}));
  spec.Anchor = "bottom";
  spec.Thickness = 0;  // a 1-pixel strip along the bottom
  EXPECT_EQ(SurfaceRect(screen, spec), (Rect{0, 1079, 1920, 1}));
  spec.Anchor = "sideways";
  spec.Thickness = 5000;  // limited to the screen
  EXPECT_EQ(SurfaceRect(screen, spec), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(ClampThickness(0, 10), 1);
  EXPECT_EQ(ClampThickness(100, -1), 1);
  EXPECT_EQ(ClampThickness(100, 40), 40);
}

}  // namespace
}  // namespace lumelui::backend
