#include "framework/termsession/session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/pty/pty.h"
#include "framework/vt/keys.h"
#include "framework/vt/terminal.h"
#include "tests/support/temp_dir.h"

namespace lumelui::termsession {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---- Fakes for the session's own logic ----------------------------------------------------

// A pseudo-terminal whose output is scripted by the test and whose writes are recorded; writes
// can be held back to play a child that does not read.
class FakePTY : public PTY {
 public:
  // Queues output for Read; an error ends the output.
  void Output(std::string bytes, Error err = {}) {
    std::lock_guard lk(mu_);
    reads_.push_back({std::move(bytes), std::move(err)});
    cv_.notify_all();
  }
  void HoldWrites(bool hold) {
    std::lock_guard lk(mu_);
    hold_ = hold;
    cv_.notify_all();
  }
  void FailWrites(Error err) {
    std::lock_guard lk(mu_);
    writeErr_ = std::move(err);
  }
  std::vector<std::string> Writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }
  int Attempts() {
    std::lock_guard lk(mu_);
    return attempts_;
  }
  std::vector<std::pair<int, int>> Resizes() {
    std::lock_guard lk(mu_);
    return resizes_;
  }
  // Outputs queued and not yet read whole.
  std::size_t Pending() {
    std::lock_guard lk(mu_);
    return reads_.size();
  }
  int waits = 0;
  Error waitResult;
  Error resizeResult;

  Error Close() override {
    Output("", Error::New("closed"));
    return {};
  }
  IOResult Read(std::span<char> buffer) override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !reads_.empty(); });
    auto& [bytes, err] = reads_.front();
    if (bytes.size() > buffer.size()) {  // the rest is left for the next read
      std::copy_n(bytes.begin(), buffer.size(), buffer.begin());
      bytes.erase(0, buffer.size());
      return {buffer.size(), {}};
    }
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    IOResult r{bytes.size(), err};
    reads_.pop_front();
    return r;
  }
  Error Resize(int cols, int rows) override {
    std::lock_guard lk(mu_);
    resizes_.emplace_back(cols, rows);
    return resizeResult;
  }
  Error Wait() override {
    ++waits;
    return waitResult;
  }
  // Writes that have begun, held or not.
  int Entered() {
    std::lock_guard lk(mu_);
    return entered_;
  }
  IOResult Write(std::string_view bytes) override {
    std::unique_lock lk(mu_);
    ++entered_;
    cv_.wait(lk, [&] { return !hold_; });
    ++attempts_;
    if (writeErr_) return {0, writeErr_};
    writes_.emplace_back(bytes);
    return {bytes.size(), {}};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, Error>> reads_;
  std::vector<std::string> writes_;
  std::vector<std::pair<int, int>> resizes_;
  bool hold_ = false;
  int attempts_ = 0;
  int entered_ = 0;
  Error writeErr_;
};

class FakeLauncher : public Launcher {
 public:
  std::shared_ptr<FakePTY> pty = std::make_shared<FakePTY>();
  Error err;
  Result<std::shared_ptr<PTY>> Start(const Spec&) override {
    if (err) return Fail(err);
    return pty;
  }
};

// Records what it is given; answers every "?" in the output with "!" as a device reply.
class FakeEmulator : public Emulator {
 public:
  std::vector<std::string> Buffer() override { return {}; }
  std::string Replies() override {
    std::lock_guard lk(mu);
    return std::exchange(replies, "");
  }
  void Resize(int cols, int rows) override {
    std::lock_guard lk(mu);
    resizes.emplace_back(cols, rows);
  }
  vt::Snapshot Snapshot() override { return {}; }
  vt::Status Status() override { return {}; }
  IOResult Write(std::string_view bytes) override {
    std::lock_guard lk(mu);
    written.emplace_back(bytes);
    replies.append(std::count(bytes.begin(), bytes.end(), '?'), '!');
    return {bytes.size(), {}};
  }
  std::mutex mu;
  std::vector<std::string> written;
  std::vector<std::pair<int, int>> resizes;
  std::string replies;
};

