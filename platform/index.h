// A single-key index file in the classic uncompressed ".idx" layout, so that
// tools of the dBASE family can open it beside its table and walk or seek it.
//
// File: 512-byte blocks; every pointer is a byte offset from the file start.
//   Header block, integers little-endian:
//   OFFSET SIZE MEANING
//        0    4 byte offset of the root node
//        4    4 byte offset of the first free node, -1 (none)
//        8    4 file size in bytes ("end of file")
//       12    2 key length
//       14    1 options: 0 (not unique, no FOR clause)
//       15    1 signature: 0
//       16  220 key expression, upper case, NUL-padded
//      236  220 FOR expression: all NUL
//      456   56 zero                                        = 512
//   Node block:
//        0    2 attributes: 0 interior, 1 root, 2 leaf, 3 root and leaf
//        2    2 number of keys in the node
//        4    4 byte offset of the left sibling, -1 at the left end
//        8    4 byte offset of the right sibling, -1 at the right end
//       12  500 entries, then NUL bytes                     = 512
//   Entry: the key (key length bytes) and a 4-byte BIG-endian number: in a
//   leaf the record number (from 1), in an interior node the offset of a
//   child whose largest key the entry's key is. (512 - 12) div (key + 4)
//   entries fit a node.
//
// Order: plain unsigned byte comparison of the whole key; equal keys follow
// in ascending record number.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/status.h"

namespace platform {

struct IndexEntry {
  std::string key;  // exactly the index's key length
  std::uint32_t recno = 0;
};

// Where an index walk or lookup stands: on a record, or past the last key.
struct IndexHit {
  bool at_end = true;
  std::uint32_t recno = 0;
};

class Index {
 public:
  static constexpr std::size_t kBlockSize = 512;
  static constexpr std::size_t kNodeHeaderSize = 12;
  static constexpr std::size_t kMaxKeyLength = 100;  // keeps at least 4 entries a node

  // Writes `entries` (in any order) as a new index file, which takes the
  // place of `path` once it is whole, and returns it open. `expression` is
  // the key expression as asked for.
  static Status build(Os& os, const std::string& path, std::string_view expression,
                      std::size_t key_length, std::vector<IndexEntry> entries,
                      std::unique_ptr<Index>& index);
  // Opens an existing index file; a header that makes no sense is refused.
  static Status open(Os& os, const std::string& path, std::unique_ptr<Index>& index);

  // Only build() and open() make indexes; the key keeps the constructor to them.
  class Key {
    friend class Index;
    Key() = default;
  };
  Index(Key, std::unique_ptr<OsFile> file, std::string path, std::size_t key_length,
        std::uint32_t root, std::uint64_t file_size);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // The first key in index order.
  Status first(IndexHit& hit);
  // The key after the one where the last first/next/seek stood.
  Status next(IndexHit& hit);
  // The first key in index order whose first prefix.size() bytes equal
  // `prefix`; at_end when none does, and for an empty prefix, which names
  // no key. The walk goes on from there.
  Status seek(std::string_view prefix, IndexHit& hit);

  std::size_t key_length() const { return key_length_; }
  const std::string& path() const { return path_; }

 private:
  // One node block, with its header fields decoded; `page` is the cached
  // copy, good until the next read_node: nothing holds one across calls.
  struct Node {
    const char* page = nullptr;
    std::uint16_t attributes = 0;
    std::uint16_t count = 0;
    std::uint32_t right = 0;
    bool leaf() const { return (attributes & 2) != 0; }
  };

  // The first key not below `prefix` that begins with it; "" gives the first key.
  Status find(std::string_view prefix, IndexHit& hit);
  Status read_node(std::uint32_t offset, Node& node);
  Status hit_at(IndexHit& hit);
  Status damaged() const;

  // The pages last read, by block number; a lookup in a small index then
  // costs no read at all, and memory stays bounded for a large one.
  struct CachedPage {
    std::uint32_t offset = 0;  // 0: empty (the header is never cached)
    Node node;                 // decoded and checked when the page came in
    std::array<char, kBlockSize> page{};
  };
  static constexpr std::size_t kCachedPages = 64;
  std::array<CachedPage, kCachedPages> cache_{};

  std::unique_ptr<OsFile> file_;
  std::string path_;
  std::size_t key_length_;
  std::uint32_t root_;
  std::uint64_t file_size_;  // bounds every offset the file names
  // The leaf the walk stands in, and the entry in it (-1: past the end).
  std::uint32_t leaf_offset_ = 0;
  int slot_ = -1;
  // Leaves crossed since the last seek: a sibling chain that loops must end.
  std::uint64_t leaves_walked_ = 0;
};

}  // namespace platform
