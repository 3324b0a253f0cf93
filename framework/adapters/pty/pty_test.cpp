/*
 * Checks the launcher's pure steps with fixed text and temporary files, then starts real children
 * on pseudo-terminals and inspects their output and their /proc entries. ScopedEnv sets or clears
 * an environment variable for one test and restores it afterwards. openDescriptors counts this
 * process's open descriptors, so a failed start can be shown to leave none behind. Output drains a
 * terminal on its own thread and lets a test wait for text or for the end. The tests that check an
 * exit status wait for the output to end before they call Wait.
 */
#include "framework/adapters/pty/pty.h"
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumelui::pty {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// A private directory removed with everything in it, with files written into it.
using lumelui::testing::TempDir;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is kept as an optional, so the destructor can tell a variable that was set (even
  // to nothing) from one that was absent. A null value removes the variable for the object's life.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back exactly what the constructor found: the old value, or no variable at all.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Counts the entries of /proc/self/fd, skipping "." and "..". For example, with 0, 1 and 2 open
// there are four entries while the directory is open, and the result is 3.
int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // the directory itself
}

// Reads everything the child writes, on its own thread, until the output ends.
class Output {
 public:
  // The chunk from each read is appended before the error is checked, since Read can return its
  // last bytes together with the error that ends the output. Every chunk wakes the waiters, so
  // WaitFor sees text as soon as it arrives.
  explicit Output(std::shared_ptr<termsession::PTY> p) : pty_(std::move(p)) {
    thread_ = std::thread([this] {
      std::vector<char> buf(4096);
      for (;;) {
        auto r = pty_->Read(buf);
        std::lock_guard lk(mu_);
        text_.append(buf.data(), r.Count);
        if (r.Err) {
          ended_ = true;
          cv_.notify_all();
          return;
        }
        cv_.notify_all();
      }
    });
  }
  // Close wakes a Read that is waiting in poll, so the join also finishes when the child is still
  // running.
  ~Output() {
    pty_->Close();
    thread_.join();
  }
  // Waits until the output holds `want`; returns the output so far.
  std::string WaitFor(const std::string& want, std::chrono::milliseconds limit = 5000ms) {
    return WaitForAny({want}, limit);
  }
  // Returns whatever has been read once the limit passes or the output ends, so a missing text
  // shows up as a failed match rather than a hung test.
  std::string WaitForAny(const std::vector<std::string>& wants,
                         std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] {
      return ended_ || std::any_of(wants.begin(), wants.end(), [&](const std::string& w) {
               return text_.find(w) != std::string::npos;
             });
    });
    return text_;
  }
  // The same wait, for the end of the output only. After the limit it returns the text so far,
  // even if the output has not ended.
  std::string WaitEnd(std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return ended_; });
    return text_;
  }

 private:
  std::shared_ptr<termsession::PTY> pty_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;
};

// A start request with the given command and window size, and every other field left at its
// default.
termsession::Spec spec(std::vector<std::string> command, int cols = 80, int rows = 24) {
  termsession::Spec s;
  s.Command = std::move(command);
  s.Cols = cols;
  s.Rows = rows;
  return s;
}

// "roo" gives nothing because the whole first field must equal the name. The blank line's seventh
// field is only spaces, which trims to empty and so gives nothing.
TEST(ShellOf, PasswdLines) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "six:x:1:1:six fields:/home/six\n"
      "six:x:1:1:seven fields:/home/six: /bin/zsh \n"
      "blank:x:2:2::/home/blank:  \n"
      "last:x:3:3::/home/last:/bin/dash";
  EXPECT_EQ(detail::shellOf(passwd, "root"), "/bin/bash");
  EXPECT_EQ(detail::shellOf(passwd, "six"), "/bin/zsh");  // the six-field line is skipped
  EXPECT_EQ(detail::shellOf(passwd, "blank"), std::nullopt);
  EXPECT_EQ(detail::shellOf(passwd, "last"), "/bin/dash");  // no final line feed
  EXPECT_EQ(detail::shellOf(passwd, "nobody-here"), std::nullopt);
  EXPECT_EQ(detail::shellOf(passwd, "roo"), std::nullopt);
}

