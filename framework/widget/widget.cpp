/*
 * Implements Base, the common widget: a property table and an event table, each a vector searched
 * linearly by name, a child list held through shared pointers, and a remembered theme. Declare and
 * DeclareEvent build the tables. SetProperty and Bind change an entry only when its name is
 * already declared, and Emit calls whatever handler Bind stored. The readers go through Peek, so a
 * Base lends its stored values without copying them. The tree utilities walk the children to
 * gather active floating overlays and the first drag in flight, and ClickTracker detects double
 * clicks from successive presses.
 */
#include "framework/widget/widget.h"

namespace lumelui::widget {

Base::Base(std::string_view id, std::string_view kind, std::string_view category)
    : id_(id), kind_(kind), category_(category) {}

// --- Properties.

widget::Property* Base::findProp(std::string_view name) {
  // Linear scan by name. Names stay unique because declare overwrites an existing entry instead of
  // appending a second one.
  for (auto& p : props_)
    if (p.Name == name) return &p;
  return nullptr;
}

const widget::Property* Base::findProp(std::string_view name) const {
  for (const auto& p : props_)
    if (p.Name == name) return &p;
  return nullptr;
}

void Base::declare(std::string_view name, const form::Value& v, bool readOnly) {
  // The Kind comes from v, so a re-declaration can change a property's kind while it keeps its
  // position in the table.
  widget::Property rec{std::string(name), v.Kind, v, readOnly};
  if (widget::Property* p = findProp(name)) {
    *p = std::move(rec);
    return;
  }
  props_.push_back(std::move(rec));
}

void Base::Declare(std::string_view name, const form::Value& v) { declare(name, v, false); }

void Base::DeclareReadOnly(std::string_view name, const form::Value& v) {
  declare(name, v, true);
}

// The geometry ints are copied from the bounds as they are now; later SetBounds calls reach them
// only through SyncPropertiesFromBounds.
void Base::DeclareGeometry() {
  Declare("X", form::IntValue(bounds_.X));
  Declare("Y", form::IntValue(bounds_.Y));
  Declare("Width", form::IntValue(bounds_.W));
  Declare("Height", form::IntValue(bounds_.H));
  Declare("Visible", form::BoolValue(true));
  Declare("Enabled", form::BoolValue(true));
}

void Base::SyncPropertiesFromBounds() {
  // Goes through SetProperty, so a name that is undeclared, read-only or no longer an int is left
  // untouched; the false result is ignored.
  SetProperty("X", form::IntValue(bounds_.X));
  SetProperty("Y", form::IntValue(bounds_.Y));
  SetProperty("Width", form::IntValue(bounds_.W));
  SetProperty("Height", form::IntValue(bounds_.H));
}

void Base::SyncBoundsFromProperties() {
  // Only an int-kind property overwrites the field; a missing property, or one re-declared with
  // another kind, leaves that coordinate as it was.
  auto take = [this](std::string_view name, std::int64_t* out) {
    const widget::Property* p = findProp(name);
    if (p != nullptr && p->Kind == form::KindInt) *out = p->Value.Int;
  };
  take("X", &bounds_.X);
  take("Y", &bounds_.Y);
  take("Width", &bounds_.W);
  take("Height", &bounds_.H);
}

const form::Value* Base::Find(std::string_view name) const {
  const widget::Property* p = findProp(name);
  return p != nullptr ? &p->Value : nullptr;
}

std::vector<std::string> Base::Events() const {
  std::vector<std::string> out;
  out.reserve(events_.size());
  for (const auto& e : events_) out.push_back(e.name);
  return out;
}

// Returns a copy of the whole table in declaration order.
std::vector<widget::Property> Base::Properties() const { return props_; }

std::optional<form::Value> Base::Property(std::string_view name) const {
  const widget::Property* p = findProp(name);
  if (p == nullptr) return std::nullopt;
  return p->Value;
}

bool Base::SetProperty(std::string_view name, const form::Value& v) {
  widget::Property* p = findProp(name);
  // Each refusal leaves the stored value as it was.
  if (p == nullptr || p->ReadOnly || v.Kind != p->Kind) return false;
  p->Value = v;
  return true;
}

// --- Events.

Base::eventSlot* Base::findEvent(std::string_view name) {
  for (auto& e : events_)
    if (e.name == name) return &e;
  return nullptr;
}

const Base::eventSlot* Base::findEvent(std::string_view name) const {
  for (const auto& e : events_)
    if (e.name == name) return &e;
  return nullptr;
}

void Base::DeclareEvent(std::string_view name) {
  // A repeat is ignored, so an existing binding and handler name survive it.
  if (findEvent(name) != nullptr) return;
  events_.push_back(eventSlot{std::string(name), nullptr, {}});
}

bool Base::Bind(std::string_view event, Handler* h) {
  eventSlot* e = findEvent(event);
  if (e == nullptr) return false;
  e->handler = h;
  return true;
}

bool Base::Bound(std::string_view event) const {
  const eventSlot* e = findEvent(event);
  return e != nullptr && e->handler != nullptr;
}

void Base::Emit(std::string_view name, Widget* source, const InputEvent& input) {
  const eventSlot* e = findEvent(name);
  if (e == nullptr || e->handler == nullptr) return;
  Handler* h = e->handler;  // the slot may move if the handler declares events
  h->Handle(Signal{std::string(name), source, input});
}

std::optional<std::string> Base::HandlerName(std::string_view event) const {
  const eventSlot* e = findEvent(event);
  // An empty recorded name counts as none, so SetHandlerName with an empty name effectively clears
  // it.
  if (e == nullptr || e->handlerName.empty()) return std::nullopt;
  return e->handlerName;
}

bool Base::SetHandlerName(std::string_view event, std::string_view name) {
  eventSlot* e = findEvent(event);
  if (e == nullptr) return false;
  e->handlerName = name;
  return true;
}

// --- Tree.

void Base::Add(WidgetPtr child) { children_.push_back(std::move(child)); }

bool Base::Remove(std::string_view id) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    // Null entries are skipped. Only the first match is erased, so a duplicate ID, or a widget
    // added twice, keeps its later entries.
    if (*it && (*it)->ID() == id) {
      children_.erase(it);
      return true;
    }
  }
  return false;
}

void Base::Clear() { children_.clear(); }

bool Base::HandleChildren(const InputEvent& ev) {
  const std::vector<WidgetPtr> kids = children_;  // handlers may change the tree
  // Reverse order: the last child, which paints on top, gets the first offer.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (*it && (*it)->Handle(ev)) return true;
  }
  return false;
}

void Base::PaintChildren(paint::List* list, const widget::Theme& theme) {
  for (const WidgetPtr& c : children_)
    if (c) c->Paint(list, theme);
}

void Base::Paint(paint::List* list, const widget::Theme& theme) {
  RememberTheme(theme);
  PaintChildren(list, theme);
}

bool Base::Handle(const InputEvent& ev) { return HandleChildren(ev); }

// --- Theme.

void Base::RememberTheme(const widget::Theme& t) {
  theme_ = t;
  themed_ = true;
}

// Returns by value. Before any Paint, each call builds a new DefaultTheme and with it a new font
// face.
widget::Theme Base::Theme() const { return themed_ ? theme_ : DefaultTheme(); }

// --- Readers.

std::string StringOf(const Introspectable& w, std::string_view name, std::string_view fallback) {
  form::Value scratch;
  // Base's Peek returns its own storage and ignores scratch. Other Introspectables fill scratch,
  // which lives only for this call, so the result is copied out before returning.
  const form::Value* v = w.Peek(name, &scratch);
  // A value of another kind gets the fallback; it is never converted.
  if (v == nullptr || v->Kind != form::KindString) return std::string(fallback);
  return v->Str;
}

std::int64_t IntOf(const Introspectable& w, std::string_view name, std::int64_t fallback) {
  form::Value scratch;
  const form::Value* v = w.Peek(name, &scratch);
  if (v == nullptr || v->Kind != form::KindInt) return fallback;
  return v->Int;
}

bool BoolOf(const Introspectable& w, std::string_view name, bool fallback) {
  form::Value scratch;
  const form::Value* v = w.Peek(name, &scratch);
  if (v == nullptr || v->Kind != form::KindBool) return fallback;
  return v->Bool;
}

bool Visible(const Introspectable& w) { return BoolOf(w, "Visible", true); }
bool Enabled(const Introspectable& w) { return BoolOf(w, "Enabled", true); }
std::string IconOf(const Introspectable& w) { return StringOf(w, "Icon", ""); }

// --- Tree utilities.

std::vector<Floating*> CollectFloating(Widget* root) {
  std::vector<Floating*> out;
  Walk(root, [&out](Widget* w) {
    // The visitor returns true for every widget, so the walk never prunes: an active overlay below
    // an inactive one is still collected.
    if (auto* f = dynamic_cast<Floating*>(w); f != nullptr && f->FloatingActive()) out.push_back(f);
    return true;
  });
  return out;
}

bool DispatchFloating(Widget* root, const InputEvent& ev) {
  const std::vector<Floating*> overlays = CollectFloating(root);
  // The overlay collected last gets the first offer.
  for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
    if ((*it)->HandleFloating(ev)) return true;
  }
  return false;
}

std::optional<Drag> CollectDrag(Widget* root) {
  std::optional<Drag> found;
  Walk(root, [&found](Widget* w) {
    // Once a drag is found, each later visit returns false at once, so no further Dragger is
    // asked.
    if (found) return false;
    if (auto* d = dynamic_cast<Dragger*>(w)) {
      if (auto drag = d->DragInFlight()) {
        found = std::move(drag);
        return false;
      }
    }
    return true;
  });
  return found;
}

bool ClickTracker::Press(const InputEvent& ev) {
  const std::uint32_t dt = ev.Millis - lastMillis_;  // unsigned: a backward clock is large
  // Signed 64-bit differences, so dx and dy can be negative and both bounds are checked.
  const std::int64_t dx = ev.X - lastX_;
  const std::int64_t dy = ev.Y - lastY_;
  // Example: presses at 1000 ms and 1400 ms, offset by 4 and -4 px, form a double because every
  // limit is inclusive; a 5 px offset or a 401 ms gap does not.
  const bool isDouble = armed_ && dt <= DoubleClickMillis && dx >= -DoubleClickSlop &&
                        dx <= DoubleClickSlop && dy >= -DoubleClickSlop && dy <= DoubleClickSlop;
  lastMillis_ = ev.Millis;
  lastX_ = ev.X;
  lastY_ = ev.Y;
  // A completed double disarms the tracker, so a third quick press starts a new pair and is not
  // reported as a second double.
  armed_ = !isDouble;
  return isDouble;
}

}  // namespace lumelui::widget
