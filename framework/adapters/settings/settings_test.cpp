#include "framework/adapters/settings/settings.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/base/duration.h"
#include "framework/base/number.h"
#include "tests/support/temp_dir.h"

namespace lumelui::settings {
namespace {

namespace fs = std::filesystem;

const std::string kHead = std::string(kHeader) + "\n";

using lumelui::testing::TempDir;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Sets (or with nullopt unsets) environment variables for one test and restores them after.
class EnvGuard {
 public:
  void Set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SettingsPath, FromEnvironment) {
  struct Case {
    const char* name;
    std::string xdg, home, app, want;
  };
  const Case cases[] = {
      {"xdg wins", "/x/conf", "/home/u", "lumelterm", "/x/conf/lumelui/lumelterm.conf"},
      {"home fallback", "", "/home/u", "lumelterm", "/home/u/.config/lumelui/lumelterm.conf"},
      {"trailing slashes", "/x/conf//", "", "lumelterm", "/x/conf/lumelui/lumelterm.conf"},
      {"empty name", "/x", "", "", "/x/lumelui/lumelui.conf"},
      {"relative xdg is no folder", "conf", "/home/u", "lumelterm", ""},
      {"relative home is no folder", "", "home/u", "lumelterm", ""},
      {"neither", "", "", "lumelterm", ""},
  };
  for (const Case& c : cases) {
    auto getenv = [&](const char* var) { return std::string(var == std::string_view("HOME") ? c.home : c.xdg); };
    EXPECT_EQ(detail::pathFor(c.app, getenv), c.want) << c.name;
  }
}

TEST(SettingsValues, NumbersAndFormatting) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"0.25", 0.25}, {"-1.5e2", -150}, {"0x1p-2", 0.25}, {"+3", 3}, {"", std::nullopt},
      {"abc", std::nullopt}, {"1.0x", std::nullopt}, {" 1", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base::ParseFloat(c.text), c.want) << c.text;

  EXPECT_EQ(detail::formatFloat(0.72), "0.720");
  EXPECT_EQ(detail::formatFloat(1), "1.000");
  EXPECT_EQ(detail::formatFloat(0.0004), "0.000");
  EXPECT_EQ(detail::formatFloat(0.7805), "0.780");
}

