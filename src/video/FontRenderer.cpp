/*
 * Looks up one font file through fontconfig, opens it with FreeType and draws text with it into
 * the rows of an RgbPicture. The single object is built on the first Instance() call, and its
 * constructor does the whole lookup once. On any failure it leaves face_ null, file_ empty and
 * problem_ set, and they stay so for the life of the process. Draw turns the UTF-8 text into code
 * points with CodePoints, then lays the glyphs out left to right under mutex_, which also guards
 * both accessors.
 */
#include "video/FontRenderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>

#include "video/RgbPicture.h"

namespace {

// The code points of UTF-8 text; a byte that starts no valid sequence
// stands for itself, so that no text is lost silently.
std::u32string CodePoints(const std::string& text) {
  // Each pass reads one lead byte and works out how many continuation bytes follow. It takes them
  // only if all are present and each has the 10xxxxxx form; for example, 0xC3 0xA9 gives (0x03 <<
  // 6) | 0x29 = 0xE9.
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? b & 0x07u : extra == 2 ? b & 0x0Fu : b & 0x1Fu;
    bool whole = extra > 0 && i + extra < text.size();
    for (std::size_t k = 1; whole && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      whole = (c & 0xC0u) == 0x80u;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (whole) {
      out += cp;
      i += extra + 1;
    } else {
      // Not a whole sequence, so only the lead byte is emitted and scanning restarts at the next
      // byte, which may itself begin a sequence.
      out += char32_t{b};
      ++i;
    }
  }
  return out;
}

}  // namespace

FontRenderer& FontRenderer::Instance() {
  // Never destroyed: pictures may still be drawn while the process exits.
  static FontRenderer* instance = new FontRenderer;
  return *instance;
}

FontRenderer::FontRenderer() {
  // A configuration of our own, released once the font file is known: the
  // process's (a toolkit's) fontconfig state is left alone.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) {
    problem_ = "fontconfig cannot be initialised";
    return;
  }
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamily));
  FcPattern* match = nullptr;
  if (pattern != nullptr) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
  }
  FcChar8* file = nullptr;
  int index = 0;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // Copied here because the string belongs to match, which is destroyed just below.
    file_ = reinterpret_cast<const char*>(file);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcConfigDestroy(config);
  if (file_.empty()) {
    problem_ = "fontconfig finds no font for \"Arial\"";
    return;
  }

  if (FT_Init_FreeType(&library_) != 0) {
    library_ = nullptr;
    problem_ = "FreeType cannot be initialised";
    // Cleared so that FontFile() is empty whenever Problem() is not.
    file_.clear();
    return;
  }
  if (FT_New_Face(library_, file_.c_str(), index, &face_) != 0) {
    face_ = nullptr;
    problem_ = "FreeType cannot load " + file_;
    file_.clear();
  }
}

std::string FontRenderer::FontFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_;
}

std::string FontRenderer::Problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

bool FontRenderer::Draw(RgbPicture& picture, const std::string& text, int x, int baseline,
                        int pixelSize) {
  // The face and its one glyph slot are shared by every caller, so the whole layout runs under the
  // lock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (face_ == nullptr) return false;
  // A pixelSize below 1 is raised to 1.
  if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(std::max(pixelSize, 1))) != 0) {
    return false;
  }
  const bool kerning = FT_HAS_KERNING(face_);
  FT_UInt previous = 0;
  // The pen is kept in 1/64 pixels, as FreeType gives advances and kerning: x = 12 starts it at
  // 768, and an advance of 640 moves it 10 pixels.
  long pen = static_cast<long>(x) * 64;  // 26.6 fixed point
  for (const char32_t cp : CodePoints(text)) {
    const FT_UInt glyph = FT_Get_Char_Index(face_, cp);
    // Kerning needs both glyph indices, so none is applied next to a character the face lacks
    // (index 0).
    if (kerning && previous != 0 && glyph != 0) {
      FT_Vector delta{};
      if (FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
    }
    previous = glyph;
    // A glyph that fails to load is skipped without moving the pen.
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const long left = pen / 64 + slot->bitmap_left;
      const long top = static_cast<long>(baseline) - slot->bitmap_top;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        const long y = top + static_cast<long>(row);
        if (y < 0 || y >= picture.Height()) continue;
        const unsigned char* coverage = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
        std::uint8_t* out = picture.Row(static_cast<int>(y));
        for (unsigned col = 0; col < bitmap.width; ++col) {
          const long px = left + static_cast<long>(col);
          if (px < 0 || px >= picture.Width()) continue;
          const unsigned a = coverage[col];
          if (a == 0) continue;
          // White over whatever is there, by the glyph's coverage.
          for (int c = 0; c < 3; ++c) {
            std::uint8_t& v = out[px * 3 + c];
            // Blends towards 255 by coverage: with v = 0, a coverage of 128 gives 128 and full
            // coverage (255) gives 255.
            v = static_cast<std::uint8_t>(v + (255u - v) * a / 255u);
          }
        }
      }
    }
    pen += slot->advance.x;
  }
  return true;
}
