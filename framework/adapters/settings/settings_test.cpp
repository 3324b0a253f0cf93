/*
 * Tests the settings Store: which file path the environment picks, how numbers are parsed and
 * formatted, how a float is read with a default, and what a save does to the file. Each save test
 * builds files in a TempDir, makes a Store on a path, calls SetFloat and then compares the whole
 * file, its inode, its mode and any leftover ".tmp" name. An Error that tests true means the save
 * failed, so ASSERT_FALSE(err) asserts success. Reports go to the callback given to the Store,
 * which lets tests count how many were raised. Rows that need another user's rights run inside
 * AsOrdinaryUser, which returns the text built inside it.
 */
#include "framework/adapters/settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/settings/testing/settings_files.h"
#include "framework/base/number.h"
#include "tests/support/temp_dir.h"

namespace lumelui::settings {
namespace {

namespace fs = std::filesystem;

// The package's test helpers (testing/settings_files.h), by their short names.
using namespace testing;

// Sets (or with nullopt unsets) environment variables for one test and restores them after.
class EnvGuard {
 public:
  // Only the first Set of a name records its prior value, so setting HOME twice in one test still
  // restores the value from before the test.
  void Set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      // A null getenv result is saved as nullopt, so the destructor unsets the variable rather
      // than setting it to an empty string.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores each touched variable once, whatever number of Sets it saw, setting it back or
  // unsetting it if it was absent before.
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
  // Keyed by variable name; nullopt marks a variable that was unset when first touched.
  std::map<std::string, std::optional<std::string>> saved_;
};

// pathFor takes a getenv-like function, so no real environment is needed; a relative XDG or HOME
// gives no path at all, and a relative XDG does not fall back to HOME.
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
    // HOME gets c.home and every other variable gets c.xdg, so the fake answers XDG_CONFIG_HOME
    // without naming it.
    auto getenv = [&](const char* var) { return std::string(var == std::string_view("HOME") ? c.home : c.xdg); };
    EXPECT_EQ(detail::pathFor(c.app, getenv), c.want) << c.name;
  }
}

// ParseFloat takes the whole text or nothing: hex floats and a leading '+' pass, while a leading
// space, trailing text or empty input give nullopt.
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

  // formatFloat always writes three decimals: 1 becomes "1.000" and 0.0004 becomes "0.000".
  EXPECT_EQ(detail::formatFloat(0.72), "0.720");
  EXPECT_EQ(detail::formatFloat(1), "1.000");
  EXPECT_EQ(detail::formatFloat(0.0004), "0.000");
  // 0.7805 comes out as "0.780", not "0.781".
  EXPECT_EQ(detail::formatFloat(0.7805), "0.780");
}

// Float falls back to the default (7 here) for any value that is not a finite number; that covers
// nan, inf and 1e999, which overflows.
TEST(SettingsValues, FloatReadsTheFileOrTheDefault) {
  TempDir dir;
  const std::string path = dir.File("s.conf");
  WriteFile(path,
            "a = abc\nb =\nc =   0.25  \nd = nan\ne = inf\nf = -Infinity\ng = 1e999\nh=0x1p-1\n"
            "i = 0.1\ni = 0.2\n  = 9\n# j = 3\nk\n");
  Store s(path);
  // A repeated key takes its last line (i gives 0.2), padding around a value is dropped (c gives
  // 0.25), and a commented, keyless or empty-key line matches nothing.
  const std::pair<const char*, double> cases[] = {
      {"a", 7}, {"b", 7}, {"c", 0.25}, {"d", 7}, {"e", 7}, {"f", 7}, {"g", 7},
      {"h", 0.5}, {"i", 0.2}, {"", 7}, {"j", 7}, {"k", 7}, {"missing", 7},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(s.Float(key, 7), want) << key;
}

// Each case loads a file (or none), makes the settings, and compares the whole file after.
TEST(SettingsSave, RewritesTheFile) {
  // before set to nullopt means neither the file nor its folder exists; sets are applied in order,
  // each one a save, and want is the whole file after the last.
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::vector<std::pair<std::string, double>> sets;
    std::string want;
  };
  // 70000 characters is past what the reader takes as a line: that line and everything after it is
  // carried over verbatim after the new keys, so "b = 2" there is not treated as a key.
  const std::string longLine(70000, 'x');
  // New keys are sorted bytewise after the loaded lines, so "Beta" precedes "alpha". kHead appears
  // only when the loaded file was missing or empty, and it is written once even after several
  // saves.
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
    // The path sits in a lumelui folder that is absent when before is nullopt, so the save must
    // create the folder too.
    const std::string path = dir.File("lumelui/s.conf");
    if (c.before) {
      fs::create_directories(dir.File("lumelui"));
      WriteFile(path, *c.before);
    }
    Store s(path);
    for (const auto& [key, value] : c.sets) ASSERT_FALSE(s.SetFloat(key, value)) << c.name;
    EXPECT_EQ(ReadFile(path), c.want) << c.name;
    // A save must leave no temporary file beside the settings file.
    EXPECT_FALSE(fs::exists(path + ".tmp")) << c.name;
    // What was written reads back the same.
    Store again(path);
    // The two different defaults (-1 and -2) make a key missing from either store fail the
    // comparison.
    for (const auto& [key, value] : c.sets) EXPECT_EQ(again.Float(key, -1), s.Float(key, -2)) << c.name;
  }
}

