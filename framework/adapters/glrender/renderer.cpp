/*
 * Turns paint lists and lumel frames into GL draws on the current surface. GLRenderer holds the
 * plate program, the UI program, the backdrop and wallpaper textures, the layer composer, the
 * backdrop sampler and a kept copy of the last full frame. Init must run first, and every entry
 * point that checks ready_ refuses to work before it. Execute asks the kept frame for a redraw
 * plan; a partial plan sets damage_, which scissorTo intersects with every clip. UI operations
 * gather in batch_ and are flushed before each plate, foreign texture, clip change or face change,
 * so paint order is kept.
 */
#include "framework/adapters/glrender/renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/sources.h"
#include "framework/adapters/glrender/textures.h"
#include "framework/assets/assets.h"
#include "framework/backend/geometry.h"

namespace lumelui::glrender {

// Ships the toolkit icons together with the caller's images. The caller's images are inserted
// afterwards, so they replace any artwork with the same id. If the icons fail to load, the warning
// goes to warn when one is given and only the caller's images are used.
ImageMap WithToolkitArtwork(ImageMap images, const std::function<void(const Error&)>& warn) {
  auto art = assets::Icons();
  if (!art) {
    if (warn) warn(art.error());
    return images;
  }
  // The artwork is decoded premultiplied; the sheet holds straight colour like every other image.
  for (auto& [id, img] : *art) StraightAlpha(img);
  for (auto& [id, img] : images) (*art)[id] = std::move(img);
  return std::move(*art);
}

std::unique_ptr<GLRenderer> New(text::FacePtr face, ImageMap images, const std::function<void(const Error&)>& warn) {
  // Uses the shader sources embedded in the binary.
  return NewWithSources(std::move(face), std::move(images), EmbeddedSources(), warn);
}

std::unique_ptr<GLRenderer> NewWithSources(text::FacePtr face, ImageMap images,
                                           const lumel::SourceProvider& sources,
                                           const std::function<void(const Error&)>& warn) {
  return std::make_unique<GLRenderer>(std::move(face), WithToolkitArtwork(std::move(images), warn),
                                      sources);
}

GLRenderer::GLRenderer(text::FacePtr face, ImageMap images, const lumel::SourceProvider& sources)
    : source_(sources), face_(std::move(face)), images_(std::move(images)), sheet_(ImageSheet::Prepare(images_)) {}

// Builds the objects in a fixed order: plate program, UI program, textures, composer and sampler.
// Each failure releases whatever was made before it. Blending is set last, and the first backdrop
// is uploaded, whose result becomes Init's own result.
Error GLRenderer::Init(const backend::Backdrop& first) {
  if (auto err = BindGL()) return err;
  // A second Init starts over rather than leaking the first one's objects.
  if (ready_ || lumelProg_ || uiProg_ || hasComposer_) releaseObjects();

  auto plate = LumelProgram::New(source_);
  // Nothing else has been created yet, so returning here leaks nothing.
  if (!plate) return plate.error();
  // The sheet the constructor prepared, unless images came since or this is a second Init.
  auto chrome = UIProgram::New(source_, sheet_ ? std::move(*sheet_) : ImageSheet::Prepare(images_));
  sheet_.reset();
  if (!chrome) {
    // The plate program is not stored yet, so it has to be released here by hand.
    plate->Release();
    return chrome.error();
  }
  lumelProg_ = std::move(*plate);
  uiProg_ = std::move(*chrome);

  texture_ = NewBackdropTexture();
  textureSize_ = {};
  wallpaper_ = NewLayerTexture();
  wallpaperSize_ = {};
  wallpaperBytes_ = 0;

  // The flag is set before composer_.Init so that releaseObjects also releases a composer whose
  // Init failed partway through.
  hasComposer_ = true;
  if (auto err = composer_.Init(source_)) {
    releaseObjects();
    return err;
  }

  sampler_.Init();
  hasSampler_ = true;
  stats_.Enable();
  ready_ = true;

  gl.Enable(GL_BLEND);
  // Colour blends with straight alpha using the usual over rule, while alpha accumulates as a +
  // dst·(1−a). Over a transparent clear this leaves colour × alpha in the buffer, which is the
  // premultiplied result the translucent test expects.
  gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  return SetBackdrop(first);
}

void GLRenderer::releaseObjects() {
  // Releases every object only if it exists and resets every flag, so this runs safely after a
  // partial Init and a second call does nothing.
  kept_.Release();
  if (texture_) gl.DeleteTextures(1, &texture_);
  if (wallpaper_) gl.DeleteTextures(1, &wallpaper_);
  texture_ = wallpaper_ = 0;
  textureSize_ = wallpaperSize_ = {};
  composedWhole_ = false;
  if (hasComposer_) composer_.Release();
  hasComposer_ = false;
  if (hasSampler_) sampler_.Release();
  hasSampler_ = false;
  stats_.Release();
  if (uiProg_) uiProg_->Release();
  uiProg_.reset();
  if (lumelProg_) lumelProg_->Release();
  lumelProg_.reset();
  inFlight_.reset();
  ready_ = false;
}

Error GLRenderer::Release() {
  // Releasing a renderer that was never initialised, or was already released, succeeds without
  // doing anything.
  if (!ready_) return {};
  releaseObjects();
  return {};
}

Error GLRenderer::SetBackdrop(const backend::Backdrop& backdrop) {
  if (!ready_) return ErrNotInitialised;
  // A new backdrop makes the kept frame stale. It is also no longer a whole composition, so the
  // next ComposeLayersWithin composes everything again.
  kept_.Forget();
  composedWhole_ = false;
  return UploadPixels(texture_, &textureSize_, backdrop, true, &backdropLevels_);
}

Error GLRenderer::SetWallpaper(const backend::Backdrop& wallpaper) {
  if (!ready_) return ErrNotInitialised;
  kept_.Forget();
  if (Error err = UploadPixels(wallpaper_, &wallpaperSize_, wallpaper, false)) return err;
  // The counter only ever grows, adding the byte size of each upload.
  wallpaperBytes_ += wallpaper.Pixels.size();
  return {};
}

Error GLRenderer::PatchWallpaper(const backend::Backdrop& part) {
  if (!ready_) return ErrNotInitialised;
  // The frame reads the wallpaper only through the composition, which tells the kept frame what
  // it changed.
  if (Error err = UploadPart(wallpaper_, wallpaperSize_, part)) return err;
  // A patch is counted by the backdrop size of its rectangle rather than by its pixel buffer.
  wallpaperBytes_ += static_cast<uint64_t>(backend::BackdropSize(part.Rect.W, part.Rect.H));
  return {};
}

Error GLRenderer::Draw(const lumel::Frame& frame) {
  // Draws one plate over the whole surface with no paint list. Because that frame is not kept, the
  // kept copy is forgotten, and damage is cleared so the plate is not limited by the scissor.
  if (!ready_) return ErrNotInitialised;
  kept_.Forget();
  damage_.reset();
  beginFrame(frame);
  lumelProg_->Draw(backend::Rect{0, 0, frame.Surface.W, frame.Surface.H}, texture_, frame);
  return {};
}

Error GLRenderer::ComposeLayers(const backend::Rect& screen,
                                const std::vector<backend::Layer>& layers) {
  // An empty or negative screen is reported as ErrNotInitialised as well.
  if (!ready_ || !hasComposer_ || screen.W <= 0 || screen.H <= 0) return ErrNotInitialised;
  if (auto err = CheckTextureSize(screen)) return err;
  kept_.Forget();
  AllocateBackdrop(texture_, &textureSize_, screen);
  // A wallpaper that was never uploaded samples as opaque black, so the backdrop is still defined.
  composedWhole_ = false;
  if (auto err = composer_.Compose(texture_, wallpaper_, screen, layers)) return err;
  composedWhole_ = true;
  return {};
}

Error GLRenderer::ComposeLayersWithin(const backend::Rect& screen, const std::vector<backend::Layer>& layers,
                                      const backend::Rect& box) {
  if (!ready_ || !hasComposer_ || screen.W <= 0 || screen.H <= 0) return ErrNotInitialised;
  // A backdrop that was not composed whole for this screen since it was last set (the first
  // backdrop, a screen of another size) holds nothing of the composition to keep.
  if (!composedWhole_ || textureSize_.W != screen.W || textureSize_.H != screen.H) return ComposeLayers(screen, layers);
  // The kept frame learns which part of the backdrop changed, clipped to the screen, so that only
  // what lies under it is redrawn.
  kept_.BackdropChanged(backend::Overlap(box, backend::Rect{0, 0, screen.W, screen.H}));
  return composer_.ComposeWithin(texture_, wallpaper_, screen, layers, box);
}

Result<backend::Backdrop> GLRenderer::SampleBackdrop() {
  // Collects the result of the previous request before making the next one, so each call returns
  // what an earlier call asked for. When nothing has been collected the error is ErrBackdropEmpty.
  if (!ready_ || !hasSampler_) return Fail(ErrNotInitialised);
  auto got = sampler_.Collect();
  sampler_.Request(texture_, textureSize_);
  if (!got) return Fail(ErrBackdropEmpty);
  return std::move(*got);
}

Error GLRenderer::AddImages(const ImageMap& images) {
  // There is no ready_ check: before Init, uiProg_ is empty and the images only wait in images_.
  // Dropping sheet_ makes a later Init prepare its sheet from the updated images_.
  if (images.empty()) return {};
  kept_.Forget();
  for (const auto& [id, img] : images) images_[id] = img;
  sheet_.reset();
  if (uiProg_) uiProg_->AddToSheet(images, images_);
  return {};
}

void GLRenderer::beginFrame(const lumel::Frame& frame, bool clear) {
  frame_ = frame;
  gl.Viewport(0, 0, static_cast<GLsizei>(frame.Surface.W), static_cast<GLsizei>(frame.Surface.H));
  // A part redrawn over the kept frame starts from the same clear as the whole frame did.
  scissorTo(std::nullopt);
  if (frame.Translucent || clear || damage_) {
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT);
  }
  clips_.clear();
  // Each frame starts with the default face in flight, so useFace flushes at the first text drawn
  // in a different face.
  inFlight_ = face_;
  batch_.Reset();
}

