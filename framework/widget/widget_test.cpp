/*
 * Exercises Base and the tree utilities through small test widgets: Probe logs paint and input
 * calls and can take input, Recorder keeps each signal it gets, and Overlay and Carrier add the
 * floating and drag capabilities. The tests cover declaring properties and the cases SetProperty
 * refuses, readers over a non-Base Introspectable, the one-way links between bounds and
 * properties, binding and emitting events, child order for input and paint, changes to the child
 * list during dispatch, the remembered theme, pre-order walks with pruning, overlay and drag
 * collection, and the double-click timing limits.
 */
#include "framework/widget/widget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/paint/testing/dump.h"

namespace lumelui::widget {
namespace {

// A widget that records what reaches it and takes input when told to.
class Probe : public Base {
 public:
  // log is not owned and must outlive the probe; takes decides whether Handle claims input before
  // the children are offered it.
  Probe(std::string_view id, std::vector<std::string>* log, bool takes = false)
      : Base(id, "Probe", CategoryStandard), log_(log), takes_(takes) {}
  void Paint(paint::List* list, const widget::Theme& theme) override {
    log_->push_back("paint " + ID());
    // Going through Base::Paint remembers the theme and then paints the children, so each probe
    // logs before its own children do.
    Base::Paint(list, theme);
  }
  bool Handle(const InputEvent& ev) override {
    log_->push_back("handle " + ID());
    // A probe that takes input returns true without offering it to its children.
    return takes_ || HandleChildren(ev);
  }

 private:
  std::vector<std::string>* log_;
  bool takes_;
};

class Recorder : public Handler {
 public:
  // Keeps a copy of each signal in the order it arrives.
  void Handle(const Signal& s) override { got.push_back(s); }
  std::vector<Signal> got;
};

TEST(Properties, GeometryIsDeclaredFromTheBounds) {
  Base w("w", "Thing", CategoryStandard);
  // The rectangle is {X, Y, W, H}. DeclareGeometry reads it at this point, so Width starts at 300.
  w.SetBounds({10, 20, 300, 40});
  w.DeclareGeometry();
  EXPECT_EQ(w.Property("Width"), form::IntValue(300));
  // The false fallback shows that Visible was declared true and is not merely missing.
  EXPECT_TRUE(BoolOf(w, "Visible", false));
  EXPECT_TRUE(Enabled(w));
  std::vector<std::string> names;
  for (const auto& p : w.Properties()) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "Width", "Height", "Visible", "Enabled"}));
}

TEST(Properties, MisuseLeavesTheTableAlone) {
  Base w("w", "Thing", CategoryStandard);
  w.DeclareGeometry();
  w.Declare("Title", form::StringValue("a"));
  w.DeclareReadOnly("Kind", form::StringValue("k"));
  struct Case {
    const char* name;
    form::Value v;
  };
  const Case refused[] = {
      {"Width", form::StringValue("wide")},  // another kind
      {"Nope", form::IntValue(1)},           // never declared
      {"Kind", form::StringValue("z")},      // read-only
      {"Title", form::Value{}},              // kindless
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The whole table is captured, so a refusal that changed any entry, not just the named one,
    // would show up.
    const auto before = w.Properties();
    EXPECT_FALSE(w.SetProperty(c.name, c.v));
    EXPECT_EQ(w.Properties(), before);
  }
  // The refused SetProperty on an undeclared name did not declare it.
  EXPECT_EQ(w.Property("Nope"), std::nullopt);
  EXPECT_TRUE(w.SetProperty("Title", form::StringValue("b")));
  EXPECT_EQ(StringOf(w, "Title", "fb"), "b");
  // Readers give the fallback for a missing property or one of another kind.
  EXPECT_EQ(StringOf(w, "Width", "fb"), "fb");
  EXPECT_EQ(IntOf(w, "Title", -1), -1);
  EXPECT_EQ(BoolOf(w, "Missing", true), true);
  EXPECT_EQ(IconOf(w), "");
}

// An introspectable that is not a Base: the readers go through Property.
class Table : public Introspectable {
 public:
  std::vector<std::string> Events() const override { return {}; }
  std::vector<widget::Property> Properties() const override { return {}; }
  std::optional<form::Value> Property(std::string_view name) const override {
    // The default Peek copies this value into the reader's scratch, because Table is not a Base.
    if (name == "Title") return form::StringValue("a long title that does not fit in place");
    if (name == "Visible") return form::BoolValue(false);
    return std::nullopt;
  }
  bool SetProperty(std::string_view, const form::Value&) override { return false; }
};

