// Running the built lumelterm from a test or a benchmark: one child process with a chosen
// environment and its standard error in a file, and the processes a run left behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace lumelterm::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process environment without the variables that pick a display, plus extra.
inline std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "WAYLAND_SOCKET" || name == "LUMELUI_BACKEND" ||
        extra.contains(name)) {
      continue;
    }
    env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// One run of a program (the built lumelterm unless told otherwise), its standard error in a file.
// A run still going when the object goes is killed.
class Program {
 public:
  Program(const std::string& binary, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::string& errPath)
      : errPath_(errPath) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    auto envs = Environment(env);
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, binary.c_str(), &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The exit status (128 + N after signal N), or -1 when it has not ended within limit.
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return *status_;
  }
  bool Running() { return !status_ && Wait(std::chrono::milliseconds(0)) == -1; }
  void Signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  std::string Err() const { return ReadFile(errPath_); }
  // Where each thread of a run that does not end stands, for the report of a test that waited in
  // vain: its name, state and the system call it is in with the library holding its instruction
  // (from /proc), and gdb's stacks where gdb is installed.
  std::string Threads() const;

 private:
  std::string errPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The mapping of /proc/<pid>/maps that holds address pc, as "file+offset".
inline std::string MappingOf(const std::string& maps, unsigned long long pc) {
  std::istringstream in(maps);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long from = 0, to = 0, offset = 0;
    char perms[8] = {};
    char path[512] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %511[^\n]", &from, &to, perms, &offset, path) < 4) {
      continue;
    }
    if (pc < from || pc >= to) continue;
    char at[64];
    std::snprintf(at, sizeof at, "+0x%llx", pc - from + offset);
    return std::string(path[0] != 0 ? path : "[anonymous]") + at;
  }
  return "?";
}

inline std::string Program::Threads() const {
  if (pid_ <= 0 || status_) return "";
  const std::string proc = "/proc/" + std::to_string(pid_);
  const std::string maps = ReadFile(proc + "/maps");
  std::string out;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::string comm = ReadFile(t.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    const std::string stat = ReadFile(t.path() / "stat");
    const auto paren = stat.rfind(')');
    const char state = paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
    std::string call = ReadFile(t.path() / "syscall");
    if (!call.empty() && call.back() == '\n') call.pop_back();
    std::string where;
    // "nr a1 .. a6 sp pc" while in a system call: the last field is the user instruction.
    if (const auto last = call.rfind(' '); last != std::string::npos && call.rfind("0x", last + 1) == last + 1) {
      where = " at " + MappingOf(maps, std::stoull(call.substr(last + 1), nullptr, 16));
    }
    out += "thread " + t.path().filename().string() + " " + comm + " " + state + " syscall " + call + where + "\n";
  }
  if (std::filesystem::exists("/usr/bin/gdb")) {
    const std::string cmd = "timeout 30 gdb -p " + std::to_string(pid_) +
                            " -batch -ex 'thread apply all bt 25' 2>/dev/null | grep -E '^(Thread|#)'";
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      ::pclose(f);
    }
  }
  return out;
}

// The live (not zombie) processes whose environment holds the entry name=value.
inline std::vector<pid_t> ProcessesWith(const std::string& entry) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(d.path() / "stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z')) continue;
    const std::string env = ReadFile(d.path() / "environ");
    std::string_view rest = env;
    while (!rest.empty()) {
      const auto nul = rest.find('\0');
      if (rest.substr(0, nul) == entry) {
        out.push_back(std::stoi(name));
        break;
      }
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  return out;
}

// The processor time a process has used (utime + stime), in seconds; 0 when it cannot be read.
inline double CpuSeconds(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream in(stat.substr(paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether cond holds within limit (generous: a loaded machine is slow, and only a failure waits it
// out), asked every 20 ms.
inline bool Eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// Runs a shell command line (an X tool) and returns its standard output.
inline std::string Sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Paints the X display's root window one colour with hsetroot (which also sets the root picture
// properties, as a desktop's wallpaper setter does); whether it could.
inline bool SolidRoot(const std::string& display, const std::string& colour) {
  return Sh("DISPLAY=" + display + " hsetroot -solid '" + colour + "' >/dev/null 2>&1; echo $?") == "0\n";
}

// The counts of frames in the -render-stats lines of a run's standard error, in
// order.
inline std::vector<int> FramesPerSecond(const std::string& err) {
  static const std::regex line("^lumelterm: (\\d+) fps ");
  std::vector<int> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) out.push_back(std::stoi(m[1]));
  }
  return out;
}

}  // namespace lumelterm::testing
