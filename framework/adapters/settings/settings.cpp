#include "framework/adapters/settings/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "framework/base/number.h"
#include "framework/base/scope.h"
#include "framework/base/utf8.h"

namespace lumelui::settings {

namespace {

// The system's text for an errno value, starting in lower case as the program's messages do.
std::string errnoText(int err) {
  const char* d = strerrordesc_np(err);
  std::string s = d ? d : fmt::format("errno {}", err);
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) && !std::isupper(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

// "<op> <path>: <system error text>", as the standard library's file errors read.
Error pathError(std::string_view op, std::string_view path, int err) {
  return Error::New(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

using base::Fd;

// Creates dir and its missing parents with the given mode.
Error mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error{} : pathError("mkdir", dir, ENOTDIR);
  }
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error e = mkdirAll(dir.substr(0, slash), mode)) return e;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return pathError("mkdir", dir, errno);
  return {};
}

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The whole file, or the errno of the failure.
int readAll(int fd, std::string* out) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

namespace detail {

std::string pathFor(std::string_view name, const std::function<std::string(const char*)>& getenv) {
  std::string dir = getenv("XDG_CONFIG_HOME");
  if (dir.empty()) {
    dir = getenv("HOME");
    if (dir.empty() || dir[0] != '/') return "";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += dir == "/" ? ".config" : "/.config";
  } else if (dir[0] != '/') {
    return "";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") dir.clear();
  return fmt::format("{}/lumelui/{}.conf", dir, name.empty() ? std::string_view("lumelui") : name);
}

Store::line parseLine(std::string_view raw, std::string* value) {
  Store::line l{std::string(raw), ""};
  const std::string_view t = base::TrimSpace(raw);
  if (t.empty() || t[0] == '#') return l;
  const auto eq = raw.find('=');
  if (eq == std::string_view::npos) return l;
  l.key = std::string(base::TrimSpace(raw.substr(0, eq)));
  if (!l.key.empty()) *value = std::string(base::TrimSpace(raw.substr(eq + 1)));
  return l;
}

std::string formatFloat(double v) { return fmt::format("{:.3f}", v); }

Result<std::string> saveTarget(const std::string& path) {
  // As many links as the kernel follows in one path.
  constexpr int kMaxLinks = 40;
  std::string cur = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st{};
    if (::lstat(cur.c_str(), &st) != 0) {
      // Missing: made by the save (through the links that name it); a folder on the way that is
      // not one is reported where the folders are made.
      if (errno == ENOENT || errno == ENOTDIR) return cur;
      return Fail(pathError("stat", cur, errno));
    }
    if (!S_ISLNK(st.st_mode)) return cur;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
    if (n < 0) return Fail(pathError("readlink", cur, errno));
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof buf) return Fail(pathError("readlink", cur, ENAMETOOLONG));
    std::string to(buf, static_cast<std::size_t>(n));
    if (to[0] != '/') {
      const auto slash = cur.find_last_of('/');
      if (slash != std::string::npos) to = cur.substr(0, slash + 1) + to;
    }
    cur = std::move(to);
  }
  return Fail(pathError("open", path, ELOOP));
}

}  // namespace detail

Store::Store(std::string path, Report report) : path_(std::move(path)), report_(std::move(report)) { load(); }

void Store::load() {
  if (path_.empty()) return;
  // O_NONBLOCK so that a FIFO planted at the path cannot hang the start; it is refused below.
  Fd f(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.Valid()) {
    // Only a missing file (or a missing folder on its path) is an empty store; anything else (permission, a symlink loop, ...) means
    // the file may hold the user's settings, so it is never written over.
    if (errno != ENOENT && errno != ENOTDIR) {
      refused_ = pathError("open", path_, errno);
      path_.clear();
    }
    return;
  }
  struct stat st{};
  std::string text;
  int err = 0;
  if (::fstat(f.Get(), &st) != 0) {
    refused_ = pathError("stat", path_, errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused_ = Error::New(fmt::format("{} is not a regular file", path_));
  } else if ((err = readAll(f.Get(), &text)) != 0) {
    refused_ = pathError("read", path_, err);
  }
  if (refused_) {
    path_.clear();
    return;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    if (nl - pos >= kMaxLine) {
      // Reading stops here; the rest is kept as it was and written back at the end.
      unread_ = text.substr(pos);
      if (unread_.back() != '\n') unread_ += '\n';
      break;
    }
    std::string_view raw(text.data() + pos, nl - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string value;
    line l = detail::parseLine(raw, &value);
    if (!l.key.empty()) values_[l.key] = std::move(value);
    lines_.push_back(std::move(l));
    pos = nl + 1;
  }
}

std::optional<std::string> Store::raw(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

double Store::Float(std::string_view key, double def) {
  const auto text = raw(key);
  if (!text) return def;
  const auto v = base::ParseFloat(base::TrimSpace(*text));
  // A value that is not a finite number would poison whatever reads it (a NaN darkness survives
  // every clamp), so it reads as missing.
  if (!v || !std::isfinite(*v)) return def;
  return *v;
}

Error Store::SetFloat(std::string_view key, double value) { return store(key, detail::formatFloat(value)); }

Error Store::store(std::string_view key, std::string text) {
  std::lock_guard lock(mu_);
  values_.insert_or_assign(std::string(key), std::move(text));
  return save();
}

std::string Store::render() const {
  std::string out;
  if (lines_.empty() && unread_.empty()) fmt::format_to(std::back_inserter(out), "{}\n", kHeader);
  std::set<std::string_view> written;
  for (const line& l : lines_) {
    if (l.key.empty()) {
      fmt::format_to(std::back_inserter(out), "{}\n", l.raw);
      continue;
    }
    auto it = values_.find(l.key);
    if (it == values_.end()) continue;
    fmt::format_to(std::back_inserter(out), "{} = {}\n", l.key, it->second);
    written.insert(l.key);
  }
  for (const auto& [key, value] : values_) {
    if (!written.contains(key)) fmt::format_to(std::back_inserter(out), "{} = {}\n", key, value);
  }
  // The unread tail goes last, so that the new keys stay where the next start reads them.
  out += unread_;
  return out;
}

Error Store::save() {
  // The first failure is told once; every one is returned.
  auto fail = [this](Error e) {
    if (report_ && !reported_) {
      reported_ = true;
      report_(e);
    }
    return Wrap(std::move(e), "settings");
  };
  if (path_.empty()) return refused_ ? fail(refused_) : Error{};
  // Through a symlink, the file it points to is replaced, in its own folder, and the link stays.
  auto resolved = detail::saveTarget(path_);
  if (!resolved) return fail(resolved.error());
  const std::string& target = *resolved;
  const auto slash = target.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == target.size()) {
    return fail(Error::New(fmt::format("{} is not a file name", target)));
  }
  const std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = target.substr(slash + 1);
  const std::string tmpName = name + ".tmp";
  const std::string tmpPath = target + ".tmp";

  // The configuration folder is made when missing; the folder a link points into never is.
  if (target == path_) {
    if (Error e = mkdirAll(dir, 0755)) return fail(e);
  }
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.Valid()) return fail(pathError("open", dir, errno));
  // Two processes saving at once take turns on the folder's lock, so neither writes the
  // temporary file while the other renames it.
  while (::flock(d.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(pathError("lock", dir, errno));
  }
  // The file being replaced: a regular file the user may write to, whose permission bits (and,
  // where allowed, owner) the new one takes. A file made read-only is left as it is.
  struct stat old{};
  const bool exists = ::fstatat(d.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return fail(pathError("stat", target, errno));
  if (exists && !S_ISREG(old.st_mode)) return fail(Error::New(fmt::format("{} is not a regular file", target)));
  if (exists && ::faccessat(d.Get(), name.c_str(), W_OK, AT_EACCESS) != 0) return fail(pathError("open", target, errno));
  // Whatever sits at the temporary name (a stale file, or a symlink planted to redirect the
  // write) is removed, not followed; the new file is then created afresh, private until it has
  // the old file's bits (a new file's bits come from the umask).
  if (::unlinkat(d.Get(), tmpName.c_str(), 0) != 0 && errno != ENOENT) return fail(pathError("remove", tmpPath, errno));
  Fd f(::openat(d.Get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666));
  if (!f.Valid()) return fail(pathError("open", tmpPath, errno));
  Error err;
  if (exists) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(f.Get(), old.st_uid, old.st_gid);
    if (::fchmod(f.Get(), old.st_mode & 07777) != 0) err = pathError("chmod", tmpPath, errno);
  }
  if (!err) err = writeAll(f.Get(), render(), tmpPath);
  if (!err && ::fsync(f.Get()) != 0) err = pathError("sync", tmpPath, errno);
  // A failed close of a written file can mean lost data, so its error counts.
  if (!err && ::close(f.Release()) != 0) err = pathError("close", tmpPath, errno);
  if (!err && ::renameat(d.Get(), tmpName.c_str(), d.Get(), name.c_str()) != 0) {
    err = Error::New(fmt::format("rename {} {}: {}", tmpPath, target, errnoText(errno)));
  }
  if (err) {
    ::unlinkat(d.Get(), tmpName.c_str(), 0);
    return fail(err);
  }
  // The rename itself reaches the disk with the folder.
  ::fsync(d.Get());
  return {};
}

std::unique_ptr<Store> Open(std::string_view name, Report report) {
  auto getenv = [](const char* var) {
    const char* v = std::getenv(var);
    return std::string(v ? v : "");
  };
  return std::make_unique<Store>(detail::pathFor(name, getenv), std::move(report));
}

}  // namespace lumelui::settings
