/*
 * Turns SVG path data into polylines. Tokenize splits the text into number tokens and
 * single-character tokens, and ParseTokens walks them with a pathCursor whose per-letter handlers
 * read numbers, resolve relative coordinates and append points to the open subpath, flattening
 * each curve into 16 points. The cursor's current point, subpath start and last control point are
 * shared by all handlers, so a smooth curve can reflect the control of the one before it. Parsing
 * stops at the first token that is not a command, an arc or a malformed argument, keeping the
 * subpaths built so far. Also holds an affine Matrix with the transform-attribute constructors and
 * a small named-colour table.
 */
#include "framework/svg/path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>
#include <utility>

namespace lumelui::svg {
namespace {

// All 20 letters count as commands, so an arc letter ends parsing in dispatch rather than in the
// tokenizer.
constexpr std::string_view kCommandLetters = "MmLlHhVvCcSsQqTtAaZz";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// A comma counts as whitespace, so "1,2" and "1 2" tokenize alike.
bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ',';
}

paint::Point add(paint::Point a, paint::Point b) { return {a.X + b.X, a.Y + b.Y}; }

// Length of the number that starts at s[at] (sign, digits, one decimal point, exponent), or 0 when
// no digit follows the sign and point.
size_t scanNumber(std::string_view s, size_t at) {
  size_t i = at;
  // A sign alone scans nothing: "-" with no digit after it returns 0 and becomes a one-character
  // token.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  // Only one decimal point: "1.5.5" scans as "1.5", and ".5" starts the next number.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  // Also rejects a bare "." or "+.", which have no digits on either side.
  if (digits == 0) return 0;
  // An exponent only when digits follow it; otherwise the "e" is left for the next token.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // "2e" scans as "2" with "e" left over; "2e-3" scans whole, length 4.
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  return i - at;
}

// For a well-formed decimal number that a float cannot hold: whether it is too small (so that it
// rounds to zero) rather than too large. Decided by the decimal exponent of its first significant
// digit, which is far below zero for the one and far above it for the other.
bool belowFloatRange(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::int64_t wholeDigits = 0, digits = 0, firstSignificant = -1;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] == '.') {
      point = true;
    } else if (isDigit(t[i])) {
      // firstSignificant counts every digit before it, on both sides of the point, so "0.001"
      // gives 3.
      if (firstSignificant < 0 && t[i] != '0') firstSignificant = digits;
      ++digits;
      if (!point) ++wholeDigits;
    } else {
      break;
    }
  }
  // No nonzero digit, so the value is zero and is treated as below range.
  if (firstSignificant < 0) return true;  // all zeros: never out of range, but zero all the same
  std::int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size() && isDigit(t[i]); ++i) {
      // Capped so that a long run of exponent digits cannot overflow the 64-bit sum.
      exponent = std::min<std::int64_t>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  // The decimal exponent of the first significant digit: "0.001e-50" gives 1 - 1 - 3 - 50 = -53,
  // below; "123e40" gives 3 - 1 - 0 + 40 = 42, above.
  return wholeDigits - 1 - firstSignificant + exponent < 0;
}

// The decimal value of a whole token rounded to 32 bits, or nothing when it does not parse. A
// number too large for 32 bits does not parse; one too small rounds to zero and keeps its sign.
std::optional<float> parseFloat32(std::string_view token) {
  // from_chars rejects a leading '+', so one is stripped; "+-1" and "++1" keep theirs and fail to
  // parse.
  if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') {
    token.remove_prefix(1);
  }
  if (token.empty()) return std::nullopt;
  float value = 0;
  const auto [end, ec] =
      std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
  // The whole token must be read; a token with trailing characters does not parse.
  if (end != token.data() + token.size()) return std::nullopt;
  // Out of range covers both overflow and underflow; only the underflow case becomes a signed
  // zero.
  if (ec == std::errc::result_out_of_range && belowFloatRange(token)) {
    return token[0] == '-' ? -0.0f : 0.0f;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// The command table: a handler for each of the 18 letters; arcs have none.
std::optional<bool> dispatch(pathCursor& p, char letter) {
  switch (letter) {
    case 'M': return p.move(false);
    case 'm': return p.move(true);
    case 'L': return p.line(false);
    case 'l': return p.line(true);
    case 'H': return p.horizontal(false);
    case 'h': return p.horizontal(true);
    case 'V': return p.vertical(false);
    case 'v': return p.vertical(true);
    case 'C': return p.cubic(false);
    case 'c': return p.cubic(true);
    case 'S': return p.smoothCubic(false);
    case 's': return p.smoothCubic(true);
    case 'Q': return p.quadratic(false);
    case 'q': return p.quadratic(true);
    case 'T': return p.smoothQuadratic(false);
    case 't': return p.smoothQuadratic(true);
    case 'Z': return p.close();
    case 'z': return p.close();
    // Arc letters and anything else have no handler; nullopt ends parsing.
    default: return std::nullopt;
  }
}

Matrix translate(float x, float y) { return Matrix{1, 0, 0, 1, x, y, true}; }

// A missing argument reads as 0.
float arg(std::span<const float> args, size_t i) { return i < args.size() ? args[i] : 0.0f; }

}  // namespace

