/*
 * Checks the registry, PreferredSubstrates and the automatic factory against fakes. The fake
 * factories count their New and probe calls, and the backend they make records the factory name.
 * The registry tests cover registration order, duplicate and null rejection, case-sensitive
 * lookup, results passed through unchanged, and concurrent use. The automatic-factory tests drive
 * a wayland prober and an x11 factory through environment tables. They compare the chosen backend
 * or the exact error line, the attempt lists Choose returns, the order of probe and New, and the
 * replacement of same-named factories.
 */
#include "framework/backend/registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace lumelui::backend {
namespace {

// A backend that does nothing; the tests only look at which factory made it.
class markedBackend : public Backend {
 public:
  // Every operation fails with ErrNotOpen or returns an empty value. Only from, the maker's name,
  // is ever read.
  explicit markedBackend(std::string from) : from(std::move(from)) {}
  Result<std::shared_ptr<const ::lumelui::backend::Backdrop>> Backdrop(Rect) override { return Fail(ErrNotOpen); }
  Result<std::string> Clipboard() override { return Fail(ErrNotOpen); }
  Error Close() override { return Error(); }
  Rect Geometry() override { return {}; }
  Error MakeCurrent() override { return ErrNotOpen; }
  Error Minimise() override { return ErrNotOpen; }
  Error Move(int64_t, int64_t) override { return ErrNotOpen; }
  Error Open(const base::Context&, const SurfaceSpec&) override { return ErrNotOpen; }
  Result<std::vector<Event>> PumpEvents() override { return Fail(ErrNotOpen); }
  Error Resize(int64_t, int64_t) override { return ErrNotOpen; }
  Rect Screen() override { return {}; }
  Error SetClipboard(std::string_view) override { return ErrNotOpen; }
  Error SetCornerRadius(int64_t) override { return ErrNotOpen; }
  Error SetCursor(std::string_view) override { return ErrNotOpen; }
  Error SetIcon(const ::lumelui::backend::Icon&) override { return ErrNotOpen; }
  Error SetTitle(std::string_view) override { return ErrNotOpen; }
  Error SetVisible(bool) override { return ErrNotOpen; }
  Error SwapBuffers() override { return ErrNotOpen; }
  Rect WorkArea() override { return {}; }
  std::string from;
};

class fakeFactory : public Factory {
 public:
  // An empty fail_ means New succeeds. Any set error is returned from every New call.
  fakeFactory(std::string name, Error fail = Error()) : name_(std::move(name)), fail_(std::move(fail)) {}
  std::string Name() const override { return name_; }
  Result<std::shared_ptr<Backend>> New() override {
    // Counted before the failure check, so made also counts calls that failed. Tests use it to see
    // whether New was reached at all.
    ++made;
    if (fail_) return Fail(fail_);
    return std::make_shared<markedBackend>(name_);
  }
  int made = 0;

 private:
  std::string name_;
  Error fail_;
};

// Deriving from both makes the automatic factory's dynamic_cast to Prober succeed, so this factory
// is probed before New.
class probedFactory : public fakeFactory, public Prober {
 public:
  probedFactory(std::string name, Error probe) : fakeFactory(std::move(name)), probe_(std::move(probe)) {}
  Error Available() override {
    // Counts every probe so tests can see the probe happened exactly once.
    ++probed;
    return probe_;
  }
  int probed = 0;

