/*
 * Writes and reads the single-key B-tree index file laid out in index.h. Index::build checks and
 * sorts the entries, then TreeWriter plans how many nodes each level needs and writes the header
 * and every level from the leaves up, so the root is always the last block. The finished file
 * takes the place of the old one and stays open. Index::open checks a header against the real file
 * size before it trusts the root. Lookups go through find, which descends by prefix comparison to
 * a leaf, and hit_at, which turns the walk position (leaf_offset_, slot_) into a record number;
 * both reach blocks only through read_node and its 64-page cache.
 */
#include "platform/index.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/bytes.h"
#include "platform/text.h"

namespace platform {

namespace {

using Page = std::array<char, Index::kBlockSize>;

// The all-ones word the header calls -1: no free node, no sibling.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::size_t kNumberSize = 4;
// The key expression fills header bytes 16 to 235; a longer one is cut to 220 bytes.
constexpr std::size_t kExpressionOffset = 16;
constexpr std::size_t kExpressionSize = 220;
constexpr std::uint16_t kInterior = 0;
constexpr std::uint16_t kRoot = 1;
constexpr std::uint16_t kLeaf = 2;
constexpr std::uint16_t kMaxAttributes = kRoot | kLeaf;
// Room for entries after the 12-byte node header: 512 - 12 = 500 bytes.
constexpr std::size_t kEntrySpace = Index::kBlockSize - Index::kNodeHeaderSize;

// memcmp compares unsigned bytes, which is the index order. Most keys
// differ from the prefix in their first byte already.
int compare_prefix(const char* key, std::string_view prefix) {
  // An empty prefix matches every key, which is how first() reaches the leftmost entry.
  if (prefix.empty()) return 0;
  // Only the prefix's length is compared; find keeps that within the key length.
  const int first = static_cast<unsigned char>(key[0]) - static_cast<unsigned char>(prefix[0]);
  if (first != 0) return first;
  return std::memcmp(key, prefix.data(), prefix.size());
}

bool entry_before(const IndexEntry& a, const IndexEntry& b) {
  // Comparing a.key.size() bytes is sound only because build has checked that all keys have one
  // length.
  int order = std::memcmp(a.key.data(), b.key.data(), a.key.size());
  return order != 0 ? order < 0 : a.recno < b.recno;
}

// A 10-byte key gives 500 / 14 = 35 entries a node; a 100-byte key gives 500 / 104 = 4.
std::size_t entries_per_node(std::size_t key_length) {
  return kEntrySpace / (key_length + kNumberSize);
}

const char* entry_at(const char* page, std::size_t key_length, std::size_t slot) {
  // Slot 2 of a 10-byte key starts at byte 12 + 2 * 14 = 40.
  return page + Index::kNodeHeaderSize + slot * (key_length + kNumberSize);
}

std::uint32_t block_offset(std::size_t block) {
  // Block 3 is byte 1536; build keeps the file within 32 bits, so this cannot wrap.
  return static_cast<std::uint32_t>(block * Index::kBlockSize);
}

Status not_an_index(const std::string& path) {
  return Status::io("Open error", path, "Not a valid index file");
}

// Holds references to the path and entries it is given, so it must not outlive them.
class TreeWriter {
 public:
  TreeWriter(const std::string& path, std::size_t key_length,
             const std::vector<IndexEntry>& entries)
      : path_(path),
        key_length_(key_length),
        entries_(entries),
        per_node_(entries_per_node(key_length)) {}

  // Nodes per level, leaves first; the last level is the root alone.
  std::vector<std::size_t> plan() const {
    // No entries still gives one empty leaf, which is also the root. With 1000 entries at 35 a
    // node: 29 leaves, then one root, so {29, 1}.
    std::vector<std::size_t> levels{std::max<std::size_t>(1, ceil_div(entries_.size()))};
    while (levels.back() > 1) levels.push_back(ceil_div(levels.back()));
    return levels;
  }

