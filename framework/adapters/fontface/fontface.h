// System faces: an installed font family at a size in points, found through fontconfig, opened
// with FreeType at 96 dpi, with printable ASCII rasterised up front into one RGBA atlas (what
// the font lacks taken from fallback fonts). Every other character, those of the coverage below
// included, is looked up the first time it is asked for (the font itself, then its fallbacks,
// colour fonts first) and added to the atlas; one that nothing draws is remembered as absent.
// Fallbacks come from one fontconfig sort of the installed fonts, made once and shared by every
// face and the colour-glyph rasteriser.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "framework/base/error.h"
#include "framework/text/face.h"

namespace lumelui::fontface {

inline const Error ErrNoMatch = Error::New("fontface: no system font matches the request");
inline const Error ErrCannotLoad = Error::New("fontface: cannot load the matched font file");

// An ordered list of inclusive character ranges.
class Coverage {
 public:
  Coverage() = default;
  explicit Coverage(std::vector<std::pair<char32_t, char32_t>> ranges) : ranges_(std::move(ranges)) {}
  // The number of characters in all ranges.
  int Count() const;
  // Every character, in range order, each range ascending.
  std::vector<char32_t> Runes() const;
  const std::vector<std::pair<char32_t, char32_t>>& Ranges() const { return ranges_; }

 private:
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

// The characters every system face offers: 17 ranges, 2,516 characters. A face rasterises each
// of them when it is first asked for, as it does any other character.
const Coverage& DefaultCoverage();

// How long each stage of NewTimed took (nanoseconds) and how many glyphs came from where. The
// counts are of the characters rasterised while the face was made (printable ASCII).
struct LoadReport {
  std::int64_t MatchTime = 0;
  std::int64_t OpenTime = 0;
  std::int64_t PrimaryTime = 0;
  std::int64_t LookupTime = 0;
  std::int64_t FallbackTime = 0;
  std::int64_t LayoutTime = 0;
  std::int64_t TotalTime = 0;
  std::int64_t RequestedRunes = 0;
  std::int64_t PrimaryGlyphs = 0;
  std::int64_t MissingRunes = 0;
  std::int64_t FallbackGlyphs = 0;
  std::int64_t AtlasWidth = 0;
  std::int64_t AtlasHeight = 0;
};

// The face of an installed family (a fontconfig pattern: properties may follow the family) at
// size points. Errors: ErrNoMatch, ErrCannotLoad. Main thread only; not two builds at once.
Result<text::FacePtr> New(const std::string& name, int size);

// The family fontconfig answers for name (a fontconfig pattern), without building a face: one
// match, no font file opened. A caller that asked for a family compares it with the answer to
// tell a real match from a substitute. Errors: ErrNoMatch.
Result<std::string> Family(const std::string& name);

// Whether fontconfig answers name (a fontconfig pattern) with a family it asks for: no error when
// the matched font carries one of the families named, when one of them is a generic name that
// fontconfig resolves to a font of its choice ("monospace", "mono", "sans-serif", "sans", "serif",
// "system-ui", "emoji", "math", "cursive", "fantasy"; case and blanks ignored), or when the name
// names no family. Otherwise an error wrapping ErrNoMatch whose text is "fontconfig offers %q
// instead" with the family of the substitute; ErrNoMatch when nothing matches at all.
Error CheckFamily(const std::string& name);

// New that refuses a substitute as CheckFamily does, decided on the build's own match: one
// fontconfig match in all. Errors: those of CheckFamily, then those of New.
Result<text::FacePtr> NewRefusingSubstitutes(const std::string& name, int size);

struct TimedFace {
  text::FacePtr face;  // null on error
  LoadReport report;   // what was measured, also on error
  Error err;
};
TimedFace NewTimed(const std::string& name, int size);

}  // namespace lumelui::fontface
