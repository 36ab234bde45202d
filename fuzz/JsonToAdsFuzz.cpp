// Arbitrary bytes as a JSON answer of the search server: converted to ADS
// text and read into the declared server records. A document the JSON
// library itself accepts converts to a text (empty only for an empty root),
// one it refuses to the empty text; the records read from any conversion
// write texts that read back the same.

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "search/JsonToAds.h"
#include "search/SrvAnswStru.h"
#include "search/VEXSrvInfo.h"

namespace {

template <class Record>
void CheckRecord(const std::string& ads) {
  Record rec;
  (void)rec.FromText(ads);
  const std::string text = rec.ToText(false);
  Record again;
  if (again.FromText(text) != static_cast<std::int64_t>(text.size())) std::abort();
  if (again.ToText(false) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  const std::string ads = JsonToAds(json);

  rapidjson::Document doc;
  rapidjson::MemoryStream stream(json.data(), json.size());
  doc.ParseStream<rapidjson::kParseIterativeFlag>(stream);
  if (doc.HasParseError()) {
    if (!ads.empty()) std::abort();
  } else {
    const bool emptyRoot = doc.IsNull() || (doc.IsArray() && doc.Empty()) ||
                           (doc.IsString() && doc.GetStringLength() == 0);
    if (ads.empty() != emptyRoot) std::abort();
  }

  CheckRecord<SrvAnswStru>(ads);
  CheckRecord<VEXSrvInfo>(ads);
  return 0;
}
