#include "framework/adapters/wayland/wallpaper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/backend/geometry.h"
#include "framework/base/scope.h"
#include "framework/base/utf8.h"
#include "framework/image/image.h"

namespace lumelui::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// weston.ini is a few lines; anything larger is not read.
constexpr size_t maxINISize = 1 << 20;
constexpr size_t maxConfigLine = 64 * 1024;

Error errnoError(std::string_view what, std::string_view path) {
  return Error::New(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

// Opens path for reading only when it is a regular file: a FIFO would block the open or the
// read until a writer came, a device could hand out bytes without end.
Result<base::Fd> openRegular(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail(errnoError("open", path));
  if (!S_ISREG(st.st_mode)) return Fail(Error::New(fmt::format("open {}: not a regular file", path)));
  // O_NONBLOCK keeps the open itself from waiting, should the path change in between.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return Fail(errnoError("open", path));
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(Error::New(fmt::format("open {}: not a regular file", path)));
  }
  return fd;
}

// The whole of fd, or nothing when it holds more than limit bytes or cannot be read.
std::optional<std::string> readAll(int fd, size_t limit) {
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (text.size() + static_cast<size_t>(n) > limit) return std::nullopt;
    text.append(buf, static_cast<size_t>(n));
  }
}

// Milliseconds left until deadline, at least 0, rounded up so that a poll never ends early.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for events or the deadline passes.
Error waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, msLeft(deadline));
    if (n > 0) return {};
    if (n == 0) return Error::New("wayland: the sway IPC socket timed out");
    if (errno != EINTR) return Error::New(fmt::format("wayland: poll: {}", std::strerror(errno)));
  }
}

Error writeAll(int fd, std::span<const unsigned char> data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data = data.subspan(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (Error err = waitFor(fd, POLLOUT, deadline)) return err;
    } else {
      return Error::New(fmt::format("wayland: write to the sway IPC socket: {}", std::strerror(errno)));
    }
  }
  return {};
}

Error readFull(int fd, char* buf, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::read(fd, buf, size);
    if (n > 0) {
      buf += n;
      size -= static_cast<size_t>(n);
    } else if (n == 0) {
      return Error::New("wayland: the sway IPC socket closed early");
    } else if (errno == EAGAIN || errno == EINTR) {
      if (Error err = waitFor(fd, POLLIN, deadline)) return err;
    } else {
      return Error::New(fmt::format("wayland: read from the sway IPC socket: {}", std::strerror(errno)));
    }
  }
  return {};
}

