/*
 * Implements cancellable contexts as a tree of shared State nodes. A child holds its parent by
 * shared_ptr, and a parent holds its children by weak_ptr, so cancelling walks down the tree
 * without keeping dropped children alive. A cancel is stored in err under mu and pushed to the
 * children at once. Deadlines are never pushed: each Err walks up the parent chain and reads each
 * node's clock. AfterFunc callbacks wait in a map until the first Cancel, which runs them once,
 * outside the lock, on the cancelling thread.
 */
#include "framework/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace lumelui::base {

struct Context::State {
  std::shared_ptr<State> parent;
  // A null clock means this node has no deadline, and deadline is then ignored.
  const Clock* clock = nullptr;  // set with a deadline
  TimePoint deadline{};
  // Cancellation is shared by a context and its children: a child registers itself with its parent.
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::vector<std::weak_ptr<State>> children;
  // Ids only grow, so the map runs callbacks in registration order.
  std::map<uint64_t, std::function<void()>> after;  // AfterFunc's, by registration
  uint64_t afterCount = 0;

  // Only the first call has any effect; later ones find err already set. Children and callbacks
  // are swapped out under the lock and handled after it is released, so a callback or a child's
  // Cancel can lock this state again without deadlock.
  void Cancel(const Error& why) {
    std::vector<std::weak_ptr<State>> kids;
    std::map<uint64_t, std::function<void()>> calls;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      kids.swap(children);
      calls.swap(after);
    }
    cv.notify_all();
    // Callbacks run before the children are cancelled.
    for (auto& [id, f] : calls) f();
    for (auto& k : kids) {
      if (auto c = k.lock()) c->Cancel(why);
    }
  }

  // A stored cancel comes first. Otherwise any node up the chain whose clock has reached its
  // deadline gives ErrDeadlineExceeded. Because a deadline is never written into err, a later
  // Cancel still records ErrCanceled and runs the AfterFunc callbacks.
  Error Check() {
    {
      std::lock_guard lock(mu);
      if (err) return err;
    }
    // clock and deadline are read without a lock; they are set before WithDeadline hands out the
    // Context and are not changed afterwards.
    for (State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->clock != nullptr && s->clock->Now() >= s->deadline) return ErrDeadlineExceeded;
    }
    return Error();
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Error Context::Err() const { return state_->Check(); }

bool Context::Done() const { return static_cast<bool>(Err()); }

// Walks up to the root and keeps the earliest deadline. Example: a parent due at T+90s under a
// child due at T+30s gives T+30s.
bool Context::Deadline(TimePoint* out) const {
  bool found = false;
  for (State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->clock != nullptr && (!found || s->deadline < *out)) {
      *out = s->deadline;
      found = true;
    }
  }
  return found;
}

// Checks err under the lock, but drops the lock to call Done, because Done locks the same
// non-recursive mutex through Check.
bool Context::WaitFor(Duration timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    lock.unlock();
    if (Done()) return true;
    lock.lock();
    // Wake at least every few milliseconds so that deadlines on any clock are seen.
    const auto step = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    // The loop ends only when a wait times out after the overall limit; a notify or a spurious
    // wake goes back to recheck.
    if (state_->cv.wait_until(lock, step) == std::cv_status::timeout && std::chrono::steady_clock::now() >= until) {
      break;
    }
  }
  lock.unlock();
  return Done();
}

namespace {
// The parent's err is read and the child is registered under the same lock. A concurrent Cancel
// therefore either finds the child in children or the child inherits err; it is never missed.
std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent) {
  auto child = std::make_shared<Context::State>();
  child->parent = parent;
  Error inherited;
  {
    std::lock_guard lock(parent->mu);
    inherited = parent->err;
    if (!inherited) parent->children.push_back(child);
  }
  // The child's err is written without its lock because no other thread can see the child yet.
  if (inherited) child->err = inherited;
  return child;
}
}  // namespace

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  auto child = NewChild(parent.state_);
  // The cancel function holds only a weak_ptr, so it does not keep the state alive; once every
  // Context for it is gone, calling it does nothing.
  std::weak_ptr<Context::State> weak = child;
  return {Context(child), [weak] {
            if (auto s = weak.lock()) s->Cancel(ErrCanceled);
          }};
}

std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, TimePoint deadline, const Clock& clock) {
  auto child = NewChild(parent.state_);
  child->clock = &clock;
  child->deadline = deadline;
  std::weak_ptr<Context::State> weak = child;
  return {Context(child), [weak] {
            if (auto s = weak.lock()) s->Cancel(ErrCanceled);
          }};
}

// Ids start at 1, so id 0 means f was not registered because the context was already cancelled.
std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> f) {
  const std::shared_ptr<Context::State>& s = ctx.state_;
  uint64_t id = 0;
  {
    std::lock_guard lock(s->mu);
    if (!s->err) {
      id = ++s->afterCount;
      s->after.emplace(id, std::move(f));
    }
  }
  if (id == 0) {
    // f runs at once, outside the lock, and the function returned can never take it back.
    f();
    return [] { return false; };
  }
  std::weak_ptr<Context::State> weak = s;
  return [weak, id] {
    auto st = weak.lock();
    // With the state gone, nothing can still be waiting.
    if (!st) return false;
    std::lock_guard lock(st->mu);
    // After Cancel has swapped the map out, erase finds nothing and returns false, even if f is
    // running at that moment.
    return st->after.erase(id) > 0;
  };
}

}  // namespace lumelui::base
