// The fixture for tests on a real X server: a private Xvfb (with openbox when asked) and DISPLAY
// pointed at it while the test runs. A server that cannot start skips the test with the reason.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/displays.h"

struct _XDisplay;  // Xlib's Display

namespace lumelui::testing {

// Points DISPLAY at a server for the life of the object; restores it afterwards.
class DisplayEnv {
 public:
  explicit DisplayEnv(const std::string& display);
  ~DisplayEnv();
  DisplayEnv(const DisplayEnv&) = delete;
  DisplayEnv& operator=(const DisplayEnv&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

class XvfbTest : public ::testing::Test {
 protected:
  // Starts this test's own server and points DISPLAY at it. When the server cannot start, the
  // test is skipped with the reason: the caller returns when IsSkipped().
  void StartXvfb(bool openbox);
  // The same with one server for every test of the binary that asks for it (started by the first,
  // stopped at exit), for suites whose tests each open their own windows anyway.
  void StartSharedXvfb(bool openbox);
  // Stops the server now, for tests of a display that goes away; DISPLAY stays as it was.
  void StopXvfb() { own_.reset(); }
  // A connection of the test's own to the server (to read back what the code under test did),
  // closed when the test ends; null, with the test failed, when it cannot connect.
  _XDisplay* OpenClient();

  // The display name, as in ":7"; empty before a server started.
  const std::string& DisplayName() const { return display_; }
  // The process of this test's own server (StartXvfb), for tests that kill it; 0 when none.
  pid_t XvfbPid() const { return own_ ? own_->Pid() : 0; }

 private:
  void use(XvfbServer* server, const std::string& why, bool openbox);

  struct closeClient {
    void operator()(_XDisplay* d) const;
  };

  std::unique_ptr<XvfbServer> own_;
  std::string display_;
  std::unique_ptr<DisplayEnv> env_;
  std::vector<std::unique_ptr<_XDisplay, closeClient>> clients_;  // closed before the server stops
};

}  // namespace lumelui::testing
