// What another user could do to the way to the settings file (plant a link, swap one in during a
// save, hold the folder's lock, own the file or its folder): a save then writes nothing anywhere
// and says why in one line, and what is not another user's doing still saves.

#include "framework/adapters/settings/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/settings/testing/settings_files.h"
#include "framework/base/duration.h"
#include "tests/support/temp_dir.h"

namespace lumelui::settings {
namespace {

namespace fs = std::filesystem;

// The package's test helpers (testing/settings_files.h), by their short names.
using namespace testing;

// Holds an exclusive lock on a folder from another process until it goes.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& dir) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
      char c;
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    pid_ = pid;
    char c;
    held_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignLock() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// What another user could plant on the way to the settings file, and a lock held elsewhere: the
// save writes nothing, the file at the end of the way keeps its bytes and inode, and one report
// says why. <dir>/conf/s.conf is the settings path; <dir>/home/victim the file that must not
// change.
TEST(SettingsSave, NothingIsWrittenWhereAnotherUserCouldRedirectIt) {
  struct Case {
    const char* name;
    // Builds the way from <dir>/conf/s.conf to the victim (given both paths).
    std::function<void(const TempDir& dir, const std::string& path, const std::string& victim)> make;
    const char* cause;  // a piece of the report
    bool needsRoot = true;
  };
  auto mkdir = [](const std::string& p, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(p.c_str(), uid, gid), 0) << p;
    }
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  };
  auto theirLink = [](const std::string& to, const std::string& at) {
    fs::create_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), kNobody, kNobody), 0) << at;
  };
  const Case cases[] = {
      {"another user's link in a sticky shared folder (the settings file lived in /tmp)",
       [&](const TempDir& d, const std::string& path, const std::string& victim) {
         mkdir(d.File("tmp"), 01777);
         theirLink(victim, d.File("tmp/u.conf"));
         fs::create_symlink(d.File("tmp/u.conf"), path);
       },
       "tmp/u.conf is a link of another user (uid 65534) in a folder of uid 0: not followed"},
      {"a chain whose last hop is another user's, in a folder that is not theirs",
       [&](const TempDir& d, const std::string& path, const std::string& victim) {
         mkdir(d.File("a"), 0755);
         mkdir(d.File("b"), 0755);
         theirLink(victim, d.File("b/last"));
         fs::create_symlink("../b/last", d.File("a/hop"));
         fs::create_symlink("../a/hop", path);
       },
       "b/last is a link of another user (uid 65534) in a folder of uid 0: not followed"},
      {"another user's link in a relative folder step",
       [&](const TempDir& d, const std::string& path, const std::string&) {
         mkdir(d.File("tmp"), 01777);
         theirLink(d.File("home"), d.File("tmp/dir"));
         fs::create_symlink("../tmp/dir/victim", path);
       },
       "tmp/dir is a link of another user (uid 65534) in a folder of uid 0: not followed"},
      {"a target folder anyone may write",
       [&](const TempDir& d, const std::string& path, const std::string& victim) {
         ASSERT_EQ(::chmod(d.File("home").c_str(), 0777), 0);
         fs::create_symlink(victim, path);
       },
       "home can be written by other users: nothing is written there", false},
      {"a target folder another group may write",
       [&](const TempDir& d, const std::string& path, const std::string& victim) {
         ASSERT_EQ(::chown(d.File("home").c_str(), 0, 50), 0);
         ASSERT_EQ(::chmod(d.File("home").c_str(), 0775), 0);
         fs::create_symlink(victim, path);
       },
       "home can be written by other users: nothing is written there"},
      {"a target folder of another user",
       [&](const TempDir& d, const std::string& path, const std::string& victim) {
         ASSERT_EQ(::chown(d.File("home").c_str(), kNobody, kNobody), 0);
         fs::create_symlink(victim, path);
       },
       "home belongs to another user (uid 65534): nothing is written there"},
      {"another user's file in a sticky shared folder",
       [&](const TempDir& d, const std::string& path, const std::string& victim) {
         ASSERT_EQ(::chmod(d.File("home").c_str(), 01777), 0);
         ASSERT_EQ(::chown(victim.c_str(), kNobody, kNobody), 0);
         fs::create_symlink(victim, path);
       },
       "home/victim belongs to another user (uid 65534) in the shared folder"},
      {"another process holds the folder's lock",
       [](const TempDir&, const std::string& path, const std::string& victim) { fs::create_symlink(victim, path); },
       "lock ", false},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can make another user's files
    TempDir dir;
    mkdir(dir.File("conf"), 0755);
    mkdir(dir.File("home"), 0755);
    const std::string path = dir.File("conf/s.conf");
    const std::string victim = dir.File("home/victim");
    const std::string text = "# not the settings\nexport PATH=/usr/bin\n";
    WriteFile(victim, text);
    ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
    c.make(dir, path, victim);
    if (::testing::Test::HasFatalFailure()) return;
    struct stat before{};
    ASSERT_EQ(::stat(victim.c_str(), &before), 0) << c.name;
    std::vector<std::string> reports;
    Store s(path, [&](const Error& e) { reports.push_back(e.Message()); });
    Error err;
    {
      std::optional<ForeignLock> lock;
      if (std::string_view(c.cause) == "lock ") {
        lock.emplace(dir.File("home"));
        ASSERT_TRUE(lock->Held()) << c.name;
      }
      err = s.SetFloat("plate.darkness", 0.9);
    }
    ASSERT_TRUE(err) << c.name;
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(err.Message(), "settings: " + reports[0]) << c.name;
    EXPECT_THAT(reports[0], ::testing::HasSubstr(c.cause)) << c.name;
    EXPECT_EQ(reports[0].find('\n'), std::string::npos) << c.name << ": " << reports[0];
    EXPECT_EQ(ReadFile(victim), text) << c.name;
    struct stat after{};
    ASSERT_EQ(::stat(victim.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    for (const char* folder : {"home", "conf"}) {
      for (const auto& e : fs::directory_iterator(dir.File(folder))) {
        EXPECT_FALSE(e.path().string().ends_with(".tmp")) << c.name << ": " << e.path();
      }
    }
    EXPECT_TRUE(fs::is_symlink(path)) << c.name;
  }
}

// A lock held elsewhere only costs the save it met: the next change saves, and the report stays
// the one it was.
TEST(SettingsSave, AHeldLockGivesUpOneSaveOnly) {
  TempDir dir;
  const std::string path = dir.File("s.conf");
  WriteFile(path, "k = 1\n");
  std::vector<std::string> reports;
  Store s(path, [&](const Error& e) { reports.push_back(e.Message()); });
  {
    ForeignLock lock(dir.Path());
    ASSERT_TRUE(lock.Held());
    const Error err = s.SetFloat("k", 2);
    EXPECT_EQ(err.Message(), fmt::format("settings: lock {}: held by another process for more than {}", dir.Path(),
                                         base::FormatDuration(detail::kLockTries * detail::kLockPause)));
  }
  EXPECT_EQ(ReadFile(path), "k = 1\n");
  ASSERT_FALSE(s.SetFloat("k", 3));
  EXPECT_EQ(ReadFile(path), "k = 3.000\n");
  EXPECT_EQ(reports.size(), 1u);
}

// What is not another user's doing still saves: a link owned by the owner of its folder (as root's
// links in /etc), and the user's own link to a file not yet made in a sticky shared folder.
TEST(SettingsSave, LinksTheProtectionLetsThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of two users";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  for (const char* f : {"conf", "etc", "mine", "tmp"}) ASSERT_EQ(::mkdir(dir.File(f).c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.File("tmp").c_str(), 01777), 0);
  for (const char* f : {"conf", "mine"}) ASSERT_EQ(::chown(dir.File(f).c_str(), kNobody, kNobody), 0);
  // conf/s.conf (the user's) -> etc/alt (root's, in root's folder) -> mine/s.conf (the user's).
  fs::create_symlink(dir.File("mine/s.conf"), dir.File("etc/alt"));
  fs::create_symlink("../etc/alt", dir.File("conf/s.conf"));
  ASSERT_EQ(::lchown(dir.File("conf/s.conf").c_str(), kNobody, kNobody), 0);
  // conf/t.conf (the user's) -> tmp/t.conf, missing.
  fs::create_symlink(dir.File("tmp/t.conf"), dir.File("conf/t.conf"));
  ASSERT_EQ(::lchown(dir.File("conf/t.conf").c_str(), kNobody, kNobody), 0);
  const std::string out = AsOrdinaryUser([&] {
    std::string got;
    for (const char* f : {"conf/s.conf", "conf/t.conf"}) {
      Store s(dir.File(f), [&](const Error& e) { got += "report: " + e.Message() + "\n"; });
      got += fmt::format("{}: [{}]\n", f, s.SetFloat("k", 1).Message());
    }
    return got;
  });
  EXPECT_EQ(out, "conf/s.conf: []\nconf/t.conf: []\n");
  for (const char* f : {"mine/s.conf", "tmp/t.conf"}) {
    EXPECT_EQ(ReadFile(dir.File(f)), kHead + "k = 1.000\n") << f;
    struct stat st{};
    ASSERT_EQ(::lstat(dir.File(f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
    EXPECT_EQ(st.st_uid, kNobody) << f;
  }
}

// A file owned by another user in a group the user belongs to: the user cannot give the new file
// away, but it stays in that group, with the same bits.
TEST(SettingsSave, GroupIsKeptWhereTheOwnerCannotBe) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  const gid_t staff = 50;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string folder = dir.File("conf");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  const std::string path = folder + "/s.conf";
  WriteFile(path, "k = 1\n");
  ASSERT_EQ(::chown(path.c_str(), 0, staff), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const std::string out = AsOrdinaryUser([&] { return Store(path).SetFloat("k", 2).Message(); }, {staff});
  EXPECT_EQ(out, "");
  EXPECT_EQ(ReadFile(path), "k = 2.000\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, staff);
  EXPECT_EQ(st.st_mode & 07777, 0664u);

  // Root keeps both (in a folder of its own).
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(path.c_str(), kNobody, staff), 0);
  ASSERT_FALSE(Store(path).SetFloat("k", 3));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, staff);
}

// The link swapped in by swapLink: from where, to where (set in the child that saves).
std::string swapFrom, swapTo;
void swapLink(const std::string& link) {
  if (link == swapTo) ::rename(swapFrom.c_str(), swapTo.c_str());
}

// The link rule and the group rule, seen by an ordinary user (nobody) saving <dir>/conf/s.conf, a
// link in the user's own folder, whose way ends either at mine/s.conf (the user's settings, in the
// user's folder) or at home/victim (a file of the user's that must never be written). Each row
// saves once: saved, or refused with one report line, and then nothing is written anywhere.
TEST(SettingsSave, LinkRuleAsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the files of three users";
  constexpr uid_t kThem = 4000;
  constexpr gid_t kSolo = 4100, kCrew = 4200;
  // The accounts the group rows run with: nogroup is nobody's primary group and sync's too (as in
  // Debian), solo holds nobody alone, crew holds nobody and them.
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/sh\n"
      "sync:x:4:65534:sync:/bin:/bin/sync\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
      "them:x:4000:4000:them:/nonexistent:/usr/sbin/nologin\n";
  const std::string group =
      "root:x:0:\nnogroup:x:65534:\nthem:x:4000:\nsolo:x:4100:nobody\ncrew:x:4200:nobody,them\n";
  struct Case {
    const char* name;
    // Builds the way from conf/s.conf, given the test folder.
    std::function<void(const TempDir& d)> make;
    // The report's cause, as a format of the test folder; empty when the save goes through.
    const char* cause;
    bool swap = false;      // swap conf/swap in over conf/s.conf once its check has passed
    bool accounts = false;  // run with the accounts above in place of the system's
  };
  auto link = [](const std::string& to, const std::string& at, uid_t owner) {
    fs::create_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
  };
  auto groupWritable = [](const TempDir& d, gid_t gid) {
    ASSERT_EQ(::chown(d.File("mine").c_str(), kNobody, gid), 0);
    ASSERT_EQ(::chmod(d.File("mine").c_str(), 0775), 0);
  };
  const Case cases[] = {
      {"the user's own link",
       [&](const TempDir& d) { link("../mine/s.conf", d.File("conf/s.conf"), kNobody); }, ""},
      {"root's link in the user's folder",
       [&](const TempDir& d) { link("../mine/s.conf", d.File("conf/s.conf"), 0); }, ""},
      {"the folder owner's link where that owner is root",
       [&](const TempDir& d) {
         link("../mine/s.conf", d.File("etc/alt"), 0);
         link("../etc/alt", d.File("conf/s.conf"), kNobody);
       },
       ""},
      {"root's link in a third user's folder",
       [&](const TempDir& d) {
         link("../mine/s.conf", d.File("their/alt"), 0);
         link("../their/alt", d.File("conf/s.conf"), kNobody);
       },
       ""},
      {"a third user's link in that user's folder",
       [&](const TempDir& d) {
         link("../home/victim", d.File("their/alt"), kThem);
         link("../their/alt", d.File("conf/s.conf"), kNobody);
       },
       "{}/their/alt is a link of another user (uid 4000) in a folder of uid 4000: not followed"},
      {"a third user's link in the user's folder",
       [&](const TempDir& d) { link("../home/victim", d.File("conf/s.conf"), kThem); },
       "{}/conf/s.conf is a link of another user (uid 4000) in a folder of uid 65534: not followed"},
      {"a link swapped for another user's between its check and its read",
       [&](const TempDir& d) {
         link("../mine/s.conf", d.File("conf/s.conf"), kNobody);
         link("../home/victim", d.File("conf/swap"), kThem);
       },
       "", true},
      {"a folder its private group may write",
       [&](const TempDir& d) {
         link("../mine/s.conf", d.File("conf/s.conf"), kNobody);
         groupWritable(d, kSolo);
       },
       "", false, true},
      {"a folder the user's shared primary group may write",
       [&](const TempDir& d) {
         link("../mine/s.conf", d.File("conf/s.conf"), kNobody);
         groupWritable(d, 65534);
       },
       "{}/mine can be written by other users: nothing is written there", false, true},
      {"a folder a group of the user's and another's may write",
       [&](const TempDir& d) {
         link("../mine/s.conf", d.File("conf/s.conf"), kNobody);
         groupWritable(d, kCrew);
       },
       "{}/mine can be written by other users: nothing is written there", false, true},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    for (const auto& [f, owner] : {std::pair{"conf", kNobody}, std::pair{"mine", kNobody}, std::pair{"home", kNobody},
                                   std::pair{"etc", uid_t(0)}, std::pair{"their", kThem}}) {
      ASSERT_EQ(::mkdir(dir.File(f).c_str(), 0755), 0);
      ASSERT_EQ(::chown(dir.File(f).c_str(), owner, owner), 0);
    }
    const std::string mine = "# mine\nk = 1\n", victim = "# not the settings\nexport PATH=/usr/bin\n";
    WriteFile(dir.File("mine/s.conf"), mine);
    WriteFile(dir.File("home/victim"), victim);
    for (const char* f : {"mine/s.conf", "home/victim"}) ASSERT_EQ(::chown(dir.File(f).c_str(), kNobody, kNobody), 0);
    c.make(dir);
    if (::testing::Test::HasFatalFailure()) return;
    WriteFile(dir.File("passwd"), passwd);
    WriteFile(dir.File("group"), group);
    struct stat before{};
    ASSERT_EQ(::stat(dir.File("home/victim").c_str(), &before), 0);
    const std::string path = dir.File("conf/s.conf");
    const std::string linkText = fs::read_symlink(path).string();

    auto withAccounts = [&] { return AccountsInOwnNamespace(dir); };
    const std::string out = AsOrdinaryUser(
        [&] {
          if (c.swap) {
            swapFrom = dir.File("conf/swap");
            swapTo = path;
            detail::afterLinkCheck = swapLink;
          }
          std::string got;
          Store s(path, [&](const Error& e) { got += "report: " + e.Message() + "\n"; });
          got += fmt::format("set: [{}]\n", s.SetFloat("k", 2).Message());
          return got;
        },
        {}, c.accounts ? std::function<std::optional<std::string>()>(withAccounts) : nullptr);
    if (out.starts_with("prepare: ")) {
      skipped.push_back(fmt::format("{} ({})", c.name, out));
      continue;
    }
    const std::string cause = fmt::format(fmt::runtime(c.cause), dir.Path());
    const bool saved = cause.empty();
    EXPECT_EQ(out, saved ? "set: []\n" : fmt::format("report: {}\nset: [settings: {}]\n", cause, cause)) << c.name;
    EXPECT_EQ(ReadFile(dir.File("mine/s.conf")), saved ? "# mine\nk = 2.000\n" : mine) << c.name;
    EXPECT_EQ(ReadFile(dir.File("home/victim")), victim) << c.name;
    struct stat after{};
    ASSERT_EQ(::stat(dir.File("home/victim").c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    struct stat st{};
    ASSERT_EQ(::lstat(dir.File("mine/s.conf").c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_uid, kNobody) << c.name;
    // The link the save met is still there; a swapped one was swapped (so the text read was the
    // checked link's, not the one now at the name).
    EXPECT_EQ(fs::read_symlink(path).string(), c.swap ? "../home/victim" : linkText) << c.name;
    for (const char* f : {"conf", "mine", "home", "etc", "their"}) {
      for (const auto& e : fs::directory_iterator(dir.File(f))) {
        EXPECT_FALSE(e.path().string().ends_with(".tmp")) << c.name << ": " << e.path();
      }
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "rows that need a mount namespace of their own: " << ::testing::PrintToString(skipped);
  }
}

}  // namespace
}  // namespace lumelui::settings
