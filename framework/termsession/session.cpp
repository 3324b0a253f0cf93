#include "framework/termsession/session.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace lumelui::termsession {

namespace {

constexpr std::size_t kChunk = 32768;  // the most one read takes, and one emulator write
// Output read and not yet parsed; room for some milliseconds of a flood, so that the reader keeps
// taking the child's output while the parser waits for a processor on a busy machine.
constexpr std::size_t kRing = std::size_t{1} << 20;
// Device replies are dropped, never waited for, once this many bytes of input would wait for a
// child that does not read: the replies queued here plus what the child has not read of its input.
// The kernel's input queue of a terminal holds 4 KiB, and once it is full it takes nothing more,
// not even the user's Ctrl-C; a program that floods queries without reading its input must not be
// able to fill it.
constexpr std::size_t kReplyRoom = 1024;

class terminalEmulator : public Emulator {
 public:
  explicit terminalEmulator(std::shared_ptr<vt::Terminal> t) : t_(std::move(t)) {}
  std::vector<std::string> Buffer() override { return t_->Buffer(); }
  vt::TextLines Text() override { return t_->Text(); }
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

// Shared by the Service object and the reader, parser and writer threads. Three locks, never held
// together and never held while the emulator, the pseudo-terminal or notify is called:
// mu guards done and exit; wmu the write queue; rmu the ring between reader and parser.
struct State {
  std::shared_ptr<PTY> pty;
  std::shared_ptr<Emulator> emulator;
  Notify notify;

  mutable std::mutex mu;
  bool done = false;
  Error exit;

  std::mutex wmu;
  std::condition_variable wcv;
  // Byte strings waiting for the writer, oldest first: keys and pastes from Send, which go before
  // any device reply, and the replies, which are never reported when their write fails.
  std::deque<std::string> input;
  std::deque<std::string> replies;
  bool stopWriting = false;  // the child has ended or the terminal was closed
  Error writeErr;            // a failed write of Send's bytes, reported once by the next Send
  std::size_t replyBytes = 0;  // reply bytes queued or being written

  bool ended() const {
    std::lock_guard lk(mu);
    return done;
  }

  // Queues bytes for the writer thread; false when writing has stopped.
  bool enqueue(std::string bytes) {
    {
      std::lock_guard lk(wmu);
      if (stopWriting) return false;
      input.push_back(std::move(bytes));
    }
    wcv.notify_all();
    return true;
  }

  // Queues device replies for the writer, or drops them when they would not fit in the room left
  // for replies (see kReplyRoom).
  void enqueueReply(std::string bytes) {
    auto* backlog = dynamic_cast<InputBacklog*>(pty.get());
    const std::size_t unread = backlog != nullptr ? backlog->Unread() : 0;
    {
      std::lock_guard lk(wmu);
      if (stopWriting || unread + replyBytes + bytes.size() > kReplyRoom) return;
      replyBytes += bytes.size();
      replies.push_back(std::move(bytes));
    }
    wcv.notify_all();
  }

  void stopWriter() {
    {
      std::lock_guard lk(wmu);
      stopWriting = true;
      input.clear();
      replies.clear();
    }
    wcv.notify_all();
  }

  // The writer thread: writes queued byte strings, one Write each, until writing stops: the
  // user's bytes in order, and device replies in order whenever no user bytes wait.
  static void writer(std::shared_ptr<State> s) {
    for (;;) {
      std::string next;
      bool reply = false;
      {
        std::unique_lock lk(s->wmu);
        s->wcv.wait(lk, [&] { return s->stopWriting || !s->input.empty() || !s->replies.empty(); });
        if (s->stopWriting) return;
        auto& from = s->input.empty() ? s->replies : s->input;
        reply = &from == &s->replies;
        next = std::move(from.front());
        from.pop_front();
      }
      IOResult r = s->pty->Write(next);
      std::lock_guard lk(s->wmu);
      if (reply) {
        s->replyBytes -= next.size();
      } else if (r.Err && !s->writeErr) {
        s->writeErr = r.Err;
      }
    }
  }

  void drainReplies() {
    std::string replies = emulator->Replies();
    if (!replies.empty()) enqueueReply(std::move(replies));
  }

  void finish() {
    Error err = pty->Wait();
    {
      std::lock_guard lk(mu);
      done = true;
      exit = std::move(err);
    }
    stopWriter();
    // The output ends with the child; processes it left behind on the terminal get the hang-up
    // that closing it gives, rather than a terminal that nobody reads any more.
    pty->Close();
    if (notify) notify();
  }

