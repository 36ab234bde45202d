// The loudness envelope: its levels, what a stretch of it shows, its cache
// file (refused whole when damaged or foreign), and the background build
// on a synthesised hearing whose speakers talk at known times, with a
// sealed and a skipped stretch that must stay unknown.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "document/DownloadedSource.h"
#include "document/Envelope.h"
#include "document/EnvelopeBuilder.h"
#include "document/EnvelopeCache.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#include "support/TempDir.h"

namespace {

const std::string kId(32, 'a');
const std::string kAreas(32, 'b');

Envelope Sample() {
  Envelope e(8000 * 3 + 17, 8000);  // 3 s and a part bucket
  for (std::size_t b = 0; b < e.BucketCount(); b += 3) {
    e.Set(b, static_cast<std::uint8_t>(b % 200), static_cast<std::uint8_t>(b % 4));
  }
  e.SetDoneFrames(e.TotalFrames());
  return e;
}

TEST(Envelope, BucketsLevelsAndStretches) {
  Envelope e(16000 * 10, 16000);
  EXPECT_EQ(e.BucketFrames(), 800);
  EXPECT_EQ(e.BucketCount(), 200u);
  EXPECT_EQ(e.BucketOf(799), 0u);
  EXPECT_EQ(e.BucketOf(800), 1u);
  EXPECT_EQ(e.BucketOf(1'000'000), 199u);

  EXPECT_EQ(Envelope::LevelOfRms(0.0), 0);
  EXPECT_EQ(Envelope::LevelOfRms(1.0), Envelope::kMaxLevel);
  EXPECT_EQ(Envelope::LevelOfRms(2.0), Envelope::kMaxLevel);
  EXPECT_NEAR(Envelope::DbOfLevel(Envelope::LevelOfRms(0.1)), -20.0, 0.3);
  EXPECT_EQ(Envelope::LevelOfRms(1e-6), 0);  // below the floor

  // Unknown until set; a stretch shows its loudest known bucket.
  EXPECT_FALSE(e.Range(0, 10).known);
  e.Set(20, 100, 1);  // 1.00 ... 1.05 s
  e.Set(21, 180, 2);
  const Envelope::Span s = e.Range(0.9, 1.2);
  EXPECT_TRUE(s.known);
  EXPECT_EQ(s.level, 180);
  EXPECT_EQ(s.speaker, 2);
  // Narrower than a bucket still shows the bucket.
  EXPECT_EQ(e.Range(1.01, 1.011).level, 100);
  EXPECT_FALSE(e.Range(2, 3).known);
  EXPECT_FALSE(e.Complete());
  e.SetDoneFrames(e.TotalFrames());
  EXPECT_TRUE(e.Complete());
}

TEST(Envelope, FileFormRoundTripsAndRefusesAnyDamage) {
  const Envelope e = Sample();
  const std::string bytes = e.Serialize(kId, kAreas);
  const std::optional<Envelope> back = Envelope::Parse(bytes, kId, kAreas);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);

  struct Case {
    const char* what;
    std::string bytes;
    std::string id = kId;
    std::string areas = kAreas;
  };
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x40;
  std::string badMagic = bytes;
  badMagic[0] = 'X';
  const Case cases[] = {
      {"empty", ""},
      {"cut short", bytes.substr(0, bytes.size() - 1)},
      {"one byte more", bytes + "x"},
      {"a bucket flipped", flipped},
      {"another magic", badMagic},
      {"another recording", bytes, std::string(32, 'c')},
      {"other stretches left out", bytes, kId, std::string(32, 'd')},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Envelope::Parse(c.bytes, c.id, c.areas)) << c.what;
  }
}

TEST(EnvelopeCache, StoresWholeFilesAndIgnoresDamagedOnes) {
  TempDir dir;
  const EnvelopeCache cache((dir.Path() / "made/here").string());
  EXPECT_FALSE(cache.Load(kId, kAreas));
  std::string why;
  ASSERT_TRUE(cache.Store(kId, kAreas, Sample(), &why)) << why;
  ASSERT_TRUE(cache.Load(kId, kAreas));
  EXPECT_EQ(*cache.Load(kId, kAreas), Sample());
  // Nothing but the file itself is left in the folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache.Folder())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // A damaged file is not taken, and the next store replaces it.
  const std::string path = cache.PathFor(kId);
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5);
  EXPECT_FALSE(cache.Load(kId, kAreas));
  ASSERT_TRUE(cache.Store(kId, kAreas, Sample(), &why)) << why;
  EXPECT_TRUE(cache.Load(kId, kAreas));

  // A cache folder that cannot be made: a file stands in its place.
  const std::string blocked = dir.Write("blocked", "x");
  const EnvelopeCache bad(blocked + "/sub");
  EXPECT_FALSE(bad.Store(kId, kAreas, Sample(), &why));
  EXPECT_FALSE(why.empty());
}

