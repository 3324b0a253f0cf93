// The main() of every test binary. Xlib must be told about threads before any other Xlib call in
// the process, so it is done here, first. (Xlib's header is not included: its Bool macro clashes
// with GoogleTest.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/gl_driver.h"

extern "C" int XInitThreads(void);

int main(int argc, char** argv) {
  XInitThreads();
  lumelui::testing::KeepGLDriverLoaded();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