Error GLRenderer::Execute(const paint::List& list, const lumel::Frame& frame) {
  return Execute(&list, frame);
}

Error GLRenderer::Execute(const paint::List* list, const lumel::Frame& frame) {
  if (!ready_) return ErrNotInitialised;
  if (list == nullptr) return ErrNilList;
  // An unbalanced list is rejected before any state changes, because popClip would otherwise leave
  // clips_ and the scissor inconsistent.
  if (!list->Balanced()) return ErrUnbalancedClips;
  stats_.Begin();
  const int64_t w = frame.Surface.W, h = frame.Surface.H;
  // Only a frame whose first operation is a plate over the whole surface is kept: every pixel of
  // it is then defined by the list, whatever the framebuffer held before. Other lists (overlays,
  // tests) draw onto the window as it is.
  const auto ops = list->Ops();
  // The first operation has to cover the surface completely. For example, on a 96×64 surface both
  // {0,0,96,64} and {-5,0,101,64} qualify, but {0,0,95,64} does not.
  const bool plated = !ops.empty() && ops[0].Kind == paint::OpLumel && ops[0].Rect.X <= 0 && ops[0].Rect.Y <= 0 &&
                      ops[0].Rect.X + ops[0].Rect.W >= w && ops[0].Rect.Y + ops[0].Rect.H >= h;
  // The frame ends up where the caller had it drawn: the window, or a framebuffer of its own.
  GLint target = 0;
  // The caller's draw framebuffer is remembered so that Present can put the kept frame back where
  // the caller was drawing.
  if (plated) gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  const bool kept = plated && kept_.Bind(w, h);
  if (!kept) kept_.Forget();
  Redraw plan;
  if (kept) plan = kept_.Plan(ops, frame, [this](const paint::Op& op) { return boundsOf(op); });
  lumel::Frame drawn = frame;
  if (plan.Full) {
    damage_.reset();
  } else {
    // A partial redraw uses the plan's time, so the plate's moving field matches the kept pixels
    // around the damaged box.
    drawn.TimeSeconds = plan.TimeSeconds;
    damage_ = plan.Damage;
  }
  auto& c = stats_.Current();
  c.Partial = !plan.Full;
  // For a partial redraw only the damaged box counts; for example, a 20×10 box counts 200 pixels.
  c.RedrawnPixels = plan.Full ? w * h : plan.Damage.W * plan.Damage.H;
  // A kept frame is always cleared first, within the damage when there is damage, because its
  // pixels are defined by the list alone.
  beginFrame(drawn, kept);
  // An empty damage box draws nothing, and the kept frame is presented as it was.
  if (plan.Full || !backend::IsEmpty(plan.Damage)) {
    for (const auto& op : ops) apply(op);
    flush();
  }
  // The scissor is turned off after the frame so that later GL work on this context is not clipped
  // to the last clip or the damage.
  gl.Disable(GL_SCISSOR_TEST);
  damage_.reset();
  if (kept) {
    kept_.Keep(ops, drawn);
    kept_.Present(w, h, static_cast<GLuint>(target));
  }
  stats_.End();
  return {};
}

