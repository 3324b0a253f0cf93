#include "tests/support/displays.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wayland-client.h>

// Xlib and GLX last: their macros (Bool, None, Status) clash with other headers.
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumelui::testing {
namespace {

// Makes a core-profile GL context current on a small pbuffer and returns GL_VERSION, or "" with
// *why set.
std::string CoreContextVersion(Display* dpy, int major, int minor, std::string* why) {
  int attrs[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE,
                 GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), attrs, &count);
  if (configs == nullptr || count == 0) {
    *why = "no GLX framebuffer config";
    return "";
  }
  GLXFBConfig config = configs[0];
  XFree(configs);
  auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  const char* exts = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
  if (create == nullptr || exts == nullptr || strstr(exts, "GLX_ARB_create_context_profile") == nullptr) {
    *why = "GLX_ARB_create_context_profile is missing";
    return "";
  }
  int ctx_attrs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, major, GLX_CONTEXT_MINOR_VERSION_ARB, minor,
                     GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
  GLXContext ctx = create(dpy, config, nullptr, True, ctx_attrs);
  if (ctx == nullptr) {
    *why = "glXCreateContextAttribsARB failed";
    return "";
  }
  int pb_attrs[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
  GLXPbuffer pb = glXCreatePbuffer(dpy, config, pb_attrs);
  std::string version;
  if (glXMakeContextCurrent(dpy, pb, pb, ctx)) {
    const GLubyte* v = glGetString(GL_VERSION);
    if (v != nullptr) version = reinterpret_cast<const char*>(v);
    glXMakeContextCurrent(dpy, 0, 0, nullptr);
  } else {
    *why = "glXMakeContextCurrent failed";
  }
  glXDestroyPbuffer(dpy, pb);
  glXDestroyContext(dpy, ctx);
  return version;
}

TEST(XvfbServerTest, GivesCoreGLContextAndStopsWhenDestroyed) {
  std::string why;
  auto server = XvfbServer::Start(false, &why);
  if (!server) GTEST_SKIP() << why;
  ASSERT_EQ(server->Display()[0], ':');

  Display* dpy = XOpenDisplay(server->Display().c_str());
  ASSERT_NE(dpy, nullptr) << server->Display();
  EXPECT_EQ(DisplayWidth(dpy, DefaultScreen(dpy)), 1280);
  EXPECT_EQ(DisplayHeight(dpy, DefaultScreen(dpy)), 800);
  EXPECT_EQ(DefaultDepth(dpy, DefaultScreen(dpy)), 24);
  std::string version = CoreContextVersion(dpy, 3, 3, &why);
  XCloseDisplay(dpy);
  ASSERT_FALSE(version.empty()) << why;
  int major = 0, minor = 0;
  ASSERT_EQ(sscanf(version.c_str(), "%d.%d", &major, &minor), 2) << version;
  EXPECT_GE(major * 10 + minor, 33) << version;

  // Once the fixture is gone its server process must be gone (and reaped) too; the display number
  // itself may already serve another test's server.
  const pid_t pid = server->Pid();
  ASSERT_GT(pid, 0);
  server.reset();
  EXPECT_EQ(kill(pid, 0), -1) << "Xvfb " << pid << " still exists after the fixture was destroyed";
  EXPECT_EQ(errno, ESRCH);
}

TEST(XvfbServerTest, OpenboxManagesTheDisplay) {
  std::string why;
  auto server = XvfbServer::Start(true, &why);
  if (!server) GTEST_SKIP() << why;
  Display* dpy = XOpenDisplay(server->Display().c_str());
  ASSERT_NE(dpy, nullptr);
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom name_atom = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data),
            Success);
  ASSERT_EQ(count, 1u);
  Window wm_window = *reinterpret_cast<Window*>(data);
  XFree(data);
  data = nullptr;
  ASSERT_EQ(XGetWindowProperty(dpy, wm_window, name_atom, 0, 64, False, utf8, &type, &format,
                               &count, &after, &data),
            Success);
  std::string wm_name = data != nullptr ? reinterpret_cast<char*>(data) : "";
  if (data != nullptr) XFree(data);
  XCloseDisplay(dpy);
  EXPECT_EQ(wm_name, "Openbox");
}