TEST(Start, NeedsALauncherAndAnEmulatorAndPassesLaunchErrorsOn) {
  FakeLauncher launcher;
  auto r = Start(nullptr, std::make_shared<FakeEmulator>(), nullptr, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "session: a launcher and an emulator are required");
  r = Start(&launcher, nullptr, nullptr, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "session: a launcher and an emulator are required");

  launcher.err = Error::New("pty: unlock: boom");
  r = Start(&launcher, std::make_shared<FakeEmulator>(), nullptr, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), launcher.err);  // unchanged: the same error
}

TEST(Service, PumpsOutputRepliesAndNotifiesUntilTheEnd) {
  FakeLauncher launcher;
  auto emu = std::make_shared<FakeEmulator>();
  std::atomic<int> notified{0};
  Spec spec;
  spec.Cols = 100;
  spec.Rows = 30;
  launcher.pty->waitResult = Error::New("exit status 2");
  auto s = Start(&launcher, emu, [&] { ++notified; }, spec);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(emu->resizes, (std::vector<std::pair<int, int>>{{100, 30}}));

  launcher.pty->Output("hello");
  launcher.pty->Output("query??");
  ASSERT_TRUE(waitUntil([&] { return launcher.pty->Writes().size() == 1; }));
  EXPECT_EQ(launcher.pty->Writes()[0], "!!");  // one write holding both replies
  EXPECT_FALSE((*s)->Ended());

  // Bytes that come with the error are still handled.
  launcher.pty->Output("last", Error::New("read /dev/ptmx: input/output error"));
  ASSERT_TRUE(waitUntil([&] { return (*s)->Ended(); }));
  {
    std::lock_guard lk(emu->mu);
    EXPECT_EQ(emu->written, (std::vector<std::string>{"hello", "query??", "last"}));
  }
  EXPECT_TRUE(waitUntil([&] { return notified == 4; }));  // three chunks and the end
  EXPECT_EQ(launcher.pty->waits, 1);
  EXPECT_EQ((*s)->Exit(), launcher.pty->waitResult);

  EXPECT_EQ((*s)->Send("x"), ErrClosed);
  EXPECT_EQ((*s)->Send("x").Message(), "session: the terminal has closed");
  EXPECT_FALSE((*s)->Send(""));
  EXPECT_FALSE((*s)->Resize(0, 10));
  EXPECT_FALSE((*s)->Resize(120, 0));
  EXPECT_FALSE((*s)->Resize(100, 30));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(emu->resizes, (std::vector<std::pair<int, int>>{{100, 30}, {100, 30}}));
  EXPECT_TRUE(launcher.pty->Resizes().empty());  // the pseudo-terminal is left alone after the end
}

TEST(Service, OutputBeyondWhatWaitsForTheParserArrivesWholeAndInOrder) {
  // An emulator that holds its first write until released, so that the reader runs ahead until
  // it has no room left, and must then wait; the output is more than that room, in reads whose
  // sizes do not divide it, so that reads wrap around the room they share.
  struct heldEmulator : FakeEmulator {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    IOResult Write(std::string_view bytes) override {
      {
        std::unique_lock lk(gate);
        opened.wait(lk, [&] { return open; });
      }
      return FakeEmulator::Write(bytes);
    }
  };
  FakeLauncher launcher;
  auto emu = std::make_shared<heldEmulator>();
  auto s = Start(&launcher, emu, nullptr, {});
  ASSERT_TRUE(s.has_value());
  std::string sent;
  constexpr int kReads = 80;
  for (int i = 0; i < kReads; i++) {
    std::string bytes(30001, '\0');
    for (std::size_t j = 0; j < bytes.size(); j++) bytes[j] = static_cast<char>((i * 7 + j) % 251);
    sent += bytes;
    launcher.pty->Output(std::move(bytes), i + 1 == kReads ? Error::New("EOF") : Error{});
  }
  // About 2.3 MiB: the reader stops with output still unread.
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(launcher.pty->Pending(), 0u);
  EXPECT_FALSE((*s)->Ended());
  {
    std::lock_guard lk(emu->gate);
    emu->open = true;
  }
  emu->opened.notify_all();
  ASSERT_TRUE(waitUntil([&] { return (*s)->Ended(); }));
  std::lock_guard lk(emu->mu);
  std::string got;
  for (const auto& w : emu->written) {
    EXPECT_LE(w.size(), 32768u);
    got += w;
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);  // not printed: megabytes
}

