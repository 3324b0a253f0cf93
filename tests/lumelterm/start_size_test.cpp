// The shell starts at the size it keeps: its first `stty size` is the grid the window shows once
// it is up, and it gets no SIGWINCH unless the window's size changes, at the default size and at
// another one, under X11 (Xvfb with openbox), sway and weston. A size the desktop gives the window
// before its first frame (sway tiling it) is the shell's first size; when an X11 desktop gives the
// window another size only once it shows it (openbox fitting it to the screen), one change brings
// the shell to the window's grid.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/adapters/fontface/fontface.h"
#include "framework/widget/theme.h"
#include "tests/lumelterm/e2e.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

// The title the window has from its first frame on.
const std::string kShownTitle = "LumelUI Terminal - LumelUI Term";

// The shell: it writes its first size, counts the SIGWINCHs it gets, and answers each "ask" with
// its size then. bash runs a trap between commands, so a signal sent before the ask is counted
// before the answer is written.
constexpr std::string_view kProbe =
    "#!/bin/bash\n"
    "cd \"$LUMELTERM_E2E_MARK\" || exit 1\n"
    "trap 'echo >> winch.txt' WINCH\n"
    ": > winch.txt\n"
    "stty size </dev/tty > first.tmp && mv first.tmp first.txt\n"
    "while :; do\n"
    "  if [ -e ask ]; then rm -f ask; stty size </dev/tty > answer.tmp && mv answer.tmp answer.txt; fi\n"
    "  sleep 0.05\n"
    "done\n";

// "rows cols" as stty size prints it, as (cols, rows).
std::pair<int, int> gridOf(const std::string& text) {
  int rows = 0, cols = 0;
  std::istringstream(text) >> rows >> cols;
  return {cols, rows};
}

// A desktop the terminal runs on: the environment and options that point at it, whether the window's
// first frame was built, so that it has laid itself out (told by the desktop, or by the program's
// standard error), and the window's size (absent where the desktop cannot tell: the size asked for).
struct Desktop {
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  std::function<bool(const std::string& err)> shown;
  std::function<std::pair<int, int>()> size;
  std::shared_ptr<void> server;  // keeps it running; stopped when the case ends
};

std::optional<Desktop> x11(std::string* why) {
  std::shared_ptr<lumelui::testing::XvfbServer> x = lumelui::testing::XvfbServer::Start(true, why);
  if (!x) return std::nullopt;
  const std::string xdo = fmt::format("DISPLAY={} xdotool ", x->Display());
  const std::string search = xdo + "search --name '^" + kShownTitle + "$' 2>/dev/null | head -n1";
  Desktop d;
  d.env = {{"DISPLAY", x->Display()}};
  d.shown = [search](const std::string&) { return !Sh(search).empty(); };
  d.size = [xdo, search] {
    std::string id = Sh(search);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    int w = 0, h = 0;
    std::istringstream geometry(Sh(xdo + "getwindowgeometry --shell " + id + " 2>/dev/null"));
    for (std::string l; std::getline(geometry, l);) {
      if (l.starts_with("WIDTH=")) w = std::stoi(l.substr(6));
      if (l.starts_with("HEIGHT=")) h = std::stoi(l.substr(7));
    }
    return std::pair{w, h};
  };
  d.server = x;
  return d;
}

// The node of sway's tree whose app_id is lumelterm, or null.
nlohmann::json swayWindow(const lumelui::testing::SwayServer& s) {
  std::string tree;
  if (s.RunAsUser({"swaymsg", "-r", "-t", "get_tree"}, &tree) != 0) return nullptr;
  const nlohmann::json root = nlohmann::json::parse(tree, nullptr, false);
  std::vector<const nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    const nlohmann::json* n = todo.back();
    todo.pop_back();
    if (!n->is_object()) continue;
    if (n->value("app_id", nlohmann::json()) == "lumelterm") return *n;
    for (const char* kids : {"nodes", "floating_nodes"}) {
      if (n->contains(kids)) {
        for (const auto& k : (*n)[kids]) todo.push_back(&k);
      }
    }
  }
  return nullptr;
}

// Headless sway, as its own config places new windows (tiled) or with a rule that floats ours.
std::function<std::optional<Desktop>(std::string*)> sway(bool floating) {
  return [floating](std::string* why) -> std::optional<Desktop> {
    std::shared_ptr<lumelui::testing::SwayServer> s = lumelui::testing::SwayServer::Start(
        why, false, floating ? "for_window [app_id=\"lumelterm\"] floating enable\n" : "");
    if (!s) return std::nullopt;
    const lumelui::testing::SwayServer* sp = s.get();
    Desktop d;
    d.env = {{"WAYLAND_DISPLAY", s->Socket()}, {"XDG_RUNTIME_DIR", s->RuntimeDir()}};
    d.args = {"-backend", "wayland"};
    d.shown = [sp](const std::string&) {
      const nlohmann::json w = swayWindow(*sp);
      return !w.is_null() && w.value("name", "") == kShownTitle;
    };
    d.size = [sp] {
      const nlohmann::json w = swayWindow(*sp);
      if (w.is_null()) return std::pair{0, 0};
      return std::pair{w["rect"].value("width", 0), w["rect"].value("height", 0)};
    };
    d.server = s;
    return d;
  };
}