  // Output travels from the reader thread to the parser thread through one ring of bytes: each
  // read goes straight into the free space after the reads still waiting, and the parser takes
  // them in order, each as one chunk. Handing every read over in one of a few chunk buffers let
  // the reader stall as soon as the parser was a few reads behind (the pseudo-terminal hands out
  // at most a few KiB per read), which on a busy machine happened whenever the parser briefly
  // waited for a processor; the ring holds milliseconds of a flood instead. Each side is woken
  // only when it is waiting for the other. When the ring is full the reader waits, and the child
  // with it.
  std::mutex rmu;
  std::condition_variable readerCv;  // the reader waits here for room
  std::condition_variable parserCv;  // the parser waits here for reads
  std::unique_ptr<char[]> ring = std::make_unique_for_overwrite<char[]>(kRing);
  // Bytes read and bytes parsed since the start; a count's ring position is count % kRing. Every
  // read lies whole in the ring (it is never given more than the room left before the end).
  std::uint64_t readCount = 0;
  std::uint64_t parsedCount = 0;
  std::deque<std::size_t> reads;  // the sizes of the reads not yet parsed, oldest first
  bool readerWaits = false;
  bool parserWaits = false;
  bool outputEnded = false;  // the reader has seen the end of the output

  // The reader thread: the child's output, read by read, until a read fails.
  static void reader(std::shared_ptr<State> s) {
    for (;;) {
      std::size_t at;
      std::size_t room;
      {
        std::unique_lock lk(s->rmu);
        while (s->readCount - s->parsedCount == kRing) {
          s->readerWaits = true;
          s->readerCv.wait(lk);
        }
        s->readerWaits = false;
        at = static_cast<std::size_t>(s->readCount % kRing);
        room = std::min({kRing - static_cast<std::size_t>(s->readCount - s->parsedCount), kRing - at, kChunk});
      }
      IOResult r = s->pty->Read(std::span<char>(s->ring.get() + at, room));
      const std::size_t n = std::min(r.Count, room);
      bool wake;
      {
        std::lock_guard lk(s->rmu);
        if (n > 0) {
          s->reads.push_back(n);
          s->readCount += n;
        }
        if (r.Err) s->outputEnded = true;
        wake = s->parserWaits;
      }
      if (wake) s->parserCv.notify_one();
      if (r.Err) return;
    }
  }

  // The parser thread: each read into the emulator, then its replies back to the child, then
  // notify; once the output has ended and all of it is parsed, the child is waited for.
  static void parser(std::shared_ptr<State> s) {
    for (;;) {
      std::size_t at;
      std::size_t n;
      {
        std::unique_lock lk(s->rmu);
        while (s->reads.empty() && !s->outputEnded) {
          s->parserWaits = true;
          s->parserCv.wait(lk);
        }
        s->parserWaits = false;
        if (s->reads.empty()) break;
        n = s->reads.front();
        s->reads.pop_front();
        at = static_cast<std::size_t>(s->parsedCount % kRing);
      }
      s->emulator->Write(std::string_view(s->ring.get() + at, n));
      s->drainReplies();
      if (s->notify) s->notify();
      bool wake;
      {
        std::lock_guard lk(s->rmu);
        s->parsedCount += n;
        wake = s->readerWaits;
      }
      if (wake) s->readerCv.notify_one();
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
    if (s_->writeErr) return std::exchange(s_->writeErr, Error{});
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
vt::TextLines Service::Text() const { return s_->emulator->Text(); }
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

  // No thread is ever joined: they end with the child's output (or with Close) and must not
  // hold up or abort the process when it exits while they are still blocked. They start with
  // every signal blocked, so that signals meant for the process are taken by the application's
  // own threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int started = 0;
  try {
    std::thread(detail::State::writer, state).detach();
    ++started;
    std::thread(detail::State::parser, state).detach();
    ++started;
    std::thread(detail::State::reader, state).detach();
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Without its reader the session cannot run: hang up the child and report.
    if (started > 0) state->stopWriter();
    if (started > 1) {
      std::lock_guard lk(state->rmu);
      state->outputEnded = true;  // lets the parser finish
    }
    state->parserCv.notify_all();
    state->pty->Close();
    return Fail(Error::New(fmt::format("session: start threads: {}", e.what())));
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return std::make_shared<Service>(std::move(state));
}

}  // namespace lumelui::termsession
