/*
 * Parses command-line options and the text of their values. Each FlagSet entry keeps a set
 * closure, which parses text into the variable it is bound to, and an optional check that runs
 * after it. Parse walks the arguments in order and looks up each name. It runs set and then check,
 * and stops at the first argument that is not an option. The arguments left over are kept for
 * Rest. The detail functions do the parsing of integers, floats and booleans for the set closures.
 */
#include "app/cmd/lumelterm/flags.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "framework/base/format.h"
#include "framework/base/number.h"

namespace lumelterm::cmd {

using lumelui::Error;
using lumelui::Fail;
using lumelui::Result;

namespace {

const Error errParse = Error::New("parse error");
const Error errRange = Error::New("value out of range");

// 99 is above every base parseInt uses (at most 16), so any character that is not a letter or
// digit fails the d >= base test.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

namespace detail {

// Reads an optional sign, then a base prefix. The magnitude is collected in a uint64 and only
// range-checked at the end. For example, "0x1F" gives 31, "017" gives 15 and
// "-9223372036854775808" gives the int64 minimum.
Result<int64_t> parseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool afterDigitOrPrefix = false;  // an underscore may follow a digit or the base prefix
  // A lone "0" stays base 10. A bare prefix such as "0x" leaves no digits, so sawDigit stays false
  // and the text is a parse error.
  if (s.size() > 1 && s[0] == '0') {
    // Setting bit 0x20 lowercases an ASCII letter, so "0X", "0O" and "0B" work too.
    const char p = static_cast<char>(s[1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 8;
    s.remove_prefix(p == 'x' || p == 'o' || p == 'b' ? 2 : 1);
    afterDigitOrPrefix = true;
  }
  uint64_t v = 0;
  bool overflow = false, sawDigit = false, lastUnderscore = false;
  for (const char c : s) {
    if (c == '_') {
      // Rejects "_1" and "1__2", but accepts "0x_1", because the prefix counts as a digit here.
      if (!afterDigitOrPrefix) return Fail(errParse);
      afterDigitOrPrefix = false;
      lastUnderscore = true;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) return Fail(errParse);
    const auto b = static_cast<uint64_t>(base), du = static_cast<uint64_t>(d);
    // Only marks the overflow and keeps scanning. That way a bad character later on, as in
    // "99999999999999999999z", still reports a parse error rather than a range error.
    if (v > (std::numeric_limits<uint64_t>::max() - du) / b) overflow = true;
    v = v * b + du;
    afterDigitOrPrefix = sawDigit = true;
    lastUnderscore = false;
  }
  if (!sawDigit || lastUnderscore) return Fail(errParse);
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (overflow || v > limit) return Fail(errRange);
  // The negation is done on the unsigned value, so v = 2^63 becomes the int64 minimum without an
  // overflow.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

Result<double> parseFloat(std::string_view s) {
  bool overflow = false;
  const auto v = lumelui::base::ParseFloat(s, &overflow);
  if (!v) return Fail(errParse);
  if (overflow) return Fail(errRange);
  return *v;
}

// Only these exact spellings match, so "yes" and "tRUE" are parse errors.
Result<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return Fail(errParse);
}

std::string formatFloat(double v) { return fmt::format("{}", v); }

}  // namespace detail

// Names are not checked for duplicates. find returns the first entry, so a second entry with the
// same name is never set but still gets printed.
void FlagSet::add(std::string name, std::string kind, std::string usage, std::string def,
                  std::function<Error(std::string_view)> set) {
  flags_.push_back(Flag{std::move(name), std::move(kind), std::move(usage), std::move(def), std::move(set), {}});
}

void FlagSet::String(std::string name, std::string* v, std::string usage) {
  add(std::move(name), "string", std::move(usage), lumelui::base::Quote(*v), [v](std::string_view s) {
    *v = std::string(s);
    return Error{};
  });
}

void FlagSet::Int(std::string name, int64_t* v, std::string usage) {
  add(std::move(name), "int", std::move(usage), fmt::format("{}", *v), [v](std::string_view s) {
    auto r = detail::parseInt(s);
    if (!r) return r.error();
    *v = *r;
    return Error{};
  });
}

void FlagSet::Float(std::string name, double* v, std::string usage) {
  add(std::move(name), "float", std::move(usage), detail::formatFloat(*v), [v](std::string_view s) {
    auto r = detail::parseFloat(s);
    if (!r) return r.error();
    *v = *r;
    return Error{};
  });
}

void FlagSet::Duration(std::string name, lumelui::base::Duration* v, std::string usage) {
  add(std::move(name), "duration", std::move(usage), lumelui::base::FormatDuration(*v), [v](std::string_view s) {
    auto r = lumelui::base::ParseDuration(s);
    // Every failure here is reported as the generic parse error.
    if (!r) return errParse;
    *v = *r;
    return Error{};
  });
}

void FlagSet::Bool(std::string name, bool* v, std::string usage) {
  // The empty kind marks an on-off option. Parse then never takes the next argument as its value.
  add(std::move(name), "", std::move(usage), *v ? "true" : "false", [v](std::string_view s) {
    auto r = detail::parseBool(s);
    if (!r) return r.error();
    *v = *r;
    return Error{};
  });
}

void FlagSet::Check(std::string_view name, std::function<Error(std::string_view)> check) {
  // A name that was never defined is ignored. A second call replaces the earlier check.
  if (Flag* f = find(name)) f->check = std::move(check);
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  auto it = std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
  return it == flags_.end() ? nullptr : &*it;
}

ParseOutcome FlagSet::Parse(std::span<const std::string> args, std::ostream& err) {
  // Cleared first, so that Rest does not keep the arguments of an earlier Parse.
  rest_.clear();
  std::size_t i = 0;
  auto complain = [&](const std::string& text) {
    err << text << '\n';
    return ParseOutcome::Error;
  };
  for (; i < args.size(); i++) {
    std::string_view a = args[i];
    // A lone "-" or any word without a leading dash ends the options and starts Rest.
    if (a.size() < 2 || a[0] != '-') break;
    int dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options
        i++;
        break;
      }
    }
    std::string_view name = a.substr(dashes);
    // Rejects "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return complain(fmt::format("bad flag syntax: {}", a));
    std::string_view value;
    bool hasValue = false;
    // The split happens at the first '=', so "-t=a=b" gives the value "a=b", and "-t=" gives an
    // empty value.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    Flag* f = find(name);
    if (!f) {
      // -h and -help mean help only while no option of that name is defined.
      if (name == "help" || name == "h") return ParseOutcome::Help;
      return complain(fmt::format("flag provided but not defined: -{}", name));
    }
    // "-v false" sets v to true. The loop then stops at "false", which goes to Rest.
    if (f->kind.empty()) {
      if (!hasValue) value = "true";
      Error e = f->set(value);
      // The check sees a variable that is already set, so a failed check leaves the new value in
      // place.
      if (!e && f->check) e = f->check(value);
      if (e) return complain(fmt::format("invalid boolean value {} for -{}: {}", lumelui::base::Quote(value), name, e.Message()));
      continue;
    }
    if (!hasValue) {
      // The next argument is taken even if it starts with a dash, so "-n -1" sets n to -1.
      if (i + 1 >= args.size()) return complain(fmt::format("flag needs an argument: -{}", name));
      value = args[++i];
    }
    Error e = f->set(value);
    if (!e && f->check) e = f->check(value);
    if (e) return complain(fmt::format("invalid value {} for flag -{}: {}", lumelui::base::Quote(value), name, e.Message()));
  }
  // At this point i points past the options, and past a "--" if one ended them.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return ParseOutcome::Ok;
}

// Sorts pointers, so flags_ keeps its definition order, which find depends on.
void FlagSet::PrintDefaults(std::ostream& out) const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    out << "  -" << f->name;
    if (!f->kind.empty()) out << ' ' << f->kind;
    out << "\n    \t" << f->usage << " (default " << f->def << ")\n";
  }
}

}  // namespace lumelterm::cmd
