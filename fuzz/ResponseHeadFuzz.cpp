// Arbitrary bytes as the lines of an HTTP response head, as the client
// hands them to the receiver: the first line as the status line, the rest
// as headers. Whatever the bytes, the readings hold their promises: a
// content length is -1 or a count, a content range is ordered and inside
// its total, the file name of a disposition is a part of its header that
// ends before the closing quote.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/ResponseHead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ResponseHead head;
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start + (end < text.size() ? 1 : 0));
    if (first) {
      if (head.SetStatusLine(line) && (head.Status() < 0 || head.Status() > 999)) std::abort();
      first = false;
    } else {
      head.AddLine(line);
    }
    start = end + 1;
  }

  const std::int64_t length = head.ContentLength();
  if (length < -1) std::abort();
  std::int64_t a = 0, b = 0, total = 0;
  if (head.ContentRange(&a, &b, &total)) {
    if (a < 0 || b < a || (total != -1 && total <= b)) std::abort();
  }
  const std::string disposition = head.Value("Content-Disposition");
  const std::string name = head.DispositionFileName();
  if (!name.empty()) {
    if (disposition.find(name) == std::string::npos || disposition.back() != '"') std::abort();
    if (name.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  // The rule on the raw bytes, too.
  const std::string raw = ResponseHead::FileNameOf(text);
  if (!raw.empty() && raw.size() + 11 > text.size()) std::abort();
  return 0;
}
