/*
 * Holds the GL state of the UI shader: a linked program, a vertex array with seven float
 * attributes over interleaved vertices, a vertex buffer that only grows, the image sheet texture
 * and one atlas texture per font face. Flush and FlushForeign draw one batch with unit 0 on the
 * face's atlas and unit 1 on the sheet or a given texture. TextureFor brings a face's atlas
 * texture up to date before each draw. Release deletes what New and the draws created.
 */
#include "framework/adapters/glrender/ui_program.h"

#include <algorithm>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/program.h"
#include "framework/adapters/glrender/textures.h"

namespace lumelui::glrender {

namespace {

// Whole-atlas storage from its pixels; an atlas whose buffer does not match its size is not read
// and the texture stays empty.
void uploadAtlas(const text::Atlas& atlas) {
  // Set explicitly because another upload may have left a different unpack alignment; RGBA rows
  // are always a multiple of 4 bytes.
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Negative sides count as 0 here, so they cannot wrap into a huge size_t.
  const size_t need = static_cast<size_t>(std::max(atlas.Width, 0)) *
                      static_cast<size_t>(std::max(atlas.Height, 0)) * 4;
  if (atlas.Width > 0 && atlas.Height > 0 && atlas.Pixels.size() >= need) {
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, atlas.Width, atlas.Height, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, atlas.Pixels.data());
  }
}

}  // namespace

GLuint FontTextures::TextureFor(const text::FacePtr& face, FrameStats* stats) {
  // A null face gets texture 0, which unbinds unit 0.
  if (face == nullptr) return 0;
  const text::Atlas& atlas = face->Atlas();
  // Keyed by the face's address; the entry also stores the FacePtr itself.
  auto it = byFace_.find(face.get());
  if (it == byFace_.end()) {
    // NewTexture leaves the texture bound, so uploadAtlas fills this one.
    const GLuint t = NewTexture(GL_LINEAR);
    uploadAtlas(atlas);
    if (stats) stats->AtlasUploads++;
    byFace_.emplace(face.get(), entry{t, face, atlas.Version, atlas.Width, atlas.Height});
    return t;
  }
  entry& e = it->second;
  // An unchanged version costs no GL call.
  if (e.version == atlas.Version) return e.texture;
  // Bound here because both uploads below act on the bound texture.
  gl.BindTexture(GL_TEXTURE_2D, e.texture);
  // A new size needs new storage, which a sub-upload cannot give, so the whole atlas is uploaded
  // and counted as a full upload.
  if (e.width != atlas.Width || e.height != atlas.Height) {
    uploadAtlas(atlas);
    if (stats) stats->AtlasUploads++;
  } else if (auto [top, bottom] = atlas.ChangedSince(e.version);
             top < bottom && atlas.Pixels.size() >= static_cast<size_t>(atlas.Width) * atlas.Height * 4) {
    // Only the rows the new glyphs went into, a few kilobytes, not the whole atlas.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Rows [top, bottom) only: with Width 512, top 100 and bottom 116, 16 rows are sent, starting
    // at byte 100 * 512 * 4 = 204800.
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, top, atlas.Width, bottom - top, GL_RGBA,
                     GL_UNSIGNED_BYTE,
                     atlas.Pixels.data() + static_cast<size_t>(top) * atlas.Width * 4);
    if (stats) stats->AtlasSubUploads++;
  }
  // Recorded even when nothing was uploaded, so the next call compares against this version.
  e.version = atlas.Version;
  e.width = atlas.Width;
  e.height = atlas.Height;
  return e.texture;
}

void FontTextures::Release() {
  // Only the textures are deleted; the faces are left as they are.
  for (auto& [face, e] : byFace_) gl.DeleteTextures(1, &e.texture);
  byFace_.clear();
}

