#include "framework/adapters/settings/settings.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "framework/base/duration.h"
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

// The path's names in order, empty ones ("a//b", a trailing '/') left out.
std::deque<std::string> splitPath(std::string_view path) {
  std::deque<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) out.emplace_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

// dir (without its trailing '/'; "" for the root) joined with name.
std::string join(std::string_view dir, std::string_view name) { return fmt::format("{}/{}", dir, name); }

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

Result<SaveTarget> ResolveSaveTarget(const std::string& path) {
  if (path.empty() || path[0] != '/') return Fail(Error::New(fmt::format("{} is not an absolute path", path)));
  const uid_t uid = ::geteuid();
  SaveTarget t;
  struct stat dirSt{};
  // The walk (re)starts at the root: at the beginning, and at a link to an absolute path.
  auto fromRoot = [&]() -> Error {
    t.Dir = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    t.DirPath.clear();
    if (!t.Dir.Valid() || ::fstat(t.Dir.Get(), &dirSt) != 0) return pathError("open", "/", errno);
    return {};
  };
  if (Error e = fromRoot()) return Fail(e);
  std::deque<std::string> rest = splitPath(path);
  // The folders of the path as configured are made when missing; those a link leads into never are.
  bool makeFolders = true;
  int links = 0, made = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    const std::string here = join(t.DirPath, name);
    if (name == "." || name == "..") {
      if (last) return Fail(Error::New(fmt::format("{} is not a file name", here)));
      if (name == ".") continue;
      Fd up(::openat(t.Dir.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.Valid() || ::fstat(up.Get(), &dirSt) != 0) return Fail(pathError("open", here, errno));
      t.Dir = std::move(up);
      const auto slash = t.DirPath.find_last_of('/');
      t.DirPath.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    // Each name is opened once, without following it, and everything after is decided from that
    // descriptor: the link whose owner is checked is the link whose text is read, and the folder
    // checked is the folder entered, whatever is renamed over the name meanwhile.
    Fd at(::openat(t.Dir.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!at.Valid()) {
      if (errno != ENOENT) return Fail(pathError("stat", here, errno));
      if (last) {
        t.Name = name;
        t.DirStat = dirSt;
        return t;
      }
      // (A folder that keeps vanishing as it is made is given up on, as a link loop would be.)
      if (!makeFolders || ++made > kMaxLinks) return Fail(pathError("open", here, ENOENT));
      if (::mkdirat(t.Dir.Get(), name.c_str(), 0755) != 0 && errno != EEXIST) return Fail(pathError("mkdir", here, errno));
      rest.push_front(name);  // looked at again, whatever now stands there
      continue;
    }
    struct stat st{};
    if (::fstat(at.Get(), &st) != 0) return Fail(pathError("stat", here, errno));
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return Fail(pathError("open", path, ELOOP));
      // Only the user's own links and root's are followed (so a folder owner's link only when that
      // owner is the user or root), in every folder, whatever the kernel's protected_symlinks says:
      // another user's link, even in that user's own folder, could send the save onto any file the
      // user may write.
      if (st.st_uid != uid && st.st_uid != 0) {
        return Fail(Error::New(fmt::format("{} is a link of another user (uid {}) in a folder of uid {}: not followed",
                                           here, st.st_uid, dirSt.st_uid)));
      }
      if (afterLinkCheck) afterLinkCheck(here);
      char buf[PATH_MAX];
      const ssize_t n = ::readlinkat(at.Get(), "", buf, sizeof buf);
      if (n < 0) return Fail(pathError("readlink", here, errno));
      if (n == 0 || static_cast<std::size_t>(n) >= sizeof buf) return Fail(pathError("readlink", here, ENAMETOOLONG));
      const std::string to(buf, static_cast<std::size_t>(n));
      std::deque<std::string> hops = splitPath(to);
      rest.insert(rest.begin(), hops.begin(), hops.end());
      if (to[0] == '/') {
        if (Error e = fromRoot()) return Fail(e);
      }
      if (last) makeFolders = false;
      // A link to a folder ("dir/"), or nothing at all, names no file.
      if (rest.empty() || (last && to.back() == '/')) return Fail(Error::New(fmt::format("{} names no file", here)));
      continue;
    }
    if (last) {
      t.Name = name;
      t.DirStat = dirSt;
      t.Existing = st;
      return t;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(pathError(makeFolders ? "mkdir" : "open", here, ENOTDIR));
    t.Dir = std::move(at);
    dirSt = st;
    t.DirPath = here;
  }
  return Fail(Error::New(fmt::format("{} is not a file name", path)));
}

bool GroupIsPrivate(gid_t gid, uid_t uid, const std::vector<std::string>& members,
                    const std::vector<Account>& accounts) {
  bool in = false;
  for (const Account& a : accounts) {
    if (a.Gid != gid) continue;
    if (a.Uid != uid) return false;
    in = true;
  }
  for (const std::string& m : members) {
    const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.Name == m; });
    // A member no listed account has may be one the list leaves out: someone else, then.
    if (it == accounts.end() || it->Uid != uid) return false;
    in = true;
  }
  return in;
}

