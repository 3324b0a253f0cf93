// GLX texture-from-pixmap work of the window layers: each window below ours bound as a GL texture
// through its Composite pixmap.
#include <cstring>

#include "framework/adapters/x11/glue_internal.h"

// clang-format off
#include <X11/extensions/Xcomposite.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
// clang-format on

namespace lumelui::x11 {
namespace {

// Process-wide: the extension's entry points and one configuration per depth.
struct LayerConfigs {
  PFNGLXBINDTEXIMAGEEXTPROC bind = nullptr;
  PFNGLXRELEASETEXIMAGEEXTPROC release = nullptr;
  GLXFBConfig depth24 = nullptr, depth32 = nullptr;
  int inverted24 = 0, inverted32 = 0;
};
LayerConfigs g_layers;

// The errors of the requests made while it lives, caught on this display and told to whoever
// made them; errors of earlier requests, and of other displays, still go to the handler they
// went to before. Xlib returns a resource id at once even when the server then refuses to make
// the resource, and the refusal arrives only later as an error: without a check it stayed
// unseen (the process-wide handler ignores errors) and the driver went on to bind the missing
// pixmap, reading sizes from a failed geometry query (a crash in memcpy, or gigabytes reserved
// in a loop that no signal could end). Main thread only, like every layer call.
class RequestErrors {
 public:
  explicit RequestErrors(Display* dpy)
      : dpy_(dpy), first_(NextRequest(dpy)), outer_(active_), old_(XSetErrorHandler(&RequestErrors::onError)) {
    active_ = this;
  }
  ~RequestErrors() {
    XSetErrorHandler(old_);
    active_ = outer_;
  }
  RequestErrors(const RequestErrors&) = delete;
  RequestErrors& operator=(const RequestErrors&) = delete;

  // Whether the server refused any request made so far; waits for its answer to all of them.
  bool Refused() {
    XSync(dpy_, False);
    return refused_;
  }

 private:
  static int onError(Display* dpy, XErrorEvent* ev) {
    for (RequestErrors* t = active_; t != nullptr; t = t->outer_) {
      if (dpy == t->dpy_ && ev->serial >= t->first_) {
        t->refused_ = true;
        return 0;
      }
    }
    // Not ours: the handler that was in place before the first trap.
    RequestErrors* outermost = active_;
    while (outermost != nullptr && outermost->outer_ != nullptr) outermost = outermost->outer_;
    XErrorHandler old = outermost != nullptr ? outermost->old_ : nullptr;
    return old != nullptr ? old(dpy, ev) : 0;
  }

