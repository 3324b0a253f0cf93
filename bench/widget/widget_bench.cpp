// A frame's widget work: walking a tree of 200 widgets (1 root panel, 10 panels, 189 labelled
// boxes) and painting it into a display list that is reset each frame, as the frame loop does.
// The steady state must not allocate (reported as allocs_per_frame; an error when above 0).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/support/alloc_count.h"
#include "framework/paint/paint.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"
#include "framework/widgets/panel.h"

namespace {

using namespace lumelui;

// A leaf like a label: a rounded background and its text, hidden when not Visible.
class Box : public widget::Base {
 public:
  Box(std::string_view id, std::string_view text) : Base(id, "Box", widget::CategoryStandard) {
    DeclareGeometry();
    Declare("Text", form::StringValue(text));
  }
  void Paint(paint::List* list, const widget::Theme& theme) override {
    RememberTheme(theme);
    if (!widget::Visible(*this)) return;
    const backend::Rect r = Bounds();
    list->RoundRect(r, theme.Raised, theme.CornerRadius);
    if (const form::Value* t = Find("Text")) {
      list->TextFace({r.X + theme.Padding, r.Y + 4, 0, 0}, theme.Font, theme.Text, t->Str);
    }
  }
};

constexpr int kPanels = 10;
constexpr int kBoxes = 189;

std::shared_ptr<widgets::Panel> tree() {
  auto root = widgets::NewPanel("root");
  root->SetBounds({0, 0, 1200, 800});
  std::shared_ptr<widgets::Panel> panels[kPanels];
  for (int i = 0; i < kPanels; ++i) {
    panels[i] = widgets::NewPanel("panel" + std::to_string(i));
    panels[i]->SetBounds({i * 120, 0, 120, 800});
    panels[i]->SetRadius(4);
    root->Add(panels[i]);
  }
  for (int i = 0; i < kBoxes; ++i) {
    // Long enough texts that a copy would allocate.
    auto b = std::make_shared<Box>("box" + std::to_string(i),
                                   "a label of box number " + std::to_string(i));
    b->SetBounds({(i % kPanels) * 120 + 4, (i / kPanels) * 40 + 4, 112, 32});
    panels[i % kPanels]->Add(b);
  }
  return root;
}

void BM_WalkAndPaint200(benchmark::State& state) {
  const auto root = tree();
  const widget::Theme theme = widget::DefaultTheme();
  paint::List list;
  long long allocs = 0, frames = 0;
  int widgets = 0;
  bool warm = false;
  for (auto _ : state) {
    const long long before = gAllocs.load();
    list.Reset();
    widgets = 0;
    widget::Walk(root.get(), [&widgets](widget::Widget* w) {
      widgets += widget::Visible(*w) ? 1 : 0;
      return true;
    });
    root->Paint(&list, theme);
    benchmark::DoNotOptimize(list.Ops().data());
    if (warm) {
      allocs += gAllocs.load() - before;
      frames++;
    }
    warm = true;
  }
  state.counters["widgets"] = widgets;
  state.counters["ops"] = static_cast<double>(list.Len());
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / frames : 0;
  if (widgets != 200) state.SkipWithError("the tree is not 200 widgets");
  if (allocs > 0) state.SkipWithError("heap allocations in steady state");
}
BENCHMARK(BM_WalkAndPaint200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