TEST(Service, ResizeWhileRunningReachesThePseudoTerminal) {
  FakeLauncher launcher;
  auto emu = std::make_shared<FakeEmulator>();
  auto s = Start(&launcher, emu, nullptr, {});
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE((*s)->Resize(0, 10));
  EXPECT_FALSE((*s)->Resize(90, 20));
  launcher.pty->resizeResult = Error::New("pty: set size: bad");
  EXPECT_EQ((*s)->Resize(91, 21), launcher.pty->resizeResult);
  EXPECT_EQ(launcher.pty->Resizes(), (std::vector<std::pair<int, int>>{{90, 20}, {91, 21}}));
  EXPECT_EQ(emu->resizes, (std::vector<std::pair<int, int>>{{0, 0}, {90, 20}, {91, 21}}));
  (*s)->Close();
}

TEST(Service, SendNeverWaitsForTheChildAndKeepsTheOrder) {
  FakeLauncher launcher;
  auto emu = std::make_shared<FakeEmulator>();
  auto s = Start(&launcher, emu, nullptr, {});
  ASSERT_TRUE(s.has_value());
  launcher.pty->HoldWrites(true);  // the child stops reading
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    sent.push_back(std::to_string(i) + ";");
    EXPECT_FALSE((*s)->Send(sent.back()));
  }
  launcher.pty->Output("?");  // a device reply queues behind the keys already sent
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(launcher.pty->Writes().empty());
  launcher.pty->HoldWrites(false);
  sent.push_back("!");
  ASSERT_TRUE(waitUntil([&] { return launcher.pty->Writes().size() == sent.size(); }));
  EXPECT_EQ(launcher.pty->Writes(), sent);

  // A failed write is reported by the next Send.
  const Error bad = Error::New("write /dev/ptmx: input/output error");
  launcher.pty->FailWrites(bad);
  EXPECT_FALSE((*s)->Send("lost"));
  ASSERT_TRUE(waitUntil([&] { return (*s)->Send("next") == bad; }));
  (*s)->Close();
}

TEST(Service, RepliesThatAChildLeavesUnreadAreDroppedAndNeverHoldUpOutputOrKeys) {
  FakeLauncher launcher;
  auto emu = std::make_shared<FakeEmulator>();
  auto s = Start(&launcher, emu, nullptr, {});
  ASSERT_TRUE(s.has_value());
  auto parsed = [&] {
    std::lock_guard lk(emu->mu);
    return emu->written.size();
  };
  launcher.pty->HoldWrites(true);  // the child reads nothing
  launcher.pty->Output(std::string(600, '?'));
  ASSERT_TRUE(waitUntil([&] { return parsed() == 1; }));
  launcher.pty->Output(std::string(600, '?'));  // no room left: these replies are dropped
  launcher.pty->Output("?");
  launcher.pty->Output("more output");  // parsed without waiting for the writer
  ASSERT_TRUE(waitUntil([&] { return parsed() == 4; }));

  // The user's bytes go before the reply still queued (the first one is being written).
  ASSERT_TRUE(waitUntil([&] { return launcher.pty->Entered() == 1; }));
  EXPECT_FALSE((*s)->Send("key"));
  launcher.pty->HoldWrites(false);
  ASSERT_TRUE(waitUntil([&] { return launcher.pty->Writes().size() == 3; }));
  EXPECT_EQ(launcher.pty->Writes(), (std::vector<std::string>{std::string(600, '!'), "key", "!"}));

  // Once written, the replies leave room again.
  launcher.pty->Output("??");
  ASSERT_TRUE(waitUntil([&] { return launcher.pty->Writes().size() == 4; }));
  EXPECT_EQ(launcher.pty->Writes().back(), "!!");
  (*s)->Close();
  EXPECT_TRUE(waitUntil([&] { return (*s)->Ended(); }));
}

