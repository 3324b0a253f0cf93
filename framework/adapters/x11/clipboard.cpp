// Copy and paste through the CLIPBOARD selection: owning it with a text of our own and answering
// other clients' requests from the event pump; reading another owner's text within a time limit.
#include <algorithm>
#include <chrono>

#include "framework/adapters/x11/x11_backend.h"
#include "framework/base/utf8.h"

namespace lumelui::x11 {

namespace {
// How long a paste waits for the owner's answer, and for each next piece of a text sent in pieces.
// An idle local owner answers within milliseconds; a machine busy with other work, or a display
// reached over a network, can take hundreds (seen: 120 ms missed under a full test run on 8
// cores). One second covers those and matches the Wayland paste's bound; only an owner that has
// hung costs the whole wait, during which the window does not draw.
constexpr int kPasteTimeoutMs = 1000;
// How long a whole paste may take, from the request to the last piece, the first answer's wait
// included: the main thread waits while the text comes.
constexpr int kPasteTotalMs = 5000;
}  // namespace

std::optional<std::string> UTF8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 0;
    char32_t r = base::DecodeRune(utf8.substr(i), &n);
    if (r > 0xFF || (r == base::kReplacementChar && n == 1)) return std::nullopt;
    out.push_back(static_cast<char>(r));
    i += n;
  }
  return out;
}

Error X11Backend::SetClipboard(std::string_view text) {
  if (!hasWindow()) return backend::ErrNotOpen;
  clipboard_ = std::string(text);
  ownsClipboard_ = lumel_own_clipboard(dpy_, win_, inputTime_);
  return Error();
}

Result<std::string> X11Backend::Clipboard() {
  if (!hasWindow()) return Fail(backend::ErrNotOpen);
  // The server tells the owner when another client takes the selection: while no such notice has
  // come, our own text is the clipboard's and needs no round trip.
  if (ownsClipboard_ && lumel_clipboard_lost(dpy_, win_)) ownsClipboard_ = false;
  if (ownsClipboard_) return clipboard_;
  // A transfer still being drained writes into the same property as the answer to this request.
  stopPasteDrain();
  const auto start = std::chrono::steady_clock::now();
  lumel_request_clipboard(dpy_, win_, inputTime_);
  std::string text;
  bool cut = false, whole = true;
  PasteStatus status = lumel_take_clipboard(dpy_, win_, inputTime_, kPasteTimeoutMs, &text, &cut);
  if (status == PasteStatus::Incremental) {
    // Large texts come in pieces, each written into the property once we have deleted the one
    // before. Property notifications are selected before the announcement is deleted, so that
    // the first piece cannot pass unseen.
    lumel_watch_properties(dpy_, win_, true);
    // The pieces get what the first answer left of the paste's time.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const int left = static_cast<int>(std::max<int64_t>(kPasteTotalMs - spent.count(), 0));
    IncrementalPaste got = lumel_take_incremental(dpy_, win_, kPasteTimeoutMs, left, &text);
    status = got.status;
    cut = got.cut;
    whole = got.complete;
    if (whole) {
      lumel_watch_properties(dpy_, win_, false);
    } else {
      // An owner that stalled or is still sending after the time allowed: what came is pasted,
      // and the pump deletes the pieces still to come, so none stays on the window and the owner
      // is not left waiting.
      pasteDraining_ = true;
    }
  }
  // An owner that went silent before any text came: the paste gives nothing, and says why.
  if (status == PasteStatus::Silent || (status == PasteStatus::Nothing && !whole)) {
    backend::Warn(warn_, ErrClipboardTimeout);
    return std::string();
  }
  switch (status) {
    case PasteStatus::Text:
      // A cut (at the limit, or where the owner stopped) may fall inside a character.
      if (cut || !whole) text.resize(base::CutPoint(text, text.size()));
      break;
    case PasteStatus::Latin1:
      text = Latin1ToUTF8(text);
      break;
    case PasteStatus::Incremental:
    case PasteStatus::Nothing:
    case PasteStatus::Silent:
      return std::string();
  }
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  // One line for a text that is not whole: past the limit, what came later would be cut anyway.
  if (cut) {
    backend::Warn(warn_, ErrClipboardCut);
  } else if (!whole) {
    backend::Warn(warn_, backend::PasteIncomplete(text.size()));
  }
  return text;
}

void X11Backend::answerSelection(const NativeEvent& request) {
  SelectionTarget target = lumel_selection_target(request);
  if (target == SelectionTarget::Latin1) {
    // STRING is Latin-1: a text that Latin-1 cannot hold is refused rather than sent as UTF-8.
    if (std::optional<std::string> latin1 = UTF8ToLatin1(clipboard_)) {
      lumel_answer_selection(dpy_, request, target, *latin1);
    } else {
      lumel_answer_selection(dpy_, request, SelectionTarget::Other, {});
    }
    return;
  }
  lumel_answer_selection(dpy_, request, target, clipboard_);
}

void X11Backend::stopPasteDrain() {
  if (!pasteDraining_) return;
  pasteDraining_ = false;
  lumel_watch_properties(dpy_, win_, false);
  lumel_delete_paste(dpy_, win_);
}

bool X11Backend::drainPaste(const NativeEvent& ev) {
  if (!pasteDraining_ || !lumel_evt_paste_written(dpy_, ev, win_)) return false;
  if (lumel_discard_paste(dpy_, win_)) {  // the empty piece that ends the transfer
    pasteDraining_ = false;
    lumel_watch_properties(dpy_, win_, false);
  }
  return true;
}

}  // namespace lumelui::x11