TEST(Properties, ReadersOfAnyIntrospectable) {
  const Table t;
  EXPECT_EQ(StringOf(t, "Title", "fb"), "a long title that does not fit in place");
  EXPECT_FALSE(Visible(t));
  EXPECT_TRUE(Enabled(t));
  // Title exists but holds a string, so IntOf falls back to 4.
  EXPECT_EQ(IntOf(t, "Title", 4), 4);
}

TEST(Properties, RedeclaringKeepsThePlaceAndTakesTheNewKind) {
  Base w("w", "Thing", CategoryStandard);
  w.Declare("A", form::IntValue(1));
  w.Declare("B", form::IntValue(2));
  w.Declare("A", form::StringValue("x"));
  const auto props = w.Properties();
  ASSERT_EQ(props.size(), 2u);
  // The re-declared A stays first and now carries the string kind and value.
  EXPECT_EQ(props[0], (widget::Property{"A", "string", form::StringValue("x"), false}));
}

TEST(Properties, BoundsReachThePropertiesOnlyThroughTheSync) {
  Base w("w", "Thing", CategoryStandard);
  w.DeclareGeometry();
  w.SetBounds({5, 6, 7, 8});
  // DeclareGeometry ran on zero bounds, so X reads 0 until the sync.
  EXPECT_EQ(IntOf(w, "X", -1), 0);
  w.SyncPropertiesFromBounds();
  EXPECT_EQ(IntOf(w, "X", -1), 5);
  EXPECT_EQ(IntOf(w, "Height", -1), 8);
  w.SetProperty("Width", form::IntValue(99));
  EXPECT_EQ(w.Bounds().W, 7);  // setting "Width" does not move the widget
  w.SyncBoundsFromProperties();
  // SyncBoundsFromProperties brings the 99 back, and the other three already match the bounds.
  EXPECT_EQ(w.Bounds(), (backend::Rect{5, 6, 99, 8}));
}

TEST(Events, BindEmitAndReplace) {
  Base w("w", "Thing", CategoryStandard);
  Recorder a, b;
  EXPECT_FALSE(w.Bind("OnClose", &a));  // not declared yet: nothing bound
  w.DeclareEvent("OnClose");
  // The repeated declaration leaves a single entry, as Events shows.
  w.DeclareEvent("OnClose");
  EXPECT_EQ(w.Events(), std::vector<std::string>{"OnClose"});
  InputEvent ev;
  ev.Kind = InputPress;
  ev.X = 3;
  // Emitting an event with no handler bound calls nothing.
  w.Emit("OnClose", &w, ev);
  EXPECT_TRUE(a.got.empty());
  EXPECT_TRUE(w.Bind("OnClose", &a));
  EXPECT_TRUE(w.Bind("OnClose", &b));  // replaces a
  w.Emit("OnClose", &w, ev);
  w.Emit("OnOther", &w, ev);  // undeclared: nothing
  EXPECT_TRUE(a.got.empty());
  ASSERT_EQ(b.got.size(), 1u);
  EXPECT_EQ(b.got[0].Name, "OnClose");
  EXPECT_EQ(b.got[0].Source, &w);
  // The signal carries the emitted name, the source pointer and the input event.
  EXPECT_EQ(b.got[0].Input, ev);
  EXPECT_TRUE(w.Bound("OnClose"));
  EXPECT_TRUE(w.SetHandlerName("OnClose", "quit"));
  EXPECT_EQ(w.HandlerName("OnClose"), "quit");
  EXPECT_FALSE(w.SetHandlerName("OnNope", "x"));
}

TEST(Events, HandlerFuncCallsItsFunction) {
  Base w("w", "Thing", CategoryStandard);
  w.DeclareEvent("OnPlate");
  int calls = 0;
  // The lambda captures calls by reference. h must stay alive while it is bound, since Bind keeps
  // only its address.
  HandlerFunc h([&](const Signal& s) { calls += s.Name == "OnPlate"; });
  w.Bind("OnPlate", &h);
  // Emit's input argument defaults to an empty InputEvent.
  w.Emit("OnPlate", &w);
  EXPECT_EQ(calls, 1);
}