// Exactly one character from the command table; a number or a longer token is not a command.
bool isCommandToken(std::string_view token) {
  return token.size() == 1 && kCommandLetters.find(token[0]) != std::string_view::npos;
}

std::vector<std::string> Tokenize(std::string_view data) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (isSeparator(c)) {
      ++i;
      continue;
    }
    // A number is tried before the single-character case, so "-5" stays one token instead of "-"
    // then "5".
    if (const size_t n = scanNumber(data, i); n > 0) {
      tokens.emplace_back(data.substr(i, n));
      i += n;
      continue;
    }
    // Any other character, including a letter outside the table, becomes its own token, which
    // stops ParseTokens.
    tokens.emplace_back(1, c);
    ++i;
  }
  return tokens;
}

Path ParsePath(std::string_view data) { return ParseTokens(Tokenize(data)); }

Path ParseTokens(std::vector<std::string> tokens) {
  pathCursor p;
  p.tokens = std::move(tokens);
  const auto size = static_cast<std::int64_t>(p.tokens.size());
  bool stop = false;
  while (!stop && p.at < size) {
    const std::string& token = p.tokens[static_cast<size_t>(p.at)];
    // Data must open with a command; a leading number yields an empty path.
    if (!isCommandToken(token)) break;  // a number or stray character where a command belongs
    char letter = token[0];
    ++p.at;
    for (;;) {
      const std::int64_t before = p.at;
      const std::optional<bool> ok = p.run(letter);
      // On failure the partly built subpath is still flushed below.
      if (!ok.has_value() || !*ok) {  // no handler (arcs), or numbers missing or malformed
        stop = true;
        break;
      }
      // A command that read nothing (a close) is never repeated; nor is one that runs out.
      if (p.at == before || p.at >= size) break;
      if (isCommandToken(p.tokens[static_cast<size_t>(p.at)])) break;
      // More numbers follow: the command repeats; a repeated move draws lines.
      if (letter == 'M') letter = 'L';
      if (letter == 'm') letter = 'l';
    }
  }
  // Flushes the last open subpath as unclosed; a lone move point is dropped there.
  p.endSubpath(false);
  return Path{std::move(p.out), std::move(p.closed)};
}

std::optional<float> pathCursor::number() {
  if (at < 0 || at >= static_cast<std::int64_t>(tokens.size())) return std::nullopt;
  const std::string& token = tokens[static_cast<size_t>(at)];
  // A command token is left unconsumed, so the caller sees missing numbers as failure.
  if (isCommandToken(token)) return std::nullopt;
  // A token that fails to parse is still consumed, and the caller's failure ends parsing.
  ++at;  // consumed whether or not it parses
  return parseFloat32(token);
}

std::optional<paint::Point> pathCursor::pair() {
  const std::optional<float> x = number();
  if (!x) return std::nullopt;
  const std::optional<float> y = number();
  if (!y) return std::nullopt;
  return paint::Point{*x, *y};
}

std::optional<bool> pathCursor::run(char letter) { return dispatch(*this, letter); }

void pathCursor::endSubpath(bool closedFlag) {
  // Subpaths of fewer than two points are dropped; closed stays index-aligned with out.
  if (sub.size() >= 2) {
    out.push_back(std::move(sub));
    closed.push_back(closedFlag);
  }
  sub.clear();
}

namespace {
void lineTo(pathCursor& p, paint::Point pt) {
  p.sub.push_back(pt);
  p.current = pt;
  // The control point is reset to the end point, so a following S or T reflects nothing and uses
  // the current point.
  p.control = pt;
}
paint::Point reflected(const pathCursor& p) {
  // Twice the current point minus the control: current (10,10) with control (6,8) gives (14,12).
  return {p.current.X + p.current.X - p.control.X, p.current.Y + p.current.Y - p.control.Y};
}
}  // namespace

