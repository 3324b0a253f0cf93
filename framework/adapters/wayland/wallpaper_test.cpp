/*
 * Tests for finding and loading the wallpaper, in layers. The config parsers and path helpers are
 * checked against tables of lines. CoverResample is checked against a picture that stores each
 * pixel's own coordinates. LoadWallpaper and WallpaperFile are checked against files written into
 * a temporary folder, the sway IPC client against a fake server thread on a Unix socket, and the
 * whole path against a real headless sway when one can be started. Each table row streams its name
 * or input with a failing expectation, so a broken row can be told from the others.
 */
#include "framework/adapters/wayland/wallpaper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/adapters/wayland/testing/session.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/base/context.h"
#include "framework/base/scope.h"
#include "framework/image/image.h"
#include "framework/image/testing/encode.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelui::wayland {
namespace {

using namespace detail;
using image::testing::Bytes;
using image::testing::SolidJPEG;
using image::testing::SolidPNG;
using image::testing::WithPNGSize;
using Words = std::vector<std::string>;

// --- Configuration text.

TEST(WallpaperConfig, SplitLines) {
  // Each row is a line and the words SplitConfigLine should give. The rows cover runs of blanks
  // and tabs, both quote kinds, a quote inside a word joining its parts ("a\"b c\"d" gives "ab
  // cd"), an empty quoted word dropped, and an unclosed quote running to the end of the line. They
  // also check that '#' starts a comment only at the head of the first word: in "\"\" #bg x" the
  // empty quoted word leaves nothing, so "#bg" becomes the first word and the line has no words.
  struct Case {
    std::string line;
    Words want;
  } cases[] = {
      {"output * bg ~/pics/wall.png fill", {"output", "*", "bg", "~/pics/wall.png", "fill"}},
      {"  \toutput\t\t*  bg  x  ", {"output", "*", "bg", "x"}},
      {"bg \"/srv/my wall.jpg\"", {"bg", "/srv/my wall.jpg"}},
      {"bg '/srv/it\"s.jpg' fill", {"bg", "/srv/it\"s.jpg", "fill"}},
      {"bg a\"b c\"d", {"bg", "ab cd"}},
      {"bg \"\" x", {"bg", "x"}},
      {"bg \"unclosed quote", {"bg", "unclosed quote"}},
      {"# output * bg x", {}},
      {"   #bg x", {}},
      {"\"\" #bg x", {}},
      {"bg #abc x#y", {"bg", "#abc", "x#y"}},
      {"bg#x y", {"bg#x", "y"}},
      {"", {}},
      {"   \t ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitConfigLine(c.line), c.want) << c.line;
}

TEST(WallpaperConfig, SwayBackgroundLines) {
  // Each row is the words of one line and the picture they should name. "bg" and "background" both
  // count, alone or after "output NAME". A colour ("#abc", "#000000") names no picture, and
  // neither does a missing path, another keyword after output ("resolution"), or another leading
  // word ("seat").
  struct Case {
    Words words;
    std::optional<std::string> want;
  } cases[] = {
      {{"output", "*", "bg", "/a.png", "fill"}, "/a.png"},
      {{"output", "HEADLESS-1", "background", "/a.png"}, "/a.png"},
      {{"output", "*", "bg", "#abc", "solid_color"}, std::nullopt},
      {{"output", "*", "resolution", "/a.png"}, std::nullopt},
      {{"output", "*", "bg"}, std::nullopt},
      {{"bg", "/b.png"}, "/b.png"},
      {{"background", "/b.png", "fill"}, "/b.png"},
      {{"bg"}, std::nullopt},
      {{"bg", "#000000"}, std::nullopt},
      {{"seat", "*", "bg", "/c.png"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string line;
    // The words are joined back with trailing blanks only to name the row in a failure message.
    for (const auto& w : c.words) line += w + " ";
    EXPECT_EQ(SwayBackgroundOf(c.words), c.want) << line;
  }
}

TEST(WallpaperConfig, SwayConfiguration) {
  // ParseSwayBackground with home "/home/u". The first picture wins even over a later output line,
  // and lines ending in "\r\n" still give "/home/u/w.png" with no '\r' kept. The last two rows pin
  // the 64 KiB line limit exactly: 65536 x's are still walked past, so "bg /late.png" is found,
  // while 65537 end the walk before it.
  struct Case {
    std::string name, config;
    std::optional<std::string> want;
  } cases[] = {
      {"home expanded", "output * bg ~/pics/wall.png fill\n", "/home/u/pics/wall.png"},
      {"colour, then a quoted path", "output * bg #abc solid_color\nbg \"/srv/my wall.jpg\"\n", "/srv/my wall.jpg"},
      {"comment skipped", "# bg /nope.png\nbg /yes.png", "/yes.png"},
      {"the first picture wins", "bg /one.png\noutput * bg /two.png fill\n", "/one.png"},
      {"$HOME expanded", "\r\nbg $HOME/w.png\r\n", "/home/u/w.png"},
      {"nothing", "xwayland disable\noutput * resolution 800x600\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"a line over 64 KiB ends the reading", std::string(65537, 'x') + "\nbg /late.png\n", std::nullopt},
      {"a line of 64 KiB is read", std::string(65536, 'x') + "\nbg /late.png\n", "/late.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSwayBackground(c.config, "/home/u"), c.want) << c.name;
}

TEST(WallpaperConfig, WestonINI) {
  // Section headers and key=value pairs are trimmed of blanks, and only [shell] counts. The first
  // background-image decides even when it is empty, so a later one is never used. The value is
  // split at the first '=' only, a line without '=' is skipped, and a new section header ends
  // [shell].
  struct Case {
    std::string name, ini;
    std::optional<std::string> want;
  } cases[] = {
      {"shell section", "[core]\nbackends=x\n\n[shell]\nbackground-image=$HOME/w.png\n", "/home/u/w.png"},
      {"blanks trimmed", "  [ shell ]  \n  background-image =  ~/a b.png  \n", "/home/u/a b.png"},
      {"other section ignored", "[core]\nbackground-image=/core.png\n", std::nullopt},
      {"empty value ends the search", "[shell]\nbackground-image=\nbackground-image=/later.png\n", std::nullopt},
      {"first key wins", "[shell]\nbackground-image=/a.png\nbackground-image=/b.png\n", "/a.png"},
      {"only the first '=' splits", "[shell]\nbackground-image=/x=y.png\n", "/x=y.png"},
      {"a line without '=' is skipped", "[shell]\nbackground-image\nbackground-image=/c.png\n", "/c.png"},
      {"section changes", "[shell]\npanel-position=top\n[output]\nbackground-image=/o.png\n", std::nullopt},
      {"absolute path unchanged", "[shell]\nbackground-image=/usr/share/w.jpg", "/usr/share/w.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseWestonBackground(c.ini, "/home/u"), c.want) << c.name;
}

TEST(WallpaperConfig, WestonINIPath) {
  // A trailing slash on XDG_CONFIG_HOME or HOME gives no doubled slash. A relative XDG_CONFIG_HOME
  // falls back to HOME. Both empty gives "", not a relative path.
  struct Case {
    std::string xdg, home, want;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/weston.ini"},
      {"/cfg/", "/home/u", "/cfg/weston.ini"},
      {"relative/cfg", "/home/u", "/home/u/.config/weston.ini"},
      {"", "/home/u/", "/home/u/.config/weston.ini"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    backend::MapEnvironment env({{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(WestonINI(env), c.want) << c.xdg << " | " << c.home;
  }
}

TEST(WallpaperConfig, ExpandHome) {
  // A home with a trailing slash still joins with one slash. "~//etc/passwd" and "~/a/../b.png"
  // are expected cleaned ("/home/u/etc/passwd", "/home/u/b.png") rather than merely concatenated.
  // An empty home leaves the path as it is. "~x.png", "$HOMEx", and a "~" in the middle of a path
  // are not expanded.
  struct Case {
    std::string path, home, want;
  } cases[] = {
      {"~/pics/wall.png", "/home/u", "/home/u/pics/wall.png"},
      {"$HOME/w.png", "/home/u/", "/home/u/w.png"},
      {"~//etc/passwd", "/home/u", "/home/u/etc/passwd"},
      {"~/a/../b.png", "/home/u", "/home/u/b.png"},
      {"~/x.png", "", "~/x.png"},
      {"~x.png", "/home/u", "~x.png"},
      {"$HOMEx/y.png", "/home/u", "$HOMEx/y.png"},
      {"/abs/~/x.png", "/home/u", "/abs/~/x.png"},
      {"rel/x.png", "/home/u", "rel/x.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandHome(c.path, c.home), c.want) << c.path << " | " << c.home;
}

// --- Cover resampling.

// A picture whose pixel (x, y) holds x and y as two little-endian 16-bit numbers.
std::vector<uint8_t> coordinates(int64_t w, int64_t h) {
  // Row-major, four bytes a pixel. Sixteen bits keep coordinates up to 65535 apart; for example,
  // pixel (300, 2) holds the bytes 44, 1, 2, 0.
  std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      uint8_t* p = &px[static_cast<size_t>((y * w + x) * 4)];
      p[0] = x & 0xFF, p[1] = x >> 8, p[2] = y & 0xFF, p[3] = y >> 8;
    }
  }
  return px;
}

TEST(WallpaperCover, SourcePixelsChosen) {
  // source maps each output pixel (x, y) to the source pixel it must copy. For 4000x3000 to
  // 800x600 the scale is exactly 5. For 4000x1000 to 800x600 the height decides: the scaled width
  // is 2400, so 800 columns are cropped on each side and output x=0 reads source
  // x=800*1000/600=1333. For 100x400 to 100x100 the width decides at scale 1, and (400-100)/2=150
  // rows are cropped from the top. For 2x2 to 4x4 each source pixel is doubled.
  struct Case {
    std::string name;
    int64_t sw, sh, w, h;
    std::function<std::pair<int64_t, int64_t>(int64_t, int64_t)> source;
  } cases[] = {
      {"same ratio: scaled by 5, no crop", 4000, 3000, 800, 600, [](int64_t x, int64_t y) { return std::pair{x * 5, y * 5}; }},
      {"wider: scaled by height, cropped left and right", 4000, 1000, 800, 600,
       [](int64_t x, int64_t y) { return std::pair{(x + 800) * 1000 / 600, y * 1000 / 600}; }},
      {"taller: scaled by width, cropped top and bottom", 100, 400, 100, 100,
       [](int64_t x, int64_t y) { return std::pair{x, y + 150}; }},
      {"enlarged", 2, 2, 4, 4, [](int64_t x, int64_t y) { return std::pair{x / 2, y / 2}; }},
      {"one pixel", 1, 1, 3, 2, [](int64_t, int64_t) { return std::pair<int64_t, int64_t>{0, 0}; }},
  };
  // Every output pixel is decoded back into the coordinates it was copied from. ASSERT stops each
  // case at its first wrong pixel instead of reporting thousands.
  for (const auto& c : cases) {
    const auto out = CoverResample(coordinates(c.sw, c.sh), c.sw, c.sh, c.w, c.h);
    ASSERT_EQ(out.size(), static_cast<size_t>(c.w * c.h * 4)) << c.name;
    for (int64_t y = 0; y < c.h; y++) {
      for (int64_t x = 0; x < c.w; x++) {
        const uint8_t* p = &out[static_cast<size_t>((y * c.w + x) * 4)];
        const std::pair<int64_t, int64_t> got{p[0] | p[1] << 8, p[2] | p[3] << 8};
        ASSERT_EQ(got, c.source(x, y)) << c.name << " at " << x << "," << y;
      }
    }
  }
  // The crop of the wide picture is centred: as much is lost on the left as on the right.
  const auto wide = CoverResample(coordinates(4000, 1000), 4000, 1000, 800, 600);
  // first and last are the source x of output columns 0 and 799 in the top row: 1333 and
  // (799+800)*1000/600=2665. Since 4000-1-2665=1334, the two margins differ by one, within the
  // tolerance of 2.
  const int64_t first = wide[0] | wide[1] << 8, last = wide[799 * 4] | wide[799 * 4 + 1] << 8;
  EXPECT_NEAR(first, 4000 - 1 - last, 2);
}

TEST(WallpaperCover, DegenerateSizes) {
  // A source with a side of 0 or less still gives w*h*4 zero bytes (3x1 gives 12). A target with
  // any side of 0 or less gives an empty buffer, even -1 x -1, whose product is positive.
  const auto src = coordinates(2, 2);
  EXPECT_EQ(CoverResample(src, 0, 2, 3, 1), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(CoverResample(src, 2, -1, 1, 1), std::vector<uint8_t>(4, 0));
  EXPECT_TRUE(CoverResample(src, 2, 2, 0, 5).empty());
  EXPECT_TRUE(CoverResample(src, 2, 2, -1, -1).empty());
  EXPECT_TRUE(CoverResample(src, 2, 2, -1, 4).empty());
}

// --- Loading.

void writeFile(const std::string& path, const Bytes& bytes) {
  // Binary mode keeps the bytes unchanged. The ASSERT fails the test but only returns from this
  // helper, so the caller carries on.
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f) << path;
}

TEST(WallpaperLoad, PicturesBecomeRGBABackdrops) {
  // want is premultiplied. The half-red PNG at alpha 128 becomes 255*128/255=128 in red. The JPEG
  // rows allow 3 per channel because JPEG decoding is lossy.
  lumelui::testing::TempDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
    std::array<int, 4> want;  // premultiplied
    int tolerance;
  } cases[] = {
      {"half-red.png", SolidPNG(40, 30, {255, 0, 0, 128}), {128, 0, 0, 128}, 0},
      {"teal.png", SolidPNG(7, 3, {0, 128, 128, 255}), {0, 128, 128, 255}, 0},
      {"orange.jpg", SolidJPEG(64, 48, 240, 120, 16), {240, 120, 16, 255}, 3},
  };
  // The rectangle is placed away from the origin, so the test shows that X and Y are carried into
  // the backdrop while the pixels only cover W x H.
  const backend::Rect rect{10, 20, 33, 17};
  for (const auto& c : cases) {
    writeFile(dir.File(c.name), c.bytes);
    auto bd = LoadWallpaper(dir.File(c.name), rect);
    ASSERT_TRUE(bd) << c.name << ": " << bd.error().Message();
    EXPECT_EQ((*bd)->Rect.X, 10);
    EXPECT_EQ((*bd)->Rect.Y, 20);
    EXPECT_EQ((*bd)->Rect.W, 33);
    EXPECT_EQ((*bd)->Rect.H, 17);
    EXPECT_EQ((*bd)->Format, "rgba");
    EXPECT_EQ((*bd)->Fidelity, "wallpaper-file");
    ASSERT_EQ((*bd)->Pixels.size(), 33u * 17 * 4) << c.name;
    // Each byte is compared with the channel its position names (i % 4), so every pixel must hold
    // the same colour.
    for (size_t i = 0; i < (*bd)->Pixels.size(); i++) {
      ASSERT_NEAR((*bd)->Pixels[i], c.want[i % 4], c.tolerance) << c.name << " byte " << i;
    }
  }
}

TEST(WallpaperLoad, Failures) {
  // Each file is chosen to reach one error. A GIF signature and an empty file are unknown formats.
  // Half a PNG, a PNG with one flipped byte, half a JPEG, and a JPEG signature alone are damaged
  // pictures. A PNG header claiming 16384 x 8193 pixels is too large. A height of 134217729 goes
  // past libpng's own limit.
  lumelui::testing::TempDir dir;
  const Bytes png = SolidPNG(4, 4, {1, 2, 3, 255});
  writeFile(dir.File("junk.png"), Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0});
  writeFile(dir.File("empty.png"), {});
  writeFile(dir.File("cut.png"), Bytes(png.begin(), png.begin() + png.size() / 2));
  const Bytes jpeg = SolidJPEG(32, 32, 1, 2, 3);
  writeFile(dir.File("cut.jpg"), Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
  writeFile(dir.File("signature.jpg"), Bytes(jpeg.begin(), jpeg.begin() + 3));
  Bytes badCRC = png;
  // A PNG's first 8 bytes are the signature, and IHDR's length and type take 8 more, so its data
  // starts at byte 16. Byte 19 is the low byte of the width, flipped without updating the chunk's
  // CRC.
  badCRC[16 + 3] ^= 0x01;  // a byte of IHDR's data: the chunk's checksum no longer matches
  writeFile(dir.File("crc.png"), badCRC);
  writeFile(dir.File("huge.png"), WithPNGSize(png, 16384, 8193));
  writeFile(dir.File("tall.png"), WithPNGSize(png, 1, 134217729));
  // A folder named like a PNG shows that the regular-file check decides, not the extension.
  ASSERT_EQ(::mkdir(dir.File("folder.png").c_str(), 0700), 0);
  const backend::Rect rect{0, 0, 8, 8};
  struct Case {
    std::string name, path;
    // An empty Error here means only the message is checked, as the decoder's failure for the
    // too-tall file may take either form.
    Error is;
    std::string message;  // the whole text, or its beginning when it ends with "..."
  } cases[] = {
      {"not a picture", dir.File("junk.png"), ErrWallpaperNotImage,
       "wayland: the wallpaper is not a PNG or JPEG image: image: unknown format"},
      {"empty file", dir.File("empty.png"), ErrWallpaperNotImage,
       "wayland: the wallpaper is not a PNG or JPEG image: image: unknown format"},
      {"a PNG cut short", dir.File("cut.png"), ErrWallpaperDamaged,
       "wayland: the wallpaper " + dir.File("cut.png") + " is a damaged PNG: png: ..."},
      {"a PNG with a bad checksum", dir.File("crc.png"), ErrWallpaperDamaged,
       "wayland: the wallpaper " + dir.File("crc.png") + " is a damaged PNG: png: ..."},
      {"a JPEG cut short", dir.File("cut.jpg"), ErrWallpaperDamaged,
       "wayland: the wallpaper " + dir.File("cut.jpg") + " is a damaged JPEG: jpeg: ..."},
      {"a JPEG signature alone", dir.File("signature.jpg"), ErrWallpaperDamaged,
       "wayland: the wallpaper " + dir.File("signature.jpg") + " is a damaged JPEG: jpeg: ..."},
      {"too many pixels", dir.File("huge.png"), ErrWallpaperTooLarge, "wayland: the wallpaper is too large to decode"},
      // Past libpng's own height limit: its header reads as invalid, or as too large.
      {"too tall", dir.File("tall.png"), {}, "wayland: the wallpaper ..."},
      {"missing", dir.File("none.png"), {}, "open " + dir.File("none.png") + ": No such file or directory"},
      {"a folder", dir.File("folder.png"), {}, "open " + dir.File("folder.png") + ": not a regular file"},
      {"a device", "/dev/zero", {}, "open /dev/zero: not a regular file"},
  };
  // Besides its own error, every failure must be one line and must not be both NotImage and
  // Damaged.
  for (const auto& c : cases) {
    auto bd = LoadWallpaper(c.path, rect);
    ASSERT_FALSE(bd) << c.name;
    if (c.is) {
      EXPECT_TRUE(errors::Is(bd.error(), c.is)) << c.name << ": " << bd.error().Message();
    }
    // A damaged picture is not called a file of another kind, nor the other way round.
    EXPECT_FALSE(errors::Is(bd.error(), ErrWallpaperNotImage) && errors::Is(bd.error(), ErrWallpaperDamaged)) << c.name;
    EXPECT_EQ(bd.error().Message().find('\n'), std::string::npos) << c.name << ": " << bd.error().Message();
    // A trailing "..." turns the check into a prefix match, since the decoder's own text follows.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(bd.error().Message().starts_with(c.message.substr(0, c.message.size() - 3)))
          << c.name << ": " << bd.error().Message();
    } else {
      EXPECT_EQ(bd.error().Message(), c.message) << c.name;
    }
  }
  // An empty rectangle fails before the file is even looked at.
  for (const backend::Rect r : {backend::Rect{0, 0, 0, 8}, backend::Rect{0, 0, 8, -1}}) {
    // none.png does not exist, so ErrEmptyRegion here shows the rectangle is checked before any
    // open. A zero width and a negative height both count as empty.
    auto bd = LoadWallpaper(dir.File("none.png"), r);
    ASSERT_FALSE(bd);
    EXPECT_TRUE(errors::Is(bd.error(), backend::ErrEmptyRegion)) << bd.error().Message();
  }
}

// A wallpaper that cannot be loaded is read once; asked again it fails the same way without
// reading, until its size or modification time changes.
TEST(WallpaperFile, FailureIsReadOnceUntilTheFileChanges) {
  // Half a PNG fails as damaged. Writing the whole PNG afterwards changes the size, so the stamp
  // differs and the file counts as changed.
  lumelui::testing::TempDir dir;
  const Bytes png = SolidPNG(16, 16, {10, 20, 30, 255});
  const std::string path = dir.File("wall.png");
  writeFile(path, Bytes(png.begin(), png.begin() + png.size() / 2));
  const backend::Rect rect{0, 0, 8, 8};
  WallpaperFile file(path);
  EXPECT_TRUE(file.Changed()) << "nothing tried yet";

  auto first = file.Load(rect);
  ASSERT_FALSE(first);
  EXPECT_TRUE(errors::Is(first.error(), ErrWallpaperDamaged));
  EXPECT_EQ(first.error().Message().find('\n'), std::string::npos) << "one line: " << first.error().Message();
  // Three unchanged checks, each followed by a Load that gives the same message without reading,
  // leave Reads at 1.
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(file.Changed());
    auto again = file.Load(rect);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), first.error().Message());
  }
  EXPECT_EQ(file.Reads(), 1u);

  // Mended (another size): read again, and then kept.
  writeFile(path, png);
  EXPECT_TRUE(file.Changed());
  auto mended = file.Load(rect);
  ASSERT_TRUE(mended) << mended.error().Message();
  EXPECT_EQ((*mended)->Fidelity, "wallpaper-file");
  EXPECT_EQ(file.Reads(), 2u);
  // After a success Changed stays false: only a failed file is looked at again.
  EXPECT_FALSE(file.Changed());

  // A file that is missing, then appears.
  WallpaperFile missing(dir.File("later.png"));
  ASSERT_FALSE(missing.Load(rect));
  ASSERT_FALSE(missing.Load(rect));
  EXPECT_EQ(missing.Reads(), 1u);
  writeFile(dir.File("later.png"), png);
  EXPECT_TRUE(missing.Changed());
  EXPECT_TRUE(missing.Load(rect));
}

// After a failure the file is watched: asking again and again looks at nothing while the folder
// is quiet; a change of another file there costs one look and is no change; the picture mended
// by a rename over it (as editors and wallpaper tools save) or through a link is seen.
TEST(WallpaperFile, FailedFileIsWatchedNotPolled) {
  lumelui::testing::TempDir dir;
  const Bytes png = SolidPNG(16, 16, {10, 20, 30, 255});
  const backend::Rect rect{0, 0, 8, 8};

  const std::string path = dir.File("wall.png");
  writeFile(path, Bytes(png.begin(), png.begin() + png.size() / 2));
  WallpaperFile file(path);
  ASSERT_FALSE(file.Load(rect));
  // While the watch queue is empty, a hundred questions make no stat at all.
  for (int i = 0; i < 100; i++) ASSERT_FALSE(file.Changed());
  EXPECT_EQ(file.Looks(), 0u) << "a quiet folder is not looked at";

  // A new file in the watched folder puts an event in the queue. The next Changed drains it and
  // stats once, finds the same stamp, and answers false; the call after that finds the queue empty
  // again, so Looks stays at 1.
  writeFile(dir.File("other.txt"), Bytes{1, 2, 3});
  EXPECT_FALSE(file.Changed());
  EXPECT_EQ(file.Looks(), 1u);
  EXPECT_FALSE(file.Changed());
  EXPECT_EQ(file.Looks(), 1u);

  // A rename over the path replaces the folder's entry with another file, which the folder watch
  // reports even though the old file was never written.
  writeFile(dir.File("wall.png.new"), png);
  ASSERT_EQ(::rename(dir.File("wall.png.new").c_str(), path.c_str()), 0);
  EXPECT_TRUE(file.Changed());
  EXPECT_TRUE(file.Load(rect));

  // Through a link into another folder: a write of the picture it names is news.
  lumelui::testing::TempDir elsewhere;
  const std::string target = elsewhere.File("real.png");
  writeFile(target, Bytes(png.begin(), png.begin() + png.size() / 3));
  const std::string link = dir.File("link.png");
  // The link sits in the watched folder, but its target is in another folder that is not watched.
  // Only the watch on the file itself, made through the link, can report the write to the target.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  WallpaperFile linked(link);
  ASSERT_FALSE(linked.Load(rect));
  EXPECT_FALSE(linked.Changed());
  writeFile(target, png);
  EXPECT_TRUE(linked.Changed());
  EXPECT_TRUE(linked.Load(rect));
}

// Opens the FIFO's other end after a few seconds, so that a reader wrongly waiting on it is
// let go (and the test fails instead of hanging).
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string path) : path_(std::move(path)) {
    // The thread sleeps in 10 ms steps for up to about three seconds so that Stop can end it
    // early. By POSIX, a non-blocking open of a FIFO for writing fails when no reader has it open,
    // so fired_ becomes true only if a reader was actually waiting.
    thread_ = std::thread([this] {
      for (int i = 0; i < 300 && !done_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done_) return;
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        fired_ = true;
        ::close(fd);
      }
    });
  }
  // Stopping in the destructor joins the thread even when an ASSERT leaves the test early.
  ~FifoWatchdog() { Stop(); }
  // Whether the watchdog had to let a waiting reader go.
  bool Stop() {
    // done_ is set before the join, so the sleeping loop ends within one 10 ms step.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::string path_;
  std::atomic<bool> done_{false}, fired_{false};
  std::thread thread_;
};

TEST(WallpaperLoad, FifosAreRefusedAtOnce) {
  // A FIFO under the wallpaper's name and another as weston.ini: a blocking open of either for
  // reading would wait for a writer. Both are expected to be refused at once, leaving each
  // watchdog unfired. The weston.ini FIFO gives no picture, so LocateWallpaper gives "".
  lumelui::testing::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("wall.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("cfg").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.File("cfg/weston.ini").c_str(), 0600), 0);

  FifoWatchdog wall(dir.File("wall.png"));
  auto bd = LoadWallpaper(dir.File("wall.png"), {0, 0, 4, 4});
  EXPECT_FALSE(wall.Stop()) << "the wallpaper FIFO was waited on";
  ASSERT_FALSE(bd);
  EXPECT_EQ(bd.error().Message(), "open " + dir.File("wall.png") + ": not a regular file");

  FifoWatchdog ini(dir.File("cfg/weston.ini"));
  backend::MapEnvironment env({{"XDG_CONFIG_HOME", dir.File("cfg")}, {"HOME", dir.Path()}});
  EXPECT_EQ(WestonWallpaper(env), std::nullopt);
  EXPECT_EQ(LocateWallpaper(env), "");
  EXPECT_FALSE(ini.Stop()) << "the weston.ini FIFO was waited on";
}

// --- The sway IPC client against a fake server.

// A sway IPC socket served by a thread: it takes one connection, reads the 14-byte request, then
// sends its reply (all at once, or one byte every 100 ms) and closes, or stays silent with the
// connection open until it goes.
class FakeSway {
 public:
  // Close lets serve return, which closes the connection. StaySilent keeps the connection open
  // until the destructor sets stop_.
  enum class Then { Close, StaySilent };
  FakeSway(std::string path, std::string reply, Then then, bool trickle = false)
      : reply_(std::move(reply)), then_(then), trickle_(trickle) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy is capped one byte below sun_path's size, so the zeroed addr keeps a terminating
    // NUL; a longer path is cut short.
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(::listen(listener_.Get(), 4), 0);
    // The thread starts after bind and listen, so a client connecting at once is queued in the
    // backlog until serve accepts it.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSway() {
    // stop_ ends every waitFor loop within one 20 ms poll, so the join cannot hang on a client
    // that never comes.
    stop_ = true;
    thread_.join();
  }
  // The request bytes read, once the client is done.
  std::string Request() const { return request_; }

 private:
  // Polls in 20 ms slices so stop_ is seen. It returns false only once stopped, and true as soon
  // as the fd is ready.
  bool waitFor(int fd, short events) {
    while (!stop_) {
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void serve() {
    // Only one connection is accepted. Exactly 14 bytes are read, a GET_CONFIG header with no
    // payload. An end of stream or a stop before then returns with request_ left empty.
    if (!waitFor(listener_.Get(), POLLIN)) return;
    base::Fd conn(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    char buf[14];
    size_t got = 0;
    while (got < sizeof buf && waitFor(conn.Get(), POLLIN)) {
      const ssize_t n = ::read(conn.Get(), buf + got, sizeof buf - got);
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
    request_.assign(buf, got);
    for (size_t i = 0; i < reply_.size() && !stop_;) {
      // Trickling sends one byte every 100 ms, so a reply of a hundred bytes or more would take
      // over ten seconds; only the client's exchange limit can end it sooner.
      const size_t chunk = trickle_ ? 1 : reply_.size() - i;
      // MSG_NOSIGNAL makes a send to a client that has already hung up fail instead of raising
      // SIGPIPE in the test process.
      const ssize_t n = ::send(conn.Get(), reply_.data() + i, chunk, MSG_NOSIGNAL);
      if (n <= 0) return;
      i += static_cast<size_t>(n);
      if (trickle_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // poll ignores an entry with a negative fd, so this simply sleeps in 20 ms slices until the
    // destructor stops it.
    if (then_ == Then::StaySilent) waitFor(-1, 0);
  }

  std::string reply_;
  Then then_;
  bool trickle_;
  base::Fd listener_;
  std::atomic<bool> stop_{false};
  std::string request_;
  std::thread thread_;
};

// A reply: magic, payload length and type 9, little-endian, then the payload.
std::string swayReply(std::string_view payload, std::string_view magic = "i3-ipc",
                      std::optional<uint32_t> length = std::nullopt) {
  // Six bytes of magic plus two 4-byte numbers make the 14-byte header. length overrides the
  // payload's real size, so a header can claim more bytes than follow.
  std::string out(magic);
  const uint32_t n = length.value_or(static_cast<uint32_t>(payload.size()));
  for (uint32_t v : {n, SwayGetConfig})
    for (int i = 0; i < 4; i++) out += static_cast<char>(v >> (8 * i));
  return out + std::string(payload);
}

TEST(WallpaperSway, ConfigurationOverIPC) {
  lumelui::testing::TempDir dir;
  // sway escapes every slash; the escapes of JSON are read as JSON reads them.
  const std::string json = R"({"config": "output * bg ~\/pics\/wall.png fill\n# caf\u00e9 \"q\"\n"})";
  FakeSway sway(dir.File("ipc.sock"), swayReply(json), FakeSway::Then::Close);
  auto config = SwayConfig(dir.File("ipc.sock"));
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(*config, "output * bg ~/pics/wall.png fill\n# caf\xC3\xA9 \"q\"\n");
  // The request expected is the magic "i3-ipc", a zero payload length, and type 9.
  EXPECT_EQ(sway.Request(), std::string("i3-ipc\0\0\0\0\x09\0\0\0", 14));

  // A second fake, because each one serves a single connection.
  FakeSway again(dir.File("ipc2.sock"), swayReply(json), FakeSway::Then::Close);
  backend::MapEnvironment env({{"SWAYSOCK", dir.File("ipc2.sock")}, {"HOME", "/home/u"}});
  EXPECT_EQ(SwayWallpaper(env), "/home/u/pics/wall.png");
}

TEST(WallpaperSway, BadRepliesAreBounded) {
  lumelui::testing::TempDir dir;
  const std::string ok = R"({"config": "bg /x.png"})";
  struct Case {
    std::string name, reply;
    FakeSway::Then then;
    bool trickle;
    std::string message;  // "" for any message
  } cases[] = {
      {"bad magic", swayReply(ok, "i3-ipx"), FakeSway::Then::StaySilent, false, ErrSwayReply.Message()},
      {"a length over 4 MiB", swayReply("", "i3-ipc", SwayMaxReply + 1), FakeSway::Then::StaySilent, false,
       ErrSwayReply.Message()},
      {"a length of 4 GiB", swayReply("", "i3-ipc", 0xFFFFFFFF), FakeSway::Then::StaySilent, false,
       ErrSwayReply.Message()},
      {"silence", "", FakeSway::Then::StaySilent, false, "wayland: the sway IPC socket timed out"},
      {"a payload cut short", swayReply(ok, "i3-ipc", 1000), FakeSway::Then::StaySilent, false,
       "wayland: the sway IPC socket timed out"},
      {"a byte every 100 ms", swayReply(ok + std::string(100, ' ')), FakeSway::Then::StaySilent, true,
       "wayland: the sway IPC socket timed out"},
      {"closed without a reply", "", FakeSway::Then::Close, false, "wayland: the sway IPC socket closed early"},
      {"closed in the header", "i3-i", FakeSway::Then::Close, false, "wayland: the sway IPC socket closed early"},
      {"not JSON", swayReply("config: bg /x.png"), FakeSway::Then::Close, false, ""},
      {"no config", swayReply(R"({"conf": "bg /x.png"})"), FakeSway::Then::Close, false, ""},
      {"config not a string", swayReply(R"({"config": ["bg /x.png"]})"), FakeSway::Then::Close, false, ""},
      {"invalid UTF-8", swayReply("{\"config\": \"bg /\xFF.png\"}"), FakeSway::Then::Close, false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh socket path per case, since a bound path stays on disk after its fake is gone.
    const std::string path = dir.File("s" + std::to_string(n++));
    FakeSway sway(path, c.reply, c.then, c.trickle);
    const auto start = std::chrono::steady_clock::now();
    auto config = SwayConfig(path);
    const auto took = std::chrono::steady_clock::now() - start;
    // On an unexpected success the config text itself is printed.
    ASSERT_FALSE(config) << c.name << ": " << *config;
    if (!c.message.empty()) {
      EXPECT_EQ(config.error().Message(), c.message) << c.name;
    }
    // The connection and the exchange have half a second each; nothing waits much beyond.
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << c.name;
  }
  // A failed exchange means only that sway names no wallpaper.
  FakeSway sway(dir.File("bad"), swayReply(ok, "I3-IPC"), FakeSway::Then::Close);
  backend::MapEnvironment env({{"SWAYSOCK", dir.File("bad")}});
  EXPECT_EQ(SwayWallpaper(env), std::nullopt);
}

TEST(WallpaperSway, UnreachableSockets) {
  lumelui::testing::TempDir dir;
  writeFile(dir.File("plain"), Bytes{'x'});
  // A missing path, a regular file, a path longer than sun_path holds, and an empty path must each
  // fail rather than connect.
  for (const std::string& path :
       {dir.File("missing.sock"), dir.File("plain"), std::string(200, 'a'), std::string()}) {
    EXPECT_FALSE(SwayConfig(path)) << path;
  }

  // A listener whose queue is full: the connection attempt gives up after its half second.
  base::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir.File("full.sock");
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.Get(), 0), 0);
  // This non-blocking client is never accepted, so it keeps the listener's queue occupied for the
  // connection attempt that follows.
  base::Fd queued(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_EQ(::connect(queued.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto start = std::chrono::steady_clock::now();
  auto config = SwayConfig(path);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().Message().starts_with("connect " + path + ": ")) << config.error().Message();
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

// --- Locating.

TEST(WallpaperLocate, TheFirstLocatorThatFindsWins) {
  lumelui::testing::TempDir dir;
  // HOME/.config/weston.ini names ~/weston.png and xdg/weston.ini names /xdg.png. big.ini names a
  // picture on its first line but is padded past a megabyte.
  ASSERT_EQ(::mkdir(dir.File(".config").c_str(), 0700), 0);
  std::ofstream(dir.File(".config/weston.ini")) << "[shell]\nbackground-image=~/weston.png\n";
  ASSERT_EQ(::mkdir(dir.File("xdg").c_str(), 0700), 0);
  std::ofstream(dir.File("xdg/weston.ini")) << "[shell]\nbackground-image=/xdg.png\n";
  std::ofstream(dir.File("big.ini")) << "[shell]\nbackground-image=/big.png\n" << std::string(1 << 20, '#');
  const std::string home = dir.Path();
  struct Case {
    std::string name;
    std::map<std::string, std::string, std::less<>> vars;
    std::string want;
  } cases[] = {
      {"environment, unchanged", {{"LUMELUI_WALLPAPER", "~/as-is.png"}, {"HOME", home}}, "~/as-is.png"},
      {"weston.ini under HOME", {{"HOME", home}}, home + "/weston.png"},
      {"weston.ini under XDG_CONFIG_HOME", {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/xdg"}}, "/xdg.png"},
      {"an unreachable sway is passed over", {{"HOME", home}, {"SWAYSOCK", home + "/no.sock"}}, home + "/weston.png"},
      {"no weston.ini", {{"HOME", home + "/nowhere"}}, ""},
      {"no HOME", {}, ""},
  };
  for (const auto& c : cases) {
    backend::MapEnvironment env(c.vars);
    EXPECT_EQ(LocateWallpaper(env), c.want) << c.name;
  }
  // weston.ini larger than a megabyte is not read.
  ASSERT_EQ(::rename(dir.File("big.ini").c_str(), dir.File("xdg/weston.ini").c_str()), 0);
  backend::MapEnvironment env({{"HOME", home}, {"XDG_CONFIG_HOME", home + "/xdg"}});
  EXPECT_EQ(LocateWallpaper(env), "");
}

// --- A real sway, run headless as an unprivileged user.

TEST(WallpaperSwayHeadless, FoundThroughTheIPCSocket) {
  std::string why;
  auto sway = lumelui::testing::SwayServer::Start(&why);
  // Without a usable sway the test is skipped, with the reason reported.
  if (!sway) GTEST_SKIP() << why;
  lumelui::testing::TempDir home;
  ASSERT_EQ(::mkdir(home.File("pics").c_str(), 0700), 0);
  writeFile(home.File("pics/wall.png"), SolidPNG(64, 36, {30, 90, 200, 255}));
  writeFile(home.File("other.png"), SolidPNG(2, 2, {200, 10, 10, 255}));
  // The line goes into sway's own configuration, which sway then reads again.
  std::ofstream(sway->RuntimeDir() + "/config", std::ios::app) << "output * bg ~/pics/wall.png fill\n";
  ASSERT_EQ(sway->RunAsUser({"swaymsg", "reload"}), 0);

  backend::MapEnvironment env({{"SWAYSOCK", sway->SwaySock()}, {"HOME", home.Path()}});
  const std::string path = LocateWallpaper(env);
  ASSERT_EQ(path, home.File("pics/wall.png"));
  auto bd = LoadWallpaper(path, {0, 0, 128, 72});
  ASSERT_TRUE(bd) << bd.error().Message();
  EXPECT_EQ((*bd)->Format, "rgba");
  EXPECT_EQ((*bd)->Fidelity, "wallpaper-file");
  ASSERT_EQ((*bd)->Pixels.size(), 128u * 72 * 4);
  // The source is opaque, so premultiplying leaves the first pixel's colour unchanged.
  EXPECT_EQ(std::vector<uint8_t>((*bd)->Pixels.begin(), (*bd)->Pixels.begin() + 4),
            (std::vector<uint8_t>{30, 90, 200, 255}));

  // The environment wins over sway.
  env.Set("LUMELUI_WALLPAPER", home.File("other.png"));
  EXPECT_EQ(LocateWallpaper(env), home.File("other.png"));
  // An empty LUMELUI_WALLPAPER no longer counts, so sway is asked again from here on.
  env.Set("LUMELUI_WALLPAPER", "");

  // The backend in wallpaper mode finds the same picture and shows it, fitted to the rectangle.
  testing::CompositorEnv display(sway->RuntimeDir(), sway->Socket());
  auto benv = std::make_shared<backend::MapEnvironment>(env);
  // A copy of the environment plus wallpaper mode is given to the backend.
  benv->Set("LUMELUI_WAYLAND_LUMEL", "wallpaper");
  WaylandBackend be(benv);
  backend::SurfaceSpec spec;
  spec.Title = "wallpaper test";
  spec.AppID = "lumelui-wallpaper-test";
  // Open and Close give an error value; false means success.
  ASSERT_FALSE(be.Open(base::Context::Background(), spec));
  EXPECT_EQ(be.Mode(), LumelMode::Wallpaper);
  EXPECT_EQ(be.Wallpaper(), home.File("pics/wall.png"));
  auto drop = be.Backdrop({0, 0, 50, 40});
  ASSERT_TRUE(drop) << drop.error().Message();
  EXPECT_EQ((*drop)->Format, "rgba");
  EXPECT_EQ((*drop)->Fidelity, "wallpaper-file");
  ASSERT_EQ((*drop)->Pixels.size(), 50u * 40 * 4);
  // A single-colour picture stays that colour under cover resampling, so every pixel of the 50x40
  // backdrop must match exactly.
  for (size_t i = 0; i < (*drop)->Pixels.size(); i += 4) {
    ASSERT_EQ(std::vector<uint8_t>((*drop)->Pixels.begin() + i, (*drop)->Pixels.begin() + i + 4),
              (std::vector<uint8_t>{30, 90, 200, 255}));
  }
  EXPECT_FALSE(be.Close());
}

}  // namespace
}  // namespace lumelui::wayland