// The fields are, in order, SHELL, the user, the passwd path and the fallback. SHELL wins once
// trimmed, a blank SHELL is skipped, then comes the user's passwd entry, then the fallback file if
// it exists.
TEST(LoginShell, FallbackOrder) {
  TempDir dir;
  const std::string passwd = dir.Write("passwd", "alice:x:1000:1000::/home/alice:/usr/bin/fish\n"
                                                 "bob:x:1001:1001::/home/bob\n");
  const std::string sh = dir.Write("sh", "");
  const std::string none = dir.Path() + "/missing";
  struct {
    const char* name;
    detail::ShellSources src;
    std::optional<std::string> want;
  } cases[] = {
      {"SHELL trimmed", {" /bin/zsh\t", "alice", passwd, sh}, "/bin/zsh"},
      {"blank SHELL uses passwd", {"   ", "alice", passwd, sh}, "/usr/bin/fish"},
      {"six-field line falls to sh", {"", "bob", passwd, sh}, sh},
      {"unknown user falls to sh", {"", std::nullopt, passwd, sh}, sh},
      {"unreadable passwd falls to sh", {"", "alice", none, sh}, sh},
      {"nothing at all", {"", "bob", passwd, none}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::loginShell(c.src), c.want) << c.name;

  // With neither an entry for bob nor a fallback file, an empty command has nowhere to go. A
  // command that is given is returned unchanged even then. A set SHELL is enough, even with an
  // empty user name.
  auto r = detail::resolveCommand({}, {"", "bob", passwd, none});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), termsession::ErrNoShell));
  EXPECT_EQ(r.error().Message(), "session: no command and no login shell to fall back on");
  EXPECT_EQ(detail::resolveCommand({"vi", "x"}, {"", "bob", passwd, none}),
            (std::vector<std::string>{"vi", "x"}));
  EXPECT_EQ(detail::resolveCommand({}, {"/bin/zsh", "", passwd, none}),
            (std::vector<std::string>{"/bin/zsh"}));
}

// A=1 is dropped and A=2 comes where extra puts it, so a repeated name keeps the last entry's
// place. TERMINAL=keep survives because only exact names are removed, and NOEQUALS passes through.
// B=x=y is named by its first '=', and COLORTERM=no is replaced.
TEST(ChildEnv, OwnEntriesReplaceInheritedOnesAndLastWins) {
  const std::vector<std::string> base = {"HOME=/root", "TERM=linux", "LINES=40", "PATH=/bin",
                                         "NOEQUALS",   "COLUMNS=100", "A=1",     "TERMINAL=keep"};
  const std::vector<std::string> extra = {"TERM=dumb", "A=2", "COLORTERM=no", "B=x=y"};
  EXPECT_EQ(detail::childEnv(base, extra),
            (std::vector<std::string>{"HOME=/root", "PATH=/bin", "NOEQUALS", "TERMINAL=keep", "A=2",
                                      "B=x=y", "TERM=xterm-256color", "COLORTERM=truecolor",
                                      "TERM_PROGRAM=lumelterm"}));
}