Result<UIProgram> UIProgram::New(const lumel::SourceProvider& sources, PreparedSheet sheet) {
  auto prog = BuildProgram(sources.UIVertexSource(), sources.UIFragmentSource());
  // A failed build returns before any buffer or sheet is created.
  if (!prog) return Fail(prog.error());
  UIProgram p;
  p.program_ = *prog;
  p.sheet_ = ImageSheet::Upload(std::move(sheet));
  // Looked up after linking; a uniform the shader lacks gives -1, which GL's Uniform calls ignore.
  p.uSurfaceSize_ = gl.GetUniformLocation(p.program_, "uSurfaceSize");
  p.uAtlas_ = gl.GetUniformLocation(p.program_, "uAtlas");
  p.uImages_ = gl.GetUniformLocation(p.program_, "uImages");
  gl.GenVertexArrays(1, &p.vao_);
  gl.GenBuffers(1, &p.vbo_);
  gl.BindVertexArray(p.vao_);
  gl.BindBuffer(GL_ARRAY_BUFFER, p.vbo_);
  struct attr {
    GLuint loc;
    GLint size;
    uintptr_t offset;
  };
  // Byte offsets of locations 0 to 6; the last attribute ends at byte 56, so kVertexFloats must be
  // at least 14.
  static const attr attrs[] = {{0, 2, 0}, {1, 2, 8}, {2, 4, 16}, {3, 1, 32},
                               {4, 2, 36}, {5, 2, 44}, {6, 1, 52}};
  for (const auto& a : attrs) {
    gl.VertexAttribPointer(a.loc, a.size, GL_FLOAT, GL_FALSE, kVertexFloats * sizeof(float),
                           reinterpret_cast<const void*>(a.offset));
    gl.EnableVertexAttribArray(a.loc);
  }
  // The vertex array is unbound first, so unbinding the buffer does not change what it recorded.
  gl.BindVertexArray(0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  return p;
}

void UIProgram::upload(const Batch& batch) {
  gl.BindBuffer(GL_ARRAY_BUFFER, vbo_);
  const int64_t bytes = batch.Bytes();
  // The buffer only grows: with capacity 4096, a 1000-byte batch overwrites the start; an
  // 8000-byte one reallocates and capacity becomes 8000.
  if (capacity_ < bytes) {
    gl.BufferData(GL_ARRAY_BUFFER, bytes, batch.Vertices().data(), GL_DYNAMIC_DRAW);
    capacity_ = bytes;
  } else {
    gl.BufferSubData(GL_ARRAY_BUFFER, 0, bytes, batch.Vertices().data());
  }
}

void UIProgram::draw(const Batch& batch, const backend::Rect& surface, const text::FacePtr& face,
                     GLuint images, StatsCollector& stats) {
  stats.CountDraw(batch.Bytes(), batch.Count());
  gl.UseProgram(program_);
  gl.Uniform2f(uSurfaceSize_, static_cast<float>(surface.W), static_cast<float>(surface.H));
  gl.ActiveTexture(GL_TEXTURE0);
  // Unit 0 is made active first because TextureFor binds the atlas while uploading, and that bind
  // must land on unit 0.
  gl.BindTexture(GL_TEXTURE_2D, fonts_.TextureFor(face, &stats.Current()));
  gl.Uniform1i(uAtlas_, 0);
  gl.ActiveTexture(GL_TEXTURE1);
  gl.BindTexture(GL_TEXTURE_2D, images);
  gl.Uniform1i(uImages_, 1);
  // Unit 0 is left active, so the next TextureFor again binds on the atlas unit.
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindVertexArray(vao_);
  upload(batch);
  // Count is in vertices, three to a triangle.
  gl.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch.Count()));
  gl.BindVertexArray(0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

void UIProgram::Flush(const Batch& batch, const backend::Rect& surface, const text::FacePtr& face,
                      StatsCollector& stats) {
  if (batch.Empty()) return;
  draw(batch, surface, face, sheet_.Texture(), stats);
}

void UIProgram::FlushForeign(const Batch& batch, const backend::Rect& surface,
                             const text::FacePtr& face, GLuint texture, StatsCollector& stats) {
  // A zero texture has nothing to sample, so the batch is not drawn.
  if (batch.Empty() || texture == 0) return;
  draw(batch, surface, face, texture, stats);
}

void UIProgram::ReplaceSheet(const std::map<paint::ImageID, paint::Image>& images, int minHeight) {
  // The old sheet's texture is released before the new one is built.
  sheet_.Release();
  sheet_ = ImageSheet::New(images, minHeight);
}

void UIProgram::AddToSheet(const std::map<paint::ImageID, paint::Image>& added,
                           const std::map<paint::ImageID, paint::Image>& all) {
  // True means every added image went in as a sub-image.
  if (sheet_.Insert(added)) return;
  // Full: a rebuild packs every image afresh (reclaiming the places of replaced ones) into a
  // taller sheet, so that the next images again go in as sub-images. A sheet at its largest with
  // nothing to reclaim is left as it is: what does not fit gets no cell, as in a first packing.
  if (sheet_.Reclaimable()) ReplaceSheet(all, sheet_.Height() * 2);
}

void UIProgram::Release() {
  fonts_.Release();
  sheet_.Release();
  DeleteProgramObjects(program_, vao_, vbo_);
  // Reset so that the next upload after Release allocates a buffer again.
  capacity_ = 0;
}

}  // namespace lumelui::glrender
