// The stale area without a display: what a change far from the plate leaves behind, and whether
// the plate finds it once our window moves, grows or is maximised there, fed as the backend feeds
// it (the windows below before and after a change, the root's damage less what windows cover).
#include "framework/adapters/x11/stale_area.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/backend/geometry.h"

namespace lumelui::x11 {
namespace {

constexpr backend::Rect kScreen{0, 0, 1600, 1000};
constexpr int64_t kReach = 25;

backend::Rect regionOf(const backend::Rect& box) {
  return backend::Overlap({box.X - kReach, box.Y - kReach, box.W + 2 * kReach, box.H + 2 * kReach}, kScreen);
}

std::string Describe(const backend::BackdropChanges& c) {
  return fmt::format("background={} windows={}", c.Background, c.Windows);
}

bool covers(const std::vector<backend::Rect>& boxes, const backend::Rect& r) {
  // Every pixel of r lies in some box.
  return Uncovered({r}, boxes).empty();
}

// A desktop: a screen-sized window below ours (a maximised editor), a small one below ours near
// the far corner, one above ours; ours at home in the top left. The far place is where the
// changes happen, 500 px and more from home.
struct Desktop {
  static constexpr backend::Rect kHome{60, 60, 600, 400};
  static constexpr backend::Rect kBig{0, 0, 1600, 1000};
  static constexpr backend::Rect kSmall{1100, 640, 200, 150};
  static constexpr backend::Rect kAbove{1250, 100, 300, 200};
  std::vector<BelowWindow> below{{1, kBig}, {2, kSmall}};
  StaleArea stale;

