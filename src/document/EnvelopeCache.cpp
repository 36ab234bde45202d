/*
 * Keeps one envelope file per recording identity in a folder. Load checks that the file is a
 * regular file of bounded size, parses it against the wanted identity and areas, and on success
 * sets its time to now. Store serializes the envelope, writes it through a FileReplacer (begin,
 * write in chunks, then commit or abandon) and then prunes the folder. Because Load refreshes the
 * file time and Prune deletes the oldest times first, files that are used often outlive those that
 * are not.
 */
#include "document/EnvelopeCache.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "KSFCore/io/FileReplacer.h"
#include "WinCommon/ErPr_ERR_DESCR.h"
#include "platform/UserFolders.h"

namespace {

// Envelopes are small (two bytes per 50 ms): a file larger than this is
// not one of ours.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

}  // namespace

// An empty folder falls back to DefaultFolder(), which can itself be empty when no home folder is
// known. In that case Load always finds nothing and Store always fails.
EnvelopeCache::EnvelopeCache(std::string folder)
    : folder_(folder.empty() ? DefaultFolder() : std::move(folder)) {}

std::string EnvelopeCache::DefaultFolder() {
  // Relative values are ignored, as the base-directory rules say.
  const char* env = std::getenv("XDG_CACHE_HOME");
  // Only an absolute value counts. For example, XDG_CACHE_HOME=cache is ignored and the folder
  // becomes <home>/.cache/ followed by kSubFolder.
  std::string base = env != nullptr && env[0] == '/' ? std::string(env) : std::string();
  if (base.empty()) {
    const std::string home = UserFolders::Home();
    if (home.empty()) return {};
    base = home + "/.cache";
  }
  return base + "/" + kSubFolder;
}

// Each identity byte becomes two lowercase hex digits, high nibble first, so byte 0x3A gives "3a".
// A 32-byte identity therefore gives a 64-character name plus ".env".
std::string EnvelopeCache::PathFor(std::string_view identity) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (const char c : identity) {
    const auto b = static_cast<unsigned char>(c);
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  return folder_ + "/" + name + ".env";
}

std::optional<Envelope> EnvelopeCache::Load(std::string_view identity,
                                            std::string_view areas) const {
  if (folder_.empty()) return std::nullopt;
  const std::string path = PathFor(identity);
  std::error_code ec;
  // A missing path, a folder or a filesystem error all read as "nothing stored".
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The size is checked before reading, so a huge foreign file is never pulled into memory.
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // Parse is given the identity and areas, so a file written for other left-out stretches is not
  // taken.
  std::optional<Envelope> envelope = Envelope::Parse(bytes, identity, areas);
  if (envelope)
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ec);
  return envelope;
}

bool EnvelopeCache::Store(std::string_view identity, std::string_view areas,
                          const Envelope& envelope, std::string* why,
                          std::uintmax_t maxBytes) const {
  if (folder_.empty()) {
    if (why != nullptr) *why = "no cache folder (no home folder known)";
    return false;
  }
  std::error_code ec;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    if (why != nullptr) *why = "cannot make " + folder_ + ": " + ec.message();
    return false;
  }
  const std::string bytes = envelope.Serialize(identity, areas);
  FileReplacer replacer(PathFor(identity));
  ErPr_ERR_DESCR descr;
  DataSource* out = replacer.Begin(&descr);
  bool ok = out != nullptr;
  // The bytes go out in pieces of at most 1 MiB, because WriteData takes a 32-bit count. For
  // example, 2.5 MiB is written as 1 + 1 + 0.5 MiB. A short write ends the loop with ok false.
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
    ok = out->WriteData(bytes.data() + at, n, &descr) == static_cast<std::int64_t>(n);
    at += n;
  }
  // Commit runs only after every write succeeded. On any failure the half-written replacement is
  // abandoned, and the description of the error becomes *why.
  ok = ok && replacer.Commit(&descr);
  if (!ok) {
    replacer.Abandon();
    if (why != nullptr) *why = descr.DescrLogLine("");
    return false;
  }
  // Pruning happens only after a successful store, so a failed Store never deletes other files.
  Prune(maxBytes);
  return true;
}

// Removes the least recently used envelope files, oldest stamp first, until the .env files total
// no more than maxBytes. Files that cannot be listed or measured are neither counted nor removed.
void EnvelopeCache::Prune(std::uintmax_t maxBytes) const {
  struct Entry {
    std::filesystem::path path;
    std::filesystem::file_time_type used;
    std::uintmax_t bytes;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
    if (e.path().extension() != ".env" || !e.is_regular_file(ec)) continue;
    Entry entry{e.path(), e.last_write_time(ec), e.file_size(ec)};
    if (ec) continue;
    total += entry.bytes;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.used < b.used; });
  // The newest file (just stored) always stays.
  for (std::size_t i = 0; total > maxBytes && i + 1 < entries.size(); ++i) {
    // A file that cannot be removed keeps its bytes in the total, so the loop goes on to the next
    // oldest. For example, with 70 MiB held and a limit of 64 MiB, old files go until the total is
    // 64 MiB or less, or until only the newest is left.
    if (std::filesystem::remove(entries[i].path, ec)) total -= entries[i].bytes;
  }
}
