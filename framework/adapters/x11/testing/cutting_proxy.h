// An X server that goes away during its client's start, for tests: it listens on a TCP port of the
// loopback address, which makes a display of its own ("127.0.0.1:N", N the port less 6000), passes
// each client on to a real server's Unix socket, and cuts: once the server has sent the first
// client a chosen number of bytes past its connection setup, or when told, it closes every
// connection and stops listening, as a server that ended. It runs on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumelui::x11::testing {

class CuttingProxy {
 public:
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  // The cut before the connection setup's reply: the first client's connection is closed as it is
  // taken.
  static constexpr uint64_t kAtConnect = kNever - 1;

  // Passes clients on to the server listening at upstream (a Unix socket path such as
  // /tmp/.X11-unix/X7); cutAfter counts the bytes of replies, events and errors the server sends
  // the first client after the setup reply (0: right after it), or is kAtConnect or kNever.
  CuttingProxy(std::string upstream, uint64_t cutAfter);
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  // Whether it listens; the display a client names to reach it.
  bool Ready() const { return listen_ >= 0; }
  const std::string& Display() const { return display_; }
  // Cuts now (from any thread); returns once every connection is closed.
  void Cut();
  bool HasCut() const { return cutting_; }
  // The bytes the server has sent the first client after its setup reply, so far.
  uint64_t Passed() const { return passed_; }
  // How many clients connected.
  int Clients() const { return clients_; }

 private:
  struct Pair;
  void run();
  void accept();
  // Reads what one side sent and passes it on; false when the pair is done.
  bool fromClient(Pair& p);
  bool fromServer(Pair& p);
  void closeAll();

  std::string upstream_;
  uint64_t cutAfter_;
  int listen_ = -1;
  std::string display_;
  std::vector<std::unique_ptr<Pair>> pairs_;  // the proxy thread's alone
  std::atomic<bool> cutting_{false};  // set as the cut begins
  std::atomic<bool> cut_{false};      // set once every connection is closed
  std::atomic<bool> cutAsked_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> passed_{0};
  std::atomic<int> clients_{0};
  std::thread thread_;
};

}  // namespace lumelui::x11::testing
