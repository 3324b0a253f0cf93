// The renderer contract of the frame loop, and the provider of the six shader sources.
#pragma once

#include <string_view>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/base/error.h"
#include "framework/lumel/frame.h"

namespace lumelui::lumel {

// Implemented by the OpenGL renderer. Every call is made on the main thread with the surface's
// GL context current.
class Renderer {
 public:
  virtual ~Renderer() = default;

  // Rebuilds the backdrop on the GPU from the wallpaper and the windows below.
  virtual Error ComposeLayers(const backend::Rect& screen,
                              const std::vector<backend::Layer>& layers) = 0;
  // Draws the whole surface as one plate.
  virtual Error Draw(const Frame& frame) = 0;
  // Creates all GPU objects and uploads the first backdrop.
  virtual Error Init(const backend::Backdrop& first) = 0;
  // Deletes all GPU objects.
  virtual Error Release() = 0;
  // A small read-back of the composed backdrop.
  virtual Result<backend::Backdrop> SampleBackdrop() = 0;
  // Uploads a new backdrop picture.
  virtual Error SetBackdrop(const backend::Backdrop& backdrop) = 0;
  // Uploads the picture drawn beneath composed window layers.
  virtual Error SetWallpaper(const backend::Backdrop& wallpaper) = 0;
};

// Optional capability of a renderer, beside Renderer: a change of the wallpaper in one part of the
// screen costs that part alone, its upload and the backdrop composed again there, where the whole
// wallpaper and a whole composition cost the screen's size at every step of a drag over a root
// without a picture (Mesa's software GL at 1280 x 800: 10 to 27 ms a step). Found with
// dynamic_cast; without it the frame loop hands over the whole wallpaper and composes all.
class WallpaperPatcher {
 public:
  virtual ~WallpaperPatcher() = default;
  // Replaces the part of the wallpaper that part.Rect covers (screen coordinates) with part's
  // pixels. Fails, leaving the wallpaper as it was, when no wallpaper was set or part does not lie
  // wholly within it.
  virtual Error PatchWallpaper(const backend::Backdrop& part) = 0;
  // ComposeLayers within box (screen coordinates) alone: what of the backdrop lies outside it stays
  // as composed before. (Before any whole composition of this screen, everything is composed.)
  virtual Error ComposeLayersWithin(const backend::Rect& screen, const std::vector<backend::Layer>& layers,
                                    const backend::Rect& box) = 0;
};

// The GLSL 3.30 core sources of the plate, chrome and layer programs.
class SourceProvider {
 public:
  virtual ~SourceProvider() = default;
  virtual std::string_view FragmentSource() const = 0;       // plate fragment shader
  virtual std::string_view LayerFragmentSource() const = 0;  // window-layer fragment shader
  virtual std::string_view LayerVertexSource() const = 0;    // window-layer vertex shader
  virtual std::string_view UIFragmentSource() const = 0;     // chrome fragment shader
  virtual std::string_view UIVertexSource() const = 0;       // chrome vertex shader
  virtual std::string_view VertexSource() const = 0;         // plate vertex shader
};

}  // namespace lumelui::lumel