TEST(Children, OrderInputPaintAndRemove) {
  std::vector<std::string> log;
  Base root("root", "Root", CategoryContainers);
  // Two children share the ID b: the first b declines input, and the second b, added last,
  // declines too.
  root.Add(std::make_shared<Probe>("a", &log));
  root.Add(std::make_shared<Probe>("b", &log, true));
  root.Add(std::make_shared<Probe>("c", &log, true));
  root.Add(std::make_shared<Probe>("b", &log));
  EXPECT_TRUE(root.HandleChildren(InputEvent{}));
  EXPECT_EQ(log, (std::vector<std::string>{"handle b", "handle c"}));  // last first, stops at c
  log.clear();
  paint::List list;
  // Base::Paint on root paints the children from first to last.
  root.Paint(&list, DefaultTheme());
  EXPECT_EQ(log, (std::vector<std::string>{"paint a", "paint b", "paint c", "paint b"}));
  // Remove erases only the first b; the later b stays at the end.
  EXPECT_TRUE(root.Remove("b"));
  std::vector<std::string> ids;
  for (const auto& c : root.Children()) ids.push_back(c->ID());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "b"}));
  // An unknown ID removes nothing and returns false.
  EXPECT_FALSE(root.Remove("zz"));
}

TEST(Children, AHandlerMayChangeTheChildListDuringDispatch) {
  Base root("root", "Root", CategoryContainers);
  // The last child removes every child (itself included) and adds a new one when it sees input.
  class Remover : public Base {
   public:
    explicit Remover(Base* root) : Base("rm", "Remover", CategoryStandard), root_(root) {}
    bool Handle(const InputEvent&) override {
      // Clearing drops root's own pointers to both a and this Remover.
      root_->Clear();
      root_->Add(std::make_shared<Base>("new", "Base", CategoryStandard));
      EXPECT_EQ(ID(), "rm");  // still alive: the dispatch holds a copy
      return false;
    }
    Base* root_;
  };
  std::vector<std::string> log;
  root.Add(std::make_shared<Probe>("a", &log));
  root.Add(std::make_shared<Remover>(&root));
  // The Remover returns false, so the old a held in the copy is offered next and declines as well.
  EXPECT_FALSE(root.HandleChildren(InputEvent{}));
  EXPECT_EQ(log, std::vector<std::string>{"handle a"});  // the copy still offers a
  ASSERT_EQ(root.Children().size(), 1u);
  EXPECT_EQ(root.Children()[0]->ID(), "new");
}

TEST(Theme, RememberedOrDefault) {
  Base w("w", "Thing", CategoryStandard);
  EXPECT_FALSE(w.Themed());
  // Before any Paint, Theme() returns DefaultTheme, whose Padding is 6.
  EXPECT_EQ(w.Theme().Padding, 6);
  paint::List list;
  // Painting through Base remembers the exact theme that was passed, time included.
  w.Paint(&list, DefaultTheme().AtTime(3));
  EXPECT_EQ(w.Theme().TimeSeconds, 3);
}

// a(b(d), c): the tree of the walk tests.
WidgetPtr tree(std::vector<std::string>* log) {
  auto a = std::make_shared<Probe>("a", log);
  auto b = std::make_shared<Probe>("b", log);
  b->Add(std::make_shared<Probe>("d", log));
  a->Add(b);
  a->Add(std::make_shared<Probe>("c", log));
  return a;
}

TEST(Walk, PreOrderAndPruningOneSubtree) {
  std::vector<std::string> log;
  WidgetPtr root = tree(&log);
  std::vector<std::string> seen;
  Walk(root, [&](Widget* w) {
    seen.push_back(w->ID());
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "d", "c"}));
  seen.clear();
  Walk(root, [&](Widget* w) {
    seen.push_back(w->ID());
    // Returning false at b skips d, but Walk still moves on to b's sibling c.
    return w->ID() != "b";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));  // b's sibling is still visited
  seen.clear();
  // The cast selects the raw-pointer overload, which visits nothing for a null root.
  Walk(static_cast<Widget*>(nullptr), [&](Widget*) { return true; });
  EXPECT_TRUE(seen.empty());
}

class Overlay : public Base, public Floating {
 public:
  Overlay(std::string_view id, bool active, bool takes, std::vector<std::string>* log)
      : Base(id, "Overlay", CategoryStandard), active_(active), takes_(takes), log_(log) {}
  bool FloatingActive() const override { return active_; }
  bool HandleFloating(const InputEvent&) override {
    log_->push_back(ID());
    return takes_;
  }
  void PaintFloating(paint::List*, const widget::Theme&) override {}

 private:
  bool active_, takes_;
  std::vector<std::string>* log_;
};

