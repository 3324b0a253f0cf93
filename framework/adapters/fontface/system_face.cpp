#include "framework/adapters/fontface/system_face.h"

#include <fmt/format.h>

#include <chrono>
#include <new>
#include <string_view>

#include "framework/adapters/fontface/atlas.h"
#include "framework/adapters/fontface/fallback.h"
#include "framework/adapters/fontface/render.h"
#include "framework/base/format.h"
#include "framework/base/scope.h"
#include "framework/base/utf8.h"

namespace lumelui::fontface {

namespace {

std::int64_t since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

}  // namespace

int Coverage::Count() const {
  int n = 0;
  for (auto [first, last] : ranges_) {
    if (last >= first) n += static_cast<int>(last - first + 1);
  }
  return n;
}

std::vector<char32_t> Coverage::Runes() const {
  std::vector<char32_t> out;
  out.reserve(static_cast<std::size_t>(Count()));
  for (auto [first, last] : ranges_) {
    for (char32_t r = first; r >= first && r <= last; r++) out.push_back(r);
  }
  return out;
}

const Coverage& DefaultCoverage() {
  static const Coverage c({
      {0x0020, 0x007E}, {0x00A0, 0x017F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x2010, 0x205E},
      {0x2070, 0x209F}, {0x20A0, 0x20BF}, {0x2190, 0x21FF}, {0x2200, 0x22FF}, {0x2300, 0x23FF},
      {0x2500, 0x257F}, {0x2580, 0x259F}, {0x25A0, 0x25FF}, {0x2600, 0x27BF}, {0x2B00, 0x2BFF},
      {0xE0A0, 0xE0D4}, {0xFFFD, 0xFFFD},
  });
  return c;
}

namespace detail {

systemFace::~systemFace() {
  fallback.reset();
  native::lumel_close_face(primary);
}

std::optional<text::Glyph> systemFace::Glyph(char32_t r) const {
  const text::Glyph* g = find(r);
  if (g == nullptr) return std::nullopt;
  return *g;
}

int systemFace::Measure(std::string_view s) const {
  int total = 0;
  while (!s.empty()) {
    std::size_t n = 0;
    char32_t r = base::DecodeRune(s, &n);
    s.remove_prefix(n == 0 ? 1 : n);
    if (const text::Glyph* g = find(r)) total += g->Advance;
  }
  return total;
}

const text::Glyph* systemFace::find(char32_t r) const {
  if (auto it = glyphs.find(r); it != glyphs.end()) return &it->second;
  if (misses.contains(r)) return nullptr;
  return load(r);
}

const text::Glyph* systemFace::load(char32_t r) const {
  ++lateLookups;
  std::optional<text::Glyph> g;
  // The same order as the build: the face's own font, then its fallbacks (colour fonts first).
  // An allocation failure is a character the face cannot draw, never an exception out of it.
  try {
    std::optional<cell> c;
    if (primary != nullptr && native::lumel_has_glyph(primary, r)) c = renderCell(primary, r);
    if (!c && fallback != nullptr) {
      if (native::lumel_face f = fallback->faceFor(r)) c = fallbackCell(*fallback, f, r);
    }
    if (c) g = addCell(atlas, pen, *c);
  } catch (const std::bad_alloc&) {
    g.reset();
  }
  if (!g) {
    misses.insert(r);
    return nullptr;
  }
  return &(glyphs[r] = *g);
}

primaryResult rasterisePrimary(native::lumel_face face, std::span<const char32_t> runes) {
  primaryResult out;
  out.cells.reserve(runes.size());
  for (char32_t r : runes) {
    auto c = native::lumel_has_glyph(face, r) ? renderCell(face, r) : std::nullopt;
    if (c) {
      out.cells.push_back(std::move(*c));
    } else {
      out.missing.push_back(r);
    }
  }
  return out;
}

int measureInk(std::span<const cell> cells, int ascent) {
  for (const cell& c : cells) {
    if (c.rune == U'H') return c.glyph.BearingY > 0 ? c.glyph.BearingY : ascent;
  }
  return ascent;
}

const Coverage& startCoverage() {
  static const Coverage c({{0x0020, 0x007E}});
  return c;
}

std::shared_ptr<systemFace> build(native::lumel_face face, const std::string& family, int size,
                                  LoadReport& report, const Coverage& upFront) {
  auto f = std::make_shared<systemFace>();
  f->name = family;
  f->lineHeight = native::lumel_line_height(face);
  f->ascent = native::lumel_ascent(face);
  f->glyphs.reserve(static_cast<std::size_t>(upFront.Count()));

  report.RequestedRunes = upFront.Count();
  auto t = std::chrono::steady_clock::now();
  std::vector<char32_t> runes = upFront.Runes();
  primaryResult primary = rasterisePrimary(face, runes);
  report.PrimaryTime = since(t);
  report.PrimaryGlyphs = static_cast<std::int64_t>(primary.cells.size());
  report.MissingRunes = static_cast<std::int64_t>(primary.missing.size());

  t = std::chrono::steady_clock::now();
  // The set outlives the build: characters met later are looked up in it too. It asks nothing
  // of fontconfig until a character is missing, which for a text font's ASCII is never.
  int px = fallbackPixels(primary.cells, std::max(size, f->lineHeight));
  f->fallback = std::make_unique<fallbackSet>(px);
  std::vector<cell> extra = rasteriseFallbacks(*f->fallback, primary.missing, report);
  report.FallbackTime = since(t);
  report.FallbackGlyphs = static_cast<std::int64_t>(extra.size());
  std::vector<cell> cells = std::move(primary.cells);
  for (cell& c : extra) cells.push_back(std::move(c));

  f->capHeight = measureInk(cells, f->ascent);

  t = std::chrono::steady_clock::now();
  packedAtlas packed = layout(cells);
  f->atlas = std::move(packed.atlas);
  f->glyphs = std::move(packed.glyphs);
  f->pen = packed.pen;
  // Characters rasterised up front that nothing could draw are not asked for again.
  for (char32_t r : runes) {
    if (!f->glyphs.contains(r)) f->misses.insert(r);
  }
  report.LayoutTime = since(t);
  report.AtlasWidth = f->atlas.Width;
  report.AtlasHeight = f->atlas.Height;

  if (f->lineHeight <= 0) f->lineHeight = size + 2;
  f->primary = face;  // last: until here the caller closes it when anything throws
  return f;
}

}  // namespace detail

namespace {

// The generic names that Debian's fontconfig rules resolve to a font of their choice.
constexpr std::string_view kGenericFamilies[] = {"monospace", "mono", "sans-serif", "sans",    "serif",
                                                 "system-ui", "emoji", "math",      "cursive", "fantasy"};

// CheckFamily's answer for a name that fontconfig matched.
Error refusal(const native::lumel_match_result& match) {
  if (match.requested.empty()) return Error();
  for (const std::string& asked : match.requested) {
    for (std::string_view generic : kGenericFamilies) {
      if (text::SameFamily(asked, generic)) return Error();
    }
    for (const std::string& offered : match.families) {
      if (text::SameFamily(asked, offered)) return Error();
    }
  }
  if (!match.family) return ErrNoMatch;
  return Error::Wrapping(fmt::format("fontconfig offers {} instead", base::Quote(*match.family)), ErrNoMatch);
}

// NewTimed; with refuseSubstitutes, CheckFamily's refusal too, decided on the same match.
TimedFace newTimed(const std::string& name, int size, bool refuseSubstitutes) {
  TimedFace out;
  auto start = std::chrono::steady_clock::now();
  auto match = native::lumel_match(name);
  // On an error the report keeps what was measured up to the failure; the stages after it,
  // TotalTime included, stay zero.
  Error refused = match && refuseSubstitutes ? refusal(*match) : Error();
  if (!match || refused || !match->file) {
    out.report.MatchTime = since(start);
    out.err = refused ? refused : ErrNoMatch;
    return out;
  }
  const std::string& path = *match->file;
  std::string family = match->family.value_or(name);
  out.report.MatchTime = since(start);

  auto t = std::chrono::steady_clock::now();
  native::lumel_face face = native::lumel_open_face(path, size, 96);
  out.report.OpenTime = since(t);
  if (face == nullptr) {
    out.err = ErrCannotLoad;
    return out;
  }
  // Closed here on every failure; a built face owns it from then on.
  base::Defer guard([face] { native::lumel_close_face(face); });

  // Allocation failures (a face asked for at an enormous size) end here as an error, not as an
  // exception out of the package; the guard still closes the FreeType face.
  try {
    out.face = detail::build(face, family, size, out.report);
    guard.Dismiss();
  } catch (const std::bad_alloc&) {
    out.err = Error::Wrapping("fontface: cannot load the matched font file: out of memory",
                              ErrCannotLoad);
    return out;
  }
  out.report.TotalTime = since(start);
  return out;
}

}  // namespace

TimedFace NewTimed(const std::string& name, int size) { return newTimed(name, size, false); }

Result<std::string> Family(const std::string& name) {
  auto match = native::lumel_match(name);
  if (!match || !match->family) return Fail(ErrNoMatch);
  return std::move(*match->family);
}

Error CheckFamily(const std::string& name) {
  auto match = native::lumel_match(name);
  if (!match) return ErrNoMatch;
  return refusal(*match);
}

Result<text::FacePtr> New(const std::string& name, int size) {
  TimedFace t = NewTimed(name, size);
  if (t.err) return Fail(t.err);
  return t.face;
}

Result<text::FacePtr> NewRefusingSubstitutes(const std::string& name, int size) {
  TimedFace t = newTimed(name, size, true);
  if (t.err) return Fail(t.err);
  return t.face;
}

}  // namespace lumelui::fontface