// Finds the surface box an operation would touch. Plates use their own rectangle. Drawing
// operations are built into probe_ just as batch_ would build them, and the box is taken over the
// resulting vertices. Kinds without a box (clips, foreign textures) return nullopt.
std::optional<backend::Rect> GLRenderer::boundsOf(const paint::Op& op) {
  const std::string_view k = op.Kind;
  if (k == paint::OpLumel) return op.Rect;
  probe_.Reset();
  if (k == paint::OpRect) {
    probe_.Rect(op);
  } else if (k == paint::OpText) {
    const text::FacePtr& f = op.Face ? op.Face : face_;
    probe_.Glyphs(f.get(), op.Rect, op.Colour, op.Text, op.Pitch);
  } else if (k == paint::OpTextVertical) {
    const text::FacePtr& f = op.Face ? op.Face : face_;
    probe_.GlyphsVertical(f.get(), op.Rect, op.Colour, op.Text);
  } else if (k == paint::OpImage) {
    probe_.Image(op, uiProg_->Sheet());
  } else if (k == paint::OpPolygon) {
    probe_.Polygon(op);
  } else if (k == paint::OpEdgeGlow) {
    probe_.EdgeGlow(op);
  } else {
    return std::nullopt;
  }
  const std::span<const float> v = probe_.Vertices();
  // An operation that produces no vertices touches nothing and gets an empty box.
  if (v.empty()) return backend::Rect{};
  float x0 = v[0], y0 = v[1], x1 = v[0], y1 = v[1];
  // Each vertex is kVertexFloats floats long and starts with its x and y.
  for (size_t i = 0; i + 1 < v.size(); i += kVertexFloats) {
    x0 = std::min(x0, v[i]);
    x1 = std::max(x1, v[i]);
    y0 = std::min(y0, v[i + 1]);
    y1 = std::max(y1, v[i + 1]);
  }
  // The quads' pixels, with one more on each side for the rounding of their edges.
  const auto left = static_cast<int64_t>(std::floor(x0)) - 1, top = static_cast<int64_t>(std::floor(y0)) - 1;
  const auto right = static_cast<int64_t>(std::ceil(x1)) + 1, bottom = static_cast<int64_t>(std::ceil(y1)) + 1;
  // For example, vertices spanning x 10.2 to 20.7 give left 9 and right 22, which is a width of
  // 13.
  return backend::Rect{left, top, right - left, bottom - top};
}

