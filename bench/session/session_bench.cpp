// How fast the child's output reaches the emulator, compared with a bare reader of the same kind
// of pseudo-terminal, and how long Send takes to hand over a large paste.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/adapters/pty/pty.h"
#include "framework/termsession/session.h"
#include "framework/vt/terminal.h"

namespace lumelui {
namespace {

constexpr std::size_t kOutput = 64u << 20;  // 64 MiB

// Text lines of ordinary shell output, some with colour changes, 64 MiB in all.
termsession::Spec writerSpec() {
  termsession::Spec spec;
  spec.Command = {"/bin/sh", "-c",
                  "yes 'total 48 drwxr-xr-x  2 user user 4096 Dec 14 06:17 \033[1;34mframework\033[0m "
                  "-rw-r--r--  1 user user 2717 cell.h' | head -c " +
                      std::to_string(kOutput)};
  spec.Cols = 120;
  spec.Rows = 40;
  return spec;
}

// Reads the pseudo-terminal in 32 KiB chunks and throws the bytes away; returns the seconds taken,
// or a negative value when the child cannot start.
double bareReader(termsession::Launcher* launcher) {
  const auto t0 = std::chrono::steady_clock::now();
  auto p = launcher->Start(writerSpec());
  if (!p) return -1;
  std::vector<char> buf(32768);
  std::size_t total = 0;
  for (;;) {
    auto r = (*p)->Read(buf);
    total += r.Count;
    if (r.Err) break;
  }
  (*p)->Wait();
  (*p)->Close();
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The session's reader thread writing every chunk into a real emulator, until the session ends.
double sessionIntoEmulator(termsession::Launcher* launcher) {
  const auto t0 = std::chrono::steady_clock::now();
  auto term = vt::New(120, 40);
  // Woken by the session's own hook when it ends, so that the waiting costs nothing.
  struct waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<termsession::Service> s;
  };
  auto w = std::make_shared<waiter>();
  auto notify = [w] {
    std::lock_guard lk(w->mu);
    if (w->s && w->s->Ended()) w->cv.notify_all();
  };
  auto s = termsession::Start(launcher, termsession::EmulatorOf(term), notify, writerSpec());
  if (!s) return -1;
  {
    std::unique_lock lk(w->mu);
    w->s = *s;
    w->cv.wait(lk, [&] { return w->s->Ended(); });
    w->s.reset();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both paths in turn in every iteration, so that both see the same load on the machine. The
// counters give each one's rate in MB/s and the session's rate as a share of the bare reader's.
void BM_OutputPath(benchmark::State& state) {
  auto launcher = pty::NewLauncher();
  double bare = 0, session = 0;
  for (auto _ : state) {
    const double b = bareReader(launcher.get());
    const double s = sessionIntoEmulator(launcher.get());
    if (b < 0 || s < 0) {
      state.SkipWithError("the writer child cannot start");
      return;
    }
    bare += b;
    session += s;
    state.SetIterationTime(s);
  }
  const double mb = static_cast<double>(kOutput) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["bare_MBps"] = mb / bare;
  state.counters["session_MBps"] = mb / session;
  state.counters["session_share"] = bare / session;
  state.SetBytesProcessed(static_cast<int64_t>(kOutput * state.iterations()));
}
BENCHMARK(BM_OutputPath)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The emulator alone, fed the same text in 32 KiB chunks: its ceiling.
void BM_EmulatorAlone(benchmark::State& state) {
  std::string line =
      "total 48 drwxr-xr-x  2 user user 4096 Dec 14 06:17 \033[1;34mframework\033[0m "
      "-rw-r--r--  1 user user 2717 cell.h\r\n";
  std::string chunk;
  while (chunk.size() < 32768) chunk += line;
  chunk.resize(32768);
  auto term = vt::New(120, 40);
  for (auto _ : state) {
    auto r = term->Write(chunk);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(chunk.size() * state.iterations()));
}
BENCHMARK(BM_EmulatorAlone);

// Send of a 1 MiB paste to a child that never reads: must return at once.
void BM_SendLargePasteToSilentChild(benchmark::State& state) {
  auto launcher = pty::NewLauncher();
  termsession::Spec spec;
  spec.Command = {"/bin/sh", "-c", "exec sleep 600"};
  spec.Cols = 80;
  spec.Rows = 24;
  auto s = termsession::Start(launcher.get(), termsession::EmulatorOf(vt::New(80, 24)), nullptr, spec);
  if (!s) {
    state.SkipWithError(s.error().Message().c_str());
    return;
  }
  const std::string paste(1u << 20, 'p');
  for (auto _ : state) {
    Error err = (*s)->Send(paste);
    benchmark::DoNotOptimize(err);
  }
  (*s)->Close();
}
BENCHMARK(BM_SendLargePasteToSilentChild)->Iterations(20)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumelui
