// The desktop wallpaper behind the plate in wallpaper mode: found from LUMELUI_WALLPAPER, from
// sway's configuration over its IPC socket, or from weston.ini, then decoded and cropped to cover
// the window's rectangle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/base/scope.h"
#include "framework/backend/registry.h"
#include "framework/base/error.h"

namespace lumelui::wayland {

inline const Error ErrWallpaperNotImage = Error::New("wayland: the wallpaper is not a PNG or JPEG image");
// A PNG or JPEG file its decoder could not read through (cut short or corrupt); the message names
// the file and its kind: "wayland: the wallpaper PATH is a damaged PNG: png: ...".
inline const Error ErrWallpaperDamaged = Error::New("wayland: the wallpaper is a damaged picture");
inline const Error ErrWallpaperTooLarge = Error::New("wayland: the wallpaper is too large to decode");
inline const Error ErrSwayReply = Error::New("wayland: unexpected reply on the sway IPC socket");

// The wallpaper's path from the first locator that finds one (LUMELUI_WALLPAPER unchanged, then
// sway's configuration, then weston.ini, both home-expanded); "" when none does. With SWAYSOCK
// set and sway silent this takes about a second at most.
std::string LocateWallpaper(const backend::Environment& env);

// The wallpaper decoded to premultiplied RGBA and cropped to cover rect: a backdrop with that
// Rect, format "rgba" and fidelity "wallpaper-file". Only a regular file is read: a FIFO or a
// device is refused at once. ErrEmptyRegion for an empty rect, before the file is opened.
Result<std::shared_ptr<backend::Backdrop>> LoadWallpaper(const std::string& path, backend::Rect rect);

// One wallpaper file loaded for the backend, read at most once for each version of the file: a
// file that could not be loaded is not read again until its size or modification time changes
// (a truncated 3840x2160 PNG decoded at every backdrop refresh kept 87 % of a core busy). After a
// failure the file and its folder are watched through inotify, so asking whether the file changed
// costs one read of an empty queue rather than a stat (the loop asks at every backdrop check);
// where inotify cannot be had, each question stats the file.
class WallpaperFile {
 public:
  explicit WallpaperFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  // LoadWallpaper(path, rect); while the file is unchanged since a failure, that failure again
  // without reading the file.
  Result<std::shared_ptr<backend::Backdrop>> Load(backend::Rect rect);
  // Whether a Load now could give something new: nothing was tried yet, or the last try failed
  // and the file changed since (news from the watch, then one stat; no read).
  bool Changed();
  // How many times the file was read and decoded (successfully or not).
  uint64_t Reads() const { return reads_; }
  // How many times Changed looked at the file itself (stat), for tests.
  uint64_t Looks() const { return looks_; }

 private:
  // The file's identity as far as a change matters: its size and modification time.
  struct fileStamp {
    bool exists = false;
    int64_t size = 0;
    int64_t mtimeNanos = 0;
    friend bool operator==(const fileStamp&, const fileStamp&) = default;
  };
  static fileStamp stampOf(const std::string& path);
  // Starts watching the folder (for the file made, replaced or removed) and the file itself (for
  // writes, also through a symbolic link); false when inotify cannot be had.
  bool watch();
  // Empties the watch's queue; whether anything was in it.
  bool drainWatch();

  std::string path_;
  bool failed_ = false;
  fileStamp failedStamp_;
  Error failure_;
  uint64_t reads_ = 0;
  uint64_t looks_ = 0;
  base::Fd inotify_;
  int fileWatch_ = -1;
};

namespace detail {

// The locators, in the order LocateWallpaper asks them: LUMELUI_WALLPAPER when not empty;
// sway's configuration over SWAYSOCK; weston.ini.
std::optional<std::string> EnvWallpaper(const backend::Environment& env);
std::optional<std::string> SwayWallpaper(const backend::Environment& env);
std::optional<std::string> WestonWallpaper(const backend::Environment& env);

// Limits of one exchange with sway: the connection, and the write and read together.
inline constexpr std::chrono::milliseconds SwayConnectLimit{500};
inline constexpr std::chrono::milliseconds SwayExchangeLimit{500};
inline constexpr uint32_t SwayMaxReply = 4194304;
inline constexpr uint32_t SwayGetConfig = 9;

// The configuration text sway was started with, asked over the IPC socket at path.
Result<std::string> SwayConfig(const std::string& path);
// One reply's payload read from the non-blocking socket fd by the deadline: the 14-byte header,
// then its payload (at most SwayMaxReply bytes, refused from the header before it is read).
Result<std::string> ReadSwayReply(int fd, std::chrono::steady_clock::time_point deadline);
// The "config" string of a GET_CONFIG reply's JSON.
Result<std::string> SwayConfigOf(std::string_view json);

// Calls f with each line of text (without its newline) until f returns true; a line longer than
// 64 KiB ends the walk. Whether f returned true.
bool ForEachConfigLine(std::string_view text, const std::function<bool(std::string_view)>& f);

// The words of one configuration line: quotes keep blanks and are dropped, a line whose first
// word begins with '#' is a comment with no words.
std::vector<std::string> SplitConfigLine(std::string_view line);
// The picture a line of words names ("output NAME bg|background PATH ...", "bg|background PATH"),
// or nothing; a "#rrggbb" colour is no picture.
std::optional<std::string> SwayBackgroundOf(const std::vector<std::string>& words);
// The first picture named in sway's configuration text, home-expanded.
std::optional<std::string> ParseSwayBackground(std::string_view config, std::string_view home);

// XDG_CONFIG_HOME/weston.ini when that is absolute, else HOME/.config/weston.ini; "" when HOME is
// empty too (never a path relative to the working folder).
std::string WestonINI(const backend::Environment& env);
// background-image of section [shell], home-expanded; found only when not empty.
std::optional<std::string> ParseWestonBackground(std::string_view ini, std::string_view home);

// home joined with the rest of a path that begins with "~/" or "$HOME/"; otherwise the path.
std::string ExpandHome(std::string_view path, std::string_view home);

// A source picture of sw x sh RGBA pixels scaled (nearest neighbour) and centre-cropped to cover
// w x h; w*h*4 zero bytes when any size is 0 or less.
std::vector<uint8_t> CoverResample(std::span<const uint8_t> src, int64_t sw, int64_t sh, int64_t w, int64_t h);

}  // namespace detail

}  // namespace lumelui::wayland
