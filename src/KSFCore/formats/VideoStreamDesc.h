#pragma once
// How one video stream of a recording is coded. Stored as one binary "vdeo"
// chunk per stream (directory index = stream number) and, from 21.00, as an
// item of "META"/"VIDEO"/"LISTSTRM" of the metadata tree; the
// remote-conference participant records embed the same tree form.
//
// Binary payload, by version V = major * 100 + minor:
//   0  width (32)   4  height (32)   8  FourCC (32)   12  bits per pixel (16)
//   14 quality (32, only V >= 600)
//   then up to four NUL-terminated texts: codec name, driver file, file
//   version, product version (each read only while 2 or more bytes remain)
//   then, V >= 301: the 40-byte bitmap information header and the frame
//   rate (32); V >= 901: n bytes of codec data (all the rest, less the flag);
//   V >= 2000: the remote-conference flag (32, > 0 = true).
//
// formatBlock layout (the video decoder relies on it): the 40-byte bitmap
// information header, FOLLOWED by the codec data, so neither is lost:
//   formatBlock[0, 40)       bitmap information header (width, height,
//                            planes, bit count, compression ...)
//   formatBlock[40, 40 + n)  codec data (binary form from V >= 901; tree form
//                            whatever BMIDATA holds beyond 40 bytes)
// Binary streams below 3.01 have no header: formatBlock stays empty; from
// 3.01 to 9.00 it is exactly the 40-byte header.
//
// Tree form (attributes of the item element unless noted): RESX, RESY,
// FOURCC, BITS, QUAL, RATE (all required), VPTC (flag, default false),
// BMIDATA (bytes item, required, non-empty), and the text items CODEC,
// DRVFILE, VERFILE, VERPROD, SRCNAME (default empty).
//
// Readers follow the reporting convention: on failure they fill *err with
// their location tag (kind 255, code 0) and return false, or throw a
// COneErrInfo by value when err is null; they change this object only on
// success. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/container/ItemTree.h"
#include "KSFCore/container/KSFVersion.h"

class COneErrInfo;

class VideoStreamDesc {
 public:
  static constexpr std::size_t kBitmapHeaderBytes = 40;
  // The recording file keeps frame stores for at most this many streams.
  static constexpr std::size_t kMaxStreams = 8;
  // Layout switches of the binary form.
  static constexpr int kQualityVersion = KSFVersion::kVideoLayout;
  static constexpr int kHeaderVersion = KSFVersion::kVideoFormat;
  static constexpr int kCodecDataVersion = KSFVersion::kCodecData;
  static constexpr int kPtcFlagVersion = KSFVersion::kConference;

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t fourCC = 0;  // first character in the lowest byte
  std::uint32_t bitsPerPixel = 0;
  std::int32_t quality = 0;
  std::int32_t frameRate = 0;  // frames per second
  bool remoteConference = false;
  std::vector<std::uint8_t> formatBlock;
  std::string codecName;
  std::string driverFile;
  std::string fileVersion;
  std::string productVersion;
  std::string sourceName;  // the stream's display name

  bool operator==(const VideoStreamDesc&) const = default;

  // The codec data part of formatBlock (empty when it holds 40 bytes or less).
  const std::uint8_t* CodecData() const;
  std::size_t CodecDataSize() const;

  // Binary "vdeo" reader: the whole chunk, envelope included. Fails for a
  // chunk below 21 bytes, fixed fields or texts that do not fit, a missing
  // header and rate (V >= 301) or a missing flag (V >= 2000). The binary form
  // has no source name: it is left empty.
  bool ReadVdeoChunk(const std::uint8_t* chunk, std::size_t size, int version, COneErrInfo* err);
  // The binary payload for version V. What the layout of V cannot carry is
  // left out: quality below 6.00, header and rate below 3.01, codec data
  // below 9.01, the flag below 20.00, the source name always; bits per pixel
  // is cut to 16 bits, each text ends at its first NUL, and a formatBlock
  // shorter than 40 bytes is padded with zeros.
  std::vector<std::uint8_t> BuildVdeoPayload(int version) const;
  std::vector<std::uint8_t> BuildVdeoChunk(int version) const;

  // Tree form: reads the item element `item`; writes into `item` (the
  // caller adds the element to its list). WriteTree is false when the tree
  // refused an item.
  bool ReadTree(const ItemTree& tree, ItemTree::Element item, COneErrInfo* err);
  bool WriteTree(ItemTree& tree, ItemTree::Element item) const;

  // Gives every stream without a source name the name "Stream %d" with its
  // 1-based position in the list.
  static void NameUnnamedStreams(std::vector<VideoStreamDesc>& streams);
};
