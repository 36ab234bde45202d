/*
 * Turns a JSON document into ADS text by feeding rapidjson's SAX events to AdsBuilder, which
 * appends to its text as each event arrives. A stack of Levels records whether the current
 * container is an object or an array and whether anything was written in it yet. Separate consults
 * that stack and the pending-key flag before each value to emit "(", "," or nothing. On a parse
 * error the partial text is dropped and the empty string is returned.
 */
#include "search/JsonToAds.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "search/AdsTextWriter.h"

namespace {

// Builds the ADS text from the parser's events. An array's "(" is held back
// until its first element, so that an empty array writes nothing.
class AdsBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, AdsBuilder> {
 public:
  std::string text;

  bool Null() {
    Separate();
    return true;
  }
  bool Bool(bool b) {
    Separate();
    text += b ? '1' : '0';
    return true;
  }
  bool Int(int i) { return Integer(i); }
  bool Uint(unsigned u) { return Integer(u); }
  bool Int64(std::int64_t i) { return Integer(i); }
  bool Uint64(std::uint64_t u) {
    // Values above the int64 range go out as a double, in the "%6.3f" form.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Double(static_cast<double>(u));
    }
    return Integer(static_cast<std::int64_t>(u));
  }
  bool Double(double d) {
    Separate();
    char buffer[400];
    // Fixed notation with 3 decimals; 400 bytes hold even the largest double, whose integer part
    // has 309 digits.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 3);
    const std::size_t length = static_cast<std::size_t>(r.ptr - buffer);
    // Padded on the left to 6 characters, so 1.5 becomes " 1.500".
    if (length < 6) text.append(6 - length, ' ');  // "%6.3f"
    text.append(buffer, length);
    return true;
  }
  bool String(const char* s, rapidjson::SizeType length, bool /*copy*/) {
    Separate();
    AdsTextWriter::EscapeText(std::string_view(s, length), text);
    return true;
  }
  bool StartObject() {
    Separate();
    text += '(';
    open_.push_back({true, true});
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType length, bool /*copy*/) {
    Level& level = open_.back();
    // A comma goes before each key after the first one in the object.
    if (!level.first) text += ',';
    level.first = false;
    text.append(s, length);
    text += '=';
    // Tells the value's Separate that the key has already separated it.
    pendingKey_ = true;
    return true;
  }
  bool EndObject(rapidjson::SizeType /*members*/) {
    open_.pop_back();
    text += ')';
    return true;
  }
  bool StartArray() {
    Separate();
    open_.push_back({false, true});
    return true;
  }
  bool EndArray(rapidjson::SizeType elements) {
    open_.pop_back();
    // The "(" came from the first element's Separate, so only a non-empty array gets a closing
    // ")".
    if (elements > 0) text += ')';
    return true;
  }

 private:
  struct Level {
    bool object;
    bool first;  // nothing written in it yet
  };

  template <class T>
  bool Integer(T value) {
    Separate();
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, r.ptr);
    return true;
  }

  // Before every value: in an array, "(" before the first element and ","
  // before the others; after a key, nothing more.
  void Separate() {
    if (pendingKey_) {
      pendingKey_ = false;
      return;
    }
    // At the top level, or directly inside an object without a key, no separator applies.
    if (open_.empty() || open_.back().object) return;
    Level& level = open_.back();
    text += level.first ? '(' : ',';
    level.first = false;
  }

  // One entry per open object or array, pushed by the Start events and popped by the End events.
  std::vector<Level> open_;
  bool pendingKey_ = false;
};

}  // namespace

std::string JsonToAds(std::string_view json) {
  AdsBuilder builder;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(json.data(), json.size());
  const rapidjson::ParseResult ok = reader.Parse<rapidjson::kParseIterativeFlag>(stream, builder);
  if (!ok) return std::string();
  return std::move(builder.text);
}
