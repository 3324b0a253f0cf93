// The settings store: a few named values kept in a small "key = value" text file in the user's
// configuration folder, rewritten on every change with the user's comments, blank lines and other
// lines kept in place. The file is the user's: a save never truncates it in place (the new text is
// written to a temporary file beside it, synced and renamed over it), a file that could not be
// read is never written over, and the lines from one too long to read on are carried over unread
// at the end of the file. A settings file that is a symlink stays one: the file it points to is
// replaced, in its own folder, as long as every link on the way belongs to the user or to root and
// the folder is one others cannot write (or a sticky one where the file is the user's). A replaced file keeps
// its permission bits, and its owner and group as far as the user may give them; a new one is made
// as the user's umask says. A save never waits long for another process's lock on the folder. The
// first failure to load or save is reported once, through the store's report callback.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "framework/base/scope.h"
#include "framework/plate/plate.h"

namespace lumelui::settings {

namespace detail {
class GroupRule;
}  // namespace detail

// The first line of a file the store creates.
inline constexpr std::string_view kHeader = "# LumelUI settings. Written by the application; safe to edit.";

// The longest line the store reads (its line feed included); reading stops at a longer one.
inline constexpr std::size_t kMaxLine = 64 * 1024;

// Told why the settings cannot be kept in their file; called at most once for a store, on the
// first failure, with the cause (without the "settings: " of the error SetFloat returns).
using Report = std::function<void(const Error& cause)>;

// The plate controller's store.
class Store : public plate::Store {
 public:
  // A store of the file at path, loaded now; an empty path keeps the values in memory only.
  explicit Store(std::string path, Report report = nullptr);
  ~Store() override;

  // The number stored under key; def when the key is missing or its text is not a finite number.
  double Float(std::string_view key, double def) override;
  // Stores value with three decimals ("0.720") and saves the file. The value stays set in memory
  // when the save fails; the failure is returned as "settings: <cause>" (for a file that exists
  // but could not be read, every time, since it is never written over).
  Error SetFloat(std::string_view key, double value) override;

  // The settings file; empty while the store lives in memory only (no configuration folder, or a
  // file that exists but could not be read).
  const std::string& Path() const { return path_; }

  // One line of the file as loaded.
  struct line {
    std::string raw;  // without its line end
    std::string key;  // empty for a comment, a blank line or a line without '='
  };

 private:
  void load();
  std::optional<std::string> raw(std::string_view key);
  Error store(std::string_view key, std::string text);
  Error save();
  std::string render() const;

