/*
 * Implements the Xvfb fixture's helpers. StartXvfb starts a server owned by the test, and
 * StartSharedXvfb takes one from a per-process cache keyed by the openbox flag. Both hand it to
 * use, which skips the test when there is no server, or else records its display name and replaces
 * the DisplayEnv that saves DISPLAY and later restores it. OpenClient's connections are held until
 * the fixture ends and are closed through closeClient.
 */
#include "tests/support/xvfb_fixture.h"

#include <cstdlib>
#include <map>

#include <X11/Xlib.h>

namespace lumelui::testing {

DisplayEnv::DisplayEnv(const std::string& display) {
  const char* old = std::getenv("DISPLAY");
  had_ = old != nullptr;
  // The value is copied, because setenv may change the memory that getenv's pointer refers to.
  if (had_) old_ = old;
  ::setenv("DISPLAY", display.c_str(), 1);
}

DisplayEnv::~DisplayEnv() {
  if (had_) {
    ::setenv("DISPLAY", old_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

void XvfbTest::StartXvfb(bool openbox) {
  std::string why;
  own_ = XvfbServer::Start(openbox, &why);
  use(own_.get(), why, openbox);
}

void XvfbTest::StartSharedXvfb(bool openbox) {
  struct started {
    std::unique_ptr<XvfbServer> server;
    std::string why;
  };
  // Kept for the life of the process; each is stopped by its destructor at exit.
  static std::map<bool, started> shared;
  auto it = shared.find(openbox);
  // A failed start is cached as well, so later tests asking for the same flag skip with the first
  // reason instead of retrying.
  if (it == shared.end()) {
    started s;
    s.server = XvfbServer::Start(openbox, &s.why);
    it = shared.emplace(openbox, std::move(s)).first;
  }
  use(it->second.server.get(), it->second.why, openbox);
}

_XDisplay* XvfbTest::OpenClient() {
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "cannot connect to " << display_;
    return nullptr;
  }
  clients_.emplace_back(d);
  return d;
}

void XvfbTest::closeClient::operator()(_XDisplay* d) const { XCloseDisplay(d); }

void XvfbTest::use(XvfbServer* server, const std::string& why, bool openbox) {
  if (server == nullptr) GTEST_SKIP() << (openbox ? "no Xvfb with openbox: " : "no Xvfb: ") << why;
  display_ = server->Display();
  env_.reset();  // a second start: the old value is restored before the new one is set
  env_ = std::make_unique<DisplayEnv>(display_);
}

}  // namespace lumelui::testing
