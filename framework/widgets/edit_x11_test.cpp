// The edit field with real parts: the X11 backend on a private Xvfb with openbox, the OpenGL
// renderer, the frame loop and the widget scene; xdotool types and selects, and xclip reads and
// writes the desktop's clipboard through the backend, installed as the process-wide clipboard.
// Every wait is bounded: each tool by a few seconds, the whole run by the loop's time limit, so a
// clipboard owner that never answers fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/sources.h"
#include "framework/adapters/x11/testing/helpers.h"
#include "framework/panel/loop.h"
#include "framework/scene/scene.h"
#include "framework/text/face.h"
#include "framework/widgets/clipboard.h"
#include "framework/widgets/edit.h"

namespace lumelui::widgets {
namespace {

using namespace std::chrono_literals;

// The desktop's clipboard through the backend, as the application's adapter serves it.
class backendClipboard : public TextClipboard {
 public:
  explicit backendClipboard(backend::Backend* b) : b_(b) {}
  Result<std::string> Read() override { return b_->Clipboard(); }
  Error Write(std::string_view text) override { return b_->SetClipboard(text); }

 private:
  backend::Backend* b_;
};

// The widget scene that also runs one step of the test's script per iteration of the loop.
class scriptedScene : public scene::WidgetScene, public panel::Finisher {
 public:
  using WidgetScene::WidgetScene;
  std::function<bool()> script;  // true ends the run
  int builds = 0;
  void Build(paint::List* list, const lumel::Frame& frame) override {
    ++builds;
    WidgetScene::Build(list, frame);
  }
  bool Finished() override { return script && script(); }
};

// Runs an X tool, bounded in time so that a stuck tool fails the test instead of hanging it.
void tool(const std::string& cmd) {
  int status = 0;
  const std::string out = x11::testutil::Shell("timeout 5 " + cmd + " 2>&1", &status);
  EXPECT_EQ(status, 0) << cmd << ": " << out;
}

using EditOnX11 = lumelui::testing::XvfbTest;
TEST_F(EditOnX11, TypeSelectCopyAndPasteThroughTheDesktopClipboard) {
  StartXvfb(true);
  if (IsSkipped()) return;
  for (const char* t : {"xdotool", "xclip"}) {
    if (x11::testutil::Shell(fmt::format("command -v {}", t)).empty()) GTEST_SKIP() << t << " is not installed";
  }

  x11::X11Backend backend;
  glrender::GLRenderer renderer(text::NewBitmapFace(2), glrender::ImageMap{}, glrender::EmbeddedSources());
  UseClipboard(std::make_shared<backendClipboard>(&backend));

  // The field at (20, 20, 300, 28) of the window: its text starts at x = 24 and, in the default
  // theme's built-in face, character i at 24 + 12 i.
  auto root = std::make_shared<widget::Base>("root", "Panel", widget::CategoryContainers);
  auto field = NewEdit("query");
  field->SetBounds({20, 20, 300, 28});
  root->Add(field);
  scriptedScene sc(root, widget::DefaultTheme());
  // The root takes the whole surface on every resize; the field keeps its place.

  enum { kStart, kTyping, kSelecting, kCopying, kReading, kPasting, kDone } phase = kStart;
  std::future<std::string> reading;
  std::string read;
  auto W = [&] { return fmt::format("{}", backend.NativeWindow()); };
  sc.script = [&] {
    switch (phase) {
      case kStart:
        if (sc.builds < 1) return false;
        tool("xdotool windowactivate --sync " + W());
        tool("xdotool mousemove --window " + W() + " 100 34 click 1");
        tool("xdotool type --delay 20 'hello world'");
        phase = kTyping;
        return false;
      case kTyping:
        if (field->Text() != "hello world") return false;
        // From the middle of "w" (index 6) to beyond the end of the text.
        tool("xdotool mousemove --window " + W() + " 101 34 mousedown 1");
        tool("xdotool mousemove --window " + W() + " 200 36");
        tool("xdotool mouseup 1");
        phase = kSelecting;
        return false;
      case kSelecting:
        if (field->SelectedText() != "world") return false;
        tool("xdotool keydown ctrl keydown c keyup c keyup ctrl");
        phase = kCopying;
        return false;
      case kCopying:
        // The loop must keep pumping to answer xclip's request: read it on another thread.
        reading = std::async(std::launch::async, [] {
          return x11::testutil::Shell("timeout 5 xclip -o -selection clipboard 2>&1");
        });
        phase = kReading;
        return false;
      case kReading:
        if (reading.wait_for(0s) != std::future_status::ready) return false;
        read = reading.get();
        // Another client takes the clipboard; Control with v pastes its text over the selection.
        // xclip stays behind to serve the selection: it must not hold the pipe that is read.
        tool("sh -c \"printf 'pasted\\ttext\\nhere' | xclip -i -selection clipboard >/dev/null 2>&1\"");
        field->SelectAll();
        tool("xdotool keydown ctrl keydown v keyup v keyup ctrl");
        phase = kPasting;
        return false;
      case kPasting:
        if (field->Text() == "hello world") return false;
        phase = kDone;
        return true;
      case kDone:
        return true;
    }
    return true;
  };

  panel::Deps d;
  d.Backend = &backend;
  d.Renderer = &renderer;
  d.Executor = &renderer;
  d.Scene = &sc;
  d.Surface = x11::testutil::TerminalSpec();
  d.Params = lumel::DefaultParams();
  d.Now = [] { return std::chrono::steady_clock::now(); };
  d.Warn = [](const Error&) {};
  auto app = panel::New(d);
  ASSERT_TRUE(app);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20s);
  EXPECT_FALSE((*app)->Run(ctx));
  UseClipboard(nullptr);

  EXPECT_EQ(phase, kDone) << "stopped at phase " << phase << " with text " << ::testing::PrintToString(field->Text())
                          << " and selection " << ::testing::PrintToString(field->SelectedText());
  EXPECT_EQ(read, "world");
  // The pasted tab and newline are dropped: one line.
  EXPECT_EQ(field->Text(), "pastedtexthere");
}

}  // namespace
}  // namespace lumelui::widgets