 private:
  Error probe_;
};

// Turns a result into the maker's name, or into "error: " and the message. The static_cast holds
// because every backend in these tests is a markedBackend.
std::string from(const Result<std::shared_ptr<Backend>>& r) {
  if (!r) return "error: " + r.error().Message();
  return static_cast<markedBackend&>(**r).from;
}

TEST(Registry, RegisterResolveNames) {
  auto reg = NewRegistry();
  EXPECT_TRUE(reg->Names().empty());
  ASSERT_FALSE(reg->Register(std::make_shared<fakeFactory>("x11")));
  ASSERT_FALSE(reg->Register(std::make_shared<fakeFactory>("wayland")));
  ASSERT_FALSE(reg->Register(std::make_shared<fakeFactory>("")));  // an empty name is a name
  ASSERT_FALSE(reg->Register(std::make_shared<fakeFactory>("auto")));
  // Registration order, not sorted.
  EXPECT_EQ(reg->Names(), (std::vector<std::string>{"x11", "wayland", "", "auto"}));

  // A taken name is refused, the list of names is unchanged, and the original factory keeps
  // answering Resolve.
  Error dup = reg->Register(std::make_shared<fakeFactory>("x11"));
  EXPECT_EQ(dup, ErrAlreadyRegistered);
  EXPECT_EQ(dup.Message(), "backend: backend already registered");
  EXPECT_EQ(reg->Names(), (std::vector<std::string>{"x11", "wayland", "", "auto"}));
  EXPECT_EQ(from(reg->Resolve("x11")), "x11");  // the first one stays

  // Lookup is exact and case-sensitive, so "X11" is not found.
  auto upper = reg->Resolve("X11");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), ErrNoSuchBackend);
  EXPECT_EQ(upper.error().Message(), "backend: no such backend");
  EXPECT_EQ(reg->Register(nullptr), ErrNoSuchBackend);
}

TEST(Registry, ResolvePassesTheFactoryResultThrough) {
  Error boom = Error::New("made up failure");
  auto reg = NewRegistry();
  ASSERT_FALSE(reg->Register(std::make_shared<fakeFactory>("broken", boom)));
  auto r = reg->Resolve("broken");
  ASSERT_FALSE(r);
  // The factory's own error comes back as the same Error value, not wrapped in ErrNoSuchBackend.
  EXPECT_EQ(r.error(), boom);  // unchanged, not wrapped
}

// Four threads each register 200 distinct names while resolving and listing, which exercises the
// shared and exclusive locks together.
TEST(Registry, ConcurrentUse) {
  auto reg = NewRegistry();
  ASSERT_FALSE(reg->Register(std::make_shared<fakeFactory>("base")));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The result is ignored because "f<t>-<i>" names never collide.
        reg->Register(std::make_shared<fakeFactory>("f" + std::to_string(t) + "-" + std::to_string(i)));
        EXPECT_TRUE(reg->Resolve("base").has_value());
        EXPECT_FALSE(reg->Names().empty());
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads × 200 names plus "base" gives 801, so no registration was lost under contention.
  EXPECT_EQ(reg->Names().size(), 801u);
}

// Each row maps an environment to the expected names. The rows cover absence, wayland-before-x11
// order, trimming, blank and "auto" values meaning automatic, and forced values passed through
// with their case unchanged.
TEST(Auto, PreferredSubstrates) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{{"DISPLAY", ":0"}}, {"x11"}},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {"wayland"}},
      {{{"WAYLAND_SOCKET", "5"}, {"DISPLAY", ":1"}}, {"wayland", "x11"}},
      {{{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}, {"LUMELUI_BACKEND", "  x11\t"}}, {"x11"}},
      {{{"WAYLAND_DISPLAY", "w"}, {"LUMELUI_BACKEND", " auto "}}, {"wayland"}},
      {{{"DISPLAY", ":1"}, {"LUMELUI_BACKEND", "   "}}, {"x11"}},
      {{{"LUMELUI_BACKEND", "Wayland"}}, {"Wayland"}},  // case unchanged
      {{{"LUMELUI_BACKEND", "AUTO"}}, {"AUTO"}},        // only the exact word means automatic
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.env);
    EXPECT_EQ(PreferredSubstrates(env), c.want);
  }
}

struct AutoSetup {
  std::shared_ptr<probedFactory> wayland;
  std::shared_ptr<fakeFactory> x11;
  std::shared_ptr<Factory> automatic;
};

