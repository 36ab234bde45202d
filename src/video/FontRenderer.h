#pragma once
// Draws text into pictures with a system font: the sans-serif face that
// fontconfig gives for "Arial" (Liberation Sans where it is installed,
// otherwise DejaVu Sans on Debian), rendered by FreeType with grey-scale
// anti-aliasing. One object per process, made on first use.
//
// Threads: any; the FreeType objects are used under the object's mutex.

#include <mutex>
#include <string>

class RgbPicture;
struct FT_LibraryRec_;
struct FT_FaceRec_;

class FontRenderer {
 public:
  // The family asked of fontconfig.
  static constexpr const char* kFamily = "Arial";

  static FontRenderer& Instance();

  // Draws UTF-8 text in white with the start of its baseline at (x,
  // baseline) (pixels from the top left corner), the em `pixelSize`
  // pixels tall; what falls outside the picture is cut off. False when no
  // font could be loaded (nothing is drawn; Problem() says why).
  bool Draw(RgbPicture& picture, const std::string& text, int x, int baseline, int pixelSize);

  // The font file in use; empty when none could be loaded.
  std::string FontFile() const;
  // Why no font could be loaded; empty when one was.
  std::string Problem() const;

 private:
  FontRenderer();
  ~FontRenderer() = delete;  // lives until the process ends
  FontRenderer(const FontRenderer&) = delete;
  FontRenderer& operator=(const FontRenderer&) = delete;

  mutable std::mutex mutex_;
  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
  std::string file_;
  std::string problem_;
};
