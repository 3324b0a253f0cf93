/*
 * Reports the OpenGL renderer's counters on a background thread. ReportRenderStats starts that
 * thread only when the option is on and the renderer casts to glrender::Renderer. PollRenderStats
 * wakes once each period, prints one counters line through PrintRenderStats, then one timing line
 * through the panel reporter. The returned closure cancels a child context and joins the thread.
 */
#include "app/cmd/lumelterm/stats.h"

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "app/cmd/lumelterm/sleep.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/panel/reporter.h"

namespace lumelterm::cmd {

namespace glrender = lumelui::glrender;
namespace base = lumelui::base;

void PrintRenderStats(std::ostream& out, uint64_t fps, const glrender::FrameStats& s) {
  out << fmt::format(
      "lumelterm: {} fps  frame ops={} (rect={} text={} image={}) draws={} binds={} uploads={} bytes={} "
      "vertices={} gpu={:.3f}ms\n",
      fps, s.Ops, s.Rects, s.Texts, s.Images, s.Draws, s.Binds, s.Uploads, s.UploadBytes, s.Vertices,
      static_cast<double>(s.GPUNanos) / 1e6);
}

void PollRenderStats(const base::Context& ctx, const std::function<glrender::FrameStats()>& stats,
                     const lumelui::panel::App& app, std::ostream& out, base::Duration period) {
  auto reporter = lumelui::panel::NewReporter(app, "lumelterm", out);
  uint64_t lastFrame = 0;
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    SleepUnlessDone(ctx, next - std::chrono::steady_clock::now());
    if (ctx.Done()) return;
    // Advancing from the planned time rather than from now keeps the ticks from drifting by the
    // time each print takes.
    next += period;
    const glrender::FrameStats s = stats();
    // The fps figure is the number of frames since the previous tick, so it means frames per
    // second only with the default one-second period. The first tick counts from frame 0.
    PrintRenderStats(out, s.Frame - lastFrame, s);
    lastFrame = s.Frame;
    reporter.Sample();
  }
}

std::function<void()> ReportRenderStats(const base::Context& ctx, lumelui::lumel::Renderer* renderer,
                                        const lumelui::panel::App& app, bool enabled, std::ostream& out) {
  auto* gl = dynamic_cast<glrender::Renderer*>(renderer);
  if (!enabled || gl == nullptr) return [] {};
  // The stop signal is a child of ctx, so one wait serves both.
  auto [child, cancel] = base::WithCancel(ctx);
  auto thread = std::make_shared<std::thread>([child, gl, &app, &out] {
    PollRenderStats(child, [gl] { return gl->Stats(); }, app, out);
  });
  return [cancel, thread] {
    cancel();
    if (thread->joinable()) thread->join();
  };
}

}  // namespace lumelterm::cmd
