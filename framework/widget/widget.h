// The widget contract: the interface every widget implements, the common base that
// implements it, and the tree utilities (walk, floating overlays, drag collection, double clicks).
//
// Ownership and lifetimes, in C++ terms:
//   - Widgets are held by std::shared_ptr (WidgetPtr). A parent owns its children through the
//     pointers in its child list; a caller may keep its own WidgetPtr (or shared_ptr<Button>) to a
//     child it added, to set its properties later. Children are not linked back to their parent,
//     and the same widget may be added to two parents (or twice).
//   - Handlers are NOT owned: Bind stores a plain Handler*, and the caller keeps the handler alive
//     for as long as it stays bound (typically a member of the object that built the tree).
//     HandlerFunc wraps a lambda for callers that do not want a class of their own.
//   - HandleChildren offers an event to a copy of the child list, so a handler that adds or removes
//     children (the find strip does) cannot invalidate the loop; the copied pointers also keep a
//     removed child alive until its Handle returns. PaintChildren and Walk iterate the live list
//     without copying (no allocation per frame): Paint and walk visitors must not change the tree.
//
// Making a widget:
//   class Button : public widget::Base {
//    public:
//     Button() : Base("button", "Button", widget::CategoryStandard) {
//       DeclareGeometry();                              // X Y Width Height Visible Enabled
//       Declare("Text", form::StringValue(""));         // a typed property
//       DeclareEvent("OnClick");                        // a named event
//     }
//     void Paint(paint::List* list, const widget::Theme& theme) override {
//       RememberTheme(theme);
//       if (!widget::Visible(*this)) return;
//       list->Text(Bounds(), theme.Text, StringOf(*this, "Text", ""));
//     }
//     bool Handle(const widget::InputEvent& ev) override { ... Emit("OnClick", this, ev); ... }
//   };
//   auto b = std::make_shared<Button>();  window->Add(b);
//   b->SetProperty("Text", form::StringValue("OK"));
//   widget::HandlerFunc onClick([](const widget::Signal& s) { ... });  // kept alive by the caller
//   b->Bind("OnClick", &onClick);
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/form/value.h"
#include "framework/paint/paint.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"

namespace lumelui::widget {

// "Standard" (Button, Edit, Label, Terminal) or "Containers" (Panel, Window).
using Category = std::string;
inline constexpr std::string_view CategoryStandard = "Standard";
inline constexpr std::string_view CategoryContainers = "Containers";

// A declared property. Its Kind never changes after the declaration.
struct Property {
  std::string Name;
  form::ValueKind Kind;
  form::Value Value;
  bool ReadOnly = false;

  bool operator==(const Property&) const = default;
};

class Widget;
using WidgetPtr = std::shared_ptr<Widget>;

// An event a widget emits. Source is the emitting widget (not owned; valid during Handle).
struct Signal {
  std::string Name;
  Widget* Source = nullptr;
  InputEvent Input;
};

// Receives the signals of the events it is bound to. Not owned by the widgets it is bound to.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Handle(const Signal& s) = 0;
};

// A handler made from a function, for callers without a handler class of their own.
class HandlerFunc : public Handler {
 public:
  HandlerFunc() = default;
  explicit HandlerFunc(std::function<void(const Signal&)> fn) : fn_(std::move(fn)) {}
  void Handle(const Signal& s) override {
    if (fn_) fn_(s);
  }

 private:
  std::function<void(const Signal&)> fn_;
};

// The property and event operations; the readers (StringOf, ...) take this.
class Introspectable {
 public:
  virtual ~Introspectable() = default;
  // The declared events in declaration order.
  virtual std::vector<std::string> Events() const = 0;
  // The declared properties in declaration order.
  virtual std::vector<widget::Property> Properties() const = 0;
  // The value of a declared property; nothing when it is not declared.
  virtual std::optional<form::Value> Property(std::string_view name) const = 0;
  // Stores v when name is declared, not read-only and of v's kind; true when stored.
  virtual bool SetProperty(std::string_view name, const form::Value& v) = 0;
  // The value of a declared property without copying it where the widget can lend its own
  // storage (Base does; the pointer is valid until the property table changes), else a copy
  // made in *scratch; null when not declared. The readers use it, so that painting code that
  // reads properties does not copy them.
  virtual const form::Value* Peek(std::string_view name, form::Value* scratch) const {
    std::optional<form::Value> v = Property(name);
    if (!v) return nullptr;
    *scratch = std::move(*v);
    return scratch;
  }
};

