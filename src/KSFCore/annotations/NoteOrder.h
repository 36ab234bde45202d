#pragma once
// The order of the bookmark list: the comparison of two rows and the order
// that passes of adjacent exchanges give (each pass compares neighbours from
// the start and exchanges them when the left one sorts after the right one;
// passes repeat until one exchanges nothing, at most one per row).
//
// The comparison is not a strict weak order for every mix of kinds at one
// place (docket notes, Stop and Start markers, notes that go before them,
// equal positions, redaction and seal markers within one second): where it
// is circular, the result depends on the stored order, and a sort by the
// comparison would give another one. Two facts make the passes' result
// cheap to reach exactly:
//
// - The passes end in the order that inserting the rows one by one in
//   stored order gives, each moving towards the front while the row before
//   it sorts after it. Both run the same triangle of neighbour comparisons
//   (in another sequence of comparisons on disjoint pairs), and as the
//   comparison is antisymmetric, the further comparisons of the
//   full-length passes never exchange; the passes never reach their bound.
// - Every row gets a key (position unknown first; then runs of whole
//   seconds; within a run without redaction or seal markers the position)
//   such that rows of different keys always compare as their keys do. The
//   inserting then moves each row past all rows of higher keys, and only
//   rows of one key meet each other.
//
// So the rows are sorted by key (stably), and each block of one key is
// ordered by inserting its rows in stored order or, for rows that compare
// by sequence number alone, sorted by it. A block holds the rows of one
// place or second, so sorting a list costs O(n log n).
//
// Pure; any thread.

#include <cstddef>
#include <vector>

#include "KSFCore/annotations/BookmarkFormat.h"
#include "KSFCore/annotations/NoteRow.h"

class NoteOrder {
 public:
  // Comparison results.
  static constexpr int kBefore = -1;
  static constexpr int kEqual = 0;
  static constexpr int kAfter = 1;

  // Positions are bytes at format.avgBytesPerSec bytes per second.
  explicit NoteOrder(const BookmarkFormat& format) : format_(format) {}

  // kAfter when a sorts after b, kBefore when before, kEqual otherwise.
  int Compare(const NoteRow& a, const NoteRow& b) const;

  // The order after the exchange passes: element i is the index in `rows`
  // of the row that ends at place i.
  std::vector<std::size_t> Order(const std::vector<const NoteRow*>& rows) const;

  // Puts the rows in that order; each row is moved at most once, rows that
  // keep their place are not touched.
  void Sort(std::vector<NoteRow>& rows) const;

 private:
  BookmarkFormat format_;
};