bool pathCursor::move(bool relative) {
  const paint::Point base = current;
  std::optional<paint::Point> pt = pair();
  if (!pt) return false;
  // Relative to the current point before the move, so "m" after a close starts from the closed
  // subpath's start.
  const paint::Point to = relative ? add(*pt, base) : *pt;
  // Ends the previous subpath before the new one starts, leaving it unclosed.
  endSubpath(false);
  sub.assign(1, to);
  // start is what Z returns to; control is reset so a smooth curve right after a move reflects
  // nothing.
  current = start = control = to;
  return true;
}

bool pathCursor::line(bool relative) {
  const paint::Point base = current;
  std::optional<paint::Point> pt = pair();
  if (!pt) return false;
  lineTo(*this, relative ? add(*pt, base) : *pt);
  return true;
}

bool pathCursor::horizontal(bool relative) {
  std::optional<float> x = number();
  if (!x) return false;
  // The other coordinate stays: from (5,3), "h 4" goes to (9,3).
  lineTo(*this, {relative ? *x + current.X : *x, current.Y});
  return true;
}

bool pathCursor::vertical(bool relative) {
  std::optional<float> y = number();
  if (!y) return false;
  lineTo(*this, {current.X, relative ? *y + current.Y : *y});
  return true;
}

bool pathCursor::cubic(bool relative) {
  const paint::Point base = current;
  std::optional<paint::Point> c1 = pair();
  if (!c1) return false;
  std::optional<paint::Point> c2 = pair();
  if (!c2) return false;
  std::optional<paint::Point> end = pair();
  if (!end) return false;
  // All three points are relative to the same segment start, not chained to each other.
  if (relative) {
    *c1 = add(*c1, base);
    *c2 = add(*c2, base);
    *end = add(*end, base);
  }
  emitCubic(*c1, *c2, *end);
  return true;
}

bool pathCursor::smoothCubic(bool relative) {
  const paint::Point base = current;
  std::optional<paint::Point> c2 = pair();
  if (!c2) return false;
  std::optional<paint::Point> end = pair();
  if (!end) return false;
  if (relative) {
    *c2 = add(*c2, base);
    *end = add(*end, base);
  }
  // The first control is the previous segment's second control reflected about the current point.
  emitCubic(reflected(*this), *c2, *end);
  return true;
}

bool pathCursor::quadratic(bool relative) {
  const paint::Point base = current;
  std::optional<paint::Point> c = pair();
  if (!c) return false;
  std::optional<paint::Point> end = pair();
  if (!end) return false;
  if (relative) {
    *c = add(*c, base);
    *end = add(*end, base);
  }
  emitQuadratic(*c, *end);
  return true;
}

bool pathCursor::smoothQuadratic(bool relative) {
  const paint::Point base = current;
  std::optional<paint::Point> end = pair();
  if (!end) return false;
  if (relative) *end = add(*end, base);
  emitQuadratic(reflected(*this), *end);
  return true;
}

bool pathCursor::close() {
  if (sub.size() >= 2) {
    // Appends the start point so the polyline returns to it: M0,0 L10,0 Z gives (0,0), (10,0),
    // (0,0).
    sub.push_back(start);
    endSubpath(true);
  } else {
    // A subpath of one point is discarded, not emitted as closed.
    sub.clear();
  }
  // Later relative commands start from the subpath's start, not from the last drawn point.
  current = start;
  control = start;
  return true;
}

void pathCursor::emitCubic(paint::Point c1, paint::Point c2, paint::Point end) {
  const paint::Point p0 = current;
  // Samples t = 1/16 through 1; t = 0 is skipped because the current point is already the last
  // point of sub.
  for (int i = 1; i <= 16; ++i) {
    const float t = static_cast<float>(i) * 0.0625f;
    sub.push_back(cubicAt(p0, c1, c2, end, t));
  }
  current = end;
  // Kept so that a following S can reflect it.
  control = c2;
}

void pathCursor::emitQuadratic(paint::Point c, paint::Point end) {
  const paint::Point p0 = current;
  const float twoThirds = 2.0f / 3.0f;
  // Degree elevation: each cubic control lies two thirds of the way from an end point to the
  // quadratic control.
  const paint::Point c1{p0.X + (c.X - p0.X) * twoThirds, p0.Y + (c.Y - p0.Y) * twoThirds};
  const paint::Point c2{end.X + (c.X - end.X) * twoThirds, end.Y + (c.Y - end.Y) * twoThirds};
  emitCubic(c1, c2, end);
  // Overrides the c2 that emitCubic set, so a following T reflects the quadratic control.
  control = c;
}