TEST(Floating, CollectedInWalkOrderAndOfferedFromTheLast) {
  std::vector<std::string> log;
  auto root = std::make_shared<Base>("root", "Root", CategoryContainers);
  auto p = std::make_shared<Overlay>("p", true, true, &log);
  auto off = std::make_shared<Overlay>("off", false, true, &log);
  auto q = std::make_shared<Overlay>("q", true, false, &log);
  root->Add(p);
  p->Add(off);
  off->Add(q);  // under an inactive overlay: still collected (the walk never prunes)
  const auto got = CollectFloating(root.get());
  ASSERT_EQ(got.size(), 2u);
  // Walk order puts p, the outer overlay, first and q second.
  EXPECT_EQ(got[0], static_cast<Floating*>(p.get()));
  EXPECT_TRUE(DispatchFloating(root.get(), InputEvent{}));
  // Offered from the last collected: q declines, then p takes.
  EXPECT_EQ(log, (std::vector<std::string>{"q", "p"}));
  // A walk from q alone collects only q, which declines.
  EXPECT_FALSE(DispatchFloating(q.get(), InputEvent{}));
}

class Carrier : public Base, public Dragger {
 public:
  Carrier(std::string_view id, bool flying, int* asked)
      : Base(id, "Carrier", CategoryStandard), flying_(flying), asked_(asked) {}
  std::optional<Drag> DragInFlight() const override {
    ++*asked_;
    if (!flying_) return std::nullopt;
    // The payload's Value holds the int 7 in a std::any, and the pointer is at (1, 2).
    return Drag{DragPayload{"tab", ID(), "file", 7}, 1, 2};
  }

 private:
  bool flying_;
  int* asked_;
};

TEST(Drag, TheFirstInFlightWinsAndNothingMoreIsAsked) {
  int asked = 0;
  auto root = std::make_shared<Base>("root", "Root", CategoryContainers);
  root->Add(std::make_shared<Carrier>("idle", false, &asked));
  root->Add(std::make_shared<Carrier>("first", true, &asked));
  root->Add(std::make_shared<Carrier>("second", true, &asked));
  const auto d = CollectDrag(root.get());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Payload.Label, "first");
  EXPECT_EQ(std::any_cast<int>(d->Payload.Value), 7);
  // idle and first are asked; second never is, because the visitor returns false once a drag has
  // been found.
  EXPECT_EQ(asked, 2);
  Base lone("x", "X", CategoryStandard);
  // A tree without a Dragger, and a null root, both give nothing.
  EXPECT_FALSE(CollectDrag(&lone));
  EXPECT_FALSE(CollectDrag(nullptr));
}

TEST(ClickTracker, DoubleClicks) {
  // Builds a press event at the given time and position.
  auto press = [](std::uint32_t ms, std::int64_t x, std::int64_t y) {
    InputEvent ev;
    ev.Kind = InputPress;
    ev.Pressed = true;
    ev.Millis = ms;
    ev.X = x;
    ev.Y = y;
    return ev;
  };
  struct Step {
    std::uint32_t ms;
    std::int64_t x, y;
    bool dbl;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Limits are inclusive at 400 ms and 4 px. Across the wrap, 0x40 - 0xFFFFFF00 in unsigned 32
  // bits is 0x140 = 320 ms, a double; going back from 0x40 to 0x20 wraps to a huge gap, so no
  // double.
  const Case cases[] = {
      {"300 ms and 3 px apart, then a third press", {{1000, 10, 10, false}, {1300, 13, 7, true},
                                                       {1600, 13, 7, false}}},
      {"401 ms apart", {{1000, 0, 0, false}, {1401, 0, 0, false}}},
      {"400 ms and 4 px apart", {{1000, 0, 0, false}, {1400, 4, -4, true}}},
      {"5 px apart", {{1000, 0, 0, false}, {1001, 5, 0, false}}},
      {"forward over the 32-bit wrap", {{0xFFFFFF00u, 0, 0, false}, {0x40, 0, 0, true}}},
      {"now earlier than last", {{0x40, 0, 0, false}, {0x20, 0, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tracker for each case, so armed state does not carry over between cases.
    ClickTracker t;
    for (const Step& s : c.steps) EXPECT_EQ(t.Press(press(s.ms, s.x, s.y)), s.dbl) << s.ms;
  }
  ClickTracker t;
  t.Press(press(100, 0, 0));
  // Forget disarms the tracker, so a press 100 ms later at the same point is not a double.
  t.Forget();
  EXPECT_FALSE(t.Press(press(200, 0, 0)));
}

}  // namespace
}  // namespace lumelui::widget
