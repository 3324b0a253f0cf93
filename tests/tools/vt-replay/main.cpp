// vt-replay [--cols N] [--rows N] [--chunk N] [--screen-only] [--history] [FILE|-]
//
// Feeds a byte stream to a terminal of the given size (80x24 by default) and prints the final
// screen: one line per row with trailing blanks removed, then (unless --screen-only) a line
// "-- cursor ROW,COL visible|hidden", a line "-- title " followed by the quoted title, and a line
// "-- replies " followed by the quoted device replies the stream asked for. --history prints the
// scrollback rows before the screen. --chunk N writes the stream N bytes at a time.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framework/base/format.h"
#include "framework/vt/terminal.h"

namespace {

bool parseInt(std::string_view s, int* out) {
  int v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 1) return false;
  *out = v;
  return true;
}

int usage() {
  std::fputs("usage: vt-replay [--cols N] [--rows N] [--chunk N] [--screen-only] [--history] [FILE|-]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int cols = 80;
  int rows = 24;
  int chunk = 0;
  bool screenOnly = false;
  bool history = false;
  std::string path = "-";
  for (int i = 1; i < argc; i++) {
    const std::string_view a = argv[i];
    auto value = [&](int* out) {
      if (i + 1 >= argc || !parseInt(argv[i + 1], out)) return false;
      i++;
      return true;
    };
    if (a == "--cols") {
      if (!value(&cols)) return usage();
    } else if (a == "--rows") {
      if (!value(&rows)) return usage();
    } else if (a == "--chunk") {
      if (!value(&chunk)) return usage();
    } else if (a == "--screen-only") {
      screenOnly = true;
    } else if (a == "--history") {
      history = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage();
    } else {
      path = a;
    }
  }

  std::string data;
  if (path == "-") {
    data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vt-replay: cannot open %s\n", path.c_str());
      return 1;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  lumelui::vt::Terminal term(cols, rows);
  std::string replies;
  if (chunk <= 0) {
    (void)term.Write(data);
    replies += term.Replies();
  } else {
    for (std::size_t off = 0; off < data.size(); off += static_cast<std::size_t>(chunk)) {
      (void)term.Write(std::string_view(data).substr(off, static_cast<std::size_t>(chunk)));
      replies += term.Replies();
    }
  }

  const auto lines = term.Buffer();
  const auto st = term.Status();
  const auto snap = term.Snapshot();
  const std::size_t first = history ? 0 : lines.size() - static_cast<std::size_t>(snap.Rows);
  std::string out;
  for (std::size_t i = first; i < lines.size(); i++) {
    out += lines[i];
    out += '\n';
  }
  if (!screenOnly) {
    out += fmt::format("-- cursor {},{} {}\n", st.Cursor.Row, st.Cursor.Col, st.Visible ? "visible" : "hidden");
    out += fmt::format("-- title {}\n", lumelui::base::Quote(st.Title));
    out += fmt::format("-- replies {}\n", lumelui::base::Quote(replies));
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
