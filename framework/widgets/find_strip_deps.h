// What a find strip's host gives it: the text to search and the callbacks through which the strip
// reports its results, its closing and its replacements. Every member may be left empty.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/find/find.h"

namespace lumelui::widgets {

struct FindStripDeps {
  // The lines to search, read again at every search. Empty: nothing is searched.
  std::function<std::vector<std::string>()> Lines;
  // The part of the text to search. Empty: the whole text.
  std::function<find::Range()> Within;
  // Told the results after every search and step, and the empty results when the strip closes
  // (so the host can drop its marks). Empty: results are not reported.
  std::function<void(const find::Results&)> Jump;
  // Told that the strip closed, after everything else closing does. Empty: not reported.
  std::function<void()> Closed;
  // Given the rewritten lines of a replace, which the host must store. Empty: replacing is
  // refused.
  std::function<void(const find::Rewrite&)> Replaced;
};

}  // namespace lumelui::widgets
