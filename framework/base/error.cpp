/*
 * Implements Error as a shared, immutable Node holding text and the errors it wraps; a null node
 * means no error. Identity is the node pointer, so copies of one Error compare equal, and
 * errors::Is searches the wrapped errors depth-first.
 */
#include "framework/base/error.h"

namespace lumelui {

namespace {
// Static empties let Message and Unwrap return references even for a null Error.
const std::string kEmpty;
const std::vector<Error> kNone;
}  // namespace

Error Error::New(std::string text) { return Error(std::make_shared<const Node>(Node{std::move(text), {}})); }

Error Error::Wrapping(std::string text, Error inner) {
  std::vector<Error> wrapped;
  // Wrapping no error gives a new error with no children.
  if (inner) wrapped.push_back(std::move(inner));
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(wrapped)}));
}

const std::string& Error::Message() const { return node_ ? node_->text : kEmpty; }

const std::vector<Error>& Error::Unwrap() const { return node_ ? node_->wrapped : kNone; }

Error Wrap(Error inner, std::string_view prefix) {
  if (!inner) return inner;
  std::string text(prefix);
  text += ": ";
  text += inner.Message();
  return Error::Wrapping(std::move(text), std::move(inner));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  std::string text;
  for (auto& e : errs) {
    if (!e) continue;
    if (!kept.empty()) text += '\n';
    text += e.Message();
    kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  // The kept errors become the node's children, so errors::Is can find each one through the join.
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), std::move(kept)}));
}

namespace errors {
bool Is(const Error& err, const Error& target) {
  // Two null errors match; a null err or a null target alone never does.
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  for (const auto& w : err.Unwrap()) {
    if (Is(w, target)) return true;
  }
  return false;
}
}  // namespace errors

}  // namespace lumelui