  Desktop() { stale.SetScreen(kScreen); }
  // A change of the windows below, as the backend adds it.
  void Change(std::vector<BelowWindow> after, uint64_t subject) {
    for (const backend::Rect& r : ChangedBoxes(below, after, subject)) stale.Add(r, StaleArea::kWindows);
    below = std::move(after);
  }
};

TEST(StaleArea, FarChangesAreFoundWhereverOurWindowGoes) {
  struct Change {
    const char* name;
    std::function<void(Desktop&)> act;
    bool background;  // else the windows went stale
    bool everywhere = false;  // news at home at once, and then nowhere
  };
  const Change changes[] = {
      {"drawn far",
       [](Desktop& d) { d.stale.Add({1200, 700, 80, 40}, StaleArea::kWindows); },  // the big window's damage
       false},
      {"mapped far", [](Desktop& d) { d.Change({{1, Desktop::kBig}, {2, Desktop::kSmall}, {3, {1150, 700, 90, 60}}}, 3); },
       false},
      {"closed far", [](Desktop& d) { d.Change({{1, Desktop::kBig}}, 2); }, false},
      {"moved far", [](Desktop& d) { d.Change({{1, Desktop::kBig}, {2, {1120, 660, 200, 150}}}, 2); }, false},
      {"restacked far", [](Desktop& d) { d.Change({{2, Desktop::kSmall}, {1, Desktop::kBig}}, 2); }, false},
      {"raised above ours far", [](Desktop& d) { d.Change({{1, Desktop::kBig}}, 2); }, false},
      {"root damaged far",
       [](Desktop& d) {
         // The root repainted far away and under the window above ours: only what no
         // window covers counts.
         for (const backend::Rect& r :
              Uncovered({{1120, 600, 100, 30}, {1300, 150, 50, 50}}, {Desktop::kSmall, Desktop::kAbove})) {
           d.stale.Add(r, StaleArea::kBackground);
         }
       },
       true},
      {"new background", [](Desktop& d) { d.stale.AddScreen(StaleArea::kBackground); }, true, true},
  };
  struct Way {
    const char* name;
    std::vector<backend::Rect> steps;  // our box after each step; the last is where it stays
    bool news;
  };
  std::vector<backend::Rect> drag;
  for (int i = 1; i <= 10; i++) drag.push_back({60 + 104 * i, 60 + 58 * i, 600, 400});
  const Way ways[] = {
      {"moved there", {{1000, 560, 600, 400}}, true},
      {"resized to reach it", {{60, 60, 1140, 660}}, true},
      {"dragged there in steps", drag, true},
      {"maximised", {kScreen}, true},
      {"never reaching it", {{60, 500, 600, 400}, {400, 60, 600, 400}, {60, 60, 900, 500}}, false},
  };
  for (const Change& c : changes) {
    for (const Way& w : ways) {
      SCOPED_TRACE(fmt::format("{}, our window {}", c.name, w.name));
      Desktop d;
      c.act(d);
      // Each place is taken as the frame loop takes it: news is followed by a whole capture.
      int news = 0;
      backend::BackdropChanges found;
      auto take = [&](const backend::Rect& box) {
        const backend::BackdropChanges got = d.stale.Meets(regionOf(box));
        if (!got.Any()) return;
        news++;
        found = got;
        d.stale.Read(kScreen, StaleArea::kWindows);
        d.stale.Read(kScreen, StaleArea::kBackground);
      };
      take(Desktop::kHome);
      EXPECT_EQ(news, c.everywhere ? 1 : 0) << "news at home";
      for (const backend::Rect& box : w.steps) take(box);
      EXPECT_EQ(news, w.news || c.everywhere ? 1 : 0) << "news at more or fewer places than one";
      if (w.news || c.everywhere) {
        EXPECT_EQ(found.Background, c.background) << Describe(found);
        EXPECT_EQ(found.Windows, !c.background) << Describe(found);
        EXPECT_TRUE(d.stale.Boxes(StaleArea::kWindows).empty());
        EXPECT_TRUE(d.stale.Boxes(StaleArea::kBackground).empty());
      } else {
        // Still stale, for whenever our window gets there.
        EXPECT_TRUE(d.stale.Meets(kScreen).Any());
      }
    }
  }
}

// Under window layers a compose reads the windows only: a background that went stale far away
// stays stale, and windows drawn far away do not.
TEST(StaleArea, AReadTakesAwayOnlyItsKindAndPlace) {
  Desktop d;
  d.stale.Add({1200, 700, 80, 40}, StaleArea::kWindows);
  d.stale.Add({1400, 100, 100, 100}, StaleArea::kBackground);
  d.stale.Read(kScreen, StaleArea::kWindows);
  EXPECT_FALSE(d.stale.Meets(kScreen).Windows);
  EXPECT_TRUE(d.stale.Meets({1390, 90, 20, 20}).Background);

  // A read of part of the screen leaves the rest of a box, and the cells it cuts: x 200 to 300
  // covers the cells from 208 to 288 and cuts those at 192 and 288.
  for (const StaleArea::Kind kind : {StaleArea::kWindows, StaleArea::kBackground}) {
    SCOPED_TRACE(kind == StaleArea::kWindows ? "windows" : "background");
    StaleArea s;
    s.SetScreen(kScreen);
    s.Add({100, 100, 400, 100}, kind);
    s.Read({200, 0, 100, 1000}, kind);
    auto meets = [&](const backend::Rect& r) {
      const backend::BackdropChanges c = s.Meets(r);
      EXPECT_FALSE(kind == StaleArea::kWindows ? c.Background : c.Windows) << "the other kind";
      return kind == StaleArea::kWindows ? c.Windows : c.Background;
    };
    EXPECT_TRUE(meets({150, 150, 10, 10}));
    EXPECT_FALSE(meets({208, 150, 80, 10}));
    EXPECT_TRUE(meets({200, 150, 10, 10})) << "a cell the read cut";
    EXPECT_TRUE(meets({290, 150, 10, 10})) << "a cell the read cut";
    EXPECT_TRUE(meets({450, 150, 10, 10}));
  }
}

// Places all round the plate, none within 150 px of what it reads: n boxes of 40 x 40 just
// outside the plate's region grown by 150 px, the four corners first and the others spread along
// the four sides.
std::vector<backend::Rect> FarPlaces(const backend::Rect& region, int n) {
  const backend::Rect ring{region.X - 150 - 20, region.Y - 150 - 20, region.W + 340, region.H + 340};
  auto place = [](int64_t x, int64_t y) { return backend::Rect{x - 20, y - 20, 40, 40}; };
  const int64_t left = ring.X, top = ring.Y, right = ring.X + ring.W, bottom = ring.Y + ring.H;
  std::vector<backend::Rect> out{place(left, top), place(right, top), place(right, bottom), place(left, bottom)};
  // The others shared out among the sides in turn, evenly spaced between the corners.
  for (int side = 0; side < 4; side++) {
    const int m = (n - 4) / 4 + (side < (n - 4) % 4 ? 1 : 0);
    for (int j = 1; j <= m; j++) {
      const int64_t along = side % 2 == 0 ? ring.W * j / (m + 1) : ring.H * j / (m + 1);
      switch (side) {
        case 0: out.push_back(place(left + along, top)); break;
        case 1: out.push_back(place(right, top + along)); break;
        case 2: out.push_back(place(right - along, bottom)); break;
        default: out.push_back(place(left, bottom - along)); break;
      }
    }
  }
  return out;
}

// Clocks, tray icons and spinners all round an unfocused terminal, ticking again and again: no
// news, however many they are, and nothing of them forgotten; once our window moves, grows or is
// maximised to reach them, news, and after the capture nothing stale where the plate now reads.
TEST(StaleArea, FarPlacesAllRoundStayFar) {
  const backend::Rect plate{500, 300, 600, 400};
  const backend::Rect region = regionOf(plate);
  // A run of one-off 80 x 40 changes at places picked at random anywhere beyond what the plate
  // reads (and beyond the background's cells that meet it).
  std::vector<backend::Rect> scattered;
  const backend::Rect near{region.X - StaleArea::kCell, region.Y - StaleArea::kCell, region.W + 2 * StaleArea::kCell,
                           region.H + 2 * StaleArea::kCell};
  for (uint64_t seed = 12345; scattered.size() < 300;) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const backend::Rect r{static_cast<int64_t>((seed >> 20) % 1520), static_cast<int64_t>((seed >> 40) % 960), 80, 40};
    if (!Overlaps(r, near)) scattered.push_back(r);
  }
  struct Row {
    std::string name;
    std::vector<backend::Rect> places;
    int rounds;  // each place is added once per round
  };
  for (const int n : {9, 16, 64}) {
    const std::vector<backend::Rect> places = FarPlaces(region, n);
    for (size_t i = 0; i < places.size(); i++) {
      for (size_t j = i + 1; j < places.size(); j++) {
        ASSERT_FALSE(Overlaps(places[i], places[j])) << n << " places: " << i << " and " << j << " are one";
      }
    }
  }
  const Row rows[] = {
      {"9 places", FarPlaces(region, 9), 40},
      {"16 places", FarPlaces(region, 16), 40},
      {"64 places", FarPlaces(region, 64), 20},
      {"300 one-off places", scattered, 1},
  };
  struct Way {
    const char* name;
    backend::Rect box;  // our box once it gets there
  };
  const Way ways[] = {
      {"moved over the top right corner", {1000, 60, 600, 400}},
      {"resized over the bottom right corner", {500, 300, 900, 650}},
      {"maximised", kScreen},
  };
  for (const Row& row : rows) {
    for (const StaleArea::Kind kind : {StaleArea::kWindows, StaleArea::kBackground}) {
      for (const Way& way : ways) {
        SCOPED_TRACE(fmt::format("{} of the {}, our window {}", row.name,
                                 kind == StaleArea::kWindows ? "windows" : "background", way.name));
        for (const backend::Rect& p : row.places) {
          ASSERT_FALSE(Overlaps(p, region)) << "not far: " << p.X << "," << p.Y;
        }
        StaleArea s;
        s.SetScreen(kScreen);
        int news = 0;
        std::string first;
        for (int round = 0; round < row.rounds; round++) {
          // In another order every round.
          for (size_t i = 0; i < row.places.size(); i++) {
            const backend::Rect& p = row.places[(i + static_cast<size_t>(round) * 7) % row.places.size()];
            s.Add(p, kind);
            if (s.Meets(region).Any() && news++ == 0) first = fmt::format("round {}, place {},{}", round, p.X, p.Y);
          }
        }
        EXPECT_EQ(news, 0) << "news of far places, first at " << first;
        const std::vector<backend::Rect> stale = s.Boxes(kind);
        for (const backend::Rect& p : row.places) {
          EXPECT_TRUE(covers(stale, p)) << "forgotten: " << p.X << "," << p.Y;
        }

        // Our window gets there.
        const backend::Rect there = regionOf(way.box);
        const backend::BackdropChanges got = s.Meets(there);
        EXPECT_EQ(got.Windows, kind == StaleArea::kWindows) << Describe(got);
        EXPECT_EQ(got.Background, kind == StaleArea::kBackground) << Describe(got);
        // The capture: every window below is read whole; the background where the plate reads.
        const backend::Rect read = kind == StaleArea::kWindows ? kScreen : s.StaleBackground(there);
        s.Read(read, kind);
        EXPECT_FALSE(s.Meets(there).Any()) << "stale where the plate reads after the capture";
        if (kind == StaleArea::kWindows) {
          EXPECT_TRUE(s.Boxes(kind).empty());
          continue;
        }
        // The rest of the background is still stale, for whenever the plate gets there.
        const std::vector<backend::Rect> left = s.Boxes(kind);
        for (const backend::Rect& p : row.places) {
          for (const backend::Rect& unread : Uncovered({p}, {read})) {
            EXPECT_TRUE(covers(left, unread)) << "forgotten although not read: " << unread.X << "," << unread.Y;
          }
        }
      }
    }
  }
}

// What the account should say, kept apart from it and written from its contract: in each cell
// (the screen cut into kCell squares from its top left), the places of a kind added since a read
// last cleared it that touch the cell. Their parts in the cell count as their bounding box, and a
// read clears the cell when it holds that box.
class Expected {
 public:
  static constexpr int64_t kCols = (kScreen.W + StaleArea::kCell - 1) / StaleArea::kCell;
  static constexpr int64_t kRows = (kScreen.H + StaleArea::kCell - 1) / StaleArea::kCell;