// Every widget.
class Widget : public Introspectable {
 public:
  // Appends a child (paint order: later on top).
  virtual void Add(WidgetPtr child) = 0;
  // Binds the handler (not owned; null unbinds) of a declared event, replacing any earlier one;
  // false (and nothing bound) for an undeclared event.
  virtual bool Bind(std::string_view event, Handler* h) = 0;
  virtual backend::Rect Bounds() const = 0;
  virtual const widget::Category& Category() const = 0;
  // The children in paint order. The reference is valid until the tree is next changed.
  virtual const std::vector<WidgetPtr>& Children() const = 0;
  // Takes an input event; true when used.
  virtual bool Handle(const InputEvent& ev) = 0;
  // The name recorded for an event's handler (SetHandlerName), if any.
  virtual std::optional<std::string> HandlerName(std::string_view event) const = 0;
  virtual const std::string& ID() const = 0;
  // Appends the widget's drawing to list.
  virtual void Paint(paint::List* list, const Theme& theme) = 0;
  // Removes the first direct child whose ID is id; false when none has it.
  virtual bool Remove(std::string_view id) = 0;
  virtual void SetBounds(const backend::Rect& r) = 0;
  // Records a name for a declared event's handler; false for an undeclared event.
  virtual bool SetHandlerName(std::string_view event, std::string_view name) = 0;
  virtual void SetID(std::string_view id) = 0;
  // The kind ("Button", "Window").
  virtual const std::string& Type() const = 0;
};

// Optional capability: the "X", "Y", "Width", "Height" properties can follow the bounds (the scene
// calls it after resizing the root). Base has it.
class BoundsSyncer {
 public:
  virtual ~BoundsSyncer() = default;
  virtual void SyncPropertiesFromBounds() = 0;
};

// Optional capability: a widget that owns a popup drawn and fed above everything.
class Floating {
 public:
  virtual ~Floating() = default;
  virtual bool FloatingActive() const = 0;
  virtual bool HandleFloating(const InputEvent& ev) = 0;
  virtual void PaintFloating(paint::List* list, const Theme& theme) = 0;
};

struct DragPayload {
  std::string Kind;
  std::string Label;
  paint::ImageID Icon;
  std::any Value;
};

struct Drag {
  DragPayload Payload;
  std::int64_t X = 0;  // the pointer
  std::int64_t Y = 0;
};

// Optional capability: a widget that can carry a drag in flight.
class Dragger {
 public:
  virtual ~Dragger() = default;
  // The drag in flight, if any.
  virtual std::optional<Drag> DragInFlight() const = 0;
};

// The common base every widget extends. Not copyable (widgets are identities).
class Base : public Widget, public BoundsSyncer {
 public:
  // NewBase: empty tables, zero bounds, no children, no theme.
  Base(std::string_view id, std::string_view kind, std::string_view category);
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;

  // --- Properties.
  // Declares (or re-declares, keeping its place) a property of v's kind holding v.
  void Declare(std::string_view name, const form::Value& v);
  // Declares a property that SetProperty refuses.
  void DeclareReadOnly(std::string_view name, const form::Value& v);
  // "X", "Y", "Width", "Height" (ints from the bounds), then "Visible" and "Enabled" (true).
  void DeclareGeometry();
  // Sets "X", "Y", "Width", "Height" from the bounds through the SetProperty rule.
  void SyncPropertiesFromBounds() override;
  // Sets the bounds from the int properties "X", "Y", "Width", "Height" that exist.
  void SyncBoundsFromProperties();
  // The stored value of a declared property without copying it; null when not declared. For a
  // widget's own Paint (no allocation for long strings).
  const form::Value* Find(std::string_view name) const;

  std::vector<std::string> Events() const override;
  std::vector<widget::Property> Properties() const override;
  std::optional<form::Value> Property(std::string_view name) const override;
  bool SetProperty(std::string_view name, const form::Value& v) override;
  const form::Value* Peek(std::string_view name, form::Value*) const override { return Find(name); }

  // --- Events.
  // Declares an event (a repeated declaration changes nothing).
  void DeclareEvent(std::string_view name);
  bool Bind(std::string_view event, Handler* h) override;
  // Whether the event has a handler bound.
  bool Bound(std::string_view event) const;
  // Calls the bound handler of the event at once with {name, source, input}; nothing otherwise.
  void Emit(std::string_view name, Widget* source, const InputEvent& input = {});
  std::optional<std::string> HandlerName(std::string_view event) const override;
  bool SetHandlerName(std::string_view event, std::string_view name) override;

