// Per-list counters of the renderer, and GPU frame times from timer queries read a frame late.
#pragma once

#include <GL/glcorearb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace lumelui::glrender {

// The counters of one executed display list.
struct FrameStats {
  int64_t Draws = 0;        // chrome draw calls
  int64_t Binds = 0;        // texture binds by those draws (2 each)
  int64_t Uploads = 0;      // vertex uploads (1 per draw)
  int64_t UploadBytes = 0;  // bytes of vertices uploaded
  int64_t Vertices = 0;     // vertices drawn by the chrome program
  int64_t Ops = 0;          // display-list operations applied
  int64_t Rects = 0;        // operations of kind "rect"
  int64_t Texts = 0;        // operations of kind "text" or "text-vertical"
  int64_t Images = 0;       // operations of kind "image"
  int64_t AtlasUploads = 0;     // face atlases uploaded whole (first use, or grown)
  int64_t AtlasSubUploads = 0;  // face atlases brought up to date by uploading changed rows only
  uint64_t Frame = 0;       // 1 for the first executed list, then +1 each
  uint64_t GPUNanos = 0;    // GPU time of the previous list; 0 when not measured, not ready or not believable
  bool Partial = false;       // only part of the kept frame was redrawn
  int64_t RedrawnPixels = 0;  // pixels of the surface drawn again (all of them for a whole frame)
  bool operator==(const FrameStats&) const = default;
};

class StatsCollector {
 public:
  void Want(bool on) { wanted_ = on; }
  // Creates the two timer queries when GPU times are wanted.
  void Enable();
  // Starts the counters of a new list (and its timer query).
  void Begin();
  void CountDraw(int64_t bytes, int64_t vertices);
  FrameStats& Current() { return current_; }
  // Ends the list: its GPU time field gets the previous list's time, and it becomes Last.
  void End();
  void Release();
  // A copy of the last completed list's counters; safe from any thread.
  FrameStats Last() const;

 private:
  uint64_t previousElapsed() const;

  FrameStats current_;
  FrameStats last_;
  mutable std::mutex lastMu_;  // Last may be read by the statistics reporter's thread
  std::array<GLuint, 2> queries_{};
  std::array<bool, 2> used_{};  // the query has timed a list (asking an unused one is an error)
  std::array<std::chrono::steady_clock::time_point, 2> begun_{};  // when each query began
  int slot_ = 0;
  bool started_ = false;
  bool ready_ = false;
  bool wanted_ = false;
};

}  // namespace lumelui::glrender