  Expected() {
    for (auto& cells : cells_) cells.resize(static_cast<size_t>(kCols * kRows));
  }
  void Add(const backend::Rect& r, StaleArea::Kind kind) {
    const backend::Rect p = backend::Overlap(r, kScreen);
    if (backend::IsEmpty(p)) return;
    forCells(p, [&](const backend::Rect&, std::vector<backend::Rect>& places) {
      // The same place again, its cell not cleared since, tells nothing more.
      if (std::find(places.begin(), places.end(), p) == places.end()) places.push_back(p);
    }, kind);
  }
  void Read(const backend::Rect& r, StaleArea::Kind kind) {
    forCells(kScreen, [&](const backend::Rect& cell, std::vector<backend::Rect>& places) {
      if (places.empty()) return;
      const backend::Rect box = partsBox(cell, places);
      if (backend::Overlap(box, r) == box) places.clear();
    }, kind);
  }
  // A place of kind that lies in a cell whose box (that of the parts in it of the places added
  // since it was cleared) meets region, the cell and its box; nothing when there is none.
  struct Meeting {
    backend::Rect place, cell, box;
  };
  std::optional<Meeting> Meets(const backend::Rect& region, StaleArea::Kind kind) {
    std::optional<Meeting> found;
    forCells(backend::Overlap(region, kScreen), [&](const backend::Rect& cell, std::vector<backend::Rect>& places) {
      if (found || places.empty()) return;
      const backend::Rect box = partsBox(cell, places);
      if (Overlaps(box, region)) found = Meeting{places.front(), cell, box};
    }, kind);
    return found;
  }
  // The bounding box of the cells' boxes of kind that meet region, grown by every cell's box that
  // touches (meets or borders) what is held so far, until none more does; empty when none meets
  // region.
  backend::Rect Joined(const backend::Rect& region, StaleArea::Kind kind) {
    std::vector<backend::Rect> boxes;
    forCells(kScreen, [&](const backend::Rect& cell, std::vector<backend::Rect>& places) {
      if (!places.empty()) boxes.push_back(partsBox(cell, places));
    }, kind);
    backend::Rect joined;
    for (const backend::Rect& b : boxes) {
      if (Overlaps(b, region)) joined = backend::IsEmpty(joined) ? b : BoundingBox(joined, b);
    }
    for (bool grew = !backend::IsEmpty(joined); grew;) {
      grew = false;
      const backend::Rect near{joined.X - 1, joined.Y - 1, joined.W + 2, joined.H + 2};
      for (const backend::Rect& b : boxes) {
        if (Overlaps(b, near) && backend::Overlap(b, joined) != b) {
          joined = BoundingBox(joined, b);
          grew = true;
        }
      }
    }
    return joined;
  }

