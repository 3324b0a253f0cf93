/*
 * Implements the colour-glyph cache and the terminal face chooser. Lookup returns a stored id, or
 * rasterises the key on first sight and queues its image under a new id; Flush sends the queue to
 * the registry and, on failure, drops the keys whose ids were in it. The chooser opens a named
 * font directly; otherwise it walks the candidates, keeping a fallback.
 */
#include "framework/widgets/terminal_glyphs.h"

#include <fmt/format.h>

#include <cctype>

#include "framework/base/format.h"
#include "framework/base/utf8.h"

namespace lumelui::widgets {

TerminalEmoji::TerminalEmoji(TerminalRasteriser* rasteriser, paint::ImageRegistry* registry)
    : rasteriser_(rasteriser), registry_(registry) {}

std::optional<std::string_view> TerminalEmoji::Lookup(std::string_view key) {
  if (auto it = ids_.find(key); it != ids_.end()) return std::string_view(it->second);
  // A successful rasterise still returns nothing here; the id appears from the next Lookup on.
  if (missing_.find(key) == missing_.end()) rasterise(key);
  return std::nullopt;
}

void TerminalEmoji::rasterise(std::string_view key) {
  if (key.empty() || rasteriser_ == nullptr) {
    missing_.emplace(key);
    return;
  }
  std::size_t size = 0;
  // Only the key's first character goes to the rasteriser.
  const char32_t r = base::DecodeRune(key, &size);
  std::optional<TerminalGlyph> g = rasteriser_->Glyph(r);
  if (!g || g->Width <= 0 || g->Height <= 0) {
    missing_.emplace(key);
    return;
  }
  // The number is the count of keys with ids: the first key gets "emoji:0:<key>", the second
  // "emoji:1:<key>"; after a failed flush removes keys, a later id can repeat an earlier one.
  paint::ImageID id = fmt::format("emoji:{}:{}", ids_.size(), key);
  pending_[id] = paint::Image{g->Width, g->Height, std::move(g->Pixels)};
  ids_.emplace(std::string(key), std::move(id));
}

void TerminalEmoji::Flush() {
  if (pending_.empty() || registry_ == nullptr) return;
  // AddImages returns an Error, which tests true when it holds a failure.
  if (registry_->AddImages(pending_)) {
    for (const auto& [id, image] : pending_) {
      // A key is dropped only while it still maps to this very id.
      if (auto it = ids_.find(detail::clusterOf(id)); it != ids_.end() && it->second == id) {
        ids_.erase(it);
      }
    }
  }
  // Cleared on success and failure alike; without a registry the early return keeps the queue.
  pending_.clear();
}

namespace detail {

std::string_view clusterOf(std::string_view id) {
  std::size_t at = 0;
  // Skips at most two colons: "emoji:3::" gives ":", "emoji:x" gives "x", and "plain" gives
  // itself.
  for (int i = 0; i < 2; ++i) {
    const std::size_t colon = id.find(':', at);
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  return id.substr(at);
}

}  // namespace detail

std::vector<char32_t> TerminalMissingGlyphs(const text::Face& face) {
  std::vector<char32_t> missing;
  for (char32_t r : kPromptGlyphs) {
    if (!face.Glyph(r)) missing.push_back(r);
  }
  return missing;
}

bool TerminalCanDrawPrompt(const text::Face& face) { return TerminalMissingGlyphs(face).empty(); }

Result<text::FacePtr> ChooseTerminalFace(const FaceOpener& open, const std::string& name, int size,
                                         const FamilyQuery& family) {
  if (!name.empty()) {
    Result<text::FacePtr> face = open(name, size);
    if (!face) {
      return Fail(Error::Wrapping(fmt::format("terminal font {} unavailable: {}", base::Quote(name),
                                              face.error().Message()),
                                  face.error()));
    }
    return face;
  }
  text::FacePtr fallback;
  for (std::string_view c : kTerminalFontCandidates) {
    const std::string candidate(c);
    // fontconfig answers a family it does not have with its best substitute, which for a missing
    // monospace family is often a proportional font: such a face is no terminal face.
    const bool generic = candidate == "Monospace";
    if (!generic && family) {
      Result<std::string> answer = family(candidate);
      if (!answer || !text::SameFamily(*answer, candidate)) continue;
    }
    Result<text::FacePtr> face = open(candidate, size);
    if (!face || *face == nullptr) continue;
    if (!generic && !family && !text::SameFamily((*face)->Name(), candidate)) continue;
    if (TerminalCanDrawPrompt(**face)) return *face;
    // The first face that opened and passed the family check is kept in case no candidate has both
    // prompt glyphs.
    if (!fallback) fallback = *face;
  }
  if (fallback) return fallback;
  return Fail(ErrNoMonospaceFont);
}

}  // namespace lumelui::widgets
