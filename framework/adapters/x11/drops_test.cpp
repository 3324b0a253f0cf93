// File drops: the URI-list rules, then whole drags under a real Xvfb from a small XDND source
// written here (Debian has no scriptable one): enter, position, drop, the data, the finish.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "framework/adapters/x11/testing/helpers.h"

// Xlib last.
#include "framework/adapters/x11/testing/drag_source.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumelui::x11 {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

TEST(URIList, Paths) {
  struct Case {
    const char* name;
    std::string list;
    std::string want;
  };
  const Case cases[] = {
      {"CRLF lines, an escaped blank, a host dropped", "file:///tmp/a%20b\r\nfile://here/home/x\r\n",
       "/tmp/a b\n/home/x"},
      {"localhost", "file://localhost/etc/hosts", "/etc/hosts"},
      {"another machine's file is skipped", "file://elsewhere/etc/passwd\nfile:///ok", "/ok"},
      {"comments and blank lines", "# from a file manager\n\n   \n#file:///x\n", ""},
      {"white space around a line", "  file:///tmp/w  \n", "/tmp/w"},
      {"another scheme is kept whole and unescaped", "http://host/a%2Fb", "http://host/a/b"},
      {"a bare path", "/srv/data", "/srv/data"},
      {"a lone digit after % stays", "/tmp/x%4", "/tmp/x%4"},
      {"% without digits stays", "/tmp/100%", "/tmp/100%"},
      {"upper and lower case digits", "/tmp/%c3%A9", "/tmp/\xc3\xa9"},
      {"a host and nothing after it", "file://hostonly", "hostonly"},
      {"escaped CR", "file:///tmp/a%0Db\nfile:///tmp/ok", "/tmp/ok"},
      {"escaped LF", "file:///tmp/a%0Ab", ""},
      {"escaped NUL", "file:///tmp/a%00b", ""},
      {"escaped ESC", "/tmp/%1b[31m", ""},
      {"escaped DEL", "/tmp/a%7F", ""},
      {"C1 as a UTF-8 character", "/tmp/a%C2%9B", ""},
      {"C1 as a lone byte", "/tmp/a%9B", ""},
      {"a tab", "/tmp/a%09b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PathsFromURIList(c.list, "here"), c.want) << c.name;
}

class X11Drops : public XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(false);
    if (IsSkipped()) return;
    ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));  // at (200, 160)
    Drain(backend_, 50ms);
    source_ = std::make_unique<DragSource>(DisplayName());
    ASSERT_TRUE(source_->ok());
    target_ = backend_.NativeWindow();
  }
  void TearDown() override {
    source_.reset();
    backend_.Close();
  }
  // Pumps both sides until done() holds, checked after each round (the source got its finish, the
  // target its status); returns the backend's drop events. A slow server only makes it take
  // longer: the limit is there for a target that never answers.
  std::vector<backend::Event> Exchange(const std::function<bool()>& done) {
    std::vector<backend::Event> drops;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto evs = backend_.PumpEvents();
      if (evs) {
        for (auto& e : *evs) {
          if (e.Kind == "drop") drops.push_back(e);
        }
      }
      source_->Process();
      if (done()) return drops;
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the exchange did not end within 10 s";
    return drops;
  }
  // Until the source got its finish: the target has read the data (or refused it) and is done.
  std::vector<backend::Event> UntilFinished() {
    return Exchange([&] { return !source_->finished.empty(); });
  }
  // Whether our window still carries the data property.
  bool DataProperty() {
    Display* dpy = backend_.NativeDisplay();
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* p = nullptr;
    XGetWindowProperty(dpy, target_, XInternAtom(dpy, "XdndSelection", False), 0, 0, False, AnyPropertyType, &type,
                       &format, &n, &after, &p);
    if (p) XFree(p);
    return type != None;
  }

  X11Backend backend_;
  std::unique_ptr<DragSource> source_;
  Window target_ = 0;
};

TEST_F(X11Drops, DropGivesOneEventAndFinishes) {
  source_->data = "file:///tmp/a%20b\r\nfile:///tmp/c\r\n";
  source_->Enter(target_);
  source_->Position(target_, 300, 250, 1000);
  Exchange([&] { return !source_->statuses.empty(); });
  ASSERT_EQ(source_->statuses.size(), 1u);
  const XClientMessageEvent& st = source_->statuses[0];
  EXPECT_EQ(static_cast<Window>(st.data.l[0]), target_);
  EXPECT_EQ(st.data.l[1] & 1, 1) << "accepted";
  EXPECT_EQ(static_cast<Atom>(st.data.l[4]), source_->Atom("XdndActionCopy"));

  source_->Position(target_, 320, 260, 1010);  // the last position counts
  source_->Drop(target_, 1020);
  auto drops = UntilFinished();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].Text, "/tmp/a b\n/tmp/c");
  EXPECT_EQ(drops[0].X, 120);
  EXPECT_EQ(drops[0].Y, 100);
  EXPECT_EQ(drops[0].RootX, 320);
  EXPECT_EQ(drops[0].RootY, 260);
  EXPECT_EQ(source_->requests, (std::vector<Time>{1020})) << "the data is asked for with the drop's time";
  ASSERT_EQ(source_->finished.size(), 1u);
  EXPECT_EQ(source_->finished[0].data.l[1], 1) << "finished with success";
  EXPECT_FALSE(DataProperty());
}

TEST_F(X11Drops, NothingUsableFinishesWithFailure) {
  source_->data = "# only a comment\r\n\r\n";
  source_->Enter(target_);
  source_->Position(target_, 300, 250, 1000);
  source_->Drop(target_, 1010);
  EXPECT_TRUE(UntilFinished().empty());
  ASSERT_EQ(source_->finished.size(), 1u);
  EXPECT_EQ(source_->finished[0].data.l[1], 0);
  EXPECT_FALSE(DataProperty());
}

TEST_F(X11Drops, LeaveThenALateDropGivesNothing) {
  source_->data = "file:///tmp/a\n";
  source_->Enter(target_);
  source_->Position(target_, 300, 250, 1000);
  source_->Leave(target_);
  source_->Drop(target_, 1010);
  EXPECT_TRUE(UntilFinished().empty());
  EXPECT_TRUE(source_->requests.empty()) << "no data is asked for";
  ASSERT_EQ(source_->finished.size(), 1u);
  EXPECT_EQ(source_->finished[0].data.l[1], 0);
}

TEST_F(X11Drops, ListCutByTheReadLimitLosesItsLastLine) {
  // More than the 256 KiB read: the line the read ends in is incomplete and goes.
  std::string list;
  int n = 0;
  while (list.size() < 300000) list += fmt::format("file:///tmp/dropped-file-{:06}\r\n", n++);
  source_->data = list;
  source_->Enter(target_);
  source_->Position(target_, 300, 250, 1000);
  source_->Drop(target_, 1010);
  auto drops = UntilFinished();
  ASSERT_EQ(drops.size(), 1u);
  const std::string& text = drops[0].Text;
  const size_t lineBytes = std::string("file:///tmp/dropped-file-000000\r\n").size();
  const size_t whole = 262144 / lineBytes;  // complete lines within the read
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1, whole);
  EXPECT_TRUE(text.ends_with(fmt::format("/tmp/dropped-file-{:06}", whole - 1))) << text.substr(text.size() - 40);
  EXPECT_FALSE(DataProperty()) << "the rest of a long list is not left behind";
}

}  // namespace
}  // namespace lumelui::x11