 private:
  // Calls f with each cell r touches and the places that cell holds.
  void forCells(const backend::Rect& r, const std::function<void(const backend::Rect&, std::vector<backend::Rect>&)>& f,
                StaleArea::Kind kind) {
    if (backend::IsEmpty(r)) return;
    const int64_t k = StaleArea::kCell;
    for (int64_t row = r.Y / k; row * k < r.Y + r.H; row++) {
      for (int64_t col = r.X / k; col * k < r.X + r.W; col++) {
        f(backend::Overlap({col * k, row * k, k, k}, kScreen), cells_[kind][static_cast<size_t>(row * kCols + col)]);
      }
    }
  }
  static backend::Rect partsBox(const backend::Rect& cell, const std::vector<backend::Rect>& places) {
    std::vector<backend::Rect> parts;
    for (const backend::Rect& p : places) parts.push_back(backend::Overlap(p, cell));
    return BoundingBox(parts);
  }

  std::vector<std::vector<backend::Rect>> cells_[2];
};

std::string Str(const backend::Rect& r) { return fmt::format("({},{}) {}x{}", r.X, r.Y, r.W, r.H); }

// Windows below ours keep drawing and the background changes here and there, mostly far from
// where the plate reads at the time; then the plate is dragged, moved and resized at random, onto
// some of those places and past others. Whatever way it moves after the changes, Meets reports a
// kind exactly when a place added since touches the region, places in one cell counting as their
// bounding box within it, and a read forgetting a cell only when it holds that box; on news the
// stale part is read as the backend reads it: every window below whole, or, under window layers,
// only what of the windows joins what the region meets (Joined, then a Read of it), after which
// nothing stale of the windows touches what was read.
TEST(StaleArea, AMovingPlateHearsNewsExactlyWhereChangesAre) {
  struct Walk {
    const char* name;
    uint64_t seed;
    int windows;             // drawing below ours, 20 to 80 px a side, at random places
    int dragPercent;         // of the moves, drag steps of up to 12 px; the others jump or resize
    int partialReadPercent;  // of the steps, a read of a random part of the screen
    bool layered;            // the windows are read where they join the region, not whole
  };
  const Walk walks[] = {
      {"dragged among 9 windows", 1, 9, 100, 0, false},
      {"dragged among 24 windows", 2, 24, 95, 0, false},
      {"moved and resized among 16 windows", 3, 16, 30, 0, false},
      {"read in parts as well", 4, 16, 80, 6, false},
      {"layered, dragged among 24 windows", 5, 24, 95, 0, true},
      {"layered, moved and resized among 16 windows", 6, 16, 30, 0, true},
      {"layered, read in parts as well", 7, 16, 80, 6, true},
  };
  constexpr int kSteps = 20000;
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    uint64_t seed = walk.seed;
    auto pick = [&](int64_t lo, int64_t hi) {  // in [lo, hi]
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return lo + static_cast<int64_t>((seed >> 33) % static_cast<uint64_t>(hi - lo + 1));
    };
    auto randomBox = [&](int64_t minSide, int64_t maxSide) {
      const int64_t w = pick(minSide, maxSide), h = pick(minSide, maxSide);
      return backend::Rect{pick(-w / 2, kScreen.W - w / 2), pick(-h / 2, kScreen.H - h / 2), w, h};
    };
    std::vector<backend::Rect> windows;
    for (int i = 0; i < walk.windows; i++) windows.push_back(randomBox(20, 80));

    StaleArea s;
    s.SetScreen(kScreen);
    Expected want;
    backend::Rect plate{500, 300, 600, 400}, region;
    auto place = [&](const backend::Rect& box) { region = regionOf(plate = box); };
    place(plate);
    int falseNews[2] = {0, 0}, missed[2] = {0, 0}, news = 0;
    std::string firstFalse, firstMissed;
    for (int step = 0; step < kSteps; step++) {
      const int64_t action = pick(0, 99);
      if (action < 45) {
        // A change, outside the region nine times in ten: far, or within the cells on its edge.
        const StaleArea::Kind kind = pick(0, 3) == 0 ? StaleArea::kBackground : StaleArea::kWindows;
        backend::Rect r = kind == StaleArea::kWindows && pick(0, 4) != 0
                              ? windows[static_cast<size_t>(pick(0, walk.windows - 1))]
                              : randomBox(10, 200);
        if (Overlaps(r, region) && pick(0, 9) != 0) continue;
        s.Add(r, kind);
        want.Add(r, kind);
      } else if (action < 45 + walk.partialReadPercent) {
        const StaleArea::Kind kind = pick(0, 1) == 0 ? StaleArea::kBackground : StaleArea::kWindows;
        const backend::Rect r = randomBox(16, 700);
        s.Read(r, kind);
        want.Read(r, kind);
      } else if (pick(0, 99) < walk.dragPercent) {
        place({std::clamp<int64_t>(plate.X + pick(-12, 12), -plate.W / 2, kScreen.W - plate.W / 2),
               std::clamp<int64_t>(plate.Y + pick(-12, 12), -plate.H / 2, kScreen.H - plate.H / 2), plate.W, plate.H});
      } else if (pick(0, 1) == 0) {
        place({pick(-plate.W / 2, kScreen.W - plate.W / 2), pick(-plate.H / 2, kScreen.H - plate.H / 2), plate.W,
               plate.H});
      } else {
        place({plate.X, plate.Y, pick(100, 900), pick(80, 600)});
      }

      const backend::BackdropChanges got = s.Meets(region);
      for (const StaleArea::Kind kind : {StaleArea::kWindows, StaleArea::kBackground}) {
        const bool heard = kind == StaleArea::kWindows ? got.Windows : got.Background;
        const auto meeting = want.Meets(region, kind);
        const char* what = kind == StaleArea::kWindows ? "windows" : "background";
        if (heard && !meeting && falseNews[kind]++ == 0) {
          firstFalse = fmt::format("step {}: {} news in {} that no place gives", step, what, Str(region));
        }
        if (!heard && meeting && missed[kind]++ == 0) {
          firstMissed = fmt::format("step {}: no {} news in {} though it meets {}, the box in cell {} of {} and more",
                                    step, what, Str(region), Str(meeting->box), Str(meeting->cell),
                                    Str(meeting->place));
        }
      }
      if (!got.Any()) continue;
      // The take: every window below is read whole, the background where it is stale there.
      news++;
      if (got.Windows && walk.layered) {
        const backend::Rect joined = s.Joined(region, StaleArea::kWindows);
        ASSERT_EQ(joined, want.Joined(region, StaleArea::kWindows))
            << "step " << step << ": what of the windows joins " << Str(region);
        s.Read(joined, StaleArea::kWindows);
        want.Read(joined, StaleArea::kWindows);
        ASSERT_FALSE(s.Meets({joined.X - 1, joined.Y - 1, joined.W + 2, joined.H + 2}).Windows)
            << "step " << step << ": windows still stale beside " << Str(joined) << ", read for " << Str(region);
      } else if (got.Windows) {
        s.Read(kScreen, StaleArea::kWindows);
        want.Read(kScreen, StaleArea::kWindows);
      }
      if (got.Background) {
        const backend::Rect box = s.StaleBackground(region);
        EXPECT_TRUE(Overlaps(box, region)) << "step " << step << ": " << Str(box) << " for " << Str(region);
        s.Read(box, StaleArea::kBackground);
        want.Read(box, StaleArea::kBackground);
      }
      ASSERT_FALSE(s.Meets(region).Any()) << "step " << step << ": still stale in " << Str(region) << " after the take";
    }
    EXPECT_EQ(falseNews[StaleArea::kWindows] + falseNews[StaleArea::kBackground], 0)
        << "windows " << falseNews[StaleArea::kWindows] << ", background " << falseNews[StaleArea::kBackground]
        << " false news in " << kSteps << " steps; first at " << firstFalse;
    EXPECT_EQ(missed[StaleArea::kWindows] + missed[StaleArea::kBackground], 0)
        << "windows " << missed[StaleArea::kWindows] << ", background " << missed[StaleArea::kBackground]
        << " missed news in " << kSteps << " steps; first at " << firstMissed;
    // The walk reaches places and passes others: news now and then, far from every step.
    EXPECT_GT(news, kSteps / 200);
    EXPECT_LT(news, kSteps / 4);
  }
}