void GLRenderer::apply(const paint::Op& op) {
  auto& c = stats_.Current();
  c.Ops++;
  const std::string_view k = op.Kind;
  if (k == paint::OpRect) {
    c.Rects++;
    batch_.Rect(op);
  } else if (k == paint::OpText) {
    c.Texts++;
    const text::FacePtr& f = op.Face ? op.Face : face_;
    useFace(f);
    batch_.Glyphs(f.get(), op.Rect, op.Colour, op.Text, op.Pitch);
  } else if (k == paint::OpLumel) {
    // Plates, foreign textures and clips flush the pending batch themselves before they touch GL
    // state.
    drawLumel(op);
  } else if (k == paint::OpImage) {
    c.Images++;
    batch_.Image(op, uiProg_->Sheet());
  } else if (k == paint::OpPolygon) {
    batch_.Polygon(op);
  } else if (k == paint::OpTexture) {
    drawTexture(op);
  } else if (k == paint::OpClipPush) {
    pushClip(op.Rect);
  } else if (k == paint::OpClipPop) {
    popClip();
  } else if (k == paint::OpEdgeGlow) {
    batch_.EdgeGlow(op);
  } else if (k == paint::OpTextVertical) {
    c.Texts++;
    const text::FacePtr& f = op.Face ? op.Face : face_;
    useFace(f);
    batch_.GlyphsVertical(f.get(), op.Rect, op.Colour, op.Text);
  }
}

