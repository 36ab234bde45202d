#pragma once
// One HTTP response head as the HTTP client hands it over, line by line:
// the status line, then "Name: value" header lines, in the order received.
// It answers what the receiver needs: the status, the content length, the
// byte range a partial answer holds, the "Date" and "Last-Modified" texts
// and the file name of a "Content-Disposition" header.
//
// Parsing never fails: a line it cannot read is kept as it is and counts
// for nothing. Lines may end in CR LF or LF; both are dropped. Pure; one
// thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ResponseHead {
 public:
  // Starts a new head with its status line ("HTTP/1.1 206 Partial
  // Content"); false when the line is not one (the head is then empty).
  bool SetStatusLine(std::string_view line);
  // Adds a header line; an empty line (the end of the head) is ignored.
  void AddLine(std::string_view line);

  const std::string& StatusLine() const { return statusLine_; }
  // 0 when there is no readable status line.
  int Status() const { return status_; }
  const std::string& Reason() const { return reason_; }
  // Headers in the order received, names as sent, values without the
  // blanks around them.
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  // The first header of that name (ASCII letter case ignored), or empty.
  std::string Value(std::string_view name) const;
  bool Has(std::string_view name) const;

  // "Content-Length" as a number; -1 when absent, not a number, too large
  // or given twice with different values.
  std::int64_t ContentLength() const;
  // "Content-Range: bytes FIRST-LAST/TOTAL" (TOTAL may be "*"): false when
  // absent or unreadable. total is -1 for "*".
  bool ContentRange(std::int64_t* first, std::int64_t* last, std::int64_t* total) const;
  // The file name of "Content-Disposition" by the rule ^(.+?)filename="(.+?)"$
  // (its second group), or empty when the header has none.
  std::string DispositionFileName() const;
  static std::string FileNameOf(std::string_view disposition);

 private:
  std::string statusLine_;
  int status_ = 0;
  std::string reason_;
  std::vector<std::pair<std::string, std::string>> headers_;
};