// The background read through a window no larger than ours is known only where it was read, and
// what was read stays known: the plate finds background news only on ground it never read, or
// that changed since.
TEST(StaleArea, UnreadBackgroundIsStaleUntilRead) {
  StaleArea s;
  s.SetScreen(kScreen);
  s.AddScreen(StaleArea::kBackground);  // the start: nothing is known
  int reads = 0;
  // Each place taken as the backend takes it: the stale part of what the plate reads is read.
  auto take = [&](const backend::Rect& box) {
    const backend::Rect region = regionOf(box);
    const backend::BackdropChanges got = s.Meets(region);
    EXPECT_FALSE(got.Windows);
    if (!got.Background) return;
    reads++;
    s.Read(s.StaleBackground(region), StaleArea::kBackground);
    EXPECT_FALSE(s.Meets(region).Any()) << "still stale after the read at " << box.X << "," << box.Y;
  };
  struct Drag {
    const char* name;
    int dx, dy;  // per step, 40 steps out and 40 back
  };
  const Drag drags[] = {{"right", 8, 0}, {"down", 0, 6}, {"left", -8, 0}, {"up", 0, -6}, {"diagonal", 7, 5}};
  const backend::Rect home{500, 300, 600, 400};
  take(home);
  EXPECT_EQ(reads, 1);
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.name);
    reads = 0;
    for (int i = 1; i <= 40; i++) {
      const int before = reads;
      take({home.X + d.dx * i, home.Y + d.dy * i, home.W, home.H});
      EXPECT_LE(reads - before, 1);
    }
    // Read in whole cells: new ground at every step, read at every step or every other one.
    EXPECT_GE(reads, 40 * std::max(std::abs(d.dx), std::abs(d.dy)) / StaleArea::kCell);
    reads = 0;
    for (int i = 39; i >= 0; i--) take({home.X + d.dx * i, home.Y + d.dy * i, home.W, home.H});
    EXPECT_EQ(reads, 0) << "ground read on the way out read again on the way back";
  }
  // Wherever the drags went, the background is known; a window grown into the corners between
  // them reads what is new there.
  reads = 0;
  take({home.X - 200, home.Y - 200, home.W + 400, home.H + 400});
  EXPECT_EQ(reads, 1);
  take(home);
  EXPECT_EQ(reads, 1);
  // A new background: all of it is unknown again.
  s.AddScreen(StaleArea::kBackground);
  take(home);
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(s.Meets(kScreen).Background) << "the rest of the new background is known without being read";
}