// Connects to the Unix socket at path; a connection that the peer does not take within the
// limit fails (SO_SNDTIMEO bounds a blocking connect on Unix sockets).
Result<base::Fd> connectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return Fail(Error::New("wayland: the sway IPC socket path is empty or too long"));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return Fail(errnoError("socket", path));
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(detail::SwayConnectLimit).count();
  const timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int rc;
  do {
    rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(errnoError("connect", path));
  // The exchange runs on a non-blocking socket against one deadline.
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

uint32_t readLE32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// path joined to rest with one slash and cleaned, as "/home/u" + "pics/../w.png" gives
// "/home/u/w.png". A rest that begins with a slash stays under path.
std::string joinPath(std::string_view path, std::string_view rest) {
  std::string p = std::filesystem::path(fmt::format("{}/{}", path, rest)).lexically_normal().string();
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool isBackgroundKeyword(std::string_view w) { return w == "bg" || w == "background"; }

}  // namespace

namespace detail {

std::optional<std::string> EnvWallpaper(const backend::Environment& env) {
  std::string path = env.Getenv("LUMELUI_WALLPAPER");
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> SwayWallpaper(const backend::Environment& env) {
  const std::string sock = env.Getenv("SWAYSOCK");
  if (sock.empty()) return std::nullopt;
  auto config = SwayConfig(sock);
  if (!config) return std::nullopt;
  return ParseSwayBackground(*config, env.Getenv("HOME"));
}

std::optional<std::string> WestonWallpaper(const backend::Environment& env) {
  const std::string path = WestonINI(env);
  if (path.empty()) return std::nullopt;
  auto fd = openRegular(path);
  if (!fd) return std::nullopt;
  auto text = readAll(fd->Get(), maxINISize);
  if (!text) return std::nullopt;
  return ParseWestonBackground(*text, env.Getenv("HOME"));
}

Result<std::string> SwayConfig(const std::string& path) {
  auto fd = connectUnix(path);
  if (!fd) return Fail(fd.error());
  const auto deadline = Clock::now() + SwayExchangeLimit;
  unsigned char request[14] = {'i', '3', '-', 'i', 'p', 'c'};
  for (int i = 0; i < 4; i++) request[10 + i] = static_cast<unsigned char>(SwayGetConfig >> (8 * i));
  if (Error err = writeAll(fd->Get(), request, deadline)) return Fail(err);
  auto payload = ReadSwayReply(fd->Get(), deadline);
  if (!payload) return Fail(payload.error());
  return SwayConfigOf(*payload);
}

Result<std::string> ReadSwayReply(int fd, Clock::time_point deadline) {
  char header[14];
  if (Error err = readFull(fd, header, sizeof header, deadline)) return Fail(err);
  const uint32_t length = readLE32(header + 6);
  if (std::memcmp(header, "i3-ipc", 6) != 0 || length > SwayMaxReply) return Fail(ErrSwayReply);
  std::string payload(length, '\0');
  if (Error err = readFull(fd, payload.data(), payload.size(), deadline)) return Fail(err);
  return payload;
}

Result<std::string> SwayConfigOf(std::string_view json) {
  try {
    const auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
      const auto it = doc.find("config");
      if (it != doc.end() && it->is_string()) return it->get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
  }
  return Fail(Error::New("wayland: sway's reply holds no configuration"));
}

bool ForEachConfigLine(std::string_view text, const std::function<bool(std::string_view)>& f) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.size() > maxConfigLine) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (f(line)) return true;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return false;
}

std::vector<std::string> SplitConfigLine(std::string_view line) {
  line = base::TrimSpace(line);
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (const char c : line) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && words.empty() && word.empty()) {
      return {};
    } else if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::optional<std::string> SwayBackgroundOf(const std::vector<std::string>& words) {
  const std::string* picture = nullptr;
  if (words.size() >= 4 && words[0] == "output" && isBackgroundKeyword(words[2])) {
    picture = &words[3];
  } else if (words.size() >= 2 && isBackgroundKeyword(words[0])) {
    picture = &words[1];
  }
  if (!picture || picture->starts_with('#')) return std::nullopt;  // none, or a colour
  return *picture;
}

std::optional<std::string> ParseSwayBackground(std::string_view config, std::string_view home) {
  std::optional<std::string> found;
  ForEachConfigLine(config, [&](std::string_view line) {
    if (auto picture = SwayBackgroundOf(SplitConfigLine(line))) found = ExpandHome(*picture, home);
    return found.has_value();
  });
  return found;
}

std::string WestonINI(const backend::Environment& env) {
  const std::string xdg = env.Getenv("XDG_CONFIG_HOME");
  if (xdg.starts_with('/')) return joinPath(xdg, "weston.ini");
  const std::string home = env.Getenv("HOME");
  if (home.empty()) return "";
  return joinPath(home, ".config/weston.ini");
}

std::optional<std::string> ParseWestonBackground(std::string_view ini, std::string_view home) {
  std::string_view section;
  std::optional<std::string> found;
  ForEachConfigLine(ini, [&](std::string_view raw) {
    const std::string_view line = base::TrimSpace(raw);
    if (line.starts_with('[') && line.ends_with(']')) {
      section = base::TrimSpace(line.substr(1, line.size() - 2));
      return false;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || section != "shell") return false;
    if (base::TrimSpace(line.substr(0, eq)) != "background-image") return false;
    // The first background-image of [shell] decides, an empty one included.
    const std::string_view value = base::TrimSpace(line.substr(eq + 1));
    if (!value.empty()) found = ExpandHome(value, home);
    return true;
  });
  return found;
}

std::string ExpandHome(std::string_view path, std::string_view home) {
  if (!home.empty()) {
    for (const std::string_view prefix : {"~/", "$HOME/"}) {
      if (path.starts_with(prefix)) return joinPath(home, path.substr(prefix.size()));
    }
  }
  return std::string(path);
}

std::vector<uint8_t> CoverResample(std::span<const uint8_t> src, int64_t sw, int64_t sh, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(backend::BackdropSize(w, h)), 0);
  if (sw <= 0 || sh <= 0 || out.empty() || src.size() < static_cast<size_t>(sw * sh * 4)) return out;
  // A target pixel stands for m / n source pixels: scaled by height when the source is
  // relatively wider than the target, else by width, and the overflow cropped equally.
  const bool byHeight = sh * w < sw * h;
  const int64_t m = byHeight ? sh : sw;
  const int64_t n = byHeight ? h : w;
  const int64_t offX = (sw * n / m - w) / 2;
  const int64_t offY = (sh * n / m - h) / 2;
  uint8_t* dst = out.data();
  for (int64_t y = 0; y < h; y++) {
    const int64_t sy = std::min((y + offY) * m / n, sh - 1);
    const uint8_t* row = src.data() + sy * sw * 4;
    for (int64_t x = 0; x < w; x++, dst += 4) {
      const int64_t sx = std::min((x + offX) * m / n, sw - 1);
      std::memcpy(dst, row + sx * 4, 4);
    }
  }
  return out;
}

}  // namespace detail

