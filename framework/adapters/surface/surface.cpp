#include "framework/adapters/surface/surface.h"

#include <vector>

#include "framework/backend/geometry.h"

namespace lumelui::surface {

namespace {

// backend::ErrNotImplemented itself is no failure for these adapters: a backend without the
// operation simply has nothing to do.
Error swallowNotImplemented(Error e) { return e == backend::ErrNotImplemented ? Error{} : e; }

class mover : public widgets::SurfaceMover {
 public:
  explicit mover(std::shared_ptr<backend::Backend> be) : be_(std::move(be)) {}

  Error Minimise() override { return be_->Minimise(); }
  Error Move(std::int64_t x, std::int64_t y) override { return be_->Move(x, y); }
  backend::Rect Position() override { return be_->Geometry(); }
  Error Resize(std::int64_t w, std::int64_t h) override { return be_->Resize(w, h); }
  backend::Rect Screen() override { return be_->Screen(); }
  Error SetCursor(const backend::Cursor& cursor) override { return be_->SetCursor(cursor); }
  Error SetVisible(bool shown) override { return be_->SetVisible(shown); }

  // The backend's work area (its screen when that is empty); with two monitors or more, the
  // monitor the window overlaps most, less the docks' struts when the backend lists any, else cut
  // to the work area.
  backend::Rect WorkArea() override {
    backend::Rect wa = be_->WorkArea();
    if (backend::IsEmpty(wa)) wa = be_->Screen();
    const backend::Monitor m = currentMonitor();
    if (backend::IsEmpty(m.Rect)) return wa;
    if (auto* sl = dynamic_cast<backend::StrutLister*>(be_.get())) {
      const std::vector<backend::Strut> struts = sl->Struts();
      if (!struts.empty()) return backend::UsableOn(m, be_->Screen(), struts);
    }
    return backend::WorkAreaOn(m, wa);
  }

 protected:
  // The monitor under the window, or a zero monitor when the backend lists fewer than two.
  backend::Monitor currentMonitor() {
    auto* ml = dynamic_cast<backend::MonitorLister*>(be_.get());
    if (ml == nullptr) return {};
    auto monitors = ml->Monitors();
    if (!monitors || monitors->size() < 2) return {};
    return backend::MonitorFor(be_->Geometry(), *monitors);
  }

  std::shared_ptr<backend::Backend> be_;
};

class compositorMover : public mover, public widgets::CompositorMover {
 public:
  compositorMover(std::shared_ptr<backend::Backend> be, backend::InteractiveMover* im)
      : mover(std::move(be)), im_(im) {}

  Error BeginMove() override { return im_->BeginMove(); }
  Error BeginResize(backend::Edge edges) override { return im_->BeginResize(edges); }
  Error SetMaximised(bool on) override { return im_->SetMaximised(on); }

 private:
  backend::InteractiveMover* im_;  // the same object as be_
};

class titler : public Titler {
 public:
  explicit titler(std::shared_ptr<backend::Backend> be) : be_(std::move(be)) {}
  Error SetTitle(std::string_view title) override {
    return be_ ? swallowNotImplemented(be_->SetTitle(title)) : Error{};
  }

 private:
  std::shared_ptr<backend::Backend> be_;
};

class clipboard : public Clipboard {
 public:
  explicit clipboard(std::shared_ptr<backend::Backend> be) : be_(std::move(be)) {}
  Result<std::string> Read() override {
    if (!be_) return std::string();
    auto text = be_->Clipboard();
    if (!text && text.error() == backend::ErrNotImplemented) return std::string();
    return text;
  }
  Error Write(std::string_view text) override {
    return be_ ? swallowNotImplemented(be_->SetClipboard(text)) : Error{};
  }

 private:
  std::shared_ptr<backend::Backend> be_;
};

}  // namespace

std::unique_ptr<widgets::SurfaceMover> NewMover(std::shared_ptr<backend::Backend> be) {
  if (auto* im = dynamic_cast<backend::InteractiveMover*>(be.get())) {
    return std::make_unique<compositorMover>(std::move(be), im);
  }
  return std::make_unique<mover>(std::move(be));
}

std::unique_ptr<Titler> NewTitler(std::shared_ptr<backend::Backend> be) {
  return std::make_unique<titler>(std::move(be));
}

std::shared_ptr<Clipboard> NewClipboard(std::shared_ptr<backend::Backend> be) {
  return std::make_shared<clipboard>(std::move(be));
}

}  // namespace lumelui::surface