  std::mutex mu_;  // guards values_, every save, the report and the group rule
  std::string path_;
  Report report_;
  bool reported_ = false;
  Error refused_;  // why a file that exists could not be loaded (saving is then off)
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<line> lines_;  // as loaded; never changed afterwards
  // The file's text from the first line too long to read on, written back unchanged.
  std::string unread_;
  // Whether a group-writable folder's group is the user's alone, over the system's databases.
  std::unique_ptr<detail::GroupRule> groups_;
};

// The store of <configuration folder>/lumelui/<name>.conf ("lumelui" for an empty name), in memory
// only when there is no configuration folder. Never fails.
std::unique_ptr<Store> Open(std::string_view name, Report report = nullptr);

namespace detail {

// The settings file for name, with the environment read through getenv: XDG_CONFIG_HOME when set
// (it must be absolute), else HOME/.config (HOME must be absolute); empty when neither gives a
// folder.
std::string pathFor(std::string_view name, const std::function<std::string(const char*)>& getenv);
// The line's key and value text, white space trimmed; no key for a comment, a blank line, a line
// without '=' or one whose key is empty.
Store::line parseLine(std::string_view raw, std::string* value);
// Fixed-point with exactly three decimals.
std::string formatFloat(double v);
// As many links as the kernel follows in one path.
inline constexpr int kMaxLinks = 40;
// How long a save waits for another process's lock on the folder before it gives up: 100 ms, long
// enough for another save to end (a write, two syncs and a rename took 12 ms, at most 50 ms, on
// ext4 on a loaded machine), short enough that a lock held for good costs one late frame a change.
inline constexpr int kLockTries = 20;
inline constexpr std::chrono::milliseconds kLockPause{5};

// Where a save writes: the folder, held open, and the file's name in it.
struct SaveTarget {
  base::Fd Dir;                        // an O_PATH descriptor of the folder
  std::string DirPath;                 // the folder as a path, for messages ("" for the root)
  struct stat DirStat{};               // the folder's owner and mode
  std::string Name;                    // the file's name in the folder
  std::optional<struct stat> Existing; // the file there, when there is one (never a symlink)
};
// The file a save replaces for path, found one name at a time from the root: path itself, or the
// file its chain of symlinks ends at (relative links read from the folder of the link). Each name
// is opened once without being followed, and its owner, its kind and a link's text are all read
// from that one descriptor. A link is followed only when it belongs to the user or to root, so a
// folder owner's link only when that owner is one of the two; the rule holds in every folder, not
// only in sticky shared ones, whatever the kernel's protected_symlinks is set to. Missing folders
// of path itself are made (mode 0755, less the umask); a folder a link leads into never is. An
// error for a loop, a chain too long or another user's link.
Result<SaveTarget> ResolveSaveTarget(const std::string& path);
// Called, when set, with a link's path once its owner has passed the check and before its text is
// read; the program leaves it null. Tests swap the link there.
inline void (*afterLinkCheck)(const std::string& link) = nullptr;

// One entry of the account list.
struct Account {
  std::string Name;
  uid_t Uid;
  gid_t Gid;
};
// One entry of the group database.
struct GroupEntry {
  std::string Name;
  std::vector<std::string> Members;
};
// Whether the group gid holds the user uid and no one else: among the accounts, only the user's
// have it as their primary group, and each of its listed members is one of the user's names (a
// member no account has counts as someone else). A group that holds no one is not private.
bool GroupIsPrivate(gid_t gid, uid_t uid, const std::vector<std::string>& members,
                    const std::vector<Account>& accounts);

// Where the group rule reads who a group holds: the system's group and account databases in the
// program, a table in tests.
class AccountSource {
 public:
  virtual ~AccountSource() = default;
  // The group's name and member names; no name and no members for a group the database does not
  // know.
  virtual Result<GroupEntry> Group(gid_t gid) = 0;
  // The user's own account, looked up by uid; nullopt when the database has none.
  virtual Result<std::optional<Account>> Own(uid_t uid) = 0;
  // Every account the database lists. A directory service may list none of its accounts (most do
  // not by default) while it still answers Own for each of them.
  virtual Result<std::vector<Account>> Listed() = 0;
};
// The system's databases: getgrgid_r, getpwuid_r and getpwent_r.
AccountSource& SystemAccounts();

// GroupIsPrivate over the source, each of its lists read once: the group's entry and the listed
// accounts. The user's own account, where the list leaves it out, counts with the listed ones, but
// holds its primary group alone only when that is the user's private group (the group is named as
// the user is): any other primary group of an account no list shows may be the primary group of
// other accounts no list shows (as "domain users" is under a directory service), so it counts as
// shared. False when any read fails.
bool GroupHoldsOnly(gid_t gid, uid_t uid, AccountSource& accounts);

// How long a verdict of GroupRule stands. The name service's own caches keep account and group
// entries longer by default (nscd 10 and 60 minutes, sssd 90), so a verdict a minute old is no
// staler than the lookups it is made of; and a run of darkness keys, or one held down at the key
// repeat's rate, reads the account list once rather than at every press (a directory service that
// lists its accounts sends all of them over the network at each read, on the main thread).
inline constexpr std::chrono::seconds kGroupVerdictLife{60};

// The group rule for one store's saves: GroupHoldsOnly for a folder's group, remembered for the
// folder (its device and inode), its group and the user, for kGroupVerdictLife. A folder given to
// another group, or a save that reaches another folder, asks again at once.
class GroupRule {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit GroupRule(AccountSource& accounts, Clock now = std::chrono::steady_clock::now);

  // Whether the group of the folder dir (as fstat tells it) holds the user alone.
  bool HoldsOnly(const struct stat& dir, uid_t uid);

 private:
  struct Verdict {
    dev_t Dev;
    ino_t Ino;
    gid_t Gid;
    uid_t Uid;
    std::chrono::steady_clock::time_point At;
    bool Private;
  };
  AccountSource& accounts_;
  Clock now_;
  std::optional<Verdict> last_;
};

// Whether the user may write into the target's folder: one owned by the user or by root that no
// one else can write (its group may, when groups says that group holds the user alone), or a
// sticky shared folder (as /tmp) where the file is missing or the user's own. Otherwise the reason.
Error CheckSaveFolder(const SaveTarget& t, uid_t uid, GroupRule& groups);

}  // namespace detail

}  // namespace lumelui::settings
