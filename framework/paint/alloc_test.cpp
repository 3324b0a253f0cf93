// A steady frame appends to a reset list without touching the heap. Counts every allocation made
// through the global operator new of this test binary.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "framework/paint/paint.h"

namespace {
// Every global operator new in this binary adds to this, gtest's included. Only the difference
// between two readings around one frame matters.
std::atomic<long> gAllocations{0};
}  // namespace

// Allocations are counted by replacing the global operator new. A zero size asks malloc for one
// byte, and failure throws bad_alloc as the standard operator does.
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced too, so every delete frees with the malloc used above.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace lumelui::paint {
namespace {

// Appends most kinds of operation, with strings and a point list that need heap storage the first
// time. A later frame then allocates only if a reused slot has lost its storage.
void buildFrame(List& l, const text::FacePtr& face, const std::vector<Point>& outline) {
  l.Lumel({0, 0, 800, 600}, lumel::DefaultParams());
  l.Shadow({20, 20, 200, 100}, RGBA{0, 0, 0, 0.4f}, 8, 0, 4, 6);
  l.PushClip({10, 10, 780, 580});
  l.RoundRect({20, 20, 200, 100}, RGBA{1, 1, 1, 0.1f}, 8);
  l.TextShadowFace({30, 30, 0, 0}, face, RGBA{1, 1, 1, 1}, RGBA{0, 0, 0, 0.5f},
                   "a caption long enough that it does not fit in a short string buffer");
  l.ImageShadow({40, 40, 16, 16}, "emoji:12:a long identifier past the small buffer",
                RGBA{1, 1, 1, 1}, RGBA{0, 0, 0, 0.3f}, 1, 1);
  l.Polygon(outline, RGBA{1, 0, 0, 1});
  l.PopClip();
  l.EdgeGlow({0, 0, 800, 600}, RGBA{1, 1, 1, 0.2f});
}

TEST(List, SteadyFrameDoesNotAllocate) {
  const text::FacePtr face = text::NewBitmapFace(2);
  const std::vector<Point> outline{{0, 0}, {10, 0}, {12, 5}, {10, 10}, {0, 10}, {-2, 5}};
  List l = NewList();
  buildFrame(l, face, outline);
  // The first frame grows the list and its slots. Its length is the count each later frame must
  // match.
  const size_t first = l.Len();
  for (int frame = 0; frame < 3; ++frame) {
    l.Reset();
    const long before = gAllocations.load();
    buildFrame(l, face, outline);
    const long during = gAllocations.load() - before;
    EXPECT_EQ(during, 0) << "frame " << frame;
    EXPECT_EQ(l.Len(), first);
  }
}

}  // namespace
}  // namespace lumelui::paint