  // --- Tree.
  void Add(WidgetPtr child) override;
  bool Remove(std::string_view id) override;
  // Removes every child.
  void Clear();
  const std::vector<WidgetPtr>& Children() const override { return children_; }
  // Offers ev to (a copy of) the children from the last to the first; true at the first taker.
  bool HandleChildren(const InputEvent& ev);
  // Paints every child from the first to the last with the same theme.
  void PaintChildren(paint::List* list, const Theme& theme);

  // Defaults: Paint remembers the theme and paints the children; Handle offers the children.
  void Paint(paint::List* list, const Theme& theme) override;
  bool Handle(const InputEvent& ev) override;

  // --- Identity and geometry.
  const std::string& ID() const override { return id_; }
  void SetID(std::string_view id) override { id_ = id; }
  const std::string& Type() const override { return kind_; }
  const widget::Category& Category() const override { return category_; }
  backend::Rect Bounds() const override { return bounds_; }
  // Stores the rectangle and nothing else (the properties follow only through the sync).
  void SetBounds(const backend::Rect& r) override { bounds_ = r; }

  // --- Theme.
  // Keeps a copy of t (widgets call it at the start of Paint).
  void RememberTheme(const widget::Theme& t);
  // The remembered theme, or DefaultTheme() when none was remembered yet.
  widget::Theme Theme() const;
  // Whether a theme was remembered.
  bool Themed() const { return themed_; }

 private:
  struct eventSlot {
    std::string name;
    Handler* handler = nullptr;
    std::string handlerName;
  };
  widget::Property* findProp(std::string_view name);
  const widget::Property* findProp(std::string_view name) const;
  eventSlot* findEvent(std::string_view name);
  const eventSlot* findEvent(std::string_view name) const;
  void declare(std::string_view name, const form::Value& v, bool readOnly);

  std::string id_;
  std::string kind_;
  widget::Category category_;
  backend::Rect bounds_;
  std::vector<widget::Property> props_;  // in declaration order; names unique
  std::vector<eventSlot> events_;        // in declaration order; names unique
  std::vector<WidgetPtr> children_;
  widget::Theme theme_;
  bool themed_ = false;
};

// --- Readers. The fallback when the property is missing or of another kind.
std::string StringOf(const Introspectable& w, std::string_view name, std::string_view fallback);
std::int64_t IntOf(const Introspectable& w, std::string_view name, std::int64_t fallback);
bool BoolOf(const Introspectable& w, std::string_view name, bool fallback);
// BoolOf(w, "Visible", true), BoolOf(w, "Enabled", true), StringOf(w, "Icon", "").
bool Visible(const Introspectable& w);
bool Enabled(const Introspectable& w);
std::string IconOf(const Introspectable& w);

// --- Tree utilities.
// Pre-order, depth-first: visit(Widget*) → bool; false skips that widget's subtree only. A null
// root visits nothing. The visitor must not change the tree (the child lists are not copied).
template <typename Visit>
void Walk(Widget* root, Visit&& visit) {
  if (root == nullptr) return;
  if (!visit(root)) return;
  for (const WidgetPtr& c : root->Children()) Walk(c.get(), visit);
}
template <typename Visit>
void Walk(const WidgetPtr& root, Visit&& visit) {
  Walk(root.get(), std::forward<Visit>(visit));
}

// Every Floating widget that reports FloatingActive, in walk order (never pruned).
std::vector<Floating*> CollectFloating(Widget* root);
// Offers ev to the collected overlays from the last to the first; true at the first taker.
bool DispatchFloating(Widget* root, const InputEvent& ev);
// The first drag in flight of a Dragger in walk order; nothing when none.
std::optional<Drag> CollectDrag(Widget* root);
inline std::vector<Floating*> CollectFloating(const WidgetPtr& root) {
  return CollectFloating(root.get());
}
inline bool DispatchFloating(const WidgetPtr& root, const InputEvent& ev) {
  return DispatchFloating(root.get(), ev);
}
inline std::optional<Drag> CollectDrag(const WidgetPtr& root) { return CollectDrag(root.get()); }

// Detects double clicks: a press within 400 ms (unsigned 32-bit difference, so a backward or
// wrapped clock counts as large) and within 4 px on both axes of an armed earlier press.
class ClickTracker {
 public:
  // Takes a press; true when it completes a double click. A third press starts afresh.
  bool Press(const InputEvent& ev);
  // Disarms.
  void Forget() { armed_ = false; }

 private:
  std::uint32_t lastMillis_ = 0;
  std::int64_t lastX_ = 0;
  std::int64_t lastY_ = 0;
  bool armed_ = false;
};

inline constexpr std::uint32_t DoubleClickMillis = 400;
inline constexpr std::int64_t DoubleClickSlop = 4;

}  // namespace lumelui::widget
