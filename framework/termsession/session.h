// The terminal session: one child program on a pseudo-terminal, connected to an emulator. A reader
// thread takes the child's output and a parser thread feeds it into the emulator chunk by chunk
// and hands the emulator's device replies back; the main thread sends keys and pastes, resizes,
// and reads the page. Writes to the child go through a queue served by a writer thread, so that a
// child that stops reading its input never blocks the caller of Send; the user's bytes go before
// device replies, and replies that a child leaves unread are dropped rather than waited for.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "framework/vt/terminal.h"

namespace lumelui::termsession {

// Send after the child has ended.
inline const Error ErrClosed = Error::New("session: the terminal has closed");
// Produced by the launcher.
inline const Error ErrNoShell = Error::New("session: no command and no login shell to fall back on");

// What to launch.
struct Spec {
  std::vector<std::string> Command;  // program and arguments; empty means the login shell
  std::vector<std::string> Env;      // extra NAME=value entries, after the inherited ones
  std::string Dir;                   // working directory; empty means the current one
  int Cols = 0;
  int Rows = 0;
};

// A count of bytes moved together with the error that stopped the transfer, if any (a read may
// return bytes and an error at once).
struct IOResult {
  std::size_t Count = 0;
  Error Err;
};

// The running pseudo-terminal.
class PTY {
 public:
  virtual ~PTY() = default;
  // Closes the master side; later calls do nothing and return no error.
  virtual Error Close() = 0;
  // Reads what the child wrote; an error once the output has ended, which it does when the child
  // has ended and all it wrote has been read, even while other processes still hold the terminal.
  virtual IOResult Read(std::span<char> buffer) = 0;
  virtual Error Resize(int cols, int rows) = 0;
  // Waits for the child to end; none for exit status 0. Every call returns the same result.
  virtual Error Wait() = 0;
  // Writes all the bytes (or fails); the bytes of two calls never interleave.
  virtual IOResult Write(std::string_view bytes) = 0;
};

// An optional capability of a PTY: how many bytes of input the child has not read yet. The session
// uses it to keep device replies from filling a child's input queue.
class InputBacklog {
 public:
  virtual ~InputBacklog() = default;
  // Bytes written to the child and not yet read by it; 0 when that cannot be told.
  virtual std::size_t Unread() = 0;
};

// Starts a program on a pseudo-terminal.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Result<std::shared_ptr<PTY>> Start(const Spec& spec) = 0;
};

// What the session needs of the emulator. All calls may come from the reader thread and the main
// thread at once: the emulator guards itself.
class Emulator {
 public:
  virtual ~Emulator() = default;
  virtual std::vector<std::string> Buffer() = 0;
  // The text as logical lines with their cells (vt::Terminal::Text); by default Buffer's rows,
  // one line each.
  virtual vt::TextLines Text() { return vt::TextLines::FromRows(Buffer()); }
  // The pending device replies, which are cleared.
  virtual std::string Replies() = 0;
  virtual void Resize(int cols, int rows) = 0;
  virtual vt::Snapshot Snapshot() = 0;
  virtual vt::Status Status() = 0;
  virtual IOResult Write(std::string_view bytes) = 0;
};

// The emulator interface over a vt::Terminal.
std::shared_ptr<Emulator> EmulatorOf(std::shared_ptr<vt::Terminal> terminal);

// Called on the session's parser thread after every chunk of output has gone into the emulator,
// and once more when the session ends.
using Notify = std::function<void()>;

namespace detail {
struct State;
}

// The running session. Its reader, parser and writer threads hold their own references to its
// state, so the object may be destroyed at any time; it closes nothing when it is (the child keeps
// its terminal until Close or the end of the process). When the child ends, the session waits for
// it and closes the terminal, so that what the child left running on it gets the hang-up.
class Service {
 public:
  explicit Service(std::shared_ptr<detail::State> state);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Queues the bytes for the child, in order, and returns at once. No bytes: nothing and no error.
  // After the end: ErrClosed. A failed write of earlier bytes is returned once, by the next call,
  // which then queues nothing.
  Error Send(std::string_view bytes);
  // Ignores a size that is not positive; resizes the emulator and, while the child runs, the
  // pseudo-terminal, whose error is returned.
  Error Resize(int cols, int rows);
  vt::Snapshot Snapshot() const;
  vt::Status Status() const;
  std::vector<std::string> Buffer() const;
  vt::TextLines Text() const;
  // Whether the child's output has ended and the child has been waited for.
  bool Ended() const;
  // The child's exit error once ended (none for exit status 0).
  Error Exit() const;
  // Closes the pseudo-terminal's master side; the child is neither signalled nor waited for.
  Error Close();

 private:
  std::shared_ptr<detail::State> s_;
};

// Launches the program of spec and starts pumping its output into the emulator. The child is
// running when this returns.
Result<std::shared_ptr<Service>> Start(Launcher* launcher, std::shared_ptr<Emulator> emulator,
                                       Notify notify, const Spec& spec);

}  // namespace lumelui::termsession