// A file that is not executable, a directory, a name that does not exist and the empty name all
// fail with the same message.
TEST(LookPath, SearchPath) {
  TempDir dir;
  const std::string exe = dir.Write("tool", "#!/bin/sh\n");
  chmod(exe.c_str(), 0755);
  dir.Write("plain", "");
  mkdir((dir.Path() + "/adir").c_str(), 0755);
  EXPECT_EQ(detail::lookPath("tool", "/nonexistent:" + dir.Path()), exe);
  EXPECT_EQ(detail::lookPath("./anything", ""), "./anything");  // a slash: used as it is
  for (const char* name : {"plain", "adir", "missing", ""}) {
    auto r = detail::lookPath(name, dir.Path());
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().Message(),
              std::string("exec: \"") + name + "\": executable file not found in $PATH");
  }
  // A relative entry, here the current directory, is never searched.
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  EXPECT_FALSE(detail::lookPath("tool", ":.").has_value());
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// The size is checked before any child starts: the marker file is never created, and the count of
// descriptors is back where it was.
TEST(Launcher, BadWindowSizeFailsBeforeStartingAndLeavesNothingOpen) {
  auto launcher = NewLauncher();
  TempDir dir;
  const std::string mark = dir.Path() + "/must-not-run";
  const int before = openDescriptors();
  for (auto [c, r] : {std::pair{0, 24}, std::pair{80, -1}}) {
    auto result = launcher->Start(spec({"/bin/sh", "-c", "touch '" + mark + "'"}, c, r));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Message(),
              "pty: window size must be positive, got " + std::to_string(c) + "x" + std::to_string(r));
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_NE(access(mark.c_str(), F_OK), 0);
}

// The first case fails in the PATH lookup. The other two fail at exec, and the child's errno is
// reported as the reason: /etc/passwd is not executable.
TEST(Launcher, StartFailuresNameTheProgramAndTheReason) {
  auto launcher = NewLauncher();
  const int before = openDescriptors();
  struct {
    termsession::Spec spec;
    std::string want;
  } cases[] = {
      {spec({"lumelui-no-such-program"}),
       "pty: start lumelui-no-such-program: exec: \"lumelui-no-such-program\": executable file "
       "not found in $PATH"},
      {spec({"/nonexistent/prog", "-x"}),
       "pty: start /nonexistent/prog: no such file or directory"},
      {spec({"/etc/passwd"}), "pty: start /etc/passwd: permission denied"},
  };
  termsession::Spec badDir = spec({"/bin/true"});
  badDir.Dir = "/nonexistent-dir";
  cases[0].spec.Dir = "";
  for (auto& c : cases) {
    auto r = launcher->Start(c.spec);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // A failed chdir in the child is reported with the program's name and the directory.
  auto r = launcher->Start(badDir);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "pty: start /bin/true: chdir /nonexistent-dir: no such file or directory");
  EXPECT_EQ(openDescriptors(), before);
}

