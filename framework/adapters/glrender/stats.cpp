#include "framework/adapters/glrender/stats.h"

#include "framework/adapters/glrender/gl.h"

namespace lumelui::glrender {

void StatsCollector::Enable() {
  if (ready_ || !wanted_) return;
  gl.GenQueries(2, queries_.data());
  ready_ = true;
}

void StatsCollector::Begin() {
  current_ = FrameStats{};
  {
    std::lock_guard lock(lastMu_);
    current_.Frame = last_.Frame + 1;
  }
  if (ready_) {
    begun_[slot_] = std::chrono::steady_clock::now();
    gl.BeginQuery(GL_TIME_ELAPSED, queries_[slot_]);
    used_[slot_] = true;
    started_ = true;
  }
}

void StatsCollector::CountDraw(int64_t bytes, int64_t vertices) {
  current_.Draws++;
  current_.Binds += 2;
  current_.Uploads++;
  current_.UploadBytes += bytes;
  current_.Vertices += vertices;
}

void StatsCollector::End() {
  if (started_) {
    gl.EndQuery(GL_TIME_ELAPSED);
    started_ = false;
  }
  current_.GPUNanos = previousElapsed();
  {
    std::lock_guard lock(lastMu_);
    last_ = current_;
  }
  slot_ = (slot_ + 1) % 2;
}

uint64_t StatsCollector::previousElapsed() const {
  if (!ready_) return 0;
  const int other = (slot_ + 1) % 2;
  if (!used_[other]) return 0;
  GLuint q = queries_[other];
  GLint available = 0;
  gl.GetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &available);
  if (!available) return 0;
  GLuint64 ns = 0;
  gl.GetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
  // A driver can mark a result available that measured nothing: under sway, one start in nine
  // reported the first list at about the machine's uptime (3441456 ms). No list takes longer on
  // the GPU than the wall time since its query began, so a longer result is no measurement.
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                          begun_[other]);
  if (since.count() < 0 || ns > static_cast<uint64_t>(since.count())) return 0;
  return ns;
}

void StatsCollector::Release() {
  if (!ready_) return;
  gl.DeleteQueries(2, queries_.data());
  queries_ = {};
  used_ = {};
  ready_ = false;
  started_ = false;
}

FrameStats StatsCollector::Last() const {
  std::lock_guard lock(lastMu_);
  return last_;
}

}  // namespace lumelui::glrender
