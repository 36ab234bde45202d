#pragma once
// Share links of cloud-storage services turned into addresses that answer
// with the file itself: the short share links of a personal cloud drive
// (through its sharing interface), the file pages of a document drive (its
// download address) and the web pages of a file-hosting service (its
// direct-content host). The hosts live in the one table below; every
// other address is used as it is.
//
// Pure apart from the log line of a conversion; any thread.

#include <string>
#include <string_view>

class CReleaseModeDebug;

class ShareLinks {
 public:
  struct Hosts {
    // Short share links of the personal cloud drive, and the address of
    // its sharing interface (the share token and "/root/content" follow).
    static constexpr std::string_view kShortLinks = "1drv.ms";
    static constexpr std::string_view kSharesApi = "https://api.onedrive.com/v1.0/shares/";
    // File pages of the document drive and its download address.
    static constexpr std::string_view kDocumentDrive = "drive.google.com";
    static constexpr std::string_view kDocumentPages = "https://drive.google.com/file/d/";
    static constexpr std::string_view kDocumentDownload =
        "https://drive.google.com/uc?export=download&id=";
    // Web pages of the file-hosting service and its direct-content host.
    static constexpr std::string_view kFilePages = "www.dropbox.com";
    static constexpr std::string_view kFileContent = "dl.dropboxusercontent.com";
    // The object-storage service whose opening request is always a GET.
    static constexpr std::string_view kObjectStorage = "s3.amazonaws.com";
  };

  // The address to request for `url` (logged as "Conv addr (...)->(...)"
  // when it changes). logger may be null.
  static std::string Convert(const std::string& url, CReleaseModeDebug* logger);
  // The share token of a short share link: "u!" and the address in
  // Base64 with "-" and "_" for "+" and "/", without padding.
  static std::string ShareToken(std::string_view url);
  // Whether host is the object-storage host (ASCII letter case ignored).
  static bool AlwaysGet(std::string_view host);
};