void GLRenderer::useFace(const text::FacePtr& face) {
  // A batch is drawn with a single face, so switching faces flushes what was batched under the
  // previous one.
  if (face.get() == inFlight_.get()) return;
  flush();
  inFlight_ = face;
}

void GLRenderer::flush() {
  if (batch_.Empty()) return;
  // If no face is in flight, the renderer's default face is used.
  uiProg_->Flush(batch_, frame_.Surface, inFlight_ ? inFlight_ : face_, stats_);
  batch_.Reset();
}

void GLRenderer::drawLumel(const paint::Op& op) {
  // Flushing first draws the earlier UI operations underneath the plate. The plate takes the
  // current frame with the operation's own parameters and covers only op.Rect.
  flush();
  lumel::Frame f = frame_;
  f.Params = op.Params;
  lumelProg_->Draw(op.Rect, texture_, f);
}

void GLRenderer::drawTexture(const paint::Op& op) {
  flush();
  // A zero texture draws nothing, although pending operations have still been flushed.
  if (op.Texture == 0) return;
  batch_.ForeignQuad(op);
  uiProg_->FlushForeign(batch_, frame_.Surface, op.Face ? op.Face : face_, op.Texture, stats_);
  batch_.Reset();
}

void GLRenderer::pushClip(const backend::Rect& r) {
  flush();
  // A nested clip is intersected with the one around it, and popClip brings the outer clip back.
  backend::Rect clip = clips_.empty() ? r : paint::Intersect(clips_.back(), r);
  clips_.push_back(clip);
  scissorTo(clip);
}

void GLRenderer::popClip() {
  flush();
  if (!clips_.empty()) clips_.pop_back();
  scissorTo(clips_.empty() ? std::nullopt : std::optional(clips_.back()));
}

void GLRenderer::scissorTo(std::optional<backend::Rect> clip) {
  // A partial redraw further limits every clip to the damaged box; with no clip, the damaged box
  // itself becomes the scissor.
  if (damage_) clip = clip ? paint::Intersect(*clip, *damage_) : *damage_;
  if (clip) {
    applyScissor(*clip);
  } else {
    gl.Disable(GL_SCISSOR_TEST);
  }
}

namespace {

// A box coordinate saturated to GL's 32-bit range: a clip far off the surface stays off it
// instead of wrapping back onto it.
GLint toGL(__int128 v) {
  // The saturation is done in 128-bit arithmetic so that sums such as Surface.H − Y − h cannot
  // overflow int64 before they are clamped.
  return static_cast<GLint>(std::clamp<__int128>(v, std::numeric_limits<GLint>::min(),
                                                 std::numeric_limits<GLint>::max()));
}

}  // namespace

void GLRenderer::applyScissor(const backend::Rect& c) const {
  // A negative width or height becomes an empty scissor rather than a wrapped size.
  const int64_t w = std::max<int64_t>(c.W, 0), h = std::max<int64_t>(c.H, 0);
  gl.Enable(GL_SCISSOR_TEST);
  // GL's scissor counts rows from the bottom. For example, a clip {10,20,60,30} on a 64-pixel-high
  // surface starts at row 64 − 20 − 30 = 14.
  gl.Scissor(toGL(c.X), toGL(static_cast<__int128>(frame_.Surface.H) - c.Y - h), toGL(w), toGL(h));
}

}  // namespace lumelui::glrender