// The box of whole cells r touches.
backend::Rect cellsOf(const backend::Rect& r) {
  constexpr int64_t k = StaleArea::kCell;
  const int64_t x0 = r.X / k * k, y0 = r.Y / k * k;
  return {x0, y0, (r.X + r.W + k - 1) / k * k - x0, (r.Y + r.H + k - 1) / k * k - y0};
}

// However long the desktop runs, nothing added is forgotten, and nothing is stale beyond the
// cells the additions touched.
TEST(StaleArea, ForgetsNothingAndAddsNothingElse) {
  for (const StaleArea::Kind kind : {StaleArea::kWindows, StaleArea::kBackground}) {
    SCOPED_TRACE(kind == StaleArea::kWindows ? "windows" : "background");
    StaleArea s;
    s.SetScreen(kScreen);
    std::vector<backend::Rect> added, cells;
    for (int i = 0; i < 500; i++) {
      // A video far away (the same box again and again), drawing scattered over the screen, and
      // some of it cut by the screen's edges.
      const backend::Rect video{1300, 800, 160, 90};
      const backend::Rect r{(i * 97) % 1560 - 20, (i * 61) % 1000 - 20, 10 + i % 40, 8 + i % 30};
      for (const backend::Rect& a : {video, r}) {
        s.Add(a, kind);
        added.push_back(backend::Overlap(a, kScreen));
        cells.push_back(cellsOf(added.back()));
      }
    }
    const std::vector<backend::Rect> stale = s.Boxes(kind);
    for (const backend::Rect& r : added) EXPECT_TRUE(covers(stale, r)) << "forgotten: " << r.X << "," << r.Y;
    for (const backend::Rect& b : stale) {
      EXPECT_TRUE(covers(cells, b)) << "stale where nothing was added: " << b.X << "," << b.Y;
    }
    // Off the screen (the hidden background window) nothing is added.
    StaleArea t;
    t.SetScreen(kScreen);
    t.Add({-1600, 0, 600, 400}, kind);
    EXPECT_TRUE(t.Boxes(kind).empty());
  }
}