std::string LocateWallpaper(const backend::Environment& env) {
  for (auto* locate : {detail::EnvWallpaper, detail::SwayWallpaper, detail::WestonWallpaper}) {
    if (auto path = locate(env)) return *path;
  }
  return "";
}

namespace {

// The decoder's complaint behind the wallpaper's own error, both kept, said in one line (a warning
// that reaches standard error should not spill onto a second). A PNG or JPEG that is cut short or
// corrupt is said to be that, not a file of another kind.
Error notImage(const std::string& path, const Error& decoder) {
  for (const auto& [kind, name] : {std::pair{image::ErrDamagedPNG, "PNG"}, std::pair{image::ErrDamagedJPEG, "JPEG"}}) {
    if (errors::Is(decoder, kind)) {
      return Error::Wrapping(fmt::format("wayland: the wallpaper {} is a damaged {}: {}", path, name, decoder.Message()),
                             Join({ErrWallpaperDamaged, decoder}));
    }
  }
  return Error::Wrapping(fmt::format("{}: {}", ErrWallpaperNotImage.Message(), decoder.Message()),
                         Join({ErrWallpaperNotImage, decoder}));
}

}  // namespace

WallpaperFile::fileStamp WallpaperFile::stampOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<std::shared_ptr<backend::Backdrop>> WallpaperFile::Load(backend::Rect rect) {
  if (backend::IsEmpty(rect)) return Fail(backend::ErrEmptyRegion);
  const fileStamp stamp = stampOf(path_);
  if (failed_ && stamp == failedStamp_) return Fail(failure_);
  // Watched before the read, so that a change made while it decodes is news afterwards.
  if (inotify_.Valid() || watch()) drainWatch();
  ++reads_;
  auto bd = LoadWallpaper(path_, rect);
  failed_ = !bd;
  if (failed_) {
    failedStamp_ = stamp;
    failure_ = bd.error();
  } else {
    inotify_.Reset();  // a loaded picture is kept: nothing more to watch
    fileWatch_ = -1;
  }
  return bd;
}

bool WallpaperFile::Changed() {
  if (!failed_) return reads_ == 0;
  if (inotify_.Valid() && !drainWatch()) return false;
  ++looks_;
  return stampOf(path_) != failedStamp_;
}

bool WallpaperFile::watch() {
  base::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.Valid()) return false;
  const std::filesystem::path p(path_);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  constexpr uint32_t kFolder = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ATTRIB;
  if (::inotify_add_watch(fd.Get(), folder.c_str(), kFolder) < 0) return false;
  inotify_ = std::move(fd);
  fileWatch_ = -1;
  return true;
}

bool WallpaperFile::drainWatch() {
  bool news = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_.Get(), buf, sizeof buf);
    if (n > 0) {
      news = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // The file itself, where it now is (a link is followed to the picture it names): written in
  // place, or through a link into another folder, it tells the watch too.
  if (news || fileWatch_ < 0) {
    constexpr uint32_t kFile = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    fileWatch_ = ::inotify_add_watch(inotify_.Get(), path_.c_str(), kFile);
  }
  return news;
}

Result<std::shared_ptr<backend::Backdrop>> LoadWallpaper(const std::string& path, backend::Rect rect) {
  if (backend::IsEmpty(rect)) return Fail(backend::ErrEmptyRegion);
  auto fd = openRegular(path);
  if (!fd) return Fail(fd.error());
  std::FILE* f = ::fdopen(fd->Get(), "rb");
  if (!f) return Fail(errnoError("open", path));
  fd->Release();  // the stream owns it now
  base::Defer closeFile([f] { std::fclose(f); });

  auto info = image::ReadInfo(f);
  if (!info) return Fail(notImage(path, info.error()));
  // The same pixel limit the decoder keeps, said in the wallpaper's own words.
  if (info->Width <= 0 || info->Height <= 0 || info->Width > image::MaxPixels / info->Height) {
    return Fail(ErrWallpaperTooLarge);
  }
  if (std::fseek(f, 0, SEEK_SET) != 0) return Fail(errnoError("seek", path));
  auto img = image::Decode(f, image::Alpha::Premultiplied);
  if (!img) return Fail(notImage(path, img.error()));

  auto bd = std::make_shared<backend::Backdrop>();
  bd->Rect = rect;
  bd->Format = backend::FormatRGBA;
  bd->Fidelity = backend::FidelityWallpaperFile;
  bd->Pixels = detail::CoverResample(img->Pixels, img->Width, img->Height, rect.W, rect.H);
  return bd;
}

}  // namespace lumelui::wayland