AutoSetup MakeAuto(std::map<std::string, std::string, std::less<>> vars, Error waylandProbe,
               Error x11Fails = Error()) {
  AutoSetup s;
  s.wayland = std::make_shared<probedFactory>("wayland", waylandProbe);
  s.x11 = std::make_shared<fakeFactory>("x11", x11Fails);
  // x11 is passed before wayland, so any wayland-first result comes from PreferredSubstrates and
  // not from the order of the factory list.
  s.automatic = NewAutoFactory(std::make_shared<MapEnvironment>(std::move(vars)), {s.x11, s.wayland});
  return s;
}

TEST(Auto, Choice) {
  // The exact text expected when no display variable is set and nothing was tried.
  const std::string noDisplay = ErrNoDisplay.Message();
  const std::string noneFound = "backend: no display server found: ";
  Error refused = Error::New("dial unix /run/w: connect: connection refused");
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    Error probe, x11Fails;
    std::string want;  // the chosen factory's name, or "error: " and the exact text
  } cases[] = {
      {"nothing set", {}, Error(), Error(), "error: " + noDisplay},
      {"only DISPLAY", {{"DISPLAY", ":3"}}, Error(), Error(), "x11"},
      {"wayland answers", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":3"}}, Error(), Error(), "wayland"},
      {"wayland silent, x11 wins and hides it", {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":3"}}, refused, Error(),
       "x11"},
      // One line: what was tried and why each failed, then what was left untried and why.
      {"wayland silent, no DISPLAY",
       {{"WAYLAND_DISPLAY", "w"}},
       refused,
       Error(),
       "error: " + noneFound + "wayland: dial unix /run/w: connect: connection refused; x11: DISPLAY is not set"},
      {"both fail",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":3"}},
       refused,
       Error::New("no x"),
       "error: " + noneFound + "wayland: dial unix /run/w: connect: connection refused; x11: no x"},
      // A backend's error that names the backend already is told as the backend tells it alone.
      {"errors that begin with their backend's name",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":3"}},
       Error::New("wayland: cannot connect to the compositor at /run/w: Connection refused"),
       Error::New("x11: cannot open display :3: No such file or directory"),
       "error: " + noneFound +
           "wayland: cannot connect to the compositor at /run/w: Connection refused; x11: cannot open display :3: No "
           "such file or directory"},
      {"forced x11 without DISPLAY", {{"LUMELUI_BACKEND", " x11 "}}, Error(), Error(), "x11"},
      {"forced auto is automatic", {{"LUMELUI_BACKEND", "auto"}, {"DISPLAY", ":3"}}, Error(), Error(), "x11"},
      {"forced unknown name",
       {{"LUMELUI_BACKEND", "bogus"}, {"DISPLAY", ":3"}},
       Error(),
       Error(),
       "error: " + noneFound + "bogus: backend: no such backend"},
  };
  // Each case builds fresh factories, so counters and probe results never leak between rows.
  for (const auto& c : cases) {
    AutoSetup s = MakeAuto(c.env, c.probe, c.x11Fails);
    EXPECT_EQ(s.automatic->Name(), "auto");
    auto r = s.automatic->New();
    EXPECT_EQ(from(r), c.want) << c.name;
    if (!r) {
      // Every failure of the automatic factory wraps ErrNoDisplay.
      EXPECT_TRUE(errors::Is(r.error(), ErrNoDisplay)) << c.name;
      // Only the forced unknown name expects ErrNoSuchBackend among the causes.
      if (c.want.find("no such backend") != std::string::npos) {
        EXPECT_TRUE(errors::Is(r.error(), ErrNoSuchBackend)) << c.name;
      }
      // When wayland was probed and refused, the probe's own error must still be reachable through
      // the wrapped result.
      if (c.probe && c.env.contains("WAYLAND_DISPLAY")) {
        EXPECT_TRUE(errors::Is(r.error(), c.probe)) << c.name;
      }
    }
  }
}