// What a take reads of the windows round what the plate meets: the stale boxes it meets, and all
// that touches them in turn, as one box; what stands apart stays stale.
TEST(StaleArea, JoinedHoldsWhatTouchesWhatTheRegionMeets) {
  const backend::Rect region{400, 300, 200, 100};
  struct Case {
    const char* name;
    std::vector<backend::Rect> added;
    backend::Rect joined;
  };
  const Case cases[] = {
      {"nothing meets the region", {{900, 700, 40, 40}}, {}},
      {"one box across the region's edge", {{580, 380, 50, 50}}, {580, 380, 50, 50}},
      {"a chain of touching boxes leading away",
       {{580, 380, 50, 50}, {630, 400, 100, 10}, {730, 405, 7, 200}},
       {580, 380, 157, 225}},
      {"a box apart beside the chain stays apart", {{580, 380, 50, 50}, {650, 450, 20, 20}}, {580, 380, 50, 50}},
      {"the whole screen", {kScreen}, kScreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StaleArea s;
    s.SetScreen(kScreen);
    for (const backend::Rect& r : c.added) s.Add(r, StaleArea::kWindows);
    EXPECT_EQ(s.Joined(region, StaleArea::kWindows), c.joined);
    EXPECT_EQ(s.Joined(region, StaleArea::kBackground), backend::Rect{});
  }
}

TEST(StaleArea, ChangedBoxesOfTheWindowsBelow) {
  const BelowWindow a{1, {0, 0, 100, 100}}, b{2, {50, 50, 100, 100}}, c{3, {500, 500, 10, 10}};
  const BelowWindow d{4, {700, 100, 30, 30}}, e{5, {900, 600, 40, 40}}, f{6, {300, 800, 20, 20}};
  struct Case {
    const char* name;
    std::vector<BelowWindow> before, after;
    uint64_t subject;
    std::vector<backend::Rect> stale;  // in any order; duplicates allowed
    std::vector<uint64_t> came = {}, went = {};  // the windows now below ours and no longer
  };
  const Case cases[] = {
      {"nothing changed", {a, b}, {a, b}, 2, {}},
      {"mapped", {a}, {a, b}, 2, {b.box}, {2}},
      {"closed", {a, b}, {a}, 2, {b.box}, {}, {2}},
      {"moved", {a, b}, {a, {2, {60, 50, 100, 100}}}, 2, {b.box, {60, 50, 100, 100}}},
      {"restacked among the others", {a, b, c}, {b, a, c}, 2, {b.box}},
      // Our raise over a window above ours, and our lower under every window below.
      {"ours raised", {a}, {a, b, c}, 99, {b.box, c.box}, {2, 3}},
      {"ours lowered", {a, b, c}, {}, 99, {a.box, b.box, c.box}, {}, {1, 2, 3}},
      // Among more windows, the same windows kept at either end.
      {"closed in the middle", {a, b, c, d, e}, {a, b, d, e}, 3, {c.box}, {}, {3}},
      {"mapped in the middle", {a, b, d, e}, {a, b, c, d, e}, 3, {c.box}, {3}},
      {"moved at both ends", {a, b, c, d, e}, {{1, {5, 0, 100, 100}}, b, c, d, {5, {0, 0, 40, 40}}}, 1,
       {a.box, {5, 0, 100, 100}, e.box, {0, 0, 40, 40}}},
      {"closed, and one above it moved", {a, b, c, d, e}, {a, c, d, {5, {0, 0, 40, 40}}}, 2,
       {b.box, e.box, {0, 0, 40, 40}}, {}, {2}},
      {"lowered from the top to the bottom", {a, b, c, d, e}, {e, a, b, c, d}, 5, {e.box}},
      {"raised from the bottom to the top", {a, b, c, d, e}, {b, c, d, e, a}, 1, {a.box}},
      {"one closed and another mapped", {a, b, c, d, e}, {a, b, f, d, e}, 6, {c.box, f.box}, {6}, {3}},
      // The notification names a window not among them: every window whose place changed.
      {"two swapped", {a, b, c, d, e}, {a, d, c, b, e}, 99, {b.box, d.box}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BelowTurnover turnover;
    const std::vector<backend::Rect> got = ChangedBoxes(k.before, k.after, k.subject, &turnover);
    for (const backend::Rect& r : k.stale) EXPECT_TRUE(covers(got, r)) << r.X << "," << r.Y;
    for (const backend::Rect& r : got) EXPECT_TRUE(covers(k.stale, r)) << "more than changed: " << r.X << "," << r.Y;
    EXPECT_EQ(turnover.came, k.came);
    EXPECT_EQ(turnover.went, k.went);
  }
}

// The root's damage as the server reports it: a region's rectangles in bands, so the union of two
// overlapping windows' drawing holds rectangles that no one window contains. Each window covers
// its part all the same: the frames of a terminal above ours are no new background.
TEST(StaleArea, RootDamageUnderWindowsIsNoBackground) {
  const backend::Rect lower{60, 60, 600, 400}, upper{300, 200, 600, 400};
  // The union of the two boxes, banded: 60..200 one rectangle, 200..460 one spanning both, 460..600.
  const std::vector<backend::Rect> banded{{60, 60, 600, 140}, {60, 200, 840, 260}, {300, 460, 600, 140}};
  EXPECT_TRUE(Uncovered(banded, {lower, upper}).empty());
  // A window that went: the root repaints where it was, which its old box covers.
  EXPECT_TRUE(Uncovered({{900, 100, 50, 50}}, {lower, upper, {890, 90, 100, 100}}).empty());
  // Where the root shows, the damage is left, in pieces that cover exactly it.
  const std::vector<backend::Rect> left = Uncovered({{0, 0, 1000, 700}}, {lower, upper});
  int64_t area = 0;
  for (const backend::Rect& r : left) {
    area += r.W * r.H;
    EXPECT_TRUE(backend::IsEmpty(backend::Overlap(r, lower)) && backend::IsEmpty(backend::Overlap(r, upper)));
  }
  EXPECT_EQ(area, 1000 * 700 - 600 * 400 - 600 * 400 + backend::OverlapArea(lower, upper));
}

}  // namespace
}  // namespace lumelui::x11