// Open resolves the path through XDG_CONFIG_HOME; the second Open reads back what the first one
// wrote.
TEST(SettingsSave, DarknessSurvivesARestart) {
  TempDir dir;
  EnvGuard env;
  env.Set("XDG_CONFIG_HOME", dir.File("config"));
  ASSERT_FALSE(Open("lumelterm")->SetFloat("plate.darkness", 0.78));
  EXPECT_EQ(ReadFile(dir.File("config/lumelui/lumelterm.conf")), kHead + "plate.darkness = 0.780\n");
  EXPECT_DOUBLE_EQ(Open("lumelterm")->Float("plate.darkness", 0.72), 0.78);
}

// With no usable folder, the store keeps values in memory and SetFloat reports no error. The chdir
// into dir makes any relative write land where is_empty would catch it.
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

  // A relative HOME with XDG unset also gives no path; the chdir back to "/" keeps the process
  // from staying inside the temporary folder.
  env.Set("XDG_CONFIG_HOME", std::nullopt);
  env.Set("HOME", "home");
  EXPECT_EQ(Open("lumelterm")->Path(), "");
  ASSERT_EQ(::chdir("/"), 0);
}

// New folders start from 0755 and the new file from 0644, minus the umask: with 077 that gives
// 0700 and 0600.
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
  // needsNonRoot marks rows that depend on read permission, which root bypasses.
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
         WriteFile(p, "plate.darkness = 0.3\n");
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
    // lstat compares the entry itself, so a link loop or a folder at the path is checked as it is,
    // not followed.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0) << c.name;
    std::vector<std::string> reports;
    Store s(path, [&](const Error& e) { reports.push_back(e.Message()); });
    // Such a store reports an empty Path, and each later save is refused.
    EXPECT_EQ(s.Path(), "") << c.name;
    const Error err = s.SetFloat("plate.darkness", 0.9);
    EXPECT_TRUE(err) << c.name;
    // The second save fails too, yet only one report is raised, and the value still reads back
    // from memory.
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