TEST(EnvelopeCache, KeepsTheRecentlyUsedFilesWithinItsSize) {
  TempDir dir;
  const EnvelopeCache cache(dir.Path().string());
  const std::uintmax_t one = Sample().Serialize(kId, kAreas).size();
  const std::string ids[] = {std::string(32, '1'), std::string(32, '2'), std::string(32, '3')};
  std::string why;
  auto age = [&](const std::string& id, int secondsAgo) {
    std::filesystem::last_write_time(
        cache.PathFor(id),
        std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  ASSERT_TRUE(cache.Store(ids[0], kAreas, Sample(), &why, 2 * one)) << why;
  age(ids[0], 300);
  ASSERT_TRUE(cache.Store(ids[1], kAreas, Sample(), &why, 2 * one)) << why;
  age(ids[1], 200);
  // The older one is used: the one not used since goes when a third comes.
  ASSERT_TRUE(cache.Load(ids[0], kAreas));
  ASSERT_TRUE(cache.Store(ids[2], kAreas, Sample(), &why, 2 * one)) << why;
  EXPECT_TRUE(cache.Load(ids[0], kAreas));
  EXPECT_FALSE(cache.Load(ids[1], kAreas));
  EXPECT_TRUE(cache.Load(ids[2], kAreas));
  // Other files in the folder are not the cache's to remove.
  const std::string other = dir.Write("notes.txt", std::string(4 * one, 'x'));
  ASSERT_TRUE(cache.Store(ids[1], kAreas, Sample(), &why, 2 * one)) << why;
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(EnvelopeCache, DefaultFolderFollowsXdgCacheHome) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
  EXPECT_EQ(EnvelopeCache::DefaultFolder(), "/somewhere/cache/Falderon/QEBPlayer/envelopes");
  setenv("XDG_CACHE_HOME", "relative/cache", 1);  // ignored
  EXPECT_NE(EnvelopeCache::DefaultFolder().rfind("/.cache/Falderon/QEBPlayer/envelopes"),
            std::string::npos);
  if (old != nullptr) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

// A 20 s hearing: the judge's tone at 1-5 s, the witness's at 10-14 s, a
// sealed stretch 6-8 s (inside silence) and a skipped redaction 12-13 s
// (inside the witness's turn).
constexpr const char* kHearing = R"({
  "version": {"major": 27, "minor": 0},
  "format": {"channels": [
    {"name": "Judge", "tone": {"hz": 300, "at": 1, "seconds": 4}},
    {"name": "Witness", "tone": {"hz": 500, "at": 10, "seconds": 4}}]},
  "audio": {"duration": 20, "indexStep": 1},
  "bookmarks": [
    {"kind": "beginSeal", "at": 6}, {"kind": "endSeal", "at": 8},
    {"kind": "beginRedaction", "at": 12, "playMode": "skip"}, {"kind": "endRedaction", "at": 13}]
})";

std::string WriteHearing(const TempDir& dir, const char* name, const char* json = kHearing) {
  RecordingWriter writer;
  std::string error;
  const std::string path = dir.File(name);
  EXPECT_TRUE(SynthDescription::Apply(json, writer, &error) && writer.WriteFile(path, &error))
      << error;
  return path;
}

Envelope Build(const std::string& path, const EnvelopeCache& cache, bool* fromCache) {
  EnvelopeBuilder builder(EnvelopeBuilder::FileSource(path), cache);
  builder.Start();
  builder.Join();
  const EnvelopeBuilder::Status st = builder.GetStatus();
  EXPECT_EQ(st.state, EnvelopeBuilder::State::kDone) << st.why;
  EXPECT_DOUBLE_EQ(st.progress, 1.0);
  *fromCache = st.fromCache;
  std::uint64_t seen = 0;
  Envelope e;
  EXPECT_TRUE(builder.TakeIfNewer(&seen, &e));
  EXPECT_FALSE(builder.TakeIfNewer(&seen, &e));  // nothing newer
  return e;
}

TEST(EnvelopeBuilder, ShowsTheTurnsLeavesProtectedStretchesOutAndCachesTheResult) {
  TempDir dir;
  const std::string path = WriteHearing(dir, "hearing.ksf");
  const EnvelopeCache cache((dir.Path() / "cache").string());
  bool fromCache = true;
  const Envelope e = Build(path, cache, &fromCache);
  EXPECT_FALSE(fromCache);
  ASSERT_TRUE(e.Complete());
  EXPECT_NEAR(e.Duration(), 20.0, 0.05);

  struct Case {
    double from, to;
    bool known;
    bool loud;
    int speaker;  // -1: none expected
  };
  const Case cases[] = {
      {2.0, 4.0, true, true, 0},       // the judge
      {5.5, 5.9, true, false, -1},     // silence between
      {6.2, 7.8, false, false, -1},    // sealed: never decoded
      {10.5, 11.8, true, true, 1},     // the witness
      {12.1, 12.9, false, false, -1},  // skipped redaction
      {16.0, 19.0, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    for (double t = c.from; t < c.to; t += 0.1) {
      const Envelope::Span s = e.Range(t, t + 0.05);
      ASSERT_EQ(s.known, c.known) << t;
      if (!c.known) continue;
      if (c.loud) {
        EXPECT_GT(Envelope::DbOfLevel(s.level), -30.0) << t;
        EXPECT_EQ(s.speaker, c.speaker) << t;
      } else {
        EXPECT_LT(Envelope::DbOfLevel(s.level), -50.0) << t;
        EXPECT_EQ(s.speaker, Envelope::kNoSpeaker) << t;
      }
    }
  }

  // The second time it comes from the cache, the same; also for a copy of
  // the file (the identity is the recording's, not the path's).
  EXPECT_EQ(Build(path, cache, &fromCache), e);
  EXPECT_TRUE(fromCache);
  const std::string copy = dir.File("copy.ksf");
  std::filesystem::copy_file(path, copy);
  EXPECT_EQ(Build(copy, cache, &fromCache), e);
  EXPECT_TRUE(fromCache);

  // A damaged cache file is computed again and rewritten whole.
  std::string cached;
  for (const auto& entry : std::filesystem::directory_iterator(cache.Folder())) {
    cached = entry.path().string();
  }
  ASSERT_FALSE(cached.empty());
  {
    std::fstream f(cached, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200);
    f.put('\x7f');
  }
  EXPECT_EQ(Build(path, cache, &fromCache), e);
  EXPECT_FALSE(fromCache);
  EXPECT_EQ(Build(path, cache, &fromCache), e);
  EXPECT_TRUE(fromCache);
}

TEST(EnvelopeBuilder, AnotherRecordingOrOtherStretchesAreNotTakenFromTheCache) {
  TempDir dir;
  const EnvelopeCache cache((dir.Path() / "cache").string());
  bool fromCache = true;
  Build(WriteHearing(dir, "a.ksf"), cache, &fromCache);
  EXPECT_FALSE(fromCache);
  // The same audio, the redaction played instead of skipped.
  std::string played = kHearing;
  played.replace(played.find("\"skip\""), 6, "\"play\"");
  const Envelope e = Build(WriteHearing(dir, "b.ksf", played.c_str()), cache, &fromCache);
  EXPECT_FALSE(fromCache);
  EXPECT_TRUE(e.Range(12.2, 12.8).known);
}

TEST(EnvelopeBuilder, ReportsWhatCannotBeReadAndStopsWhenCancelled) {
  TempDir dir;
  const EnvelopeCache cache((dir.Path() / "cache").string());
  {
    EnvelopeBuilder missing(EnvelopeBuilder::FileSource(dir.File("missing.ksf")), cache);
    missing.Start();
    missing.Join();
    EXPECT_EQ(missing.GetStatus().state, EnvelopeBuilder::State::kFailed);
    EXPECT_FALSE(missing.GetStatus().why.empty());
  }
  {
    EnvelopeBuilder junk(EnvelopeBuilder::FileSource(dir.Write("junk.ksf", std::string(4096, 'j'))),
                         cache);
    junk.Start();
    junk.Join();
    EXPECT_EQ(junk.GetStatus().state, EnvelopeBuilder::State::kFailed);
  }
  {
    EnvelopeBuilder cancelled(EnvelopeBuilder::FileSource(WriteHearing(dir, "c.ksf")), cache);
    cancelled.Cancel();
    cancelled.Start();
    cancelled.Join();
    EXPECT_EQ(cancelled.GetStatus().state, EnvelopeBuilder::State::kCancelled);
    EXPECT_FALSE(std::filesystem::exists(cache.Folder()));  // nothing half done is kept
  }
}

// The envelope's reader never opens the recording for writing (the player
// has it open and saves into it); a decoder that plays does.
TEST(EnvelopeBuilder, ItsDecoderReadsWithoutAWriteHandle) {
  TempDir dir;
  const std::string path = WriteHearing(dir, "readonly.ksf");
  for (const bool readOnly : {true, false}) {
    KSFDecoder decoder(DataSourceFile::OpenForReading(path, nullptr));
    decoder.SetReadOnlyFile(readOnly);
    COneErrInfo err;
    ASSERT_TRUE(decoder.OpenDecoder(&err)) << err.GetReport();
    EXPECT_EQ(decoder.RecordingFile()->IsReadOnly(), readOnly);
  }
}

// A remote recording: the envelope follows the download. With the head
// and the tail only it waits; with half the audio it shows about half and
// waits again; with all of it, it is the local file's envelope. Cancelled
// while waiting, it ends at once.
TEST(EnvelopeBuilder, FollowsADownloadAndEndsWhenCancelledWhileWaiting) {
  TempDir dir;
  const std::string path = WriteHearing(dir, "remote.ksf");
  const EnvelopeCache cache((dir.Path() / "cache").string());
  bool fromCache = false;
  const Envelope local = Build(path, cache, &fromCache);
  std::filesystem::remove_all(cache.Folder());

  COneErrInfo err;
  std::unique_ptr<AudioDecoder> probe = DecoderFactory::CreateDecoderForPath(path, &err);
  ASSERT_TRUE(probe) << err.GetReport();
  const auto start = static_cast<std::int64_t>(probe->RecordingFile()->Container().DataStart());
  const auto size = static_cast<std::int64_t>(probe->RecordingFile()->Container().DataSize());
  const auto total = static_cast<std::int64_t>(std::filesystem::file_size(path));
  using Segment = HTTPInputSource::Segment;
  const Segment head{0, 0, start}, tail{start + size, start + size, total - start - size};

  auto available = std::make_shared<DownloadedSource::Availability>();
  available->Update({head, tail});
  EnvelopeBuilder builder(
      [&](std::string*) -> std::unique_ptr<DataSource> {
        return std::make_unique<DownloadedSource>(path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC),
                                                  total, available);
      },
      cache);
  builder.SetOverview(false);
  builder.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(builder.GetStatus().state, EnvelopeBuilder::State::kRunning);
  EXPECT_EQ(builder.GetStatus().progress, 0.0);

  available->Update({head, {start, start, size / 2}, tail});
  for (int i = 0; i < 200 && builder.GetStatus().progress < 0.3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(builder.GetStatus().state, EnvelopeBuilder::State::kRunning);
  EXPECT_GT(builder.GetStatus().progress, 0.3);
  EXPECT_LT(builder.GetStatus().progress, 0.7);

  available->Update({head, {start, start, size}, tail});
  builder.Join();
  EXPECT_EQ(builder.GetStatus().state, EnvelopeBuilder::State::kDone);
  std::uint64_t seen = 0;
  Envelope remote;
  ASSERT_TRUE(builder.TakeIfNewer(&seen, &remote));
  EXPECT_EQ(remote, local);
  // And it is kept for the local copy too: the identity is the audio's.
  EXPECT_EQ(Build(path, cache, &fromCache), local);
  EXPECT_TRUE(fromCache);

  // Waiting for bytes that never come ends with the cancel.
  std::filesystem::remove_all(cache.Folder());
  auto stalled = std::make_shared<DownloadedSource::Availability>();
  stalled->Update({head, tail});
  EnvelopeBuilder waiting(
      [&](std::string*) -> std::unique_ptr<DataSource> {
        return std::make_unique<DownloadedSource>(path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC),
                                                  total, stalled);
      },
      cache);
  waiting.SetOverview(false);
  waiting.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t = std::chrono::steady_clock::now();
  stalled->Cancel();
  waiting.Cancel();
  waiting.Join();
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(2));
  EXPECT_NE(waiting.GetStatus().state, EnvelopeBuilder::State::kDone);
}

}  // namespace