// What the choice tried, in order, and what it left untried for want of the variable that names
// its display server (only when it chose by the variables and found nothing).
TEST(Auto, ChooseTellsWhatItTriedAndWhatItLeft) {
  const Error refused = Error::New("refused");
  const Error noX = Error::New("no x");
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    Error probe, x11Fails;
    std::vector<std::string> want;  // "<name>: <why>", "(untried) " before those left
  } cases[] = {
      {"nothing set", {}, Error(), Error(), {}},
      {"wayland fails, no DISPLAY", {{"WAYLAND_DISPLAY", "w"}}, refused, Error(),
       {"wayland: refused", "(untried) x11: DISPLAY is not set"}},
      {"x11 fails, no Wayland variable", {{"DISPLAY", ":3"}}, Error(), noX,
       {"x11: no x", "(untried) wayland: WAYLAND_DISPLAY is not set"}},
      {"both fail", {{"WAYLAND_SOCKET", "4"}, {"DISPLAY", ":3"}}, refused, noX, {"wayland: refused", "x11: no x"}},
      {"forced x11 fails: nothing else counts", {{"LUMELUI_BACKEND", "x11"}, {"WAYLAND_DISPLAY", "w"}}, refused, noX,
       {"x11: no x"}},
  };
  for (const auto& c : cases) {
    AutoSetup s = MakeAuto(c.env, c.probe, c.x11Fails);
    // s.automatic is held as a Factory. Choose is only on AutoFactory, so it is cast back.
    auto chosen = std::dynamic_pointer_cast<AutoFactory>(s.automatic)->Choose();
    // Every row here is a failing setup, so Choose must return the attempt list.
    ASSERT_FALSE(chosen.has_value()) << c.name;
    std::vector<std::string> got;
    for (const Attempt& a : chosen.error()) {
      // Formats each attempt the way the want strings spell it, prefixing "(untried) " when Tried
      // is false.
      got.push_back(fmt::format("{}{}: {}", a.Tried ? "" : "(untried) ", a.Name, a.Why.Message()));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(Auto, ProbeComesBeforeNewAndOnlyForProbers) {
  // The wayland probe fails with "silent", so the choice must fall through to x11.
  AutoSetup s = MakeAuto({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":3"}}, Error::New("silent"));
  ASSERT_TRUE(s.automatic->New().has_value());
  EXPECT_EQ(s.wayland->probed, 1);
  // The probe error stops the choice before wayland's New is called.
  EXPECT_EQ(s.wayland->made, 0);  // a failed probe never creates the backend
  EXPECT_EQ(s.x11->made, 1);

  // A passing probe lets wayland's New run, and x11 is never reached.
  AutoSetup ok = MakeAuto({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":3"}}, Error());
  ASSERT_TRUE(ok.automatic->New().has_value());
  EXPECT_EQ(ok.wayland->probed, 1);
  EXPECT_EQ(ok.wayland->made, 1);
  EXPECT_EQ(ok.x11->made, 0);  // the first backend created wins
}

TEST(Auto, LaterFactoryWithSameNameReplaces) {
  // The first factory would fail with "first" if called, so a pass proves it was replaced.
  auto first = std::make_shared<fakeFactory>("x11", Error::New("first"));
  auto second = std::make_shared<fakeFactory>("x11");
  auto automatic =
      NewAutoFactory(std::make_shared<MapEnvironment>(std::map<std::string, std::string, std::less<>>{{"DISPLAY", ":1"}}),
                     {first, nullptr, second});
  EXPECT_EQ(from(automatic->New()), "x11");
  EXPECT_EQ(first->made, 0);
  // The replaced factory was never called, and its replacement made exactly one backend.
  EXPECT_EQ(second->made, 1);
}

}  // namespace
}  // namespace lumelui::backend