  // Header first, then the levels from the leaves up, each left to right.
  Status write(OsFile& file, std::string_view expression, const std::vector<std::size_t>& levels,
               std::uint32_t file_size) {
    // The root level is written last, so it fills the final block.
    const std::uint32_t root = file_size - static_cast<std::uint32_t>(Index::kBlockSize);
    // Zero-filled, so options, signature, the FOR expression and the expression's padding stay
    // NUL.
    Page page{};
    store_le(&page[0], root, 4);
    store_le(&page[4], kNone, 4);
    store_le(&page[8], file_size, 4);
    store_le(&page[12], static_cast<std::uint32_t>(key_length_), 2);
    const std::size_t shown = std::min(expression.size(), kExpressionSize);
    for (std::size_t i = 0; i < shown; ++i) page[kExpressionOffset + i] = upper(expression[i]);
    if (Status status = put(file, 0, page); !status) return status;

    // The largest entry under each node of the level just written.
    std::vector<std::size_t> last_entry;
    // Block 0 is the header, so the leaves start at block 1, and each level follows the one below
    // it.
    std::size_t level_start = 1;
    for (std::size_t level = 0; level < levels.size(); ++level) {
      const bool leaves = level == 0;
      const std::size_t below = leaves ? entries_.size() : last_entry.size();
      // The first block of the level below, whose nodes this level's entries point at.
      const std::size_t below_start = level_start - (leaves ? 0 : levels[level - 1]);
      std::uint16_t attributes = leaves ? kLeaf : kInterior;
      // The top level is a single node and also carries the root bit, giving 3 for a lone leaf.
      if (level + 1 == levels.size()) attributes |= kRoot;
      std::vector<std::size_t> next_last;
      for (std::size_t node = 0; node < levels[level]; ++node) {
        const std::size_t begin = node * per_node_;
        const std::size_t end = std::min(below, begin + per_node_);
        page.fill(0);
        store_le(&page[0], attributes, 2);
        store_le(&page[2], static_cast<std::uint32_t>(end - begin), 2);
        // Nodes of one level lie in adjacent blocks, so siblings are the blocks on either side;
        // the ends get none.
        store_le(&page[4], node == 0 ? kNone : block_offset(level_start + node - 1), 4);
        store_le(&page[8], node + 1 == levels[level] ? kNone : block_offset(level_start + node + 1),
                 4);
        for (std::size_t i = begin; i < end; ++i) {
          char* at = &page[Index::kNodeHeaderSize + (i - begin) * (key_length_ + kNumberSize)];
          // Interior entry i stands for node i of the level below and takes the largest key under
          // it, through last_entry's index into entries_.
          const IndexEntry& entry = entries_[leaves ? i : last_entry[i]];
          std::memcpy(at, entry.key.data(), key_length_);
          // In the {29, 1} plan, root entry i points at block 1 + i.
          store_be32(at + key_length_, leaves ? entry.recno : block_offset(below_start + i));
        }
        // Only an empty entry list gives an empty node, so next_last stays one index per non-empty
        // node.
        if (end > begin) next_last.push_back(leaves ? end - 1 : last_entry[end - 1]);
        if (Status status = put(file, level_start + node, page); !status) return status;
      }
      last_entry = std::move(next_last);
      level_start += levels[level];
    }
    return write_held(file);
  }

 private:
  // Rounds up: 36 nodes at 35 a node need 2 parents.
  std::size_t ceil_div(std::size_t count) const { return (count + per_node_ - 1) / per_node_; }

  // Blocks come in file order; they go out together, up to 64 at a time.
  Status put(OsFile& file, std::size_t block, const Page& page) {
    // Blocks come consecutively, so the first block number places the whole run.
    if (held_.empty()) held_first_ = block;
    held_.insert(held_.end(), page.begin(), page.end());
    // 64 blocks, 32 KiB, go out in one write_at.
    if (held_.size() < kHeldBlocks * Index::kBlockSize) return Status::ok();
    return write_held(file);
  }

  Status write_held(OsFile& file) {
    const std::size_t wanted = held_.size();
    const IoResult written = file.write_at(held_first_ * Index::kBlockSize, held_);
    // Cleared even on failure; the status carries the failure, and write stops there.
    held_.clear();
    return write_status(written, wanted, path_);
  }