// Headless weston: nothing tells about its windows, so the statistics tell that frames are drawn;
// its desktop leaves a new window at the size the window asks for.
std::optional<Desktop> weston(std::string* why) {
  std::shared_ptr<lumelui::testing::WestonServer> w = lumelui::testing::WestonServer::Start(why);
  if (!w) return std::nullopt;
  Desktop d;
  d.env = {{"WAYLAND_DISPLAY", w->Socket()}, {"XDG_RUNTIME_DIR", w->RuntimeDir()}};
  d.args = {"-backend", "wayland", "-render-stats"};
  d.shown = [](const std::string& err) {
    static const std::regex drawn("lumelterm: [1-9][0-9]* fps");
    return std::regex_search(err, drawn);
  };
  d.server = w;
  return d;
}

TEST(LumeltermStartSize, ShellStartsAtTheWindowsGrid) {
  auto face = lumelui::fontface::New("DejaVu Sans Mono", 11);
  ASSERT_TRUE(face) << face.error().Message();
  const int cw = (*face)->Measure("M"), ch = (*face)->LineHeight();
  const int tbh = lumelui::widget::DefaultTheme().TitleBarH;
  // The view's grid in a window of w x h: the title bar and the view's margins (28 across, 20
  // down) taken off, in whole cells.
  auto gridFor = [&](int w, int h) { return std::pair{(w - 28) / cw, (h - tbh - 20) / ch}; };

  struct Case {
    const char* name;
    std::function<std::optional<Desktop>(std::string*)> desktop;
    int width, height;  // 0: the defaults, 820x520
    // The window keeps the size asked for; or the desktop gives it another one before its first
    // frame (the shell starts at it); or only once it shows it (one size change is then due).
    enum { kAsked, kGivenFirst, kGivenLater } size;
  };
  const Case cases[] = {
      {"X11, default size", x11, 0, 0, Case::kAsked},
      {"X11, 1000x650", x11, 1000, 650, Case::kAsked},
      {"X11, larger than the screen (openbox fits it in)", x11, 1600, 1000, Case::kGivenLater},
      {"sway floating, default size", sway(true), 0, 0, Case::kAsked},
      {"sway floating, 1000x650", sway(true), 1000, 650, Case::kAsked},
      {"sway tiled (the output's size)", sway(false), 0, 0, Case::kGivenFirst},
      {"weston, default size", weston, 0, 0, Case::kAsked},
      {"weston, 1000x650", weston, 1000, 650, Case::kAsked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    std::optional<Desktop> desk = c.desktop(&why);
    if (!desk) GTEST_SKIP() << why;
    lumelui::testing::TempDir dir("lumelterm-e2e-size");
    const std::string probe = dir.WriteExecutable("probe", kProbe);
    std::vector<std::string> args{"-shell", probe, "-font", "DejaVu Sans Mono", "-duration", "120s", "-backdrop-hz",
                                  "0", "-x", "0", "-y", "0"};
    const int asked_w = c.width != 0 ? c.width : 820, asked_h = c.height != 0 ? c.height : 520;
    args.insert(args.end(), desk->args.begin(), desk->args.end());
    if (c.width != 0) args.insert(args.end(), {"-width", std::to_string(c.width), "-height", std::to_string(c.height)});
    std::map<std::string, std::string> env = desk->env;
    env.insert({{"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}});
    testing::Program term(kBinary, args, env, dir.File("err"));
    ASSERT_TRUE(term.Started());

    // The shell's first size, from before the window showed.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir.File("first.txt")) || !term.Running(); },
                           kFirstFrame));
    const std::pair<int, int> first = gridOf(ReadFile(dir.File("first.txt")));

    // The window's first frame was built (it has laid itself out, and resized the session if its
    // grid differed); a second later the shell's size is asked.
    ASSERT_TRUE(Eventually([&] { return desk->shown(term.Err()) || !term.Running(); }, kFirstFrame)) << term.Err();
    ASSERT_TRUE(term.Running()) << term.Err();
    std::this_thread::sleep_for(1s);
    std::filesystem::remove(dir.File("answer.txt"));
    { std::ofstream(dir.File("ask")); }
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir.File("answer.txt")); })) << term.Err();
    const std::pair<int, int> later = gridOf(ReadFile(dir.File("answer.txt")));
    const size_t winches = ReadFile(dir.File("winch.txt")).size();

    // The shell's grid is the shown window's, whatever size the desktop gave it.
    const auto [w, h] = desk->size ? desk->size() : std::pair{asked_w, asked_h};
    EXPECT_EQ(later, gridFor(w, h)) << "window " << w << "x" << h;
    if (c.size == Case::kAsked) {
      EXPECT_EQ(std::pair(w, h), std::pair(asked_w, asked_h));
    } else {
      EXPECT_NE(std::pair(w, h), std::pair(asked_w, asked_h)) << "the desktop kept the size asked for";
    }
    if (c.size == Case::kGivenLater) {
      EXPECT_EQ(first, gridFor(asked_w, asked_h)) << "the shell started at another size than asked";
      EXPECT_EQ(winches, 1u) << "one size change brings the shell to the window";
    } else {
      // The shell started at the window's grid, whether asked for or given before the first frame.
      EXPECT_EQ(later, first) << fmt::format("started at {}x{}, {}x{} a second after the window showed", first.first,
                                             first.second, later.first, later.second);
      EXPECT_EQ(winches, 0u) << "the shell was told of a size change";
    }
    term.Signal(SIGTERM);
    EXPECT_EQ(term.Wait(30s), 0) << term.Err();
  }
}

}  // namespace
}  // namespace lumelterm
