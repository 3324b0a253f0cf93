// Side-by-side parsing speed of this terminal engine and libvterm (with its screen layer and a
// 5000-row scrollback kept by a callback) on the four generated throughput payloads, fed in
// 32 KiB writes to an 80x24 terminal. Prints MB/s for each and the ratio.
//
//   lumelui_bench_vt_libvterm PAYLOAD_DIR     (gen-payloads.py writes the payloads there)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "framework/vt/terminal.h"

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;
constexpr std::size_t kWrite = 32 * 1024;
constexpr int kHistory = 5000;

// The scrollback that libvterm hands out line by line, kept as a ring like the engine's history.
struct Scrollback {
  std::vector<std::vector<VTermScreenCell>> rows{kHistory};
  std::size_t next = 0;
  static int push(int cols, const VTermScreenCell* cells, void* user) {
    auto* sb = static_cast<Scrollback*>(user);
    auto& row = sb->rows[sb->next++ % kHistory];
    row.assign(cells, cells + cols);
    return 1;
  }
};

template <typename Feed>
double secondsFor(const std::string& data, Feed feed) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < data.size(); at += kWrite) {
    feed(data.data() + at, std::min(kWrite, data.size() - at));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ours(const std::string& data) {
  lumelui::vt::Terminal t(kCols, kRows);
  return secondsFor(data, [&](const char* p, std::size_t n) { (void)t.Write(std::string_view(p, n)); });
}

double libvterm(const std::string& data) {
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  Scrollback sb;
  VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = &Scrollback::push;
  vterm_screen_set_callbacks(screen, &callbacks, &sb);
  vterm_screen_reset(screen, 1);
  const double s = secondsFor(data, [&](const char* p, std::size_t n) { vterm_input_write(vt, p, n); });
  vterm_free(vt);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAYLOAD_DIR\n", argv[0]);
    return 2;
  }
  int status = 0;
  std::printf("%-8s %10s %10s %7s\n", "payload", "ours MB/s", "vterm MB/s", "ratio");
  for (const char* name : {"scroll", "dense", "unicode", "cursor"}) {
    std::ifstream in(std::string(argv[1]) + "/" + name + ".bin", std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) {
      std::fprintf(stderr, "%s: no payload in %s\n", name, argv[1]);
      status = 1;
      continue;
    }
    // Best of three runs each, alternating, so that both see the same machine.
    double a = 1e9, b = 1e9;
    for (int i = 0; i < 3; i++) {
      a = std::min(a, ours(data));
      b = std::min(b, libvterm(data));
    }
    const double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("%-8s %10.1f %10.1f %6.2fx\n", name, mb / a, mb / b, b / a);
  }
  return status;
}
