// The find strip's recent queries: newest first, each kept once, at most 16, walked with the Up
// and Down keys from a position that rewinds whenever a query is added.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumelui::widgets::detail {

class FindRing {
 public:
  static constexpr int Limit = 16;

  // Moves query to the front (dropping any equal older entry and whatever falls past the limit)
  // and rewinds; an empty query changes nothing.
  void Add(std::string_view query);
  // Forgets which entry was recalled last, so the next walk starts before the newest.
  void Rewind() { at_ = -1; }
  // The entry step places away from the one recalled last (positive: older), clamped to the list;
  // nothing when the list is empty or the clamped position is where the walk already stands.
  std::optional<std::string> Walk(int step);

  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;  // newest first
  int at_ = -1;                       // the entry recalled last; -1 when rewound
};

}  // namespace lumelui::widgets::detail
