// File drops: the XDND target side (protocol version 5). Every drag is accepted with the copy
// action; the dropped text/uri-list becomes local paths and one "drop" event.
#include <unistd.h>

#include <climits>

#include "framework/adapters/x11/x11_backend.h"
#include "framework/base/utf8.h"

namespace lumelui::x11 {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" followed by two hexadecimal digits becomes the byte they give; any other "%" stays.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 && (lo = hexValue(s[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// C0 controls, DEL and C1 controls, whether C1 comes as a UTF-8 character or as a lone byte.
bool holdsControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = 0;
    char32_t r = base::DecodeRune(s.substr(i), &n);
    if (r == base::kReplacementChar && n == 1) r = static_cast<unsigned char>(s[i]);
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
    i += n;
  }
  return false;
}

std::string thisHost() {
  char name[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::string PathsFromURIList(std::string_view text, std::string_view hostname) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("file://")) {
      line.remove_prefix(7);
      size_t slash = line.find('/');
      if (slash != std::string_view::npos && slash > 0) {
        // A file on another machine is not a path here.
        std::string_view host = line.substr(0, slash);
        if (host != "localhost" && (hostname.empty() || host != hostname)) continue;
        line.remove_prefix(slash);
      }
    }
    std::string item = line.find('%') == std::string_view::npos ? std::string(line) : unescape(line);
    if (item.empty() || holdsControl(item)) continue;
    if (!out.empty()) out.push_back('\n');
    out += item;
  }
  return out;
}

bool X11Backend::translateDrag(const NativeEvent& ev) {
  const int kind = lumel_xdnd_message(ev);
  if (kind == 0) return false;
  const XWindow source = lumel_xdnd_source(ev);
  switch (kind) {
    case kXdndEnter:
      dragSource_ = source;
      break;
    case kXdndPosition: {
      int64_t x = 0, y = 0;
      lumel_xdnd_point(ev, &x, &y);
      dropRootX_ = x;
      dropRootY_ = y;
      dropX_ = x - surface_.X;
      dropY_ = y - surface_.Y;
      lumel_xdnd_accept(dpy_, win_, source);
      break;
    }
    case kXdndLeave:
      dragSource_ = 0;
      dropTime_ = 0;
      break;
    case kXdndDrop:
      if (dragSource_ != source) {
        // No drag of this source is in progress (it left, or never entered): nothing is taken,
        // and the source is told so rather than left waiting.
        lumel_xdnd_finish(dpy_, win_, source, false);
        break;
      }
      // The data is asked for with the drop's own time stamp, as the protocol requires.
      dropTime_ = lumel_xdnd_timestamp(ev, kind);
      lumel_xdnd_request(dpy_, win_, dropTime_);
      break;
  }
  return true;
}

bool X11Backend::translateDrop(const NativeEvent& ev, backend::Event* out) {
  if (!lumel_xdnd_is_answer(ev)) return false;
  std::string data;
  bool cut = false;
  const bool read = lumel_xdnd_take(dpy_, win_, &data, &cut);
  // Only the answer to the drop in progress counts; a late answer after a Leave gives nothing.
  if (dragSource_ == 0 || lumel_evt_selection_time(ev) != dropTime_) return false;
  if (cut) {
    // The list was longer than one read: its last line may be cut anywhere, so it goes.
    size_t nl = data.rfind('\n');
    data.resize(nl == std::string::npos ? 0 : nl);
  }
  static const std::string host = thisHost();
  std::string paths = read ? PathsFromURIList(data, host) : std::string();
  lumel_xdnd_finish(dpy_, win_, static_cast<XWindow>(dragSource_), !paths.empty());
  dragSource_ = 0;
  dropTime_ = 0;
  if (paths.empty()) return false;
  backend::Event e;
  e.Kind = std::string(backend::EventDrop);
  e.Text = std::move(paths);
  e.X = dropX_;
  e.Y = dropY_;
  e.RootX = dropRootX_;
  e.RootY = dropRootY_;
  *out = std::move(e);
  return true;
}

}  // namespace lumelui::x11
