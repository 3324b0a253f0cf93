#include "framework/image/image.h"

#include <fmt/format.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

namespace lumelui::image {

namespace {

// Bytes in memory, or a file read from its current position.
struct Input {
  std::span<const unsigned char> bytes;
  std::FILE* file = nullptr;
};

constexpr unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char jpegSignature[] = {0xFF, 0xD8, 0xFF};

template <size_t N>
bool startsWith(std::span<const unsigned char> head, const unsigned char (&sig)[N]) {
  return head.size() >= N && std::memcmp(head.data(), sig, N) == 0;
}

// The format from the first bytes; a file is put back where it was.
Result<Format> sniff(const Input& in) {
  std::span<const unsigned char> head = in.bytes;
  unsigned char buf[sizeof pngSignature];
  if (in.file) {
    const long at = std::ftell(in.file);
    const size_t n = std::fread(buf, 1, sizeof buf, in.file);
    if (at < 0 || std::fseek(in.file, at, SEEK_SET) != 0) {
      return Fail(Error::New(fmt::format("image: seek: {}", std::strerror(errno))));
    }
    head = std::span<const unsigned char>(buf, n);
  }
  if (startsWith(head, pngSignature)) return Format::PNG;
  if (startsWith(head, jpegSignature)) return Format::JPEG;
  return Fail(ErrUnknownFormat);
}

Error tooLarge(std::string_view decoder, int64_t w, int64_t h) {
  return Error::Wrapping(fmt::format("{}: {}x{} pixels are too many to decode", decoder, w, h), ErrTooLarge);
}

// Within the limit and not empty; compared by division, so no product can overflow.
bool fits(int64_t w, int64_t h, int64_t maxPixels) {
  return w > 0 && h > 0 && w <= std::min(maxPixels, MaxPixels) / h;
}

// A zeroed RGBA buffer of w x h pixels; memory running out is an error, not an exception.
Result<std::vector<uint8_t>> pixelBuffer(std::string_view decoder, int64_t w, int64_t h) {
  try {
    return std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0);
  } catch (const std::bad_alloc&) {
    return Fail(Error::New(fmt::format("{}: no memory for a picture of {}x{}", decoder, w, h)));
  }
}

// A decoder's complaint about the bytes it was given: the picture is damaged, unless reading the
// file itself failed.
Error damaged(const Input& in, std::string message, const Error& kind) {
  if (in.file && std::ferror(in.file)) return Error::New(std::move(message) + " (the file could not be read)");
  return Error::Wrapping(std::move(message), kind);
}

// --- PNG, through libpng's simplified reader.

class PngReader {
 public:
  explicit PngReader(const Input& in) : in_(in) { img_.version = PNG_IMAGE_VERSION; }
  ~PngReader() { png_image_free(&img_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  Error Begin() {
    const int ok = in_.file ? png_image_begin_read_from_stdio(&img_, in_.file)
                            : png_image_begin_read_from_memory(&img_, in_.bytes.data(), in_.bytes.size());
    return ok ? Error{} : failure();
  }
  Info Header() const { return {Format::PNG, img_.width, img_.height}; }

  Result<Image> Finish(int64_t maxPixels) {
    Image out{img_.width, img_.height, {}};
    if (!fits(out.Width, out.Height, maxPixels)) return Fail(tooLarge("png", out.Width, out.Height));
    auto buf = pixelBuffer("png", out.Width, out.Height);
    if (!buf) return Fail(buf.error());
    out.Pixels = std::move(*buf);
    img_.format = PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&img_, nullptr, out.Pixels.data(), 0, nullptr)) return Fail(failure());
    return out;
  }

 private:
  // Only ever called for bytes that begin with the PNG signature.
  Error failure() const { return damaged(in_, std::string("png: ") + img_.message, ErrDamagedPNG); }
  Input in_;
  png_image img_{};
};

// --- JPEG, through libjpeg. Its errors leave by longjmp, so the C++ objects of a read live in
// one record outside the frame that calls setjmp, and no destructor is ever skipped.

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int code;  // libjpeg's message code of the failure
};

[[noreturn]] void jpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  e->code = c->err->msg_code;
  std::longjmp(e->jump, 1);
}

// libjpeg pads a truncated picture with grey and only warns; a picture cut short is an error here.
void jpegMessage(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) jpegFail(c);
}

