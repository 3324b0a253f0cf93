// Who a folder's group holds, from the system's account databases or a table standing in for them,
// and how often a store's group rule asks them.

#include "framework/adapters/settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/settings/testing/settings_files.h"
#include "framework/base/duration.h"
#include "tests/support/temp_dir.h"

namespace lumelui::settings {
namespace {

// The package's test helpers (testing/settings_files.h), by their short names.
using namespace testing;

// An account source from tables: the groups' names and member lists, the accounts the list
// shows, and those a directory service answers for by uid without listing them. It counts its
// reads, and any of them can be made to fail.
struct TableAccounts : detail::AccountSource {
  std::map<gid_t, std::string> names;
  std::map<gid_t, std::vector<std::string>> groups;
  std::vector<detail::Account> listed;
  std::vector<detail::Account> unlisted;
  bool failGroup = false, failOwn = false, failListed = false;
  int groupReads = 0, ownReads = 0, listReads = 0;

  Result<detail::GroupEntry> Group(gid_t gid) override {
    ++groupReads;
    if (failGroup) return Fail(Error::New("group database unreachable"));
    detail::GroupEntry e;
    if (const auto it = names.find(gid); it != names.end()) e.Name = it->second;
    if (const auto it = groups.find(gid); it != groups.end()) e.Members = it->second;
    return e;
  }
  Result<std::optional<detail::Account>> Own(uid_t uid) override {
    ++ownReads;
    if (failOwn) return Fail(Error::New("account database unreachable"));
    for (const auto* list : {&listed, &unlisted}) {
      for (const detail::Account& a : *list) {
        if (a.Uid == uid) return std::optional<detail::Account>(a);
      }
    }
    return std::optional<detail::Account>();
  }
  Result<std::vector<detail::Account>> Listed() override {
    ++listReads;
    if (failListed) return Fail(Error::New("account list cut short"));
    return listed;
  }
};

// The accounts of the group tables: a few listed ones, as /etc/passwd has them, and some from a
// directory service that lists none of its accounts (eve, with a private group; fay, in users;
// gil and hal, whose primary group is the domain's "domain users", which no listed account has).
TableAccounts tableAccounts() {
  TableAccounts t;
  t.listed = {
      {"root", 0, 0},       {"toor", 0, 0},     {"sync", 4, 65534},  {"nobody", 65534, 65534},
      {"ann", 1000, 1000},  {"bob", 1001, 100}, {"cat", 1002, 100},  {"dan", 1003, 1003},
  };
  t.unlisted = {{"eve", 1004, 1004}, {"fay", 1005, 100}, {"gil", 1010, 513}, {"hal", 1011, 513}};
  t.names = {{0, "root"},    {100, "users"}, {513, "domain users"}, {1000, "ann"},  {1003, "dan"},
             {1004, "eve"},  {4100, "solo"}, {4200, "crew"},        {4300, "eve"},  {65534, "nogroup"}};
  return t;
}

// Who a group holds, from its member list, the listed accounts and the user's own: only the user,
// by primary group or by name (under any of the user's names), makes it private, whether or not
// the account list shows the user; but a user the list leaves out holds a primary group alone only
// when it is the user's private group (named as the user is), since the list leaves out whoever
// else has it.
TEST(SettingsGroups, PrivateOnlyWhenItHoldsTheUserAlone) {
  struct Case {
    const char* name;
    gid_t gid;
    uid_t uid;
    std::vector<std::string> members;
    bool want;
  };
  const Case cases[] = {
      {"the user's primary group, no one else's", 1000, 1000, {}, true},
      {"the user's primary group, listing the user too", 1000, 1000, {"ann"}, true},
      {"a group listing only the user", 4100, 1000, {"ann"}, true},
      {"one user under two names", 0, 0, {"toor"}, true},
      {"the user's primary group shared with another account (as users)", 100, 1001, {}, false},
      {"the user's primary group shared with another account (as nogroup)", 65534, 65534, {}, false},
      {"the user's primary group listing another member", 1000, 1000, {"bob"}, false},
      {"a group listing the user and another", 4100, 1000, {"ann", "dan"}, false},
      {"another account's primary group listing the user", 1003, 1000, {"ann"}, false},
      {"a member no account has", 1000, 1000, {"gone"}, false},
      {"a member only the directory knows", 1000, 1000, {"eve"}, false},
      {"a group that holds no one", 4200, 1000, {}, false},
      {"a group that holds only others", 4200, 1000, {"bob"}, false},
      // A user the account list leaves out.
      {"private group of an unlisted user", 1004, 1004, {}, true},
      {"an unlisted user's primary group, listing the user too", 1004, 1004, {"eve"}, true},
      {"a group listing only an unlisted user", 4100, 1004, {"eve"}, true},
      {"an unlisted user's primary group listing a listed account", 1004, 1004, {"bob"}, false},
      {"an unlisted user's primary group listing another unlisted user", 1004, 1004, {"fay"}, false},
      {"an unlisted user's primary group shared with listed accounts (as users)", 100, 1005, {}, false},
      {"a listed account's primary group listing an unlisted user", 1003, 1004, {"eve"}, false},
      {"a user no database knows", 1006, 1006, {}, false},
      // A primary group shared by accounts that no one lists (a domain's "domain users").
      {"shared primary group, no account listed", 513, 1010, {}, false},
      {"shared primary group, no account listed, its members naming only the user", 513, 1010, {"gil"}, false},
      {"a group listing only an unlisted user whose primary group is shared", 4100, 1010, {"gil"}, true},
      {"a group named as an unlisted user that is not the user's primary group", 4300, 1004, {}, false},
  };
  for (const Case& c : cases) {
    TableAccounts t = tableAccounts();
    t.groups[c.gid] = c.members;
    EXPECT_EQ(detail::GroupHoldsOnly(c.gid, c.uid, t), c.want) << c.name;
    EXPECT_EQ(t.listReads, 1) << c.name;
  }
}

// A database that cannot be read leaves the group not known to be private, the user's own
// private group included.
TEST(SettingsGroups, UnreadableDatabaseIsNotPrivate) {
  for (const char* fails : {"group", "own", "list"}) {
    for (const uid_t uid : {uid_t(1000), uid_t(1004)}) {
      TableAccounts t = tableAccounts();
      t.failGroup = fails == std::string_view("group");
      t.failOwn = fails == std::string_view("own");
      t.failListed = fails == std::string_view("list");
      EXPECT_FALSE(detail::GroupHoldsOnly(uid, uid, t)) << fails << ", uid " << uid;
    }
  }
}

// The group rule of a store reads the databases once for a folder, its group and the user, and
// again once the verdict has stood its time, the folder has another group, or a save reaches
// another folder. Each step is one save's question.
TEST(SettingsGroups, RuleReadsTheAccountsOncePerFolderAndVerdictLife) {
  using namespace std::chrono_literals;
  TableAccounts t = tableAccounts();
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  detail::GroupRule rule(t, [&now] { return now; });
  struct stat mine{};
  mine.st_dev = 10;
  mine.st_ino = 20;
  mine.st_gid = 1004;
  struct stat other = mine;
  other.st_ino = 21;
  struct Step {
    const char* name;
    std::chrono::seconds after;  // since the step before
    std::function<void()> change;
    const struct stat* dir;
    bool want;
    int reads;  // the account list's reads so far
  };
  const Step steps[] = {
      {"the first save", 0s, nullptr, &mine, true, 1},
      {"a key press after", 0s, nullptr, &mine, true, 1},
      {"presses for most of the verdict's life, someone being added to the group meanwhile", 0s,
       [&] {
         t.groups[1004] = {"bob"};
         for (int i = 0; i < 100; ++i) {
           now += 500ms;
           EXPECT_TRUE(rule.HoldsOnly(mine, 1004)) << "press " << i;
         }
       },
       &mine, true, 1},
      {"the one added, seen once the verdict has stood its time", 10s, nullptr, &mine, false, 2},
      {"the folder given to another group", 1s, [&] { mine.st_gid = 4100; }, &mine, false, 3},
      {"that group holding only the user", 1s, [&] { t.groups[4100] = {"eve"}; }, &mine, false, 3},
      {"... seen after the verdict's life", 60s, nullptr, &mine, true, 4},
      {"another folder", 1s, nullptr, &other, false, 5},
      {"the first folder again", 1s, nullptr, &mine, true, 6},
  };
  for (const Step& st : steps) {
    now += st.after;
    if (st.change) st.change();
    EXPECT_EQ(rule.HoldsOnly(*st.dir, 1004), st.want) << st.name;
    EXPECT_EQ(t.listReads, st.reads) << st.name;
    EXPECT_EQ(t.ownReads, st.reads) << st.name;
    EXPECT_EQ(t.groupReads, st.reads) << st.name;
  }
  // Another user is never given this user's verdict.
  EXPECT_FALSE(rule.HoldsOnly(mine, 1000));
  EXPECT_EQ(t.listReads, 7);
}


// The system's databases read entries longer than a first buffer holds (a group of 5000 members,
// an account with a 40 KB comment), in a list as well, where the entry after a long one is still
// read; an entry longer than any buffer they grow to is an error, not a short list.
TEST(SettingsGroups, SystemDatabasesReadEntriesOfAnyLength) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to put accounts in place";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  std::string members;
  for (int i = 0; i < 5000; ++i) members += fmt::format("{}m{:04}", i ? "," : "", i);
  WriteFile(dir.File("passwd"), fmt::format("root:x:0:0:root:/root:/bin/sh\n"
                                            "long:x:4001:4100:{}:/nonexistent:/usr/sbin/nologin\n"
                                            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                            "last:x:4002:4002::/nonexistent:/usr/sbin/nologin\n",
                                            std::string(40000, 'g')));
  WriteFile(dir.File("group"), fmt::format("root:x:0:\nnogroup:x:65534:\nbig:x:4100:{}\nhuge:x:4200:{}\n", members,
                                           std::string(1200000, 'h')));
  for (const char* f : {"passwd", "group"}) ASSERT_EQ(::chmod(dir.File(f).c_str(), 0644), 0);
  const std::string out = AsOrdinaryUser(
      [] {
        detail::AccountSource& db = detail::SystemAccounts();
        std::string got;
        for (const gid_t gid : {gid_t(4100), gid_t(4200)}) {
          const auto g = db.Group(gid);
          if (!g) {
            got += fmt::format("group {}: {}\n", gid, g.error().Message());
          } else {
            // The names cut short: a fault would print a member a megabyte long.
            got += fmt::format("group {}: {}, {} members, {:.8} to {:.8}\n", gid, g->Name, g->Members.size(),
                               g->Members.empty() ? "" : g->Members.front(),
                               g->Members.empty() ? "" : g->Members.back());
          }
        }
        const auto own = db.Own(4001);
        if (!own) {
          got += "own: " + own.error().Message() + "\n";
        } else if (*own) {
          got += fmt::format("own: {} {} {}\n", (*own)->Name, (*own)->Uid, (*own)->Gid);
        }
        const auto listed = db.Listed();
        got += "listed:";
        if (!listed) got += " " + listed.error().Message();
        // Only the accounts of the file above: the name service may add some of its own after them.
        for (const detail::Account& a : listed ? *listed : std::vector<detail::Account>{}) {
          if (a.Uid == 0 || a.Uid == 4001 || a.Uid == 4002 || a.Uid == kNobody) got += " " + a.Name;
        }
        return got + "\n";
      },
      {}, [&] { return AccountsInOwnNamespace(dir); });
  if (out.starts_with("prepare: ")) GTEST_SKIP() << "needs a mount namespace of its own: " << out;
  EXPECT_EQ(out,
            "group 4100: big, 5000 members, m0000 to m4999\n"
            "group 4200: read group 4200: numerical result out of range\n"
            "own: long 4001 4100\n"
            "listed: root long nobody last\n");
}

}  // namespace
}  // namespace lumelui::settings
