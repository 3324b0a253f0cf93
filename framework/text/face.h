// Faces: a font at one size whose glyphs all live in one RGBA atlas. Widgets measure and lay out
// text through a face; display lists carry it with each text operation; the renderer keeps a
// texture of the atlas, brings it up to date with the rows that changed, and draws one textured
// quad per glyph.
//
// Placement: a glyph's bitmap is drawn with its top-left corner at
// (pen x + BearingX, baseline - BearingY); the baseline lies Ascent() pixels below the top of the
// line box. A glyph without the Colour flag is a coverage mask tinted by the text colour.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumelui::text {

// One glyph of a face. All measures in whole pixels.
struct Glyph {
  int AtlasX = 0;    // left column of the bitmap in the atlas
  int AtlasY = 0;    // top row of the bitmap in the atlas
  int Width = 0;     // bitmap width; 0 for an empty glyph such as the space
  int Height = 0;    // bitmap height; 0 for an empty glyph
  int BearingX = 0;  // from the pen position to the bitmap's left edge (may be negative)
  int BearingY = 0;  // from the baseline up to the bitmap's top row
  bool Colour = false;  // the bitmap carries its own colours; else a coverage mask in alpha
  int Advance = 0;      // how far the pen moves after this glyph

  bool operator==(const Glyph&) const = default;
};

// A face's glyph atlas: Width x Height x 4 bytes, R G B A per pixel, rows from the top, straight
// alpha. Mask glyphs are white with the coverage in alpha; texels outside every glyph are zero.
// A face may add glyphs after it is made (a character first met in a frame): their pixels go into
// rows of the atlas no existing glyph uses, or the atlas grows. A glyph, once given out, keeps its
// place and pixels for the life of the face. Version tells a reader whether anything changed.
struct Atlas {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels;
  // Raised by every change (new pixels or a new size); 0 for an atlas unchanged since made.
  std::uint64_t Version = 0;
  // The Version at which each row last changed; empty while no row has changed.
  std::vector<std::uint64_t> RowVersions;

  // Rows [first, second) cover every row changed after version v; first == second when none did.
  std::pair<int, int> ChangedSince(std::uint64_t v) const;
  // Raises the version and records rows [top, bottom) as changed by it.
  void MarkChanged(int top, int bottom);
};

// The face contract. A face may be shared freely and is never released while anything refers to
// it. What it draws never changes after construction, but a face may rasterise a character the
// first time Glyph or Measure meets it, adding it to its atlas; so faces are used from the main
// thread only.
class Face {
 public:
  virtual ~Face() = default;

  // Pixels from the top of a line box down to the baseline.
  virtual int Ascent() const = 0;
  // The face's atlas; the same object on every call, grown by glyphs added on first use.
  virtual const text::Atlas& Atlas() const = 0;
  // Height of capital letters above the baseline.
  virtual int CapHeight() const = 0;
  // The glyph of character r, or nothing when the face lacks it.
  virtual std::optional<text::Glyph> Glyph(char32_t r) const = 0;
  // Distance between the baselines of consecutive lines.
  virtual int LineHeight() const = 0;
  // Advance width of s in pixels (UTF-8; an invalid byte counts as U+FFFD).
  virtual int Measure(std::string_view s) const = 0;
  // Family name of the face.
  virtual std::string Name() const = 0;
};

// Faces are shared by widgets, display lists and renderers.
using FacePtr = std::shared_ptr<const Face>;

// The built-in 5x7 bitmap face magnified by scale (values below 1 are taken as 1).
FacePtr NewBitmapFace(int scale);

// face->Measure(s), or 0 for a null face.
int Width(const Face* face, std::string_view s);
inline int Width(const FacePtr& face, std::string_view s) { return Width(face.get(), s); }

// face->LineHeight(), or 0 for a null face.
int LineHeight(const Face* face);
inline int LineHeight(const FacePtr& face) { return LineHeight(face.get()); }

// s shortened at its end with "..." until it measures at most max pixels; s itself when it fits
// or the face is null; "" when not even "..." fits.
std::string Truncate(const Face* face, std::string_view s, int max);
inline std::string Truncate(const FacePtr& face, std::string_view s, int max) {
  return Truncate(face.get(), s, max);
}

// s shortened in its middle with "...", keeping the last "/"-separated segment where it can.
std::string TruncateMiddle(const Face* face, std::string_view s, int max);
inline std::string TruncateMiddle(const FacePtr& face, std::string_view s, int max) {
  return TruncateMiddle(face.get(), s, max);
}

// Top offset for a line of text so that its capitals are centred in a box of height h; never
// negative; 0 for a null face.
int CentreY(const Face* face, int h);

inline int CentreY(const FacePtr& face, int h) { return CentreY(face.get(), h); }

// Whether two font family names are the same as fontconfig compares them: case and blanks do not
// count ("DejaVuSansMono" names "DejaVu Sans Mono").
bool SameFamily(std::string_view a, std::string_view b);

}  // namespace lumelui::text
