// The optional render statistics: while the program runs, a thread prints the renderer's counters
// and the frame loop's time breakdown to standard error once a second.
#pragma once

#include <functional>
#include <ostream>

#include "framework/adapters/glrender/stats.h"
#include "framework/base/context.h"
#include "framework/base/duration.h"
#include "framework/lumel/renderer.h"
#include "framework/panel/app.h"

namespace lumelterm::cmd {

// One counters line: "lumelterm: N fps  frame ops=... gpu=X.XXXms".
void PrintRenderStats(std::ostream& out, uint64_t fps, const lumelui::glrender::FrameStats& stats);

// When enabled and the renderer is the OpenGL renderer, starts the thread, which ends when ctx is
// done or the returned stop function is called (which also waits for it). Otherwise nothing runs
// and the stop function does nothing. renderer, app and out must outlive the thread.
std::function<void()> ReportRenderStats(const lumelui::base::Context& ctx, lumelui::lumel::Renderer* renderer,
                                        const lumelui::panel::App& app, bool enabled, std::ostream& out);

// The thread's body: every period, one counters line with the frames executed since the last
// tick, then one timing line of the loop; until ctx is done.
void PollRenderStats(const lumelui::base::Context& ctx, const std::function<lumelui::glrender::FrameStats()>& stats,
                     const lumelui::panel::App& app, std::ostream& out,
                     lumelui::base::Duration period = std::chrono::seconds(1));

}  // namespace lumelterm::cmd
