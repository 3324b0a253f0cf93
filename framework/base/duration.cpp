/*
 * Formats and parses durations in the text forms of Go's time package, and provides the steady
 * system clock. FormatDuration works on the unsigned magnitude, so that INT64_MIN can be printed.
 * Below a second it writes one unit with a fraction; from a second up it writes hours, minutes and
 * fractional seconds. ParseDuration adds up unsigned nanoseconds for each number and unit, and
 * rejects any total beyond 2^63 - 1, except exactly 2^63 when the sign is negative.
 */
#include "framework/base/duration.h"

#include <cstdint>
#include <limits>

#include "framework/base/format.h"

namespace lumelui::base {

namespace {

// Writes v / 10^prec with trailing zeros of the fraction dropped (Go's fmtFrac + fmtInt).
std::string FracString(uint64_t v, int prec) {
  // Takes digits from the right and skips fraction zeros until the first nonzero digit. Example:
  // v=1500, prec=3 reads 0, 0, 5, giving frac "5" and v=1, so the result is "1.5".
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = v % 10;
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (print) out += "." + frac;
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool neg = ns < 0;
  // Subtracting from unsigned zero gives the magnitude even for INT64_MIN, whose negation as int64
  // overflows.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    // Less than a second: one unit with a fraction.
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = FracString(u, 3) + "\u00b5s";
    } else {
      out = FracString(u, 6) + "ms";
    }
  } else {
    // Seconds are the remainder within a minute, printed with nine fraction digits. Example: 90s
    // leaves 30e9, giving "30s"; the quotient 1 gives "1m30s". For 1h the remainder is 0 and the
    // quotient is 60, giving "1h0m0s".
    out = FracString(u % 60000000000ULL, 9) + "s";
    u /= 60000000000ULL;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

Result<Duration> ParseDuration(std::string_view s) {
  const std::string orig(s);
  auto invalid = [&] { return Fail(Error::New("time: invalid duration " + Quote(orig))); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0" (optionally signed) is the only number accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  // Totals are kept in unsigned nanoseconds; anything past the int64 range is an overflow.
  constexpr uint64_t kLimit = uint64_t(1) << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    bool any_whole = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // This guard keeps whole*10 + digit within uint64, and the next check then rejects anything
      // past 2^63.
      if (whole > (kLimit - 1) / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return invalid();
      ++i;
      any_whole = true;
    }
    uint64_t frac = 0;
    double scale = 1;
    bool any_frac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool overflow = false;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Fraction digits that no longer fit are dropped rather than failing; scale counts only
        // the digits kept.
        if (!overflow && frac <= (kLimit - 1) / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        } else {
          overflow = true;  // further digits are below the precision kept
        }
        ++i;
        any_frac = true;
      }
    }
    // A number needs a digit on at least one side of the dot: ".5" and "1." pass, while "." alone
    // fails.
    if (!any_whole && !any_frac) return invalid();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return Fail(Error::New("time: missing unit in duration " + Quote(orig)));
    const std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") mult = 1000;
    else if (unit == "ms") mult = 1000000;
    else if (unit == "s") mult = 1000000000;
    else if (unit == "m") mult = 60000000000ULL;
    else if (unit == "h") mult = 3600000000000ULL;
    else return Fail(Error::New("time: unknown unit " + Quote(unit) + " in duration " + Quote(orig)));
    // Checked before multiplying so that whole*mult cannot wrap or pass 2^63.
    if (whole > kLimit / mult) return invalid();
    uint64_t v = whole * mult;
    if (frac > 0) {
      // The fraction is scaled by mult/scale in double and truncated. Example: "1.5h" gives
      // whole=1, frac=5, scale=10, so 3.6e12 + 5*3.6e11 = 5.4e12 ns, which is 90 minutes.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(mult) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  // A total of exactly 2^63 passes only with a minus sign, and then becomes INT64_MIN.
  if (total > kLimit - 1 && !neg) return invalid();
  // Negating total - 1 and then subtracting 1 never forms +2^63 as an int64. Example: total=2^63
  // gives -(2^63-1)-1, which is INT64_MIN.
  const int64_t signed_total = neg ? -static_cast<int64_t>(total - 1) - 1 : static_cast<int64_t>(total);
  return Duration(signed_total);
}

const Clock& SystemClock() {
  struct Steady final : Clock {
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  };
  // A function-local static is built once, with initialisation safe across threads, and every call
  // returns the same object.
  static const Steady clock;
  return clock;
}

}  // namespace lumelui::base
