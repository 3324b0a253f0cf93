/*
 * Checks that PlanHugePages handles unset, empty, foreign and already-set tunables, and that
 * RestoreForm turns each plan's saved form back into exactly what was found; forms it did not
 * write restore nothing.
 */
#include "app/cmd/lumelterm/hugepages.h"

#include <gtest/gtest.h>

namespace lumelterm::cmd {
namespace {

TEST(HugePages, PlanAddsTheTunableAndSavesWhatWasThere) {
  struct Case {
    const char* tunables;  // null: unset
    bool restart;
    const char* want;
    const char* saved;
  };
  // An empty value saves as "=", not "-", so the second start sets it empty again rather than
  // unsetting it; tunables naming glibc.malloc.hugetlb at any value give no plan.
  const Case cases[] = {
      {nullptr, true, "glibc.malloc.hugetlb=1", "-"},
      {"", true, "glibc.malloc.hugetlb=1", "="},
      {"glibc.malloc.arena_max=2", true, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1",
       "=glibc.malloc.arena_max=2"},
      {"glibc.malloc.hugetlb=0", false, "", ""},  // the user's own choice stands
      {"glibc.malloc.hugetlb=2:glibc.malloc.arena_max=2", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tunables ? c.tunables : "(unset)");
    const auto plan = PlanHugePages(c.tunables);
    ASSERT_EQ(plan.has_value(), c.restart);
    if (!plan) continue;
    EXPECT_EQ(plan->tunables, c.want);
    EXPECT_EQ(plan->saved, c.saved);
    // What the second start restores is what the first found.
    const Restored r = RestoreForm(plan->saved.c_str());
    EXPECT_TRUE(r.ok);
    // A null input saves "-", which restores nullopt; any set value restores as itself.
    EXPECT_EQ(r.tunables.has_value(), c.tunables != nullptr);
    if (c.tunables) {
      EXPECT_EQ(*r.tunables, c.tunables);
    }
  }
}

TEST(HugePages, ForeignSavedFormsRestoreNothing) {
  EXPECT_FALSE(RestoreForm(nullptr).ok);
  EXPECT_FALSE(RestoreForm("").ok);
  EXPECT_FALSE(RestoreForm("glibc.malloc.hugetlb=1").ok);
}

}  // namespace
}  // namespace lumelterm::cmd