struct JpegRead {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  bool created = false;
  bool changed = false;  // the picture was not the one measured before
  std::vector<uint8_t> pixels;
  ~JpegRead() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Reads the header and, unless headerOnly, the pixels as RGBA into r->pixels, which the caller
// sized from the header. The message on failure, or null.
const char* jpegRun(JpegRead* r, const Input* in, bool headerOnly) {
  r->cinfo.err = jpeg_std_error(&r->err.mgr);
  r->err.mgr.error_exit = jpegFail;
  r->err.mgr.emit_message = jpegMessage;
  if (setjmp(r->err.jump)) return r->err.message;
  jpeg_create_decompress(&r->cinfo);
  r->created = true;
  if (in->file) {
    jpeg_stdio_src(&r->cinfo, in->file);
  } else {
    jpeg_mem_src(&r->cinfo, in->bytes.data(), static_cast<unsigned long>(in->bytes.size()));
  }
  jpeg_read_header(&r->cinfo, TRUE);
  if (headerOnly) return nullptr;
  r->cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&r->cinfo);
  const size_t stride = static_cast<size_t>(r->cinfo.output_width) * 4;
  // The file may have changed since its size was checked.
  if (r->pixels.size() != stride * r->cinfo.output_height) {
    r->changed = true;
    return "the picture changed while it was read";
  }
  while (r->cinfo.output_scanline < r->cinfo.output_height) {
    JSAMPROW row = r->pixels.data() + stride * r->cinfo.output_scanline;
    jpeg_read_scanlines(&r->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&r->cinfo);
  return nullptr;
}

// Why a read failed: a damaged picture, unless it changed under the reader or memory ran out.
Error jpegFailure(const JpegRead& r, const Input& in, const char* msg) {
  std::string text = fmt::format("jpeg: {}", msg);
  if (r.changed || r.err.code == JERR_OUT_OF_MEMORY) return Error::New(std::move(text));
  return damaged(in, std::move(text), ErrDamagedJPEG);
}

Result<Info> jpegInfo(const Input& in) {
  JpegRead r;
  if (const char* msg = jpegRun(&r, &in, true)) return Fail(jpegFailure(r, in, msg));
  return Info{Format::JPEG, r.cinfo.image_width, r.cinfo.image_height};
}

Result<Image> jpegDecode(const Input& in, int64_t maxPixels) {
  // The header is read once for the size and again to decode, so that the pixel buffer is made
  // outside the frame that libjpeg may jump back into.
  const long at = in.file ? std::ftell(in.file) : 0;
  auto info = jpegInfo(in);
  if (!info) return Fail(info.error());
  if (!fits(info->Width, info->Height, maxPixels)) return Fail(tooLarge("jpeg", info->Width, info->Height));
  if (in.file && (at < 0 || std::fseek(in.file, at, SEEK_SET) != 0)) {
    return Fail(Error::New(fmt::format("jpeg: seek: {}", std::strerror(errno))));
  }
  auto buf = pixelBuffer("jpeg", info->Width, info->Height);
  if (!buf) return Fail(buf.error());
  JpegRead r;
  r.pixels = std::move(*buf);
  if (const char* msg = jpegRun(&r, &in, false)) return Fail(jpegFailure(r, in, msg));
  return Image{info->Width, info->Height, std::move(r.pixels)};
}

Result<Info> readInfo(const Input& in) {
  auto format = sniff(in);
  if (!format) return Fail(format.error());
  if (*format == Format::JPEG) return jpegInfo(in);
  PngReader png(in);
  if (Error err = png.Begin()) return Fail(err);
  return png.Header();
}

Result<Image> decodePNG(const Input& in, int64_t maxPixels) {
  PngReader png(in);
  if (Error err = png.Begin()) return Fail(err);
  return png.Finish(maxPixels);
}

Result<Image> decode(const Input& in, Alpha alpha, int64_t maxPixels, bool pngOnly) {
  auto format = sniff(in);
  if (pngOnly && (!format || *format != Format::PNG)) return Fail(Error::New("png: not a PNG file"));
  if (!format) return Fail(format.error());
  auto img = *format == Format::JPEG ? jpegDecode(in, maxPixels) : decodePNG(in, maxPixels);
  if (img && alpha == Alpha::Premultiplied) Premultiply(img->Pixels);
  return img;
}

}  // namespace

Result<Info> ReadInfo(std::span<const unsigned char> bytes) { return readInfo({bytes, nullptr}); }
Result<Info> ReadInfo(std::FILE* f) { return readInfo({{}, f}); }

Result<Image> Decode(std::span<const unsigned char> bytes, Alpha alpha, int64_t maxPixels) {
  return decode({bytes, nullptr}, alpha, maxPixels, false);
}
Result<Image> Decode(std::FILE* f, Alpha alpha, int64_t maxPixels) {
  return decode({{}, f}, alpha, maxPixels, false);
}
Result<Image> DecodePNG(std::span<const unsigned char> bytes, Alpha alpha, int64_t maxPixels) {
  return decode({bytes, nullptr}, alpha, maxPixels, true);
}

void Premultiply(std::span<uint8_t> p) {
  for (size_t i = 0; i + 3 < p.size(); i += 4) {
    const uint32_t a = p[i + 3] * 257u;
    for (size_t c = 0; c < 3; c++) p[i + c] = static_cast<uint8_t>(p[i + c] * 257u * a / 65535u >> 8);
  }
}

}  // namespace lumelui::image