TEST(SettingsValues, FloatReadsTheFileOrTheDefault) {
  TempDir dir;
  const std::string path = dir.File("s.conf");
  writeFile(path,
            "a = abc\nb =\nc =   0.25  \nd = nan\ne = inf\nf = -Infinity\ng = 1e999\nh=0x1p-1\n"
            "i = 0.1\ni = 0.2\n  = 9\n# j = 3\nk\n");
  Store s(path);
  const std::pair<const char*, double> cases[] = {
      {"a", 7}, {"b", 7}, {"c", 0.25}, {"d", 7}, {"e", 7}, {"f", 7}, {"g", 7},
      {"h", 0.5}, {"i", 0.2}, {"", 7}, {"j", 7}, {"k", 7}, {"missing", 7},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(s.Float(key, 7), want) << key;
}

// Each case loads a file (or none), makes the settings, and compares the whole file after.
TEST(SettingsSave, RewritesTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::vector<std::pair<std::string, double>> sets;
    std::string want;
  };
  const std::string longLine(70000, 'x');
  const Case cases[] = {
      {"no file", std::nullopt, {{"plate.darkness", 0.72}}, kHead + "plate.darkness = 0.720\n"},
      {"empty file", "", {{"plate.darkness", 0.72}}, kHead + "plate.darkness = 0.720\n"},
      {"user lines kept",
       "# mine\nplate.darkness=0.5\n\nother = x\n",
       {{"plate.darkness", 0.8}},
       "# mine\nplate.darkness = 0.800\n\nother = x\n"},
      {"a key on two lines", "k = 1\n# between\n  k=2  \n", {{"k", 3}}, "k = 3.000\n# between\nk = 3.000\n"},
      {"padding and trailing text normalised", "  k   =  1 # note\n", {{"k", 2}}, "k = 2.000\n"},
      {"garbage lines kept as they are", "just words\n=5\n\t\n", {{"k", 1}}, "just words\n=5\n\t\nk = 1.000\n"},
      {"new keys sorted after the loaded lines",
       "# top\nm = 1\n",
       {{"zeta", 1}, {"alpha", 2}, {"m", 3}, {"Beta", 4}},
       "# top\nm = 3.000\nBeta = 4.000\nalpha = 2.000\nzeta = 1.000\n"},
      {"CRLF lines lose their carriage returns", "# c\r\nk = 1\r\nlast\r", {{"k", 2}}, "# c\nk = 2.000\nlast\n"},
      {"last line without a line feed", "a = 1", {{"b", 2}}, "a = 1\nb = 2.000\n"},
      {"header repeated while the loaded file was empty",
       std::nullopt,
       {{"b", 1}, {"a", 2}, {"b", 3}},
       kHead + "a = 2.000\nb = 3.000\n"},
      {"a line too long to read keeps itself and every line after it, after the new keys",
       "a = 1\n" + longLine + "\nb = 2\n# tail",
       {{"a", 5}, {"new", 6}},
       "a = 5.000\nnew = 6.000\n" + longLine + "\nb = 2\n# tail\n"},
      {"a file that is one long line gets no header", longLine, {{"k", 1}}, "k = 1.000\n" + longLine + "\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("lumelui/s.conf");
    if (c.before) {
      fs::create_directories(dir.File("lumelui"));
      writeFile(path, *c.before);
    }
    Store s(path);
    for (const auto& [key, value] : c.sets) ASSERT_FALSE(s.SetFloat(key, value)) << c.name;
    EXPECT_EQ(readFile(path), c.want) << c.name;
    EXPECT_FALSE(fs::exists(path + ".tmp")) << c.name;
    // What was written reads back the same.
    Store again(path);
    for (const auto& [key, value] : c.sets) EXPECT_EQ(again.Float(key, -1), s.Float(key, -2)) << c.name;
  }
}

TEST(SettingsSave, DarknessSurvivesARestart) {
  TempDir dir;
  EnvGuard env;
  env.Set("XDG_CONFIG_HOME", dir.File("config"));
  ASSERT_FALSE(Open("lumelterm")->SetFloat("plate.darkness", 0.78));
  EXPECT_EQ(readFile(dir.File("config/lumelui/lumelterm.conf")), kHead + "plate.darkness = 0.780\n");
  EXPECT_DOUBLE_EQ(Open("lumelterm")->Float("plate.darkness", 0.72), 0.78);
}

TEST(SettingsSave, NoConfigurationFolderKeepsValuesInMemory) {
  TempDir dir;
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  EnvGuard env;
  env.Set("XDG_CONFIG_HOME", "relative");
  env.Set("HOME", dir.Path());
  auto s = Open("lumelterm");
  EXPECT_EQ(s->Path(), "");
  EXPECT_FALSE(s->SetFloat("plate.darkness", 0.5));
  EXPECT_EQ(s->Float("plate.darkness", 0), 0.5);
  EXPECT_TRUE(fs::is_empty(dir.Path()));

  env.Set("XDG_CONFIG_HOME", std::nullopt);
  env.Set("HOME", "home");
  EXPECT_EQ(Open("lumelterm")->Path(), "");
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(SettingsSave, ModesFollowTheUmask) {
  for (const mode_t mask : {mode_t(022), mode_t(077)}) {
    TempDir dir;
    const mode_t old = ::umask(mask);
    Store s(dir.File("a/b/s.conf"));
    const Error err = s.SetFloat("k", 1);
    ::umask(old);
    ASSERT_FALSE(err) << err.Message();
    for (const auto& [rel, base] : {std::pair{"a", 0755}, std::pair{"a/b", 0755}, std::pair{"a/b/s.conf", 0644}}) {
      struct stat st{};
      ASSERT_EQ(::stat(dir.File(rel).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(base) & ~mask) << rel << " umask " << mask;
    }
  }
}

// A file that exists but cannot be read may hold the user's settings: it is never written over,
// and every save says so (the report, once).
TEST(SettingsSave, UnreadableFileIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool needsNonRoot = false;
  };
  const Case cases[] = {
      {"symlink loop", [](const std::string& p) { fs::create_symlink(p, p); }},
      {"folder at the path", [](const std::string& p) { fs::create_directory(p); }},
      {"fifo at the path", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }},
      {"no read permission",
       [](const std::string& p) {
         writeFile(p, "plate.darkness = 0.3\n");
         ::chmod(p.c_str(), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root reads every file
    TempDir dir;
    const std::string path = dir.File("s.conf");
    c.make(path);
    struct stat before{};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0) << c.name;
    std::vector<std::string> reports;
    Store s(path, [&](const Error& e) { reports.push_back(e.Message()); });
    EXPECT_EQ(s.Path(), "") << c.name;
    const Error err = s.SetFloat("plate.darkness", 0.9);
    EXPECT_TRUE(err) << c.name;
    EXPECT_TRUE(s.SetFloat("plate.darkness", 0.8)) << c.name;
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(err.Message(), "settings: " + reports[0]) << c.name;
    EXPECT_THAT(reports[0], ::testing::HasSubstr(path)) << c.name;
    EXPECT_EQ(s.Float("plate.darkness", 0), 0.8) << c.name;
    struct stat after{};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_FALSE(fs::exists(path + ".tmp")) << c.name;
  }
}

// Runs fn in a child process as an ordinary user (nobody, when this runs as root, who reads and
// writes everything; with the given supplementary groups) and returns what it printed, or a note
// of how it failed. prepare, when given, runs first, as root; what it returns when it fails is the
// whole output, after "prepare: ".
std::string asOrdinaryUser(const std::function<std::string()>& fn, const std::vector<gid_t>& groups = {},
                           const std::function<std::optional<std::string>()>& prepare = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (auto failed = prepare ? prepare() : std::nullopt) {
      out = "prepare: " + *failed;
    } else {
      if (::geteuid() == 0 && (::setgroups(groups.size(), groups.data()) != 0 ||
                               ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
        ::_exit(2);
      }
      out = fn();
    }
    [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
  return out;
}

// A file its user cannot read or cannot write: the file's bytes stay as they were, every save
// fails, and the report comes once, naming the file.
TEST(SettingsSave, FileTheUserCannotReadOrWrite) {
  struct Case {
    const char* name;
    mode_t fileMode;
    mode_t dirMode;
    const char* cause;  // the report, after the path
  };
  const Case cases[] = {
      {"unreadable", 0200, 0755, ": permission denied"},
      {"read-only file", 0444, 0755, ": permission denied"},
      {"read-only folder", 0666, 0555, ".tmp: permission denied"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string folder = dir.File("conf");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    const std::string path = folder + "/s.conf";
    const std::string text = "# mine\nplate.darkness = 0.3\n";
    writeFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.dirMode), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string out = asOrdinaryUser([&] {
      std::string got;
      Store s(path, [&](const Error& e) { got += "report: " + e.Message() + "\n"; });
      for (double v : {0.5, 0.6}) got += "set: " + s.SetFloat("plate.darkness", v).Message() + "\n";
      return got;
    });
    const std::string report = "report: open " + path + c.cause + "\n";
    const std::string refused = "set: settings: open " + path + c.cause + "\n";
    EXPECT_EQ(out, report + refused + refused) << c.name;
    ::chmod(folder.c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(readFile(path), text) << c.name;
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_FALSE(fs::exists(path + ".tmp")) << c.name;
  }
}

// A settings file kept in another folder through a symlink (a dotfiles checkout): the link stays,
// the file it points to gets the new text, and its permission bits.
TEST(SettingsSave, ThroughASymlinkTheTargetIsReplacedAndTheLinkKept) {
  struct Case {
    const char* name;
    const char* link;  // the link's text, from <tmp>/config/lumelui; "a/b" chains two links
    const char* target;
  };
  const Case cases[] = {
      {"relative", "../../dotfiles/term.conf", "dotfiles/term.conf"},
      {"absolute", "", "dotfiles/term.conf"},
      {"chain", "chain", "dotfiles/term.conf"},
      {"dangling", "../../dotfiles/new.conf", "dotfiles/new.conf"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir.File("config/lumelui"));
    fs::create_directories(dir.File("dotfiles"));
    const std::string target = dir.File(c.target);
    const bool fresh = std::string_view(c.name) == "dangling";
    if (!fresh) {
      writeFile(target, "# mine\nplate.darkness = 0.3\n");
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    }
    const std::string path = dir.File("config/lumelui/s.conf");
    std::string linkText = c.link;
    if (linkText.empty()) linkText = target;
    if (linkText == "chain") {
      fs::create_symlink("term.conf", dir.File("dotfiles/hop.conf"));
      linkText = "../../dotfiles/hop.conf";
    }
    fs::create_symlink(linkText, path);
    const mode_t mask = ::umask(022);
    Store s(path);
    const Error err = s.SetFloat("plate.darkness", 0.75);
    ::umask(mask);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_TRUE(fs::is_symlink(path)) << c.name;
    EXPECT_EQ(fs::read_symlink(path).string(), linkText) << c.name;
    EXPECT_EQ(readFile(target), fresh ? kHead + "plate.darkness = 0.750\n" : "# mine\nplate.darkness = 0.750\n") << c.name;
    struct stat st{};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 07777, fresh ? 0644u : 0600u) << c.name;
    // Nothing else was written in either folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("config/lumelui")), fs::directory_iterator{}), 1) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("dotfiles")), fs::directory_iterator{}),
              std::string_view(c.name) == "chain" ? 2 : 1)
        << c.name;
  }
  // A link into a folder that does not exist makes nothing; the save fails.
  TempDir dir;
  const std::string path = dir.File("s.conf");
  fs::create_symlink("gone/s.conf", path);
  std::vector<std::string> reports;
  Store s(path, [&](const Error& e) { reports.push_back(e.Message()); });
  EXPECT_EQ(s.SetFloat("k", 1).Message(), "settings: open " + dir.File("gone") + ": no such file or directory");
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_FALSE(fs::exists(dir.File("gone")));
  // So does a link loop, which counts as a file that cannot be read.
  fs::remove(path);
  fs::create_symlink("s.conf", path);
  EXPECT_TRUE(Store(path).SetFloat("k", 1));
}

// A file's permission bits are kept across saves, whatever the umask.
TEST(SettingsSave, PermissionBitsAreKept) {
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664), mode_t(0604)}) {
    TempDir dir;
    const std::string path = dir.File("s.conf");
    writeFile(path, "k = 1\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const mode_t mask = ::umask(077);
    Store s(path);
    const Error err = s.SetFloat("k", 2);
    ::umask(mask);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(readFile(path), "k = 2.000\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

TEST(SettingsSave, SymlinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  const std::string path = dir.File("s.conf");
  writeFile(dir.File("victim"), "precious\n");
  fs::create_symlink(dir.File("victim"), path + ".tmp");
  Store s(path);
  ASSERT_FALSE(s.SetFloat("k", 1));
  EXPECT_EQ(readFile(dir.File("victim")), "precious\n");
  EXPECT_EQ(readFile(path), kHead + "k = 1.000\n");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(SettingsSave, FailureIsReportedAndTheValueKept) {
  TempDir dir;
  writeFile(dir.File("file"), "x");
  Store s(dir.File("file/sub/s.conf"));  // a parent is a plain file
  const Error err = s.SetFloat("k", 0.5);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "settings: mkdir " + dir.File("file") + ": not a directory");
  EXPECT_EQ(s.Float("k", 0), 0.5);
  EXPECT_EQ(readFile(dir.File("file")), "x");
}

// Two saves at once take turns on the folder's lock; one that waits too long gives up (the lock is
// only tried, never waited on), so the file holds whichever save renamed last, whole.
TEST(SettingsSave, ConcurrentSavesLeaveOneWholeFile) {
  TempDir dir;
  const std::string path = dir.File("s.conf");
  Store a(path), b(path);
  struct Saver {
    Store* store;
    const char* key;
    int lastSaved = -1;
    std::vector<std::string> otherErrors;  // any but the lock's
  } savers[] = {{&a, "a", -1, {}}, {&b, "b", -1, {}}};
  std::vector<std::thread> threads;
  for (Saver& sv : savers) {
    threads.emplace_back([&sv] {
      for (int i = 0; i < 10; i++) {
        const Error err = sv.store->SetFloat(sv.key, i);
        if (!err) {
          sv.lastSaved = i;
        } else if (!err.Message().starts_with("settings: lock ")) {
          sv.otherErrors.push_back(err.Message());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string got = readFile(path);
  std::vector<std::string> whole;
  for (const Saver& sv : savers) {
    EXPECT_THAT(sv.otherErrors, ::testing::IsEmpty()) << sv.key;
    if (sv.lastSaved >= 0) whole.push_back(fmt::format("{}{} = {}\n", kHead, sv.key, detail::formatFloat(sv.lastSaved)));
  }
  EXPECT_THAT(whole, ::testing::Contains(got));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

constexpr uid_t kNobody = 65534;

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
    writeFile(victim, text);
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
    EXPECT_EQ(readFile(victim), text) << c.name;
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
  writeFile(path, "k = 1\n");
  std::vector<std::string> reports;
  Store s(path, [&](const Error& e) { reports.push_back(e.Message()); });
  {
    ForeignLock lock(dir.Path());
    ASSERT_TRUE(lock.Held());
    const Error err = s.SetFloat("k", 2);
    EXPECT_EQ(err.Message(), fmt::format("settings: lock {}: held by another process for more than {}", dir.Path(),
                                         base::FormatDuration(detail::kLockTries * detail::kLockPause)));
  }
  EXPECT_EQ(readFile(path), "k = 1\n");
  ASSERT_FALSE(s.SetFloat("k", 3));
  EXPECT_EQ(readFile(path), "k = 3.000\n");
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
  const std::string out = asOrdinaryUser([&] {
    std::string got;
    for (const char* f : {"conf/s.conf", "conf/t.conf"}) {
      Store s(dir.File(f), [&](const Error& e) { got += "report: " + e.Message() + "\n"; });
      got += fmt::format("{}: [{}]\n", f, s.SetFloat("k", 1).Message());
    }
    return got;
  });
  EXPECT_EQ(out, "conf/s.conf: []\nconf/t.conf: []\n");
  for (const char* f : {"mine/s.conf", "tmp/t.conf"}) {
    EXPECT_EQ(readFile(dir.File(f)), kHead + "k = 1.000\n") << f;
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
  writeFile(path, "k = 1\n");
  ASSERT_EQ(::chown(path.c_str(), 0, staff), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const std::string out = asOrdinaryUser([&] { return Store(path).SetFloat("k", 2).Message(); }, {staff});
  EXPECT_EQ(out, "");
  EXPECT_EQ(readFile(path), "k = 2.000\n");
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

// Puts <dir>/passwd and <dir>/group in place of the system's, in a mount namespace of the calling
// process's own (a test's child); why not, when that cannot be done.
std::optional<std::string> accountsInOwnNamespace(const TempDir& dir) {
  if (::unshare(CLONE_NEWNS) != 0) return fmt::format("unshare: errno {}", errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fmt::format("mount: errno {}", errno);
  }
  for (const char* f : {"passwd", "group"}) {
    if (::mount(dir.File(f).c_str(), fmt::format("/etc/{}", f).c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return fmt::format("bind /etc/{}: errno {}", f, errno);
    }
  }
  return std::nullopt;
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
  writeFile(dir.File("passwd"), fmt::format("root:x:0:0:root:/root:/bin/sh\n"
                                            "long:x:4001:4100:{}:/nonexistent:/usr/sbin/nologin\n"
                                            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                            "last:x:4002:4002::/nonexistent:/usr/sbin/nologin\n",
                                            std::string(40000, 'g')));
  writeFile(dir.File("group"), fmt::format("root:x:0:\nnogroup:x:65534:\nbig:x:4100:{}\nhuge:x:4200:{}\n", members,
                                           std::string(1200000, 'h')));
  for (const char* f : {"passwd", "group"}) ASSERT_EQ(::chmod(dir.File(f).c_str(), 0644), 0);
  const std::string out = asOrdinaryUser(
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
      {}, [&] { return accountsInOwnNamespace(dir); });
  if (out.starts_with("prepare: ")) GTEST_SKIP() << "needs a mount namespace of its own: " << out;
  EXPECT_EQ(out,
            "group 4100: big, 5000 members, m0000 to m4999\n"
            "group 4200: read group 4200: numerical result out of range\n"
            "own: long 4001 4100\n"
            "listed: root long nobody last\n");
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
    writeFile(dir.File("mine/s.conf"), mine);
    writeFile(dir.File("home/victim"), victim);
    for (const char* f : {"mine/s.conf", "home/victim"}) ASSERT_EQ(::chown(dir.File(f).c_str(), kNobody, kNobody), 0);
    c.make(dir);
    if (::testing::Test::HasFatalFailure()) return;
    writeFile(dir.File("passwd"), passwd);
    writeFile(dir.File("group"), group);
    struct stat before{};
    ASSERT_EQ(::stat(dir.File("home/victim").c_str(), &before), 0);
    const std::string path = dir.File("conf/s.conf");
    const std::string linkText = fs::read_symlink(path).string();

    auto withAccounts = [&] { return accountsInOwnNamespace(dir); };
    const std::string out = asOrdinaryUser(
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
    EXPECT_EQ(readFile(dir.File("mine/s.conf")), saved ? "# mine\nk = 2.000\n" : mine) << c.name;
    EXPECT_EQ(readFile(dir.File("home/victim")), victim) << c.name;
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