namespace {

// No entry is longer than this; a buffer grows to it as the C library asks.
constexpr std::size_t kMaxEntry = 1 << 20;
// Where a buffer starts: enough for the entries of most systems.
constexpr std::size_t kFirstEntry = 16384;

// The result of read(buffer, size), a getpw*_r or getgr*_r call, asked again with a buffer twice as
// large whenever the entry does not fit in it (ERANGE), up to kMaxEntry. The caller keeps the
// buffer, so a list read entry by entry grows it once; the C library reads the same entry again
// after an ERANGE.
template <typename Read>
int readEntry(std::vector<char>& buf, Read read) {
  int rc;
  while ((rc = read(buf.data(), buf.size())) == ERANGE && buf.size() < kMaxEntry) buf.resize(buf.size() * 2);
  return rc;
}

class systemAccounts final : public AccountSource {
 public:
  Result<GroupEntry> Group(gid_t gid) override {
    std::vector<char> buf(kFirstEntry);
    struct group gr{};
    struct group* g = nullptr;
    const int rc = readEntry(buf, [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &gr, b, n, &g); });
    if (rc != 0) return Fail(Error::New(fmt::format("read group {}: {}", gid, errnoText(rc))));
    GroupEntry entry;
    if (g) {
      entry.Name = g->gr_name;
      for (char** m = g->gr_mem; *m; ++m) entry.Members.emplace_back(*m);
    }
    return entry;
  }

  Result<std::optional<Account>> Own(uid_t uid) override {
    std::vector<char> buf(kFirstEntry);
    struct passwd pw{};
    struct passwd* p = nullptr;
    const int rc = readEntry(buf, [&](char* b, std::size_t n) { return ::getpwuid_r(uid, &pw, b, n, &p); });
    if (rc != 0) return Fail(Error::New(fmt::format("read the account of uid {}: {}", uid, errnoText(rc))));
    if (!p) return std::optional<Account>();
    return std::optional<Account>(Account{p->pw_name, p->pw_uid, p->pw_gid});
  }

  Result<std::vector<Account>> Listed() override {
    std::vector<char> buf(kFirstEntry);
    std::vector<Account> accounts;
    int rc;
    ::setpwent();
    for (;;) {
      struct passwd pw{};
      struct passwd* p = nullptr;
      rc = readEntry(buf, [&](char* b, std::size_t n) { return ::getpwent_r(&pw, b, n, &p); });
      if (rc != 0 || !p) break;
      accounts.push_back({p->pw_name, p->pw_uid, p->pw_gid});
    }
    ::endpwent();
    // ENOENT is the list's end; anything else cut it short.
    if (rc != 0 && rc != ENOENT) return Fail(Error::New(fmt::format("read the account list: {}", errnoText(rc))));
    return accounts;
  }
};

}  // namespace

AccountSource& SystemAccounts() {
  static systemAccounts s;
  return s;
}

bool GroupHoldsOnly(gid_t gid, uid_t uid, AccountSource& source) {
  // A database that could not be read leaves the group not known to be private.
  auto group = source.Group(gid);
  if (!group) return false;
  auto own = source.Own(uid);
  if (!own) return false;
  auto accounts = source.Listed();
  if (!accounts) return false;
  // A directory service that lists none of its accounts would leave the user out, and their own
  // private group would hold no one: the user's own account counts with the listed ones. What the
  // list leaves out it leaves out for everyone, though: a primary group of the user's that is not
  // the user's private one (as "domain users", the primary group of most accounts of a domain) may
  // be the primary group of accounts no one lists, so it counts as shared with them.
  if (*own) {
    const Account& me = **own;
    const bool listed = std::any_of(accounts->begin(), accounts->end(),
                                    [&](const Account& a) { return a.Name == me.Name && a.Uid == me.Uid; });
    if (!listed) {
      if (me.Gid == gid && group->Name != me.Name) return false;
      accounts->push_back(me);
    }
  }
  return GroupIsPrivate(gid, uid, group->Members, *accounts);
}