// The inherited TERM, LINES and COLUMNS and the requested TERM=dumb must all be replaced. Output
// lines end in "\r\n" because the terminal's output processing turns each line feed into CR LF.
// The leading "\n" makes each match a whole variable.
TEST(Launcher, ChildEnvironmentAndDirectory) {
  ScopedEnv term("TERM", "linux");
  ScopedEnv lines("LINES", "40");
  ScopedEnv cols("COLUMNS", "132");
  auto launcher = NewLauncher();
  termsession::Spec s = spec({"/bin/sh", "-c", "env; pwd; echo END"});
  s.Env = {"LUMELUI_EXTRA=1", "TERM=dumb"};
  s.Dir = "/usr";
  auto p = launcher->Start(s);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  Output out(*p);
  const std::string text = out.WaitEnd();
  EXPECT_THAT(text, HasSubstr("\nTERM=xterm-256color\r\n"));
  EXPECT_THAT(text, HasSubstr("\nCOLORTERM=truecolor\r\n"));
  EXPECT_THAT(text, HasSubstr("\nTERM_PROGRAM=lumelterm\r\n"));
  EXPECT_THAT(text, HasSubstr("LUMELUI_EXTRA=1\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("LINES=")));
  EXPECT_THAT(text, Not(HasSubstr("COLUMNS=")));
  EXPECT_THAT(text, Not(HasSubstr("TERM=linux")));
  EXPECT_THAT(text, Not(HasSubstr("TERM=dumb")));
  EXPECT_THAT(text, HasSubstr("\n/usr\r\nEND"));
  // An exit status of 0 gives an empty error.
  EXPECT_FALSE((*p)->Wait());
}

// The spaces around SHELL are trimmed, and $0 shows the shell started by its path with no leading
// dash. The test's own HOME and HISTFILE keep it off the user's files.
TEST(Launcher, LoginShellStartsWithoutLeadingDash) {
  ScopedEnv shell("SHELL", "  /bin/bash  ");
  TempDir home;  // no start-up file or history of the user's is read or written
  termsession::Spec s = spec({});
  s.Env = {"HOME=" + home.Path(), "HISTFILE=/dev/null", "PS1=ready> "};
  auto p = NewLauncher()->Start(s);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  Output out(*p);
  // The system's bashrc may set its own prompt over PS1.
  ASSERT_THAT(out.WaitForAny({"> ", "$ ", "# "}), ::testing::ContainsRegex("[>$#] $"));
  // The command ends with a carriage return, as Enter would send it, and "exit 0" lets the output
  // and the wait end.
  ASSERT_FALSE((*p)->Write("echo \"zero=$0 \"; exit 0\r").Err);
  EXPECT_THAT(out.WaitFor("zero=/bin/bash "), HasSubstr("zero=/bin/bash "));
  out.WaitEnd();
  EXPECT_FALSE((*p)->Wait());
}

// stty size prints rows before columns, so a start at 91x17 prints "17 91". The resize happens
// while the script waits at its first read, so the second stty sees 40 120. Resize(0, 40) fails
// and leaves the size as it was.
TEST(Launcher, WindowSizeSeenByTheChild) {
  auto p = NewLauncher()->Start(spec({"/bin/sh", "-c", "stty size; read x; stty size; read x"}, 91, 17));
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  Output out(*p);
  EXPECT_THAT(out.WaitFor("17 91\r\n"), HasSubstr("17 91\r\n"));
  EXPECT_FALSE((*p)->Resize(120, 40));
  EXPECT_EQ((*p)->Resize(0, 40).Message(), "pty: window size must be positive, got 0x40");
  ASSERT_FALSE((*p)->Write("\r").Err);
  EXPECT_THAT(out.WaitFor("40 120\r\n"), HasSubstr("40 120\r\n"));
  // The second line releases the script's last read so that it exits.
  ASSERT_FALSE((*p)->Write("\r").Err);
  out.WaitEnd();
}

// Typed with echo off: 'a', a two-byte UTF-8 character, one erase byte, 'b' and Enter. The read
// line is "ab" only if the single erase removes both bytes.
TEST(Launcher, TerminalModesTakeUTF8Erase) {
  // With UTF-8 input on, one erase removes a whole two-byte character in the kernel's line editor.
  auto p = NewLauncher()->Start(spec({"/bin/sh", "-c", "stty -echo; read line; printf '[%s]' \"$line\""}));
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  Output out(*p);
  // Wait until echo is off before typing.
  std::this_thread::sleep_for(200ms);
  ASSERT_FALSE((*p)->Write("a\xc3\xa9\x7f" "b\r").Err);
  EXPECT_THAT(out.WaitEnd(), HasSubstr("[ab]"));
}

// Each case checks the first Wait's result, then that a second Wait returns the same error. Two
// Close calls after the end must both succeed.
TEST(Launcher, ExitStatusAndSignalAreRecordedOnce) {
  auto launcher = NewLauncher();
  struct {
    std::vector<std::string> command;
    std::string want;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, ""},
      {{"/bin/sh", "-c", "exit 3"}, "exit status 3"},
      {{"/bin/sh", "-c", "kill -KILL $$"}, "signal: killed"},
  };
  for (const auto& c : cases) {
    auto p = launcher->Start(spec(c.command));
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    Output out(*p);
    out.WaitEnd();
    const Error first = (*p)->Wait();
    EXPECT_EQ(first.Message(), c.want);
    EXPECT_EQ((*p)->Wait(), first);  // the same result, not a second wait
    EXPECT_FALSE((*p)->Close());
    EXPECT_FALSE((*p)->Close());
  }
}

// The blocked signal, the ignored SIGPIPE and the leaked descriptor are undone right after Start,
// because only the start itself needs them.
TEST(Launcher, ChildGetsACleanStart) {
  // This thread blocks SIGINT, the process ignores SIGPIPE and holds a descriptor that is not
  // close-on-exec: none of it may reach the child.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto oldPipe = signal(SIGPIPE, SIG_IGN);
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);

  auto p = NewLauncher()->Start(spec({"/bin/sh", "-c", "echo pid=$$.; exec sleep 30"}));
  close(leaked);
  signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  Output out(*p);
  std::string text = out.WaitFor(".");
  const auto at = text.find("pid=");
  ASSERT_NE(at, std::string::npos) << text;
  // The dot after $$ marks where the number ends, so the pid is the text between "pid=" and the
  // first dot after it.
  const std::string pid = text.substr(at + 4, text.find('.', at) - at - 4);

  // Wait until sleep has replaced the shell and gone to sleep: the kernel renames the process
  // before it drops the shell's signal dispositions, so a read in between sees the shell's.
  std::string status;
  // Up to 250 tries 20 ms apart, about five seconds. The state must be sleeping as well as the
  // name changed, so that the masks read are sleep's own.
  for (int i = 0; i < 250; ++i) {
    std::ifstream in("/proc/" + pid + "/status");
    status.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (status.find("Name:\tsleep") != std::string::npos && status.find("State:\tS") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_THAT(status, HasSubstr("Name:\tsleep"));
  // Both masks all zero: no signal blocked or ignored was carried into the child.
  EXPECT_THAT(status, HasSubstr("SigBlk:\t0000000000000000\n"));
  EXPECT_THAT(status, HasSubstr("SigIgn:\t0000000000000000\n"));

  // sleep may hold a file open for a moment while it starts; a descriptor inherited from us would
  // stay for good.
  std::vector<std::string> fds;
  // Up to 100 tries, until exactly three descriptors remain.
  for (int i = 0; i < 100; ++i) {
    fds.clear();
    DIR* d = opendir(("/proc/" + pid + "/fd").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') fds.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(fds.begin(), fds.end());
    if (fds.size() == 3) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));

  // A new session led by the child, with the pseudo-terminal as its controlling terminal.
  std::ifstream statFile("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The command name inside the parentheses may hold spaces, so the fields are read from after the
  // last ')'. Then come state, parent, process group, session, terminal and foreground group.
  const std::string afterName = stat.substr(stat.rfind(')') + 2);
  std::istringstream fields(afterName);
  std::string state, ppid, pgrp, session, ttyNr, tpgid;
  fields >> state >> ppid >> pgrp >> session >> ttyNr >> tpgid;
  // Session equal to the pid means the child leads its own session. A tpgid equal to the pid means
  // its group is the terminal's foreground group.
  EXPECT_EQ(session, pid);
  EXPECT_NE(ttyNr, "0");
  EXPECT_EQ(tpgid, pid);

  // The output is drained before Wait, which reports the signal's description in lower case.
  kill(std::stoi(pid), SIGTERM);
  out.WaitEnd();
  EXPECT_EQ((*p)->Wait().Message(), "signal: terminated");
}

// sleep writes nothing, so the reader stays blocked until Close wakes it. After Close, a write
// fails at once. Closing the master hangs up the session, so Wait, within its grace after Close,
// sees sh killed by the hangup signal.
TEST(Launcher, CloseWakesABlockedReadAndHangsUpTheChild) {
  auto p = NewLauncher()->Start(spec({"/bin/sh", "-c", "sleep 30"}));
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  std::optional<termsession::IOResult> got;
  std::thread reader([&] {
    std::vector<char> buf(64);
    got = (*p)->Read(buf);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE((*p)->Close());
  reader.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Err);
  EXPECT_TRUE((*p)->Write("x").Err);
  EXPECT_EQ((*p)->Wait().Message(), "signal: hangup");
}

}  // namespace
}  // namespace lumelui::pty
