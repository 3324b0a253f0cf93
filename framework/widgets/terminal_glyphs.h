// Two services of the terminal view: the colour-glyph cache, which lets wide cells (emoji) be
// drawn as full-colour images rasterised once and handed to the renderer's image registry at the
// end of a frame, and the choice of the terminal face among the user's font and a fixed list of
// monospace families.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/base/error.h"
#include "framework/paint/paint.h"
#include "framework/text/face.h"

namespace lumelui::widgets {

// The colour image of one character: Width x Height pixels, 4 bytes each (R, G, B, A, straight),
// rows from the top: the layout of paint::Image.
struct TerminalGlyph {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels;
};

// Where colour images come from (served by the colour-glyph adapter over the COLR rasteriser).
class TerminalRasteriser {
 public:
  virtual ~TerminalRasteriser() = default;
  // The colour image of r at the rasteriser's size; nothing when no colour font has it.
  virtual std::optional<TerminalGlyph> Glyph(char32_t r) = 0;
};

// The colour-glyph cache. A character seen for the first time is rasterised and its image queued;
// Flush hands the queue to the registry once per frame, so the image is drawn from the next
// frame on. A key, once rasterised, keeps its id; once found missing, it stays missing. Main
// thread only.
class TerminalEmoji {
 public:
  // Either may be null: without a rasteriser nothing is rasterised, without a registry Flush does
  // nothing. Neither is owned; both must outlive the cache.
  TerminalEmoji(TerminalRasteriser* rasteriser, paint::ImageRegistry* registry);

  // The image id of key (the text of one wide cell) when it has one. Otherwise nothing, after
  // rasterising the key unless it is known to be missing: a character's first sighting is always
  // drawn as text. The view is valid until the next Flush.
  std::optional<std::string_view> Lookup(std::string_view key);
  // Hands the pending images to the registry in one call. When the registry fails, every pending
  // key is withdrawn so that it is rasterised again when next seen. Pending is empty afterwards.
  void Flush();
  // How many keys have an image id.
  std::size_t Size() const { return ids_.size(); }

 private:
  struct hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void rasterise(std::string_view key);

  TerminalRasteriser* rasteriser_;
  paint::ImageRegistry* registry_;
  std::unordered_map<std::string, paint::ImageID, hash, std::equal_to<>> ids_;
  std::unordered_set<std::string, hash, std::equal_to<>> missing_;
  std::map<paint::ImageID, paint::Image> pending_;
};

// Opens a font family (a fontconfig name) at a size in points: fontface::New.
using FaceOpener = std::function<Result<text::FacePtr>(const std::string& name, int size)>;
// The family fontconfig answers for a name, cheaply, without opening a face: fontface::Family.
using FamilyQuery = std::function<Result<std::string>(const std::string& name)>;

// The families tried when the user names none, in order.
inline constexpr std::string_view kTerminalFontCandidates[] = {
    "Adwaita Mono", "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Monospace"};
// Glyphs common in shell prompts: U+276F and U+2500.
inline constexpr char32_t kPromptGlyphs[] = {U'\u276F', U'\u2500'};

// "widgets: no monospace font could be resolved"
inline const Error ErrNoMonospaceFont = Error::New("widgets: no monospace font could be resolved");

// The terminal face. A non-empty name is opened and used as it is (its failure wrapped as
// "terminal font %q unavailable: %w"). Without a name, the candidates are tried in order; a
// candidate counts only when fontconfig answers it with that very family (a substitute such as a
// proportional font standing in for a missing monospace family is skipped), except the generic
// "Monospace". The first that can draw both prompt glyphs wins; else the first that opened.
// family may be null: the opened face's own family name is compared instead.
Result<text::FacePtr> ChooseTerminalFace(const FaceOpener& open, const std::string& name, int size,
                                         const FamilyQuery& family = nullptr);

// The prompt glyphs the face has no glyph for, in order; empty when it has both.
std::vector<char32_t> TerminalMissingGlyphs(const text::Face& face);
// Whether the face has both prompt glyphs.
bool TerminalCanDrawPrompt(const text::Face& face);

namespace detail {
// The key of an image id "emoji:<n>:<key>": the text after the second ':' (after the last one when
// there are fewer).
std::string_view clusterOf(std::string_view id);
}  // namespace detail

}  // namespace lumelui::widgets