GroupRule::GroupRule(AccountSource& accounts, Clock now) : accounts_(accounts), now_(std::move(now)) {}

bool GroupRule::HoldsOnly(const struct stat& dir, uid_t uid) {
  const auto now = now_();
  if (last_ && last_->Dev == dir.st_dev && last_->Ino == dir.st_ino && last_->Gid == dir.st_gid &&
      last_->Uid == uid && now - last_->At < kGroupVerdictLife) {
    return last_->Private;
  }
  // A failed read is remembered as well: a directory that does not answer costs one wait a minute,
  // not one a key.
  last_ = Verdict{dir.st_dev, dir.st_ino, dir.st_gid, uid, now, GroupHoldsOnly(dir.st_gid, uid, accounts_)};
  return last_->Private;
}

Error CheckSaveFolder(const SaveTarget& t, uid_t uid, GroupRule& groups) {
  const std::string dir = t.DirPath.empty() ? "/" : t.DirPath;
  const struct stat& d = t.DirStat;
  // Whoever owns the folder can rename anything in it, the file being replaced included.
  if (d.st_uid != uid && d.st_uid != 0) {
    return Error::New(fmt::format("{} belongs to another user (uid {}): nothing is written there", dir, d.st_uid));
  }
  // Others who may write the folder could swap the file between the checks and the rename. Its
  // group counts as the user's only when it holds the user alone (a user-private group, under umask
  // 002); a group that holds anyone else does not, the user's own primary group included when it is
  // shared (as "users" is). The group is asked about only for a folder it may write.
  const bool othersWrite =
      (d.st_mode & S_IWOTH) != 0 || ((d.st_mode & S_IWGRP) != 0 && !groups.HoldsOnly(d, uid));
  if (!othersWrite) return {};
  // In a sticky folder (/tmp) no one else can remove or rename the user's own file.
  if ((d.st_mode & S_ISVTX) == 0) {
    return Error::New(fmt::format("{} can be written by other users: nothing is written there", dir));
  }
  if (t.Existing && t.Existing->st_uid != uid) {
    return Error::New(fmt::format("{} belongs to another user (uid {}) in the shared folder {}", join(t.DirPath, t.Name),
                                  t.Existing->st_uid, dir));
  }
  return {};
}

}  // namespace detail

Store::Store(std::string path, Report report)
    : path_(std::move(path)),
      report_(std::move(report)),
      groups_(std::make_unique<detail::GroupRule>(detail::SystemAccounts())) {
  load();
}

Store::~Store() = default;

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
  // The folder is held open from here on: every later step works inside it, so nothing swapped on
  // the way after the checks can send the write elsewhere.
  auto resolved = detail::ResolveSaveTarget(path_);
  if (!resolved) return fail(resolved.error());
  detail::SaveTarget& t = *resolved;
  if (Error e = detail::CheckSaveFolder(t, ::geteuid(), *groups_)) return fail(e);
  const std::string dir = t.DirPath.empty() ? "/" : t.DirPath;
  const std::string& name = t.Name;
  const std::string target = join(t.DirPath, name);
  const std::string tmpName = name + ".tmp";
  const std::string tmpPath = target + ".tmp";

  Fd d(::openat(t.Dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.Valid()) return fail(pathError("open", dir, errno));
  // Two processes saving at once take turns on the folder's lock, so neither writes the
  // temporary file while the other renames it. Anyone who can open the folder can hold that lock,
  // and the save runs on the main thread: it is only tried, for a moment, and then this save is
  // given up (the next change tries again).
  for (int tries = 0; ::flock(d.Get(), LOCK_EX | LOCK_NB) != 0;) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(pathError("lock", dir, errno));
    if (++tries > detail::kLockTries) {
      return fail(Error::New(fmt::format("lock {}: held by another process for more than {}", dir,
                                         base::FormatDuration(detail::kLockTries * detail::kLockPause))));
    }
    std::this_thread::sleep_for(detail::kLockPause);
  }
  // The file being replaced: a regular file the user may write to, whose permission bits (and,
  // where allowed, owner and group) the new one takes. A file made read-only is left as it is.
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
    // Owner and group each as far as allowed: a user who may not give the file away may still
    // keep it in its group (one of the user's), which one call for both would give up as well.
    struct stat made{};
    if (::fstat(f.Get(), &made) == 0) {
      if (made.st_uid != old.st_uid) (void)::fchown(f.Get(), old.st_uid, static_cast<gid_t>(-1));
      if (made.st_gid != old.st_gid) (void)::fchown(f.Get(), static_cast<uid_t>(-1), old.st_gid);
    }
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