paint::Point cubicAt(paint::Point p0, paint::Point p1, paint::Point p2, paint::Point p3, float t) {
  const float u = 1.0f - t;
  // Bernstein weights, which sum to 1 for every t, so t = 1 lands exactly on p3.
  const float w0 = u * u * u;
  const float w1 = 3.0f * u * u * t;
  const float w2 = 3.0f * u * t * t;
  const float w3 = t * t * t;
  return {p0.X * w0 + p1.X * w1 + p2.X * w2 + p3.X * w3,
          p0.Y * w0 + p1.Y * w1 + p2.Y * w2 + p3.Y * w3};
}

// An unset matrix behaves as the identity.
Matrix Matrix::orIdentity() const { return set ? *this : Matrix{1, 0, 0, 1, 0, 0, true}; }

// Composes this times n, so n is applied to a point first; an unset n leaves this unchanged.
Matrix Matrix::times(const Matrix& n) const {
  if (!n.set) return orIdentity();
  const Matrix p = orIdentity();
  return Matrix{p.a * n.a + p.c * n.b,
                p.b * n.a + p.d * n.b,
                p.a * n.c + p.c * n.d,
                p.b * n.c + p.d * n.d,
                p.a * n.e + p.c * n.f + p.e,
                p.b * n.e + p.d * n.f + p.f,
                true};
}

paint::Point Matrix::Apply(paint::Point p) const {
  // An unset matrix leaves points untouched and skips the arithmetic.
  if (!set) return p;
  return {a * p.X + c * p.Y + e, b * p.X + d * p.Y + f};
}

void Matrix::ApplyAll(std::span<paint::Point> points) const {
  if (!set) return;
  for (paint::Point& p : points) p = Apply(p);
}

Matrix rotation(std::span<const float> args) {
  // The angle is in degrees, converted to radians.
  const float angle = arg(args, 0) * std::numbers::pi_v<float> / 180.0f;
  const float cosine = static_cast<float>(std::cos(static_cast<double>(angle)));
  const float sine = static_cast<float>(std::sin(static_cast<double>(angle)));
  const Matrix r{cosine, sine, -sine, cosine, 0, 0, true};
  if (args.size() < 3) return r;
  // Moves the centre to the origin, rotates, then moves it back: rotate(90, 1, 0) keeps (1,0)
  // fixed.
  return translate(args[1], args[2]).times(r).times(translate(-args[1], -args[2]));
}

std::optional<Matrix> Transform(std::string_view name, std::span<const float> args) {
  if (name == "translate") return translate(arg(args, 0), arg(args, 1));
  if (name == "scale") {
    const float sx = arg(args, 0);
    // A single argument scales both axes: scale(2) is (2,2).
    const float sy = args.size() >= 2 ? args[1] : sx;
    return Matrix{sx, 0, 0, sy, 0, 0, true};
  }
  if (name == "matrix") {
    return Matrix{arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3),
                  arg(args, 4), arg(args, 5), true};
  }
  if (name == "rotate") return rotation(args);
  // Any other name, such as a skew, gives nothing.
  return std::nullopt;
}

// Exact, case-sensitive match; "Red" is not found.
std::optional<paint::RGBA> NamedColour(std::string_view name) {
  struct Named {
    std::string_view name;
    std::uint8_t r, g, b;
  };
  static constexpr Named kColours[] = {
      {"black", 0, 0, 0},         {"white", 255, 255, 255}, {"red", 255, 0, 0},
      {"green", 0, 128, 0},       {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},
      {"orange", 255, 165, 0},    {"purple", 128, 0, 128},  {"grey", 128, 128, 128},
      {"gray", 128, 128, 128},    {"silver", 192, 192, 192}, {"navy", 0, 0, 128},
      {"teal", 0, 128, 128},      {"olive", 128, 128, 0},   {"maroon", 128, 0, 0},
      {"lime", 0, 255, 0},        {"aqua", 0, 255, 255},    {"cyan", 0, 255, 255},
      {"magenta", 255, 0, 255},   {"fuchsia", 255, 0, 255},
  };
  for (const Named& c : kColours) {
    // Every named colour is opaque.
    if (c.name == name) return paint::Colour(c.r, c.g, c.b, 255);
  }
  return std::nullopt;
}

}  // namespace lumelui::svg
