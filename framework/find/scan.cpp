// The literal and regular-expression scans of one line, the compile step and the replacement
// template expander.
#include <algorithm>
#include <map>

#include "framework/base/utf8.h"
#include "framework/find/find.h"
#include "framework/find/internal.h"

namespace lumelui::find::detail {
namespace {

// Made once, so that every too-long query gives the same error.
const Error& ErrTooLong() {
  static const Error err = Error::Wrapping("bad pattern: too long", ErrBadPattern);
  return err;
}

// The text of an RE2 error code, worded as the regular-expression syntax's standard messages are;
// empty for codes without a fixed text.
std::string_view CodeText(re2::RE2::ErrorCode code) {
  switch (code) {
    case re2::RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass:
      return "invalid character class";
    case re2::RE2::ErrorBadCharRange:
      return "invalid character class range";
    case re2::RE2::ErrorMissingBracket:
      return "missing closing ]";
    case re2::RE2::ErrorMissingParen:
      return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case re2::RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case re2::RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case re2::RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case re2::RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case re2::RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case re2::RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case re2::RE2::ErrorPatternTooLarge:
      return "expression too large";
    default:
      return {};
  }
}

// Reads a template name after '$' (either name or {name}). Returns false when there is none;
// else sets *name and *used (bytes taken, braces included).
bool TemplateName(std::string_view s, std::string_view* name, size_t* used) {
  bool brace = !s.empty() && s[0] == '{';
  size_t i = brace ? 1 : 0;
  size_t start = i;
  while (i < s.size()) {
    size_t size = 0;
    char32_t r = base::DecodeRune(s.substr(i), &size);
    // An invalid byte decodes as U+FFFD, which is not a word character.
    if (!IsWordRune(r)) break;
    i += size;
  }
  if (i == start) return false;
  *name = s.substr(start, i - start);
  if (brace) {
    if (i >= s.size() || s[i] != '}') return false;
    ++i;
  }
  *used = i;
  return true;
}

// The group number a template name stands for, or -1 when it is not a plain number (leading
// zeros and very large numbers are not numbers).
int GroupNumber(std::string_view name) {
  if (name.size() > 1 && name[0] == '0') return -1;
  int num = 0;
  for (char c : name) {
    if (c < '0' || c > '9' || num >= 100000000) return -1;
    num = num * 10 + (c - '0');
  }
  return num;
}

// The character column of byte offset off in a text whose characters begin at starts[k] - base
// (ascending). An offset inside a character counts from the next character.
int ColumnAt(std::span<const uint32_t> starts, uint32_t base, size_t off) {
  const uint64_t target = base + off;
  return static_cast<int>(
      std::lower_bound(starts.begin(), starts.end(), target,
                       [](uint32_t s, uint64_t v) { return s < v; }) -
      starts.begin());
}

// Whether byte offset off of a text of size bytes is where a character begins or the text ends.
bool AtBoundary(std::span<const uint32_t> starts, uint32_t base, size_t size, size_t off) {
  if (off >= size) return true;
  const int col = ColumnAt(starts, base, off);
  return static_cast<size_t>(col) < starts.size() && starts[col] == base + off;
}

}  // namespace

void Occurrences(std::u32string_view query, std::u32string_view text, int begin, int end,
                 std::vector<Hit>* hits) {
  EachOccurrence(query, text, begin, end, [hits](int col, int width) { hits->push_back(Hit{col, width, {}, false}); });
}

void RegexHits(const re2::RE2& re, std::string_view text, std::span<const uint32_t> starts,
               uint32_t base, const std::string_view* tmpl, std::vector<Hit>* hits) {
  const int ngroups = tmpl != nullptr ? 1 + re.NumberOfCapturingGroups() : 1;
  std::vector<re2::StringPiece> groups(static_cast<size_t>(ngroups));
  // A non-null base even for an empty line, so that a group that matched empty text can be told
  // from one that did not take part.
  static const char kEmpty[1] = {0};
  re2::StringPiece subject(text.empty() ? kEmpty : text.data(), text.size());

  size_t pos = 0;
  long prev_end = -1;
  int taken = 0;
  while (taken < kMaxRegexHits && pos <= text.size()) {
    if (!re.Match(subject, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), ngroups)) break;
    const size_t ms = static_cast<size_t>(groups[0].data() - subject.data());
    const size_t me = ms + groups[0].size();
    bool accept = true;
    if (me == pos) {
      // An empty match right after the previous match is not taken; either way the next try
      // starts one character later.
      if (static_cast<long>(ms) == prev_end) accept = false;
      if (pos < text.size()) {
        size_t size = 0;
        base::DecodeRune(text.substr(pos), &size);
        pos += std::max<size_t>(size, 1);
      } else {
        pos = text.size() + 1;
      }
    } else {
      pos = me;
    }
    prev_end = static_cast<long>(me);
    if (!accept) continue;
    ++taken;
    // A match that begins or ends inside a character (RE2's \C matches single bytes) is not a
    // hit: its columns would round to whole characters while its text and its replacement held
    // broken UTF-8.
    if (!AtBoundary(starts, base, text.size(), ms) || !AtBoundary(starts, base, text.size(), me)) {
      continue;
    }
    const int col = ColumnAt(starts, base, ms);
    const int width = ColumnAt(starts, base, me) - col;
    if (width <= 0) continue;  // empty matches are dropped
    Hit h{col, width, {}, false};
    if (tmpl != nullptr) {
      h.Text = ExpandTemplate(*tmpl, re, groups);
      h.Expanded = true;
    }
    hits->push_back(std::move(h));
  }
}

std::string ExpandTemplate(std::string_view tmpl, const re2::RE2& re,
                           std::span<const re2::StringPiece> groups) {
  std::string out;
  out.reserve(tmpl.size());
  auto append_group = [&](int i) {
    if (i >= 0 && static_cast<size_t>(i) < groups.size() && groups[i].data() != nullptr) {
      out.append(groups[i].data(), groups[i].size());
    }
  };
  while (!tmpl.empty()) {
    size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      out.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string_view name;
    size_t used = 0;
    if (!TemplateName(tmpl, &name, &used)) {
      out.push_back('$');  // not a reference: the dollar sign stands as it is
      continue;
    }
    tmpl.remove_prefix(used);
    int num = GroupNumber(name);
    if (num >= 0) {
      append_group(num);
    } else {
      const auto& named = re.NamedCapturingGroups();
      auto it = named.find(std::string(name));
      if (it != named.end()) append_group(it->second);
    }
  }
  out.append(tmpl);
  return out;
}

Error Compile(std::string_view query, bool fold, std::unique_ptr<re2::RE2>* out) {
  if (query.size() > kMaxPatternBytes) return ErrTooLong();
  std::string pattern;
  if (fold) pattern = "(?i)";
  pattern.append(query);
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_longest_match(false);
  auto re = std::make_unique<re2::RE2>(pattern, options);
  if (!re->ok()) {
    std::string_view code = CodeText(re->error_code());
    std::string reason = code.empty() ? re->error() : std::string(code);
    return Error::Wrapping("bad pattern: " + reason, ErrBadPattern);
  }
  *out = std::move(re);
  return {};
}

}  // namespace lumelui::find::detail