// A file its user cannot read or cannot write: the file's bytes stay as they were, every save
// fails, and the report comes once, naming the file.
TEST(SettingsSave, FileTheUserCannotReadOrWrite) {
  // cause is what follows the path in the report, covering both the settings file and the
  // temporary file.
  struct Case {
    const char* name;
    mode_t fileMode;
    mode_t dirMode;
    const char* cause;  // the report, after the path
  };
  // A read-only folder lets the file be opened but not the temporary file beside it, so the report
  // names path+".tmp".
  const Case cases[] = {
      {"unreadable", 0200, 0755, ": permission denied"},
      {"read-only file", 0444, 0755, ": permission denied"},
      {"read-only folder", 0666, 0555, ".tmp: permission denied"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string folder = dir.File("conf");
    // The folder starts at 0777 so that WriteFile can succeed before the row's own modes are
    // applied.
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    const std::string path = folder + "/s.conf";
    const std::string text = "# mine\nplate.darkness = 0.3\n";
    WriteFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.dirMode), 0);
    // The TempDir must be traversable for the ordinary user to reach the file.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    // As root, handing both entries to uid 65534 makes the owner bits of the row's modes apply to
    // the ordinary user.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string out = AsOrdinaryUser([&] {
      std::string got;
      Store s(path, [&](const Error& e) { got += "report: " + e.Message() + "\n"; });
      for (double v : {0.5, 0.6}) got += "set: " + s.SetFloat("plate.darkness", v).Message() + "\n";
      return got;
    });
    // The expected output is one report followed by both saves refused, each with the same text
    // behind "settings: ".
    const std::string report = "report: open " + path + c.cause + "\n";
    const std::string refused = "set: settings: open " + path + c.cause + "\n";
    EXPECT_EQ(out, report + refused + refused) << c.name;
    ::chmod(folder.c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(ReadFile(path), text) << c.name;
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
    // An empty link means the target's absolute path; "chain" makes dotfiles/hop.conf point on to
    // term.conf.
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
    // A dangling link's target does not exist yet, so it is created with kHead and the 0644 mode a
    // new file gets.
    const bool fresh = std::string_view(c.name) == "dangling";
    if (!fresh) {
      WriteFile(target, "# mine\nplate.darkness = 0.3\n");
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
    // A umask of 022 fixes the mode a fresh target gets, namely 0644.
    const mode_t mask = ::umask(022);
    Store s(path);
    const Error err = s.SetFloat("plate.darkness", 0.75);
    ::umask(mask);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_TRUE(fs::is_symlink(path)) << c.name;
    EXPECT_EQ(fs::read_symlink(path).string(), linkText) << c.name;
    EXPECT_EQ(ReadFile(target), fresh ? kHead + "plate.darkness = 0.750\n" : "# mine\nplate.darkness = 0.750\n") << c.name;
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
  // A save does not create the missing folder behind a link, unlike missing parents on a plain
  // path; the error names that folder.
  EXPECT_EQ(s.SetFloat("k", 1).Message(), "settings: open " + dir.File("gone") + ": no such file or directory");
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_FALSE(fs::exists(dir.File("gone")));
  // So does a link loop, which counts as a file that cannot be read.
  fs::remove(path);
  fs::create_symlink("s.conf", path);
  // A link loop makes the save fail.
  EXPECT_TRUE(Store(path).SetFloat("k", 1));
}

// A file's permission bits are kept across saves, whatever the umask.
TEST(SettingsSave, PermissionBitsAreKept) {
  // 0604 and similar modes must survive a umask of 077, which would otherwise clear the group and
  // other bits of a new file.
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664), mode_t(0604)}) {
    TempDir dir;
    const std::string path = dir.File("s.conf");
    WriteFile(path, "k = 1\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const mode_t mask = ::umask(077);
    Store s(path);
    const Error err = s.SetFloat("k", 2);
    ::umask(mask);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadFile(path), "k = 2.000\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

// A link planted at the temporary name is not written through: the victim keeps its bytes, the
// save still succeeds, and no ".tmp" is left.
TEST(SettingsSave, SymlinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  const std::string path = dir.File("s.conf");
  WriteFile(dir.File("victim"), "precious\n");
  fs::create_symlink(dir.File("victim"), path + ".tmp");
  Store s(path);
  ASSERT_FALSE(s.SetFloat("k", 1));
  EXPECT_EQ(ReadFile(dir.File("victim")), "precious\n");
  EXPECT_EQ(ReadFile(path), kHead + "k = 1.000\n");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// When a parent is a plain file, creating the folder fails with "not a directory", the value stays
// in memory, and the file is not touched.
TEST(SettingsSave, FailureIsReportedAndTheValueKept) {
  TempDir dir;
  WriteFile(dir.File("file"), "x");
  Store s(dir.File("file/sub/s.conf"));  // a parent is a plain file
  const Error err = s.SetFloat("k", 0.5);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "settings: mkdir " + dir.File("file") + ": not a directory");
  EXPECT_EQ(s.Float("k", 0), 0.5);
  EXPECT_EQ(ReadFile(dir.File("file")), "x");
}

// Two saves at once take turns on the folder's lock; one that waits too long gives up (the lock is
// only tried, never waited on), so the file holds whichever save renamed last, whole.
TEST(SettingsSave, ConcurrentSavesLeaveOneWholeFile) {
  // Two Stores on one path, each saving its own key, never see each other's keys, so the last
  // successful rename decides which single key the file holds.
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
  const std::string got = ReadFile(path);
  std::vector<std::string> whole;
  for (const Saver& sv : savers) {
    EXPECT_THAT(sv.otherErrors, ::testing::IsEmpty()) << sv.key;
    // Builds the exact file each saver's last save would leave; a saver that never saved
    // contributes nothing.
    if (sv.lastSaved >= 0) whole.push_back(fmt::format("{}{} = {}\n", kHead, sv.key, detail::formatFloat(sv.lastSaved)));
  }
  // The file must equal one of those whole texts, never a mix of both savers' writes.
  EXPECT_THAT(whole, ::testing::Contains(got));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
}  // namespace lumelui::settings
