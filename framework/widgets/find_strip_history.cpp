/*
 * Keeps recent queries newest first with no duplicates, plus a cursor at_ that Add rewinds to -1
 * and Walk moves by a clamped step.
 */
#include "framework/widgets/find_strip_history.h"

#include <algorithm>

namespace lumelui::widgets::detail {

void FindRing::Add(std::string_view query) {
  if (query.empty()) return;
  // Erasing first keeps each query once, so re-adding an entry into a full ring keeps all sixteen.
  std::erase(entries_, query);
  entries_.insert(entries_.begin(), std::string(query));
  if (entries_.size() > Limit) entries_.resize(Limit);
  at_ = -1;
}

std::optional<std::string> FindRing::Walk(int step) {
  if (entries_.empty()) return std::nullopt;
  const int last = static_cast<int>(entries_.size()) - 1;
  // Widened so that a huge step cannot overflow before the clamp.
  const int i =
      static_cast<int>(std::clamp<long long>(static_cast<long long>(at_) + step, 0, last));
  if (i == at_) return std::nullopt;
  at_ = i;
  return entries_[i];
}

}  // namespace lumelui::widgets::detail