  static constexpr std::size_t kHeldBlocks = 64;
  const std::string& path_;
  std::size_t key_length_;
  const std::vector<IndexEntry>& entries_;
  std::size_t per_node_;
  std::vector<char> held_;
  std::size_t held_first_ = 0;
};

}  // namespace

// Reachable only with a Key, which only Index can make.
Index::Index(Key, std::unique_ptr<OsFile> file, std::string path, std::size_t key_length,
             std::uint32_t root, std::uint64_t file_size)
    : file_(std::move(file)),
      path_(std::move(path)),
      key_length_(key_length),
      root_(root),
      file_size_(file_size) {}

Index::~Index() = default;

Status Index::build(Os& os, const std::string& path, std::string_view expression,
                    std::size_t key_length, std::vector<IndexEntry> entries,
                    std::unique_ptr<Index>& index) {
  if (key_length < 1 || key_length > kMaxKeyLength)
    return Status::error("Index key length " + std::to_string(key_length) + " is not 1 to " +
                         std::to_string(kMaxKeyLength));
  // Every key must have exactly key_length bytes: the sort and the node layout copy that many.
  for (const IndexEntry& entry : entries)
    if (entry.key.size() != key_length)
      return Status::error("Index key of " + std::to_string(entry.key.size()) + " bytes where " +
                           std::to_string(key_length) + " are expected");
  // Key order, then record number; duplicate keys stay separate entries.
  std::sort(entries.begin(), entries.end(), entry_before);

  TreeWriter writer(path, key_length, entries);
  const std::vector<std::size_t> levels = writer.plan();
  // One header block plus every node: 1 + 29 + 1 = 31 blocks, 15872 bytes, for the {29, 1} plan.
  std::uint64_t blocks = 1;
  for (std::size_t nodes : levels) blocks += nodes;
  const std::uint64_t file_size = blocks * kBlockSize;
  // The header stores the size, and the nodes store offsets, in 4 bytes.
  if (file_size > std::numeric_limits<std::uint32_t>::max())
    return Status::error("Index of " + std::to_string(entries.size()) + " keys is too large");

  // Written beside an old index of that name, which takes its place once it
  // is whole. The old one indexes records that are no more, so it need not
  // stand until then.
  std::unique_ptr<OsFile> file;
  Status status = os.replace(path, Share::exclusive, FailedWrite::keeps_old, file);
  if (!status) return status;
  status = writer.write(*file, expression, levels, static_cast<std::uint32_t>(file_size));
  // Only a file written whole is committed.
  if (status) status = file->commit(OldFile::dropped_first);
  if (!status) {
    // The old index would mislead whoever opens it beside the new table.
    file.reset();
    // The removal's own status is dropped; the caller sees the build failure.
    os.remove(path);
    return status;
  }
  const std::uint32_t root = static_cast<std::uint32_t>(file_size - kBlockSize);
  // The constructor is private, which make_unique cannot reach.
  index = std::make_unique<Index>(Key(), std::move(file), path, key_length, root, file_size);
  return Status::ok();
}

Status Index::open(Os& os, const std::string& path, std::unique_ptr<Index>& index) {
  std::unique_ptr<OsFile> file;
  Status status = os.open(path, Disposition::open_existing, Access::read_only, Share::shared, file);
  if (!status) return status;
  std::uint64_t size = 0;
  if (status = file->size(size); !status) return status;
  // A file shorter than one block cannot hold the header.
  if (size < kBlockSize) return not_an_index(path);
  Page header{};
  IoResult result = file->read_at(0, header);
  if (!result.status) return result.status;
  // A short header read is refused as not an index rather than as a read failure.
  if (result.count < header.size()) return not_an_index(path);

  const std::uint32_t root = load_le(&header[0], 4);
  const std::uint32_t end_of_file = load_le(&header[8], 4);
  const std::size_t key_length = load_le(&header[12], 2);
  // The stored size must be the real one, and the root a whole block after the header and inside
  // the file, before any node is read.
  if (key_length < 1 || key_length > kMaxKeyLength || end_of_file != size ||
      size % kBlockSize != 0 || root % kBlockSize != 0 || root < kBlockSize ||
      std::uint64_t{root} + kBlockSize > size)
    return not_an_index(path);
  // The constructor is private, which make_unique cannot reach.
  index = std::make_unique<Index>(Key(), std::move(file), path, key_length, root, size);
  return Status::ok();
}

Status Index::damaged() const { return Status::io("Read error", path_, "Index file is damaged"); }

Status Index::read_node(std::uint32_t offset, Node& node) {
  // Every offset a node names is checked here: block-aligned, not the header, and wholly inside
  // the file.
  if (offset % kBlockSize != 0 || offset < kBlockSize ||
      std::uint64_t{offset} + kBlockSize > file_size_)
    return damaged();
  // Nothing writes the file once it is built, so a page read once stays true.
  CachedPage& cached = cache_[(offset / kBlockSize) % cache_.size()];
  // Direct-mapped: block 65 (offset 33280) and block 1 share slot 1, so each evicts the other.
  if (cached.offset != offset) {
    // Marks the slot empty first, so a failed or damaged read leaves nothing that later looks
    // cached.
    cached.offset = 0;
    IoResult result = file_->read_at(offset, cached.page);
    if (!result.status) return result.status;
    Node& read = cached.node;
    read.page = cached.page.data();
    read.attributes = static_cast<std::uint16_t>(load_le(read.page, 2));
    read.count = static_cast<std::uint16_t>(load_le(read.page + 2, 2));
    read.right = load_le(read.page + 8, 4);
    // A count above what fits would let entry_at run past the page.
    if (result.count < cached.page.size() || read.attributes > kMaxAttributes ||
        read.count > entries_per_node(key_length_))
      return damaged();
    cached.offset = offset;
  }
  // Copies the decoded header; its page still points into the cache slot.
  node = cached.node;
  return Status::ok();
}

Status Index::first(IndexHit& hit) { return find({}, hit); }

Status Index::next(IndexHit& hit) {
  // At -1 the walk stays past the end.
  if (slot_ >= 0) ++slot_;
  return hit_at(hit);
}

Status Index::seek(std::string_view prefix, IndexHit& hit) {
  if (prefix.empty()) {
    hit = IndexHit{};
    slot_ = -1;
    return Status::ok();
  }
  return find(prefix, hit);
}

Status Index::find(std::string_view prefix, IndexHit& hit) {
  hit = IndexHit{};
  slot_ = -1;
  leaves_walked_ = 0;
  // A prefix longer than the key can match nothing.
  if (prefix.size() > key_length_) return Status::ok();
  // Prefixes ascend with the keys, so the first entry not below the prefix
  // leads to the first key that can match.
  auto first_not_below = [&](const Node& node) {
    std::size_t slot = 0;
    while (slot < node.count && compare_prefix(entry_at(node.page, key_length_, slot), prefix) < 0)
      ++slot;
    return slot;
  };
  // No honest path or sibling chain is longer than the block count, so going further means a loop.
  const std::uint64_t blocks = file_size_ / kBlockSize;
  std::uint32_t at = root_;
  Node node;
  if (Status status = read_node(at, node); !status) return status;
  for (std::uint64_t depth = 0; !node.leaf(); ++depth) {
    if (node.count == 0 || depth > blocks) return damaged();
    const std::size_t slot = first_not_below(node);
    // Every key in the tree is below the prefix.
    if (slot == node.count) return Status::ok();
    // The child whose largest key is not below the prefix holds the first key that can begin with
    // it.
    at = load_be32(entry_at(node.page, key_length_, slot) + key_length_);
    if (Status status = read_node(at, node); !status) return status;
  }
  std::size_t slot = first_not_below(node);
  // A leaf with nothing at or above the prefix passes the search to its right sibling.
  while (slot == node.count) {
    if (node.right == kNone) return Status::ok();
    if (++leaves_walked_ > blocks) return damaged();
    at = node.right;
    if (Status status = read_node(at, node); !status) return status;
    if (!node.leaf()) return damaged();
    slot = first_not_below(node);
  }
  // The first key not below the prefix may still not begin with it, e.g. prefix "BA" landing on
  // "BE": no match.
  if (compare_prefix(entry_at(node.page, key_length_, slot), prefix) != 0) return Status::ok();
  leaf_offset_ = at;
  slot_ = static_cast<int>(slot);
  return hit_at(hit);
}

Status Index::hit_at(IndexHit& hit) {
  hit = IndexHit{};
  // -1 comes from a miss, a failure, or a walk that ran off the last leaf.
  if (slot_ < 0) return Status::ok();
  const std::uint64_t blocks = file_size_ / kBlockSize;
  // The leaf comes from the cache anew: whatever was read since may have
  // taken its slot.
  Node leaf;
  Status status = read_node(leaf_offset_, leaf);
  // Leaves with no slot left, empty ones included, are crossed to the right, starting again at
  // slot 0.
  while (status && slot_ >= leaf.count) {
    if (leaf.right == kNone) {
      slot_ = -1;
      return Status::ok();
    }
    // The count runs on from find, so it bounds the whole walk, not one step.
    if (++leaves_walked_ > blocks) {
      status = damaged();
      break;
    }
    leaf_offset_ = leaf.right;
    status = read_node(leaf_offset_, leaf);
    if (status && !leaf.leaf()) status = damaged();
    slot_ = 0;
  }
  // A failure ends the walk, so later next calls report the end.
  if (!status) {
    slot_ = -1;
    return status;
  }
  hit.at_end = false;
  // The record number is the big-endian word right after the key.
  hit.recno =
      load_be32(entry_at(leaf.page, key_length_, static_cast<std::size_t>(slot_)) + key_length_);
  return Status::ok();
}

}  // namespace platform
