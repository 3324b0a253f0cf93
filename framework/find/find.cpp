#include "framework/find/find.h"

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "framework/base/utf8.h"
#include "framework/find/internal.h"

namespace lumelui::find {
namespace {

// The characters of one line with the byte offset where each starts (plus the line's end), so
// that a rebuilt line keeps the original bytes outside the replaced hits.
struct LineChars {
  std::u32string runes;         // the line's own characters; invalid bytes as U+FFFD
  std::u32string folded;        // lower-cased characters, filled only for a case-blind literal search
  std::vector<uint32_t> starts;  // runes.size() + 1 entries (when asked for)
  bool valid = true;            // the line is well-formed UTF-8

  // with_starts: fill starts too (the literal search alone does without them).
  void Load(std::string_view line, bool fold, bool with_starts = true) {
    runes.resize(line.size());
    folded.resize(fold ? line.size() : 0);
    starts.resize(with_starts ? line.size() + 1 : 0);
    valid = true;
    size_t n = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    for (size_t i = 0; i < line.size();) {
      if (with_starts) starts[n] = static_cast<uint32_t>(i);
      char32_t r = bytes[i];
      if (r < 0x80) {
        ++i;
        if (fold) folded[n] = (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
      } else {
        size_t size = 0;
        r = base::DecodeRune(line.substr(i), &size);
        if (r == base::kReplacementChar && size == 1) valid = false;
        i += size;
        if (fold) folded[n] = detail::ToLower(r);
      }
      runes[n++] = r;
    }
    runes.resize(n);
    if (fold) folded.resize(n);
    if (with_starts) {
      starts[n] = static_cast<uint32_t>(line.size());
      starts.resize(n + 1);
    }
  }
  const std::u32string& Search(bool fold) const { return fold ? folded : runes; }
  int Length() const { return static_cast<int>(runes.size()); }
};

// The part of line `index` that within covers, as [*begin, *end); false when there is none.
bool LineWindow(const Range& within, int index, int length, int* begin, int* end) {
  *begin = 0;
  *end = length;
  if (within.Bounded()) {
    if (index < within.Start.Line || index > within.End.Line) return false;
    if (index == within.Start.Line) *begin = std::clamp(within.Start.Col, 0, length);
    if (index == within.End.Line) *end = std::clamp(within.End.Col, 0, length);
  }
  return *end > *begin;
}

// Whether the characters on both sides of [col, col + width) are not word characters.
bool WholeWord(const std::u32string& runes, int col, int width) {
  if (col > 0 && detail::IsWordRune(runes[col - 1])) return false;
  int after = col + width;
  if (after < static_cast<int>(runes.size()) && detail::IsWordRune(runes[after])) return false;
  return true;
}

// The first character upper-cased. Messages of this package begin with ASCII letters.
std::string Sentence(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

// ---- Results ----

std::string Results::Label() const {
  if (Err) return Sentence(Err.Message());
  if (Query.empty()) return "";
  if (Matches.empty()) return "No matches";
  return fmt::format("{}/{}", Current + 1, Matches.size());
}

std::optional<Match> Results::At(int i) const {
  if (i < 0 || i >= Count()) return std::nullopt;
  return Matches[static_cast<size_t>(i)];
}

void Results::Step(int delta) {
  const int n = Count();
  if (n > 0) Current = ((Current + delta) % n + n) % n;
}

Results Results::MoveBy(int delta) const {
  Results r = *this;
  r.Step(delta);
  return r;
}

// ---- Finder ----

struct Finder::Prepared {
  bool empty = true;
  std::u32string runes;                 // literal mode: the query, lower-cased when folding
  std::shared_ptr<const re2::RE2> re;   // regular-expression mode
  Error err;
};

Finder::Finder(bool match_case, bool whole_word, bool regex)
    : fold_(!match_case), word_(whole_word), regex_(regex) {}

Finder::~Finder() = default;

std::unique_ptr<Finder> NewWith(bool match_case, bool whole_word, bool regex) {
  return std::make_unique<Finder>(match_case, whole_word, regex);
}

std::unique_ptr<Finder> NewReplacer(bool match_case, bool whole_word, bool regex) {
  return std::make_unique<Finder>(match_case, whole_word, regex);
}

void Finder::Compiled(std::string_view query, std::shared_ptr<const re2::RE2>* re,
                      Error* err) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!last_ || last_->query != query) {
    std::unique_ptr<re2::RE2> compiled;
    Error e = detail::Compile(query, fold_, &compiled);
    last_ = Pattern{std::string(query), std::shared_ptr<const re2::RE2>(std::move(compiled)), e};
  }
  *re = last_->re;
  *err = last_->err;
}

Finder::Prepared Finder::Prepare(std::string_view query) const {
  Prepared p;
  if (query.empty()) return p;
  p.empty = false;
  if (regex_) {
    Compiled(query, &p.re, &p.err);
    return p;
  }
  p.runes = base::ToRunes(query);
  if (fold_) {
    for (char32_t& r : p.runes) r = detail::ToLower(r);
  }
  return p;
}

namespace {

// The raw hits of one loaded line inside its window, with absolute columns; templates expanded
// when tmpl is given (regular-expression mode only).
void ScanLine(const std::u32string& query, const re2::RE2* re, const LineChars& chars,
              std::string_view line, bool fold, int begin, int end,
              const std::string_view* tmpl, std::vector<detail::Hit>* hits) {
  hits->clear();
  if (re == nullptr) {
    detail::Occurrences(query, chars.Search(fold), begin, end, hits);
    return;
  }
  if (chars.valid) {
    const uint32_t first = chars.starts[begin];
    std::string_view text = line.substr(first, chars.starts[end] - first);
    detail::RegexHits(*re, text, std::span<const uint32_t>(chars.starts).subspan(begin, end - begin),
                      first, tmpl, hits);
  } else {
    // Bytes that are not UTF-8 are searched as U+FFFD, so the text is encoded afresh.
    std::string text;
    std::vector<uint32_t> starts;
    starts.reserve(static_cast<size_t>(end - begin));
    for (int k = begin; k < end; ++k) {
      starts.push_back(static_cast<uint32_t>(text.size()));
      base::AppendRune(text, chars.runes[k]);
    }
    detail::RegexHits(*re, text, starts, 0, tmpl, hits);
  }
  for (auto& h : *hits) h.Col += begin;
}

}  // namespace

Results Finder::FindIn(std::span<const std::string> lines, std::string_view query,
                       const Range& within) const {
  Results results;
  results.Query = std::string(query);
  Prepared p = Prepare(query);
  if (p.err) {
    results.Err = p.err;
    return results;
  }
  if (p.empty) return results;

  const bool fold_literal = fold_ && !regex_;
  LineChars chars;
  std::vector<detail::Hit> hits;
  for (size_t index = 0; index < lines.size(); ++index) {
    const int line_index = static_cast<int>(index);
    if (within.Bounded() && (line_index < within.Start.Line || line_index > within.End.Line)) {
      continue;
    }
    chars.Load(lines[index], fold_literal, /*with_starts=*/regex_);
    int begin = 0, end = 0;
    if (!LineWindow(within, line_index, chars.Length(), &begin, &end)) continue;
    if (!regex_) {
      // The literal scan goes straight into the matches: a hit record carries a string for
      // replacing, and a line of 400,000 'y' searched for 'y' gives as many hits (building them
      // took most of a 220 ms search).
      detail::EachOccurrence(p.runes, chars.Search(fold_literal), begin, end, [&](int col, int width) {
        if (!word_ || WholeWord(chars.runes, col, width)) results.Matches.push_back(Match{line_index, col, width});
      });
      continue;
    }
    ScanLine(p.runes, p.re.get(), chars, lines[index], fold_literal, begin, end, nullptr, &hits);
    for (const auto& h : hits) {
      if (word_ && !WholeWord(chars.runes, h.Col, h.Width)) continue;
      results.Matches.push_back(Match{line_index, h.Col, h.Width});
    }
  }
  results.Current = std::max(results.Count() - 1, 0);
  return results;
}

Rewrite Finder::ReplaceAllIn(std::span<const std::string> lines, std::string_view query,
                             std::string_view replacement, const Range& within) const {
  return Replace(lines, query, replacement, within, std::nullopt);
}

Rewrite Finder::ReplaceOne(std::span<const std::string> lines, std::string_view query,
                           std::string_view replacement, const Match& match) const {
  return Replace(lines, query, replacement, Range{}, match);
}

Rewrite Finder::Replace(std::span<const std::string> lines, std::string_view query,
                        std::string_view replacement, const Range& within,
                        const std::optional<Match>& only) const {
  Rewrite out;
  out.Lines.assign(lines.begin(), lines.end());
  Prepared p = Prepare(query);
  if (p.err) {
    out.Err = p.err;
    return out;
  }
  if (p.empty) return out;

  const bool fold_literal = fold_ && !regex_;
  const std::string_view* tmpl = regex_ ? &replacement : nullptr;
  LineChars chars;
  std::vector<detail::Hit> hits;
  for (size_t index = 0; index < lines.size(); ++index) {
    const int line_index = static_cast<int>(index);
    if (only && only->Line != line_index) continue;
    const std::string& line = lines[index];
    chars.Load(line, fold_literal);
    int begin = 0, end = 0;
    if (!LineWindow(within, line_index, chars.Length(), &begin, &end)) continue;
    ScanLine(p.runes, p.re.get(), chars, line, fold_literal, begin, end, tmpl, &hits);

    std::string rebuilt;
    size_t copied = 0;  // bytes of the original line already handled
    int used = 0;
    for (const auto& h : hits) {
      if (word_ && !WholeWord(chars.runes, h.Col, h.Width)) continue;
      if (only && h.Col != only->Col) continue;
      const size_t start = chars.starts[h.Col];
      rebuilt.append(line, copied, start - copied);
      if (h.Expanded) {
        rebuilt.append(h.Text);
      } else {
        rebuilt.append(replacement);
      }
      copied = chars.starts[h.Col + h.Width];
      ++used;
    }
    if (used == 0) continue;
    rebuilt.append(line, copied, std::string::npos);
    out.Lines[index] = std::move(rebuilt);
    out.Count += used;
  }
  return out;
}

}  // namespace lumelui::find