// A killed server's number stays its own while the object lives: servers started after it take
// other numbers, and a client reaching for the dead display is refused rather than admitted by a
// stranger. Each signal a test sends (SIGKILL leaves the socket names to the kernel, SIGTERM lets
// the server close them itself).
TEST(XvfbServerTest, KilledServerKeepsItsDisplayFromOthers) {
  for (const int sig : {SIGKILL, SIGTERM}) {
    std::string why;
    auto killed = XvfbServer::Start(false, &why);
    if (!killed) GTEST_SKIP() << why;
    ASSERT_TRUE(killed->Kill(sig)) << strsignal(sig);
    std::vector<std::unique_ptr<XvfbServer>> later;
    for (int i = 0; i < 3; ++i) {
      auto s = XvfbServer::Start(false, &why);
      ASSERT_NE(s, nullptr) << why;
      EXPECT_NE(s->Display(), killed->Display()) << strsignal(sig);
      later.push_back(std::move(s));
    }
    Display* dpy = XOpenDisplay(killed->Display().c_str());
    EXPECT_EQ(dpy, nullptr) << strsignal(sig) << ": " << killed->Display() << " admitted a client";
    if (dpy != nullptr) XCloseDisplay(dpy);
  }
}

// Connects to a Wayland socket by full path and lists the registry's interfaces.
std::vector<std::string> RegistryInterfaces(const std::string& socket_path) {
  std::vector<std::string> names;
  wl_display* display = wl_display_connect(socket_path.c_str());
  if (display == nullptr) return names;
  wl_registry* registry = wl_display_get_registry(display);
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry_add_listener(registry, &listener, &names);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(WestonServerTest, OffersCompositorAndStopsWhenDestroyed) {
  std::string why;
  auto server = WestonServer::Start(&why);
  if (!server) GTEST_SKIP() << why;
  struct stat st {};
  ASSERT_EQ(stat(server->RuntimeDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string path = server->RuntimeDir() + "/" + server->Socket();
  auto names = RegistryInterfaces(path);
  EXPECT_TRUE(Contains(names, "wl_compositor")) << ::testing::PrintToString(names);

  std::string dir = server->RuntimeDir();
  server.reset();
  EXPECT_NE(access(dir.c_str(), F_OK), 0) << dir << " was left behind";
  EXPECT_EQ(wl_display_connect(path.c_str()), nullptr);
}

TEST(SwayServerTest, OffersCompositorSeatAndRunsToolsAsItsUser) {
  std::string why;
  auto server = SwayServer::Start(&why);
  if (!server) GTEST_SKIP() << why;
  struct stat st {};
  ASSERT_EQ(stat(server->RuntimeDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, 65534u);

  auto names = RegistryInterfaces(server->RuntimeDir() + "/" + server->Socket());
  EXPECT_TRUE(Contains(names, "wl_compositor")) << ::testing::PrintToString(names);
  EXPECT_TRUE(Contains(names, "wl_seat"));
  EXPECT_TRUE(Contains(names, "zxdg_decoration_manager_v1"));

  std::string out;
  ASSERT_EQ(server->RunAsUser({"swaymsg", "-t", "get_outputs", "-r"}, &out), 0) << out;
  EXPECT_NE(out.find("\"HEADLESS-1\""), std::string::npos) << out;
  ASSERT_EQ(server->RunAsUser({"id", "-u"}, &out), 0);
  EXPECT_EQ(out, "65534\n");
  // wl-copy leaves a child behind that serves the clipboard and holds stdout open: neither may
  // make RunAsUser hang.
  ASSERT_EQ(server->RunAsUser({"wl-copy", "fixture text"}, &out), 0);
  ASSERT_EQ(server->RunAsUser({"wl-paste", "--no-newline"}, &out), 0);
  EXPECT_EQ(out, "fixture text");
  // A tool that fails reports its status, and one that does not exist does not hang.
  EXPECT_EQ(server->RunAsUser({"false"}), 1);
  EXPECT_NE(server->RunAsUser({"lumelui-no-such-tool"}), 0);
}

}  // namespace
}  // namespace lumelui::testing
