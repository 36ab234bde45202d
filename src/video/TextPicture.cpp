/*
 * Builds a black picture of the requested size and draws one line of text into it with the shared
 * FontRenderer.
 */
#include "video/TextPicture.h"

#include <atomic>
#include <memory>

#include "WinCommon/CReleaseModeDebug.h"
#include "video/FontRenderer.h"

int TextPicture::FontSize(int width) {
  return width <= 240 ? 10 : width <= 480 ? 18 : 24;
}

PictureRef TextPicture::Make(const std::string& text, int width, int height,
                             CReleaseModeDebug* log) {
  if (!RgbPicture::IsValidSize(width, height)) return nullptr;
  auto picture = std::make_shared<RgbPicture>(width, height);
  FontRenderer& font = FontRenderer::Instance();
  if (!font.Draw(*picture, text, kLeft, kBaseline, FontSize(width))) {
    static std::atomic<bool> told{false};
    // Only the first failed Draw that has a log uses up the flag, across all threads; calls
    // without a log leave it for a later call.
    if (log != nullptr && !told.exchange(true)) {
      log->Printf(0, "!!! No font for the video texts: %s", font.Problem().c_str());
    }
  }
  return picture;
}