TEST(Service, RepliesLeaveRoomForWhatTheChildHasNotRead) {
  struct backlogPTY : FakePTY, InputBacklog {
    std::atomic<std::size_t> unread{0};
    std::size_t Unread() override { return unread; }
  };
  FakeLauncher launcher;
  auto pty = std::make_shared<backlogPTY>();
  launcher.pty = pty;
  auto emu = std::make_shared<FakeEmulator>();
  auto s = Start(&launcher, emu, nullptr, {});
  ASSERT_TRUE(s.has_value());
  pty->unread = 1000;
  pty->Output(std::string(30, '?'));  // 1030 bytes would wait: dropped
  pty->Output("?");                   // 1001: written
  ASSERT_TRUE(waitUntil([&] { return pty->Writes().size() == 1; }));
  EXPECT_EQ(pty->Writes(), (std::vector<std::string>{"!"}));
  (*s)->Close();
}

TEST(Service, FailedWritesAreReportedOnceAndOnlyForSentBytes) {
  FakeLauncher launcher;
  auto emu = std::make_shared<FakeEmulator>();
  auto s = Start(&launcher, emu, nullptr, {});
  ASSERT_TRUE(s.has_value());
  const Error bad = Error::New("write /dev/ptmx: input/output error");

  // A device reply whose write fails is dropped without a word: no later Send hears of it.
  launcher.pty->FailWrites(bad);
  launcher.pty->Output("?");
  ASSERT_TRUE(waitUntil([&] { return launcher.pty->Attempts() == 1; }));
  launcher.pty->FailWrites({});
  EXPECT_FALSE((*s)->Send("a"));
  ASSERT_TRUE(waitUntil([&] { return launcher.pty->Writes() == std::vector<std::string>{"a"}; }));

  // A failed key write is returned by the next Send, once; the keys after it go through again.
  launcher.pty->FailWrites(bad);
  EXPECT_FALSE((*s)->Send("lost"));
  ASSERT_TRUE(waitUntil([&] { return launcher.pty->Attempts() == 3; }));
  launcher.pty->FailWrites({});
  // The writer records the failure just after the attempt: until then, probes go through.
  ASSERT_TRUE(waitUntil([&] { return (*s)->Send("probe") == bad; }));
  EXPECT_FALSE((*s)->Send("b"));
  EXPECT_FALSE((*s)->Send("c"));
  std::vector<std::string> got;
  ASSERT_TRUE(waitUntil([&] {
    got = launcher.pty->Writes();
    std::erase(got, "probe");
    return got.size() == 3;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  (*s)->Close();
}

// ---- The real thing: a shell on a pseudo-terminal feeding the emulator -------------------------

using lumelui::testing::TempDir;

struct Real {
  std::shared_ptr<vt::Terminal> term;
  std::shared_ptr<Service> session;
  TempDir home;

  explicit Real(std::vector<std::string> command, int cols = 80, int rows = 24) {
    term = vt::New(cols, rows);
    Spec spec;
    spec.Command = std::move(command);
    // A private home, so that no start-up file or history of the user's is read or written.
    spec.Env = {"HOME=" + home.Path(), "HISTFILE=/dev/null", "PS1=$ ", "INPUTRC=/dev/null"};
    spec.Cols = cols;
    spec.Rows = rows;
    auto launcher = pty::NewLauncher();
    auto s = Start(launcher.get(), EmulatorOf(term), nullptr, spec);
    if (!s) {
      ADD_FAILURE() << s.error().Message();
      return;
    }
    session = *s;
  }
  ~Real() {
    if (session) session->Close();
  }
  bool HasLine(const std::string& line, std::chrono::milliseconds limit = 5000ms) {
    return waitUntil(
        [&] {
          auto b = session->Buffer();
          return std::find(b.begin(), b.end(), line) != b.end();
        },
        limit);
  }
  std::string Text() {
    std::string all;
    for (const auto& l : session->Buffer()) all += l + "\n";
    return all;
  }
  void Type(std::string_view text) {
    for (char c : text) {
      const vt::KeyPress key{static_cast<vt::Keysym>(static_cast<unsigned char>(c)), std::string(1, c), 0};
      ASSERT_FALSE(session->Send(term->Encode(key)));
    }
  }
  void Key(vt::Keysym sym, std::uint8_t mods = 0) {
    ASSERT_FALSE(session->Send(term->Encode({sym, "", vt::KeyMods(mods)})));
  }
};

TEST(RealSession, OutputOfAChildThatExitsIsKeptBeforeTheEnd) {
  Real r({"/bin/sh", "-c", "seq 1 3000; exit 5"});
  ASSERT_TRUE(r.session);
  ASSERT_TRUE(waitUntil([&] { return r.session->Ended(); }));
  const auto lines = r.session->Buffer();
  ASSERT_GE(lines.size(), 3000u);
  const auto last = std::find(lines.begin(), lines.end(), "3000");
  ASSERT_NE(last, lines.end());
  // Every number, in order, right before the end.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(*(last - 2999 + i), std::to_string(i + 1));
  EXPECT_EQ(r.session->Exit().Message(), "exit status 5");
  EXPECT_EQ(r.session->Send("x"), ErrClosed);
  EXPECT_FALSE(r.session->Send(""));
  EXPECT_FALSE(r.session->Resize(100, 30));
  EXPECT_EQ(r.session->Snapshot().Cols, 100);
}

TEST(RealSession, CursorPositionQueryIsAnsweredByTheReaderThread) {
  Real r({"/bin/sh", "-c",
          "stty raw -echo; printf 'abcd\\033[6n'; reply=$(head -c 6 | tr '\\033' E); "
          "printf ' got %s\\r\\n' \"$reply\"; sleep 5"});
  ASSERT_TRUE(r.session);
  EXPECT_TRUE(r.HasLine("abcd got E[1;5R")) << r.Text();
}

TEST(RealSession, WindowSizeFollowsResize) {
  Real r({"/bin/sh", "-c", "stty size; read x; stty size; sleep 5"}, 77, 19);
  ASSERT_TRUE(r.session);
  EXPECT_TRUE(r.HasLine("19 77")) << r.Text();
  EXPECT_FALSE(r.session->Resize(0, 50));
  EXPECT_FALSE(r.session->Resize(101, 33));
  EXPECT_EQ(r.session->Snapshot().Cols, 101);
  ASSERT_FALSE(r.session->Send("\r"));
  EXPECT_TRUE(r.HasLine("33 101")) << r.Text();
}

TEST(RealSession, MissingProgramIsAClearError) {
  auto launcher = pty::NewLauncher();
  Spec spec;
  spec.Command = {"/nonexistent/lumelui-shell"};
  spec.Cols = 80;
  spec.Rows = 24;
  auto s = Start(launcher.get(), EmulatorOf(vt::New(80, 24)), nullptr, spec);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "pty: start /nonexistent/lumelui-shell: no such file or directory");
}

TEST(RealSession, BashLineEditingRoundTrip) {
  Real r({"/bin/bash", "--norc", "--noprofile"});
  ASSERT_TRUE(r.session);
  ASSERT_TRUE(r.HasLine("$")) << r.Text();
  r.Type("echo abc");
  r.Key(vt::keysym::Left);
  r.Type("X");
  r.Key(vt::keysym::Return);
  EXPECT_TRUE(r.HasLine("abXc")) << r.Text();
  // Control+d on an empty line ends the shell, and with it the session.
  ASSERT_FALSE(r.session->Send(r.term->Encode({'d', "d", vt::ModControl})));
  ASSERT_TRUE(waitUntil([&] { return r.session->Ended(); }));
  EXPECT_FALSE(r.session->Exit());
  EXPECT_EQ(r.session->Send("echo more\r").Message(), "session: the terminal has closed");
}

TEST(RealSession, BracketedPasteRunsNothingBeforeReturn) {
  Real r({"/bin/bash", "--norc", "--noprofile"});
  ASSERT_TRUE(r.session);
  ASSERT_TRUE(waitUntil([&] { return r.term->Mode(vt::ModeBracketedPaste); })) << r.Text();
  ASSERT_FALSE(r.session->Send(r.term->Paste("echo one-$((1+1))\necho two-$((1+2))\n")));
  // Wait until the pasted text has been taken into the line, then give the shell time to run it
  // if it (wrongly) would.
  ASSERT_TRUE(waitUntil([&] { return r.Text().find("echo two-$((1+2))") != std::string::npos; }))
      << r.Text();
  std::this_thread::sleep_for(300ms);
  EXPECT_THAT(r.Text(), Not(HasSubstr("one-2")));
  r.Key(vt::keysym::Return);
  EXPECT_TRUE(r.HasLine("one-2")) << r.Text();
  EXPECT_TRUE(r.HasLine("two-3")) << r.Text();
}

TEST(RealSession, LargePasteToAChildThatDoesNotReadDoesNotBlock) {
  TempDir dir;
  const std::string flag = dir.Path() + "/go";
  const std::string out = dir.Path() + "/out";
  constexpr std::size_t kSize = 1 << 20;
  Real r({"/bin/sh", "-c",
          "stty raw -echo -iexten; printf 'ready\\r\\n'; while [ ! -e " + flag + " ]; do sleep 0.02; done; " +
              "head -c " + std::to_string(kSize) + " > " + out + "; printf 'done\\r\\n'; sleep 5"});
  ASSERT_TRUE(r.session);
  ASSERT_TRUE(r.HasLine("ready")) << r.Text();
  std::string data;
  data.reserve(kSize);
  for (int line = 0; data.size() < kSize; ++line) {
    data += std::to_string(line) + " the quick brown fox jumps over the lazy dog\n";
  }
  data.resize(kSize);

  // The child reads nothing until the flag exists, so a Send that waited for it would never
  // return: the watchdog turns that into a failure instead of a hang. (How fast Send returns is
  // measured by the session benchmark.)
  auto sent = std::async(std::launch::async, [&] {
    Error first = r.session->Send(data);
    Error second = r.session->Send("tail");  // queued behind the paste
    return std::make_pair(first, second);
  });
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready) << "Send blocked on a child that does not read";
  const auto [errData, errTail] = sent.get();
  ASSERT_FALSE(errData);
  ASSERT_FALSE(errTail);

  std::ofstream(flag) << "";
  ASSERT_TRUE(r.HasLine("done", 20000ms)) << r.Text();
  std::ifstream in(out, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(got.size(), data.size());
  const auto diff = std::mismatch(got.begin(), got.end(), data.begin());
  EXPECT_TRUE(diff.first == got.end())
      << "the bytes differ from offset " << (diff.first - got.begin()) << ": got "
      << got.substr(diff.first - got.begin(), 40) << " want "
      << data.substr(diff.first - got.begin(), 40);
}

TEST(RealSession, LoginShellWithPrivateHome) {
  // No command: the login shell from SHELL runs.
  const char* old = getenv("SHELL");
  const std::string saved = old ? old : "";
  setenv("SHELL", "/bin/bash", 1);
  Real r({});
  if (old) {
    setenv("SHELL", saved.c_str(), 1);
  } else {
    unsetenv("SHELL");
  }
  ASSERT_TRUE(r.session);
  ASSERT_TRUE(waitUntil([&] { return r.Text().find_first_not_of('\n') != std::string::npos; }));
  r.Type("echo \"[$0|$TERM|$COLORTERM|$TERM_PROGRAM]\"\r");
  EXPECT_TRUE(r.HasLine("[/bin/bash|xterm-256color|truecolor|lumelterm]")) << r.Text();
}

TEST(RealSession, CloseHangsUpTheChildAndEndsTheSession) {
  Real r({"/bin/sh", "-c", "echo up; sleep 30"});
  ASSERT_TRUE(r.session);
  ASSERT_TRUE(r.HasLine("up"));
  EXPECT_FALSE(r.session->Close());
  EXPECT_FALSE(r.session->Close());
  ASSERT_TRUE(waitUntil([&] { return r.session->Ended(); }));
  EXPECT_EQ(r.session->Exit().Message(), "signal: hangup");
  EXPECT_EQ(r.session->Send("x"), ErrClosed);
}

// The state letter of a process from /proc (R, S, Z, ...), or 0 when there is no such process.
char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// Reads "key pid" lines from the screen.
pid_t pidOnScreen(Real& r, const std::string& key) {
  pid_t pid = 0;
  waitUntil([&] {
    for (const auto& l : r.session->Buffer()) {
      if (l.starts_with(key + " ")) pid = std::stoi(l.substr(key.size() + 1));
    }
    return pid > 0;
  });
  return pid;
}

TEST(RealSession, EndsWhenTheShellExitsThoughOthersHoldTheTerminal) {
  TempDir dir;
  const std::string hungup = dir.Path() + "/hungup";
  const std::string fed = dir.Path() + "/fed", asleep = dir.Path() + "/asleep", watching = dir.Path() + "/watching";
  // A sleeper in a session of its own keeps the terminal open after the shell exits; a watcher
  // (ignoring SIGHUP) notes when its terminal is hung up; a third one floods the terminal with
  // output, which must not keep it open either. Each says when it has left the shell's session
  // (and the watcher, when it ignores SIGHUP), and the shell waits for all three before it exits:
  // the hang-up of the shell's session would otherwise reach one that has not yet left it.
  Real r({"/bin/sh", "-c",
          "echo shell $$; setsid sh -c 'touch " + asleep + "; exec sleep 60' & echo sleeper $!; "
          "setsid sh -c 'trap \"\" HUP; touch " + watching + "; while stty -g >/dev/null 2>&1; do sleep 0.02; done; "
              "echo x > " + hungup + "' & echo watcher $!; "
              "setsid sh -c 'trap \"\" HUP; touch " + fed + "; while :; do echo flood; done' & echo flooder $!; "
              "while [ ! -e " + fed + " ] || [ ! -e " + asleep + " ] || [ ! -e " + watching + " ]; do sleep 0.01; done; "
              "echo bye; exit 3"});
  ASSERT_TRUE(r.session);
  const pid_t shell = pidOnScreen(r, "shell"), sleeper = pidOnScreen(r, "sleeper"),
              watcher = pidOnScreen(r, "watcher"), flooder = pidOnScreen(r, "flooder");
  ASSERT_GT(shell, 0) << r.Text();
  ASSERT_GT(sleeper, 0) << r.Text();
  ASSERT_GT(flooder, 0) << r.Text();
  // The sleeper lives a minute: only the shell's end can end the session this soon.
  EXPECT_TRUE(waitUntil([&] { return r.session->Ended(); }, 10000ms)) << r.Text();
  EXPECT_EQ(r.session->Exit().Message(), "exit status 3");
  // The shell has been waited for: no zombie.
  EXPECT_EQ(processState(shell), 0);
  // What it left behind got the hang-up.
  EXPECT_TRUE(waitUntil([&] { return std::ifstream(hungup).good(); })) << "the terminal was not hung up";
  EXPECT_NE(processState(sleeper), 0);
  for (pid_t p : {sleeper, watcher, flooder}) kill(p, SIGKILL);
}

// The shell's own last words are all on the screen when the session ends at its exit.
TEST(RealSession, EveryLineOfAShellThatExitsIsKept) {
  for (int round = 0; round < 10; ++round) {
    Real r({"/bin/sh", "-c", "setsid sleep 60 & echo sleeper $!; seq 1 3000; printf last"});
    ASSERT_TRUE(r.session);
    const bool ended = waitUntil([&] { return r.session->Ended(); }, 10000ms);
    if (const pid_t sleeper = pidOnScreen(r, "sleeper"); sleeper > 0) kill(sleeper, SIGKILL);
    ASSERT_TRUE(ended) << r.Text();
    const auto lines = r.session->Buffer();
    const auto last = std::find(lines.begin(), lines.end(), "last");
    ASSERT_NE(last, lines.end()) << "round " << round;
    ASSERT_GE(last - lines.begin(), 3000);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(*(last - 3000 + i), std::to_string(i + 1)) << "round " << round;
  }
}

TEST(RealSession, CtrlCReachesAChildThatFloodsQueriesAndNeverReads) {
  // 2 MB of cursor-position queries from a child in raw mode that never reads its input: the
  // replies must not fill its input queue, or the kernel takes no more input, Ctrl-C included.
  Real r({"/bin/sh", "-c",
          "stty -icanon -echo; yes \"$(printf '\\033[6n')\" | head -c 2000000; echo; echo flooded; "
          "exec sleep 60"});
  ASSERT_TRUE(r.session);
  ASSERT_TRUE(r.HasLine("flooded", 60000ms)) << r.Text();
  EXPECT_FALSE(r.session->Send("\x03"));
  EXPECT_TRUE(waitUntil([&] { return r.session->Ended(); }, 10000ms));
  EXPECT_EQ(r.session->Exit().Message(), "signal: interrupt");
}

TEST(RealSession, CloseLeavesAChildThatIgnoresTheHangupToTheReaper) {
  Real r({"/bin/sh", "-c", "trap '' HUP; echo pid $$; exec sleep 60"});
  ASSERT_TRUE(r.session);
  pid_t pid = 0;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& l : r.session->Buffer()) {
      if (l.starts_with("pid ")) pid = std::stoi(l.substr(4));
    }
    return pid > 0;
  }));
  EXPECT_FALSE(r.session->Close());
  // The session ends without waiting for the child, whose thread is not kept.
  ASSERT_TRUE(waitUntil([&] { return r.session->Ended(); }, 5000ms));
  EXPECT_THAT(r.session->Exit().Message(), HasSubstr("still runs"));
  ASSERT_EQ(kill(pid, 0), 0);
  // When it ends, the shared reaper reaps it: no zombie stays behind.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_TRUE(waitUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

// Starts a session on a child that prints without pause, keeps the writer busy, then exits.
void exitWithBusySession() {
  auto term = vt::New(80, 24);
  Spec spec;
  spec.Command = {"/bin/sh", "-c", "while :; do echo spam spam spam; done"};
  spec.Cols = 80;
  spec.Rows = 24;
  auto launcher = pty::NewLauncher();
  auto s = Start(launcher.get(), EmulatorOf(term), nullptr, spec);
  if (!s) std::_Exit(3);
  waitUntil([&] { return term->Status().Revision > 20; });
  (*s)->Send(std::string(100000, 'x'));
  std::exit(0);
}

TEST(RealSessionDeathTest, ProcessExitsCleanlyWhileTheReaderIsBusy) {
  // The reader thread is never joined: the process must be able to end while it is still parsing
  // a child's output, without an abort from a joinable thread or a crash in static destruction.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithBusySession(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumelui::termsession
