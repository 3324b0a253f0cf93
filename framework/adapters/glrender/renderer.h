// The OpenGL 3.3 core renderer: the frame loop's lumel::Renderer, the display list's executor and
// image registry, plus statistics. All calls on the thread whose GL context is current.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "framework/adapters/glrender/batch.h"
#include "framework/adapters/glrender/composer.h"
#include "framework/adapters/glrender/errors.h"
#include "framework/adapters/glrender/kept_frame.h"
#include "framework/adapters/glrender/lumel_program.h"
#include "framework/adapters/glrender/sampler.h"
#include "framework/adapters/glrender/stats.h"
#include "framework/adapters/glrender/ui_program.h"
#include "framework/lumel/renderer.h"
#include "framework/paint/paint.h"
#include "framework/text/face.h"

namespace lumelui::glrender {

using ImageMap = std::map<paint::ImageID, paint::Image>;

class Renderer : public lumel::Renderer, public paint::Executor, public paint::ImageRegistry {
 public:
  // Whether GPU frame times are measured; takes effect at Init.
  virtual void CollectGPUTime(bool on) = 0;
  // Execute with a list that may be absent (ErrNilList).
  virtual Error Execute(const paint::List* list, const lumel::Frame& frame) = 0;
  using paint::Executor::Execute;
  // The counters of the last executed list; may be called from any thread.
  virtual FrameStats Stats() const = 0;
};

class GLRenderer final : public Renderer, public lumel::WallpaperPatcher {
 public:
  GLRenderer(text::FacePtr face, ImageMap images, const lumel::SourceProvider& sources);
  ~GLRenderer() override = default;

  Error AddImages(const ImageMap& images) override;
  void CollectGPUTime(bool on) override { stats_.Want(on); }
  Error ComposeLayers(const backend::Rect& screen,
                      const std::vector<backend::Layer>& layers) override;
  Error Draw(const lumel::Frame& frame) override;
  Error Execute(const paint::List& list, const lumel::Frame& frame) override;
  Error Execute(const paint::List* list, const lumel::Frame& frame) override;
  Error Init(const backend::Backdrop& first) override;
  Error Release() override;
  Result<backend::Backdrop> SampleBackdrop() override;
  Error SetBackdrop(const backend::Backdrop& backdrop) override;
  Error SetWallpaper(const backend::Backdrop& wallpaper) override;
  FrameStats Stats() const override { return stats_.Last(); }
  // lumel::WallpaperPatcher
  Error PatchWallpaper(const backend::Backdrop& part) override;
  Error ComposeLayersWithin(const backend::Rect& screen, const std::vector<backend::Layer>& layers,
                            const backend::Rect& box) override;

  // For tests and diagnostics.
  bool Ready() const { return ready_; }
  GLuint BackdropTexture() const { return texture_; }
  const backend::Rect& BackdropSize() const { return textureSize_; }
  GLuint WallpaperTexture() const { return wallpaper_; }
  // The bytes of pixels uploaded into the wallpaper (whole or in parts) since Init.
  uint64_t WallpaperBytes() const { return wallpaperBytes_; }
  const ImageMap& Images() const { return images_; }
  const UIProgram* Chrome() const { return uiProg_ ? &*uiProg_ : nullptr; }
  const LumelProgram* Plate() const { return lumelProg_ ? &*lumelProg_ : nullptr; }

 private:
  // Starts drawing frame; clear: from a transparent clear even when the frame is opaque.
  void beginFrame(const lumel::Frame& frame, bool clear = false);
  void apply(const paint::Op& op);
  void useFace(const text::FacePtr& face);
  void flush();
  void drawLumel(const paint::Op& op);
  void drawTexture(const paint::Op& op);
  void pushClip(const backend::Rect& r);
  void popClip();
  void applyScissor(const backend::Rect& clip) const;
  // Limits drawing to clip (none: the whole surface), narrowed to the part being redrawn.
  void scissorTo(std::optional<backend::Rect> clip);
  void releaseObjects();
  // The pixels op touches, from the quads the batch makes of it; none for a kind it cannot tell.
  std::optional<backend::Rect> boundsOf(const paint::Op& op);

  const lumel::SourceProvider& source_;
  text::FacePtr face_;
  ImageMap images_;
  // The image sheet packed and averaged when the renderer is made, before there is a context
  // (the program's start does other things while the display's driver loads); Init uploads it.
  std::optional<PreparedSheet> sheet_;
  std::optional<LumelProgram> lumelProg_;
  std::optional<UIProgram> uiProg_;
  GLuint texture_ = 0;
  backend::Rect textureSize_;
  std::vector<uint8_t> backdropLevels_;  // the backdrop's mipmap levels, reused by every upload
  GLuint wallpaper_ = 0;
  backend::Rect wallpaperSize_;
  uint64_t wallpaperBytes_ = 0;
  bool composedWhole_ = false;  // the backdrop texture holds a whole composition of its size
  Composer composer_;
  bool hasComposer_ = false;
  StatsCollector stats_;
  Sampler sampler_;
  bool hasSampler_ = false;
  Batch batch_;
  Batch probe_;  // the quads of one operation at a time, for its bounds
  // Every frame is drawn into the kept frame and copied to the window; when only part of it is
  // redrawn, that part, which every scissor is narrowed to.
  KeptFrame kept_;
  std::optional<backend::Rect> damage_;
  std::vector<backend::Rect> clips_;
  text::FacePtr inFlight_;
  lumel::Frame frame_;  // the frame being executed
  bool ready_ = false;
};

// The renderer with the embedded shader sources, the UI face for text operations that name none,
// and the given images over the decoded toolkit artwork (warn, when set, is told if the artwork
// cannot be decoded). Makes no GPU call.
std::unique_ptr<GLRenderer> New(text::FacePtr face, ImageMap images,
                                const std::function<void(const Error&)>& warn = {});
// The same with other shader sources (which must outlive the renderer).
std::unique_ptr<GLRenderer> NewWithSources(text::FacePtr face, ImageMap images,
                                           const lumel::SourceProvider& sources,
                                           const std::function<void(const Error&)>& warn = {});

// The decoded toolkit artwork, turned into straight colour, with the given images over it (a
// given image wins for an equal id); the given images alone when the artwork cannot be decoded,
// which warn (when set) is told.
ImageMap WithToolkitArtwork(ImageMap images, const std::function<void(const Error&)>& warn = {});

}  // namespace lumelui::glrender
