#include "framework/termsession/session.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace lumelui::termsession {

const Error ErrClosed = Error::New("session: the terminal has closed");
const Error ErrNoShell = Error::New("session: no command and no login shell to fall back on");

namespace {

constexpr std::size_t kChunk = 32768;

class terminalEmulator : public Emulator {
 public:
  explicit terminalEmulator(std::shared_ptr<vt::Terminal> t) : t_(std::move(t)) {}
  std::vector<std::string> Buffer() override { return t_->Buffer(); }
  std::string Replies() override { return t_->Replies(); }
  void Resize(int cols, int rows) override { t_->Resize(cols, rows); }
  vt::Snapshot Snapshot() override { return t_->Snapshot(); }
  vt::Status Status() override { return t_->Status(); }
  IOResult Write(std::string_view bytes) override {
    auto r = t_->Write(bytes);
    if (!r) return IOResult{0, r.error()};
    return IOResult{*r, {}};
  }

 private:
  std::shared_ptr<vt::Terminal> t_;
};

}  // namespace

std::shared_ptr<Emulator> EmulatorOf(std::shared_ptr<vt::Terminal> terminal) {
  if (!terminal) return nullptr;
  return std::make_shared<terminalEmulator>(std::move(terminal));
}

namespace detail {

// Shared by the Service object, the reader thread and the writer thread. Two locks, never held
// together and never held while the emulator, the pseudo-terminal or notify is called:
// mu guards done and exit; wmu guards the write queue.
struct State {
  std::shared_ptr<PTY> pty;
  std::shared_ptr<Emulator> emulator;
  Notify notify;

  mutable std::mutex mu;
  bool done = false;
  Error exit;

  std::mutex wmu;
  std::condition_variable wcv;
  std::deque<std::string> queue;  // byte strings waiting for the writer, oldest first
  bool stopWriting = false;       // the child has ended or the terminal was closed
  Error writeErr;                 // the first failed write, reported by the next Send

  bool ended() const {
    std::lock_guard lk(mu);
    return done;
  }

  // Queues bytes for the writer thread; false when writing has stopped.
  bool enqueue(std::string bytes) {
    {
      std::lock_guard lk(wmu);
      if (stopWriting) return false;
      queue.push_back(std::move(bytes));
    }
    wcv.notify_one();
    return true;
  }

  void stopWriter() {
    {
      std::lock_guard lk(wmu);
      stopWriting = true;
      queue.clear();
    }
    wcv.notify_all();
  }

  // The writer thread: writes queued byte strings in order, one Write each, until writing stops.
  static void writer(std::shared_ptr<State> s) {
    for (;;) {
      std::string bytes;
      {
        std::unique_lock lk(s->wmu);
        s->wcv.wait(lk, [&] { return s->stopWriting || !s->queue.empty(); });
        if (s->stopWriting) return;
        bytes = std::move(s->queue.front());
        s->queue.pop_front();
      }
      IOResult r = s->pty->Write(bytes);
      if (r.Err) {
        std::lock_guard lk(s->wmu);
        if (!s->writeErr) s->writeErr = r.Err;
      }
    }
  }

  void drainReplies() {
    std::string replies = emulator->Replies();
    if (!replies.empty()) enqueue(std::move(replies));
  }

  void finish() {
    Error err = pty->Wait();
    {
      std::lock_guard lk(mu);
      done = true;
      exit = std::move(err);
    }
    stopWriter();
    if (notify) notify();
  }

  // The reader thread: output into the emulator, replies back to the child, until the output
  // ends; then the child is waited for.
  static void pump(std::shared_ptr<State> s) {
    std::vector<char> buffer(kChunk);
    for (;;) {
      IOResult r = s->pty->Read(std::span<char>(buffer.data(), buffer.size()));
      const std::size_t n = std::min(r.Count, buffer.size());
      if (n > 0) {
        s->emulator->Write(std::string_view(buffer.data(), n));
        s->drainReplies();
        if (s->notify) s->notify();
      }
      if (r.Err) break;
    }
    s->finish();
  }
};

}  // namespace detail

Service::Service(std::shared_ptr<detail::State> state) : s_(std::move(state)) {}
Service::~Service() = default;

Error Service::Send(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (s_->ended()) return ErrClosed;
  {
    std::lock_guard lk(s_->wmu);
    if (s_->writeErr) return s_->writeErr;
  }
  std::string copy;
  try {
    copy.assign(bytes);
  } catch (const std::bad_alloc&) {
    return Error::New(fmt::format("session: no memory for {} bytes of input", bytes.size()));
  }
  if (!s_->enqueue(std::move(copy))) return ErrClosed;
  return {};
}

Error Service::Resize(int cols, int rows) {
  if (cols <= 0 || rows <= 0) return {};
  s_->emulator->Resize(cols, rows);
  if (s_->ended()) return {};
  return s_->pty->Resize(cols, rows);
}

vt::Snapshot Service::Snapshot() const { return s_->emulator->Snapshot(); }
vt::Status Service::Status() const { return s_->emulator->Status(); }
std::vector<std::string> Service::Buffer() const { return s_->emulator->Buffer(); }
bool Service::Ended() const { return s_->ended(); }

Error Service::Exit() const {
  std::lock_guard lk(s_->mu);
  return s_->exit;
}

Error Service::Close() {
  Error err = s_->pty->Close();
  s_->stopWriter();
  return err;
}

Result<std::shared_ptr<Service>> Start(Launcher* launcher, std::shared_ptr<Emulator> emulator,
                                       Notify notify, const Spec& spec) {
  if (launcher == nullptr || !emulator) {
    return Fail(Error::New("session: a launcher and an emulator are required"));
  }
  auto pty = launcher->Start(spec);
  if (!pty) return Fail(pty.error());
  if (!*pty) return Fail(Error::New("session: the launcher returned no terminal"));

  auto state = std::make_shared<detail::State>();
  state->pty = std::move(*pty);
  state->emulator = std::move(emulator);
  state->notify = std::move(notify);
  state->emulator->Resize(spec.Cols, spec.Rows);

  // Neither thread is ever joined: they end with the child's output (or with Close) and must not
  // hold up or abort the process when it exits while they are still blocked. They start with
  // every signal blocked, so that signals meant for the process are taken by the application's
  // own threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  bool writerStarted = false;
  try {
    std::thread(detail::State::writer, state).detach();
    writerStarted = true;
    std::thread(detail::State::pump, state).detach();
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Without its reader the session cannot run: hang up the child and report.
    if (writerStarted) state->stopWriter();
    state->pty->Close();
    return Fail(Error::New(fmt::format("session: start threads: {}", e.what())));
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return std::make_shared<Service>(std::move(state));
}

}  // namespace lumelui::termsession
