#pragma once
// The CAD parameters of a Note (FLAGMARK bit 0, files of version 22.00 or
// later): a CAD position and a list of channel numbers. They travel inside
// the public note as a tag:
//   <cad_book_prm[cadpos1F40 cadch0 cadch3 ]>
// (position in upper-case hexadecimal, each channel in decimal, each value
// followed by one space).
//
// A plain value; the functions are pure and may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/container/KSFVersion.h"

struct CadParams {
  static constexpr int kVersion = KSFVersion::kCadParams;  // first file version with the tag

  std::uint64_t position = 0;  // 0 = none
  std::vector<std::uint32_t> channels;

  friend bool operator==(const CadParams&, const CadParams&) = default;

  // True when the tag is written: a position and at least one channel.
  bool Present() const { return position != 0 && !channels.empty(); }

  // The tag text, or empty when !Present().
  std::string Tag() const;

  // Appends the tag to a note (one space first when the note is not empty);
  // the note unchanged when !Present().
  std::string AppendTo(std::string_view note) const;

  // Takes the tag out of a note: finds "<cad_book_prm" and the next ">",
  // reads "[cadpos" (hexadecimal, to the next space) and every "cadch"
  // (decimal, to the next space) inside the tag, removes the whole tag and
  // the spaces, line feeds, carriage returns and tabs that then end the note.
  // A position of 0 or with all bits set gives no parameters (the tag is
  // still removed). A note without a complete tag is left as it is and the
  // parameters are empty.
  static CadParams Extract(std::string& note);
};
