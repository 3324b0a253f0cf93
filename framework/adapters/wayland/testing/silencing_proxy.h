// A compositor that answers until a chosen point of its client's start and then falls silent, as a
// compositor that is stopped or hangs there: it sits between the client and a real compositor,
// passes every request on (with the descriptors they carry), and from that point holds back all
// that the compositor sends, until Resume passes it on. The points are found in the protocol
// itself: the answers to the client's round trips, the driver's own registry, the first frame
// callback. It runs on a thread of the test process, on a socket in a folder of the caller's.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumelui::wayland::testing {

class SilencingProxy {
 public:
  // Where the compositor falls silent.
  enum Place {
    kBeforeGlobals,         // it answers nothing at all
    kBetweenRoundTrips,     // it answers the client's first round trip only
    kBeforeFirstConfigure,  // it answers the first two round trips, then nothing (no configure)
    kBeforePlacedSize,      // it stops at the client's third round trip (a placeholder's, waiting for its size)
    kDuringDriverStart,     // it stops when the GL driver makes its own registry (the driver's start)
    kAfterFirstFrame,       // it stops once the client asks for its first frame callback
    kNever,                 // it answers everything
  };

  // Listens on dir/socket and passes each client on to the compositor listening at upstream (a
  // full path); Ready() tells whether it listens.
  SilencingProxy(const std::string& dir, std::string socket, std::string upstream, Place place);
  ~SilencingProxy();
  SilencingProxy(const SilencingProxy&) = delete;
  SilencingProxy& operator=(const SilencingProxy&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Socket() const { return socket_; }
  // Whether a client has reached the point where the compositor fell silent.
  bool Silent() const { return silenced_; }
  // Whether a client has asked for a frame callback: it has drawn its first frame.
  bool Framed() const { return framed_; }
  // From now on everything held back, and everything after it, reaches the client.
  void Resume() { resumed_ = true; }

 private:
  struct Conn;

  void run();
  void accept();
  void requests(Conn& c);
  bool events(Conn& c);
  void silence(Conn& c);

  std::string socket_, upstream_;
  Place place_;
  int listen_ = -1;
  bool ready_ = false;
  std::atomic<bool> stop_{false}, resumed_{false}, silenced_{false}, framed_{false};
  std::vector<std::unique_ptr<Conn>> conns_;  // the proxy thread's own
  std::thread thread_;
};

}  // namespace lumelui::wayland::testing