  static inline RequestErrors* active_ = nullptr;
  Display* dpy_;
  unsigned long first_;
  RequestErrors* outer_;
  XErrorHandler old_;
  bool refused_ = false;
};

// The first pixmap configuration of depth d that binds to an RGBA (d = 32) or RGB texture.
GLXFBConfig configFor(Display* dpy, int screen, int d, int* inverted) {
  static const int attrs[] = {GLX_DRAWABLE_TYPE, GLX_PIXMAP_BIT, GLX_BIND_TO_TEXTURE_TARGETS_EXT,
                              GLX_TEXTURE_2D_BIT_EXT, None};
  int n = 0;
  GLXFBConfig* list = glXChooseFBConfig(dpy, screen, attrs, &n);
  if (list == nullptr) return nullptr;
  GLXFBConfig found = nullptr;
  for (int i = 0; i < n && found == nullptr; ++i) {
    XVisualInfo* vi = glXGetVisualFromFBConfig(dpy, list[i]);
    if (vi == nullptr) continue;
    const int depth = vi->depth;
    XFree(vi);
    if (depth != d) continue;
    int binds = 0;
    glXGetFBConfigAttrib(dpy, list[i], d == 32 ? GLX_BIND_TO_TEXTURE_RGBA_EXT : GLX_BIND_TO_TEXTURE_RGB_EXT, &binds);
    if (!binds) continue;
    found = list[i];
    *inverted = 0;
    glXGetFBConfigAttrib(dpy, found, GLX_Y_INVERTED_EXT, inverted);
  }
  XFree(list);
  return found;
}

}  // namespace

bool lumel_layers_init(XDisplay* dpy, int screen) {
  const detail::Call call(dpy);
  if (!call) return {};
  const char* exts = glXQueryExtensionsString(dpy, screen);
  if (exts == nullptr || std::strstr(exts, "GLX_EXT_texture_from_pixmap") == nullptr) return false;
  LayerConfigs c;
  c.bind = reinterpret_cast<PFNGLXBINDTEXIMAGEEXTPROC>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXBindTexImageEXT")));
  c.release = reinterpret_cast<PFNGLXRELEASETEXIMAGEEXTPROC>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXReleaseTexImageEXT")));
  if (c.bind == nullptr || c.release == nullptr) return false;
  c.depth24 = configFor(dpy, screen, 24, &c.inverted24);
  c.depth32 = configFor(dpy, screen, 32, &c.inverted32);
  if (c.depth24 == nullptr && c.depth32 == nullptr) return false;
  g_layers = c;
  return true;
}

LayerRecord lumel_layer_open(XDisplay* dpy, XWindow win, int depth, int64_t w, int64_t h, bool* refused) {
  const detail::Call call(dpy);
  if (!call) return {};
  LayerRecord rec;
  if (refused != nullptr) *refused = false;
  const bool alpha = depth == 32;
  GLXFBConfig config = alpha ? g_layers.depth32 : g_layers.depth24;
  if (config == nullptr || g_layers.bind == nullptr || w <= 0 || h <= 0) return rec;
  RequestErrors trap(dpy);
  auto refuse = [refused] {
    if (refused != nullptr) *refused = true;
    return LayerRecord{};
  };
  // The window may have been unmapped or destroyed since its box was read (the server then
  // refuses to name its pixmap), and the window waits for the next rebuild, which the change
  // that raced us has asked for. A window resized meanwhile is bound at its new size, and
  // rebound at that rebuild.
  Pixmap pm = XCompositeNameWindowPixmap(dpy, win);
  if (pm == None || trap.Refused()) return refuse();  // the pixmap was never made: nothing to free
  const int attrs[] = {GLX_TEXTURE_TARGET_EXT, GLX_TEXTURE_2D_EXT, GLX_TEXTURE_FORMAT_EXT,
                       alpha ? GLX_TEXTURE_FORMAT_RGBA_EXT : GLX_TEXTURE_FORMAT_RGB_EXT, None};
  GLXPixmap glx = glXCreatePixmap(dpy, config, pm, attrs);
  if (glx == None || trap.Refused()) {
    if (glx != None) glXDestroyPixmap(dpy, glx);
    XFreePixmap(dpy, pm);
    XSync(dpy, False);  // the frees' own errors, if any, stay inside the trap
    return refuse();
  }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  g_layers.bind(dpy, glx, GLX_FRONT_LEFT_EXT, nullptr);
  if (trap.Refused()) {
    glDeleteTextures(1, &tex);
    glXDestroyPixmap(dpy, glx);
    XFreePixmap(dpy, pm);
    XSync(dpy, False);
    return refuse();
  }
  rec.pixmap = pm;
  rec.glx = glx;
  rec.texture = tex;
  rec.width = static_cast<int32_t>(w);
  rec.height = static_cast<int32_t>(h);
  rec.inverted = alpha ? g_layers.inverted32 : g_layers.inverted24;
  return rec;
}

void lumel_layer_refresh(XDisplay* dpy, const LayerRecord& layer) {
  const detail::Call call(dpy);
  if (!call) return;
  if (layer.glx == 0 || g_layers.bind == nullptr) return;
  glBindTexture(GL_TEXTURE_2D, layer.texture);
  g_layers.release(dpy, static_cast<GLXPixmap>(layer.glx), GLX_FRONT_LEFT_EXT);
  g_layers.bind(dpy, static_cast<GLXPixmap>(layer.glx), GLX_FRONT_LEFT_EXT, nullptr);
}

void lumel_layer_close(XDisplay* dpy, LayerRecord* layer) {
  const detail::Call call(dpy);
  if (!call) {
    *layer = LayerRecord{};
    return;
  }
  if (layer->glx != 0) {
    if (g_layers.release != nullptr) {
      glBindTexture(GL_TEXTURE_2D, layer->texture);
      g_layers.release(dpy, static_cast<GLXPixmap>(layer->glx), GLX_FRONT_LEFT_EXT);
    }
    glXDestroyPixmap(dpy, static_cast<GLXPixmap>(layer->glx));
  }
  if (layer->texture != 0) {
    GLuint tex = layer->texture;
    glDeleteTextures(1, &tex);
  }
  if (layer->pixmap != 0) XFreePixmap(dpy, static_cast<Pixmap>(layer->pixmap));
  *layer = LayerRecord{};
}

void lumel_watch_root(XDisplay* dpy, int screen, bool properties) {
  const detail::Call call(dpy);
  if (!call) return;
  XSelectInput(dpy, RootWindow(dpy, screen), SubstructureNotifyMask | (properties ? PropertyChangeMask : NoEventMask));
}

}  // namespace lumelui::x11
