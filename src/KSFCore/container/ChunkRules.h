#pragma once
// The rules of every chunk kind of a recording, one row per kind: the order
// in which the analysis hands chunks to their readers (the order of the
// table), the versions that must have the chunk, the versions whose chunk
// is read at all, and the versions in which a save writes the chunk anew,
// with its place in the rewritten part after the audio. The analysis, its
// check for required chunks and the save all ask this table.
//
// A chunk that a save does not rebuild at the file's version stays as it is:
// before the audio it is never touched, after it its bytes are carried over
// into the rewritten part (so is any chunk of a kind not in the table).
// Readers never depend on the order of chunks in the file; they find each
// through the directory.
//
// Constant data, usable from any thread.

#include <climits>
#include <cstdint>
#include <span>

#include "KSFCore/container/DirEntry.h"

class ChunkRules {
 public:
  // Memory bounds of the analysis, which reads every byte but the audio
  // payload into memory: a chunk (or the directory) that claims more than
  // kMaxChunkBytes, chunks that together claim more than kMaxNonAudioBytes,
  // or a part around the audio payload larger than that make the recording
  // damaged before anything is read. Both lie far above any real recording
  // (whose chunks other than the audio take a few megabytes).
  static constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{256} << 20;
  static constexpr std::uint64_t kMaxNonAudioBytes = std::uint64_t{1} << 30;

  // In read order, the order of the table's rows.
  enum class Kind {
    kWfmt,
    kChnl,
    kCrpt,
    kMeta,
    kInfo,
    kMark,
    kBist,
    kTabl,
    kSign,
    kRinf,
    kVdeo,
    kPtci,
    kProt,
    kStor
  };

  // The versions v with from <= v < until.
  struct Versions {
    int from = 0;
    int until = INT_MAX;
    constexpr bool Holds(int v) const { return v >= from && v < until; }
  };
  struct Rule {
    Kind kind;
    const char* name;       // the four letters of the directory
    const char* tag;        // prepended to the point when the kind's reader fails
    std::uint32_t indexes;  // directory indexes read: 0, or 0..31 for video streams
    Versions required;      // a recording of these versions without the chunk is damaged
    Versions read;          // the chunk is given to its reader (else passed over)
    Versions rebuilt;       // a save writes the chunk from the models
    int saveSlot;           // its place among the rebuilt chunks; 0 for none
  };

  // Every kind, in read order.
  static std::span<const Rule> All();
  static const Rule& Of(Kind kind);
  // The row of a directory entry's kind; null for a kind of another program.
  static const Rule* Find(const DirEntry& entry);
  // The kinds a save writes, in the order of the rewritten part.
  static std::span<const Rule* const> SaveOrder();
  // Whether a save of a recording of version v writes the chunk of this
  // directory entry anew (else its bytes are carried over).
  static bool Rebuilt(const DirEntry& entry, int v);
};
