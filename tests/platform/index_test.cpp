/*
 * Tests of platform::Index, which builds an index file in one pass from IndexEntry items and then
 * walks it in order or seeks a key prefix. The helpers read the file as an outside tool would. It
 * is made of 512-byte blocks. The header block holds the root offset at 0, kNone at 4, the file
 * size at 8, the key length at 12 and the upper-cased expression from 16. Each node then holds
 * attributes, a count, left and right sibling offsets, and entries of a key and a big-endian
 * number: a record number in a leaf, a child offset in an interior node. The tests check exact
 * bytes and tree shapes, order by unsigned bytes then record number, seek rules, refused
 * arguments, damaged headers and nodes, and write faults injected through FaultyOs.
 */
#include "platform/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include "platform/os.h"
#include "support/faulty_os.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The header and each node take one block, and the offsets checked here are multiples of it.
constexpr std::size_t kBlock = 512;
// Marks a missing sibling; it also fills the header field at 4.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Cuts the text or fills it with blanks to exactly length, since each key given to a build must be
// key_length bytes long.
std::string pad(std::string_view text, std::size_t length) {
  std::string key(text);
  key.resize(length, ' ');
  return key;
}

// A letter and three digits, then blanks: ('K', 7, 100) gives "K007" and 96 blanks, so below 1000
// keys sort by their number.
std::string numbered(char letter, std::size_t n, std::size_t length) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%03zu", letter, n);
  return pad(text, length);
}

// Reads the file the way an outside tool would, to check what was written.
std::uint32_t le(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= std::uint32_t{static_cast<unsigned char>(bytes.at(at + i))} << (8 * i);
  return value;
}

// Most significant byte first, four bytes, the way record numbers and child offsets are stored.
std::uint32_t be(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// Writes the low size bytes of value, least significant first, to damage a file in place.
void put_le(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

void put_be(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * (3 - i)));
}

// One node as read from the file: left and right are sibling offsets, and numbers holds record
// numbers in a leaf and child offsets in an interior node.
struct NodeView {
  std::uint32_t offset = 0;
  std::uint16_t attributes = 0;
  std::uint16_t count = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::vector<std::string> keys;
  std::vector<std::uint32_t> numbers;
};

// Entries follow a 12-byte node head, each key_length + 4 bytes long: with 100-byte keys four fit
// (12 + 4 * 104 = 428), and a fifth would not (532).
NodeView node_at(const std::string& file, std::uint32_t offset, std::size_t key_length) {
  NodeView node;
  node.offset = offset;
  node.attributes = static_cast<std::uint16_t>(le(file, offset, 2));
  node.count = static_cast<std::uint16_t>(le(file, offset + 2, 2));
  node.left = le(file, offset + 4, 4);
  node.right = le(file, offset + 8, 4);
  for (std::size_t i = 0; i < node.count; ++i) {
    std::size_t at = offset + 12 + i * (key_length + 4);
    node.keys.push_back(file.substr(at, key_length));
    node.numbers.push_back(be(file, at + key_length));
  }
  return node;
}

// The nodes of each level, left to right along the sibling links, root first.
std::vector<std::vector<NodeView>> levels_of(const std::string& file) {
  // Starts at the root named at offset 0 and follows right links across each level, capped at 1000
  // nodes against loops. It then goes down through the first child of the level's leftmost node
  // until a node carries the leaf bit 2.
  const std::size_t key_length = le(file, 12, 2);
  std::vector<std::vector<NodeView>> levels;
  std::uint32_t leftmost = le(file, 0, 4);
  for (;;) {
    std::vector<NodeView> level;
    for (std::uint32_t at = leftmost; at != kNone && level.size() < 1000;) {
      level.push_back(node_at(file, at, key_length));
      at = level.back().right;
    }
    levels.push_back(level);
    const NodeView& first = level.front();
    if (first.attributes & 2) break;
    leftmost = first.numbers.at(0);
  }
  return levels;
}

// Builds through the real Os with the expression "sc" unless one is given; a failure marks the
// test and still returns whatever index came back.
std::unique_ptr<Index> build_ok(const std::string& path, std::size_t key_length,
                                std::vector<IndexEntry> entries,
                                std::string_view expression = "sc") {
  std::unique_ptr<Index> index;
  Status status =
      Index::build(system_os(), path, expression, key_length, std::move(entries), index);
  EXPECT_TRUE(status) << status.report();
  EXPECT_NE(index, nullptr);
  return index;
}

// Opens an existing file, and marks the test failed with the report if the open is refused.
std::unique_ptr<Index> open_ok(const std::string& path) {
  std::unique_ptr<Index> index;
  Status status = Index::open(system_os(), path, index);
  EXPECT_TRUE(status) << status.report();
  EXPECT_NE(index, nullptr);
  return index;
}

// Record numbers from first() to the end; a failure ends the walk with 0.
std::vector<std::uint32_t> walk(Index& index) {
  // The cap of 100000 ends a walk that would never reach its end.
  std::vector<std::uint32_t> recnos;
  IndexHit hit;
  Status status = index.first(hit);
  while (status && !hit.at_end && recnos.size() < 100000) {
    recnos.push_back(hit.recno);
    status = index.next(hit);
  }
  if (!status) recnos.push_back(0);
  return recnos;
}

// Adds up the node counts of all levels; with the header block, that gives the file's size in
// blocks.
std::uint32_t total_sum(const std::vector<std::size_t>& counts) {
  std::uint32_t sum = 0;
  for (std::size_t n : counts) sum += static_cast<std::uint32_t>(n);
  return sum;
}

// Seven 8-byte keys fit in one node, so the file is the header and a single root leaf, two blocks.
// Both APPLE keys come by record number, 2 before 0x01020304, and Zucchini sorts before the key
// starting 0xC4 because bytes compare unsigned.
TEST(IndexLayout, RootLeafFileIsExactBytes) {
  TempDir dir;
  std::vector<IndexEntry> entries = {
      {"PEAR    ", 3},    {"APPLE   ", 0x01020304}, {"FIG     ", 7}, {"APPLE   ", 2},
      {"\xC4PFEL   ", 5}, {"Zucchini", 6},          {"BANANA  ", 1},
  };
  auto index = build_ok("small.idx", 8, entries);
  index.reset();

  // Unused bytes of both blocks must stay zero.
  std::string expected(2 * kBlock, '\0');
  // clang-format off
  const char header[] = "\x00\x02\x00\x00" "\xFF\xFF\xFF\xFF" "\x00\x04\x00\x00" "\x08\x00"
                        "\x00" "\x00" "SC";
  // sizeof - 1 drops the NUL that ends the literal.
  expected.replace(0, sizeof header - 1, header, sizeof header - 1);
  // Attributes 3 mark a node that is both root and leaf; it holds count 7 and has no sibling on
  // either side.
  const char node[] = "\x03\x00" "\x07\x00" "\xFF\xFF\xFF\xFF" "\xFF\xFF\xFF\xFF"
                      "APPLE   " "\x00\x00\x00\x02"
                      "APPLE   " "\x01\x02\x03\x04"
                      "BANANA  " "\x00\x00\x00\x01"
                      "FIG     " "\x00\x00\x00\x07"
                      "PEAR    " "\x00\x00\x00\x03"
                      "Zucchini" "\x00\x00\x00\x06"
                      "\xC4PFEL   " "\x00\x00\x00\x05";
  // clang-format on
  expected.replace(kBlock, sizeof node - 1, node, sizeof node - 1);
  EXPECT_EQ(read_file("small.idx"), expected);
}

TEST(IndexLayout, TreeNodesLinkAndSeparateAsTheLayoutSays) {
  TempDir dir;
  constexpr std::size_t kKey = 100;  // four entries a node
  std::vector<IndexEntry> entries;
  // Keys go in in descending order, so the build has to sort them.
  for (std::size_t i = 17; i-- > 0;)
    entries.push_back({numbered('K', i, kKey), 100 + static_cast<std::uint32_t>(i)});
  build_ok("tree.idx", kKey, entries).reset();
  const std::string file = read_file("tree.idx");

  // 17 keys at four a leaf give 5 leaves, 5 leaves give 2 interior nodes, and those give a root: 8
  // nodes plus the header, 9 blocks.
  ASSERT_EQ(file.size(), kBlock * 9);
  // The header field at 4 is kNone, and the size field at 8 equals the file's length.
  EXPECT_EQ(le(file, 4, 4), kNone);
  EXPECT_EQ(le(file, 8, 4), file.size());
  EXPECT_EQ(le(file, 12, 2), kKey);

  // Root first, then 2 interior nodes, then 5 leaves.
  auto levels = levels_of(file);
  ASSERT_EQ(levels.size(), 3u);
  ASSERT_EQ(levels[0].size(), 1u);
  ASSERT_EQ(levels[1].size(), 2u);
  ASSERT_EQ(levels[2].size(), 5u);

  std::set<std::uint32_t> offsets;
  // The root has attributes 1, an interior node 0 and a leaf 2, and each node of a level is full
  // except the last.
  const std::vector<std::uint16_t> attributes = {1, 0, 2};
  const std::vector<std::vector<std::uint16_t>> counts = {{2}, {4, 1}, {4, 4, 4, 4, 1}};
  for (std::size_t l = 0; l < levels.size(); ++l) {
    for (std::size_t n = 0; n < levels[l].size(); ++n) {
      const NodeView& node = levels[l][n];
      SCOPED_TRACE("level " + std::to_string(l) + " node " + std::to_string(n));
      offsets.insert(node.offset);
      EXPECT_EQ(node.offset % kBlock, 0u);
      EXPECT_EQ(node.attributes, attributes[l]);
      EXPECT_EQ(node.count, counts[l][n]);
      // Sibling links run along one level only, with kNone at both ends.
      EXPECT_EQ(node.left, n == 0 ? kNone : levels[l][n - 1].offset);
      EXPECT_EQ(node.right, n + 1 == levels[l].size() ? kNone : levels[l][n + 1].offset);
      // Past the used entries, the rest of each block must be zero.
      const std::size_t used = 12 + node.count * (kKey + 4);
      EXPECT_EQ(file.substr(node.offset + used, kBlock - used), std::string(kBlock - used, '\0'));
      // Each separator is the largest key of the child it leads to.
      if (l + 1 < levels.size()) {
        for (std::size_t e = 0; e < node.count; ++e) {
          NodeView child = node_at(file, node.numbers[e], kKey);
          ASSERT_GT(child.count, 0);
          EXPECT_EQ(node.keys[e], child.keys.back());
        }
      }
    }
  }
  // Eight distinct offsets from 512 to 4096 mean the nodes fill the blocks after the header with
  // no gap.
  EXPECT_EQ(offsets.size(), 8u);
  EXPECT_EQ(*offsets.begin(), kBlock);
  EXPECT_EQ(*offsets.rbegin(), kBlock * 8);

  // The leaves hold every key in order with big-endian record numbers.
  std::size_t k = 0;
  for (const NodeView& leaf : levels[2]) {
    for (std::size_t e = 0; e < leaf.count; ++e, ++k) {
      EXPECT_EQ(leaf.keys[e], numbered('K', k, kKey));
      EXPECT_EQ(leaf.numbers[e], 100 + k);
    }
  }
  EXPECT_EQ(k, 17u);
  // The fourth and fifth leaves have different parents yet link to each other.
  EXPECT_EQ(levels[1][0].numbers.back(), levels[2][3].offset);
  EXPECT_EQ(levels[1][1].numbers.front(), levels[2][4].offset);
  EXPECT_EQ(levels[2][3].right, levels[2][4].offset);
  EXPECT_EQ(levels[2][4].left, levels[2][3].offset);
}

struct ShapeCase {
  std::size_t keys;
  std::size_t key_length;
  std::vector<std::size_t> nodes_per_level;  // leaves first
};

class IndexShape : public testing::TestWithParam<ShapeCase> {};

// The file's size in blocks is one header block plus every node, and the size field at 8 must
// match it. With 80-byte keys five fit a node, so 222 keys need 45 leaves, 9 interior nodes, 2
// more and a root. An empty index still has one leaf, which, as the only node, is root and leaf
// with attributes 3.
TEST_P(IndexShape, EveryNodeButTheLastOfALevelIsFull) {
  TempDir dir;
  const ShapeCase& c = GetParam();
  std::vector<IndexEntry> entries;
  for (std::size_t i = 0; i < c.keys; ++i)
    entries.push_back({numbered('S', i, c.key_length), static_cast<std::uint32_t>(i + 1)});
  auto index = build_ok("shape.idx", c.key_length, entries);
  index.reset();
  const std::string file = read_file("shape.idx");
  const std::uint32_t size = kBlock * (1 + total_sum(c.nodes_per_level));
  EXPECT_EQ(file.size(), size);
  EXPECT_EQ(le(file, 8, 4), size);

  auto levels = levels_of(file);
  std::reverse(levels.begin(), levels.end());
  ASSERT_EQ(levels.size(), c.nodes_per_level.size());
  for (std::size_t l = 0; l < levels.size(); ++l) EXPECT_EQ(levels[l].size(), c.nodes_per_level[l]);
  EXPECT_EQ(levels.back().front().attributes, levels.size() == 1 ? 3 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexShape,
                         testing::Values(ShapeCase{222, 80, {45, 9, 2, 1}}, ShapeCase{0, 10, {1}},
                                         ShapeCase{5, 80, {1}}, ShapeCase{6, 80, {2, 1}},
                                         ShapeCase{25, 80, {5, 1}}, ShapeCase{26, 80, {6, 2, 1}},
                                         ShapeCase{42, 8, {2, 1}}));

struct ExpressionCase {
  std::string given;
  std::string stored;
};

class IndexExpression : public testing::TestWithParam<ExpressionCase> {};

// The expression fills bytes 16 to 235, upper-cased and cut at 220 bytes, with zeros after it to
// the end of the block and in bytes 14 and 15; the 0xE4 byte stays as it is.
TEST_P(IndexExpression, IsStoredUpperCaseAndCut) {
  TempDir dir;
  build_ok("expr.idx", 4, {}, GetParam().given).reset();
  const std::string file = read_file("expr.idx");
  std::string expected = GetParam().stored;
  expected.resize(220, '\0');
  EXPECT_EQ(file.substr(16, 220), expected);
  EXPECT_EQ(file.substr(236, 276), std::string(276, '\0'));
  EXPECT_EQ(file.substr(14, 2), std::string(2, '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexExpression,
    testing::Values(ExpressionCase{"sc", "SC"}, ExpressionCase{"Sc+name_2", "SC+NAME_2"},
                    ExpressionCase{"\xE4x", "\xE4X"},
                    ExpressionCase{std::string(300, 'q'), std::string(220, 'Q')}));

// Blanks pad the keys, so "BUSINESS" sorts before "BUSINESS FINANCE" (blank before F), lower-case
// "apple" comes after ZEBRA, and the key starting 0xC4 comes last. Equal keys go by record number:
// 3, 5, 9. A reopened file must give the same walk.
TEST(IndexWalk, FollowsUnsignedByteOrderWithEqualKeysByRecord) {
  TempDir dir;
  constexpr std::size_t kKey = 100;  // four a node: the walk crosses leaves
  std::vector<IndexEntry> entries = {
      {pad("DOG", kKey), 1},      {pad("BUSINESS FINANCE", kKey), 2},
      {pad("BUSINESS", kKey), 9}, {pad("CATALOG", kKey), 4},
      {pad("BUSINESS", kKey), 3}, {pad("\xC4PFEL", kKey), 8},
      {pad("ZEBRA", kKey), 6},    {pad("apple", kKey), 7},
      {pad("BUSINESS", kKey), 5}, {pad("ALPHA", kKey), 10},
  };
  const std::vector<std::uint32_t> expected = {10, 3, 5, 9, 2, 4, 1, 6, 7, 8};
  auto built = build_ok("walk.idx", kKey, entries);
  EXPECT_EQ(walk(*built), expected);
  built.reset();
  auto opened = open_ok("walk.idx");
  EXPECT_EQ(opened->key_length(), kKey);
  EXPECT_EQ(opened->path(), "walk.idx");
  EXPECT_EQ(walk(*opened), expected);
}

TEST(IndexWalk, MatchesAnIndependentSortOfRandomKeys) {
  TempDir dir;
  // A fixed seed gives the same keys on every run.
  std::mt19937 random(20240611);
  const std::string alphabet = std::string(" AZaz\x80\xFF", 7);
  std::vector<IndexEntry> entries;
  // Only 343 distinct three-byte keys can be formed from 7 bytes, so 700 keys must repeat; record
  // numbers from recno * 7919 % 1000 may repeat too.
  for (std::uint32_t recno = 1; recno <= 700; ++recno) {
    std::string key;
    for (int i = 0; i < 3; ++i) key += alphabet[random() % alphabet.size()];
    entries.push_back({key, recno * 7919 % 1000});
  }
  std::vector<IndexEntry> sorted = entries;
  // Comparing as unsigned bytes, then by record number, gives the expected order independently of
  // the index. Pairs that tie on both keep their input order, and they carry equal record numbers
  // anyway.
  std::stable_sort(sorted.begin(), sorted.end(), [](const IndexEntry& a, const IndexEntry& b) {
    auto ua = std::vector<unsigned char>(a.key.begin(), a.key.end());
    auto ub = std::vector<unsigned char>(b.key.begin(), b.key.end());
    return ua != ub ? ua < ub : a.recno < b.recno;
  });
  std::vector<std::uint32_t> expected;
  for (const IndexEntry& e : sorted) expected.push_back(e.recno);

  auto index = build_ok("random.idx", 3, entries);
  EXPECT_EQ(walk(*index), expected);
}

TEST(IndexWalk, EmptyIndexIsAtEndAtOnce) {
  TempDir dir;
  auto index = build_ok("empty.idx", 10, {});
  // The hit is set to a record and no end before each call, so at_end must come from the call
  // itself.
  IndexHit hit{false, 99};
  ASSERT_TRUE(index->first(hit));
  EXPECT_TRUE(hit.at_end);
  hit = {false, 99};
  ASSERT_TRUE(index->seek("", hit));
  EXPECT_TRUE(hit.at_end);
  hit = {false, 99};
  ASSERT_TRUE(index->next(hit));
  EXPECT_TRUE(hit.at_end);
}

struct SeekCase {
  std::string name;
  std::string prefix;
  std::uint32_t found;              // 0: not found
  std::vector<std::uint32_t> then;  // what next() gives after it; 0: at the end
};

class IndexSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(IndexSeek, FindsTheFirstKeyWithThePrefix) {
  TempDir dir;
  constexpr std::size_t kKey = 100;
  // Eleven keys, some repeated and some prefixes of others, are padded to 100 bytes, each with
  // record number one more than its place; the index is built, closed and opened again, so seek
  // works from the file.
  const std::vector<std::string> keys = {
      "DOG",   "BUSINESS FINANCE", "BUSINESS", "CATALOG", "CAT", "BUSINESS",
      "ALPHA", "\xC4PFEL",         "ZEBRA",    "CAT",     "BUS",
  };
  std::vector<IndexEntry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i)
    entries.push_back({pad(keys[i], kKey), static_cast<std::uint32_t>(i + 1)});
  build_ok("seek.idx", kKey, entries).reset();
  auto index = open_ok("seek.idx");

  const SeekCase& c = GetParam();
  IndexHit hit;
  // A seek that finds nothing still returns success, with at_end set.
  ASSERT_TRUE(index->seek(c.prefix, hit));
  EXPECT_EQ(hit.at_end, c.found == 0);
  if (c.found != 0) {
    EXPECT_EQ(hit.recno, c.found);
  }
  for (std::uint32_t then : c.then) {
    ASSERT_TRUE(index->next(hit));
    EXPECT_EQ(hit.at_end, then == 0);
    if (then != 0) {
      EXPECT_EQ(hit.recno, then);
    }
  }
}

// Order: ALPHA 7, BUS 11, BUSINESS 3, BUSINESS 6, BUSINESS FINANCE 2, CAT 5,
// CAT 10, CATALOG 4, DOG 1, ZEBRA 9, \xC4PFEL 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexSeek,
    testing::Values(
        SeekCase{"WholeKey", pad("CATALOG", 100), 4, {1}},
        SeekCase{"ShortPrefixGivesFirstInOrder", "CAT", 5, {10, 4, 1}},
        SeekCase{"PrefixPastTheBlank", "CATA", 4, {1}},
        SeekCase{"PrefixOfSeveral", "BUS", 11, {3, 6, 2, 5}},
        SeekCase{"DuplicatesInRecordOrder", "BUSINESS", 3, {6, 2}},
        SeekCase{"TrailingBlankIsPartOfTheKey", "BUSINESS ", 3, {6, 2}},
        SeekCase{"LongerKeyAfterTheBlank", "BUSINESS F", 2, {5}},
        SeekCase{"TextBeyondAKey", "BUSINESS FINANCE AND MORE", 0, {0}},
        SeekCase{"TextBeyondAShortKey", "DOGS", 0, {0}},
        SeekCase{"EmptyFindsNothing", "", 0, {0}}, SeekCase{"LeadingBlank", " ALPHA", 0, {0}},
        SeekCase{"NoCaseFolding", "alpha", 0, {0}}, SeekCase{"PastEveryKey", "ZZ", 0, {0}},
        SeekCase{"HighByteSortsLast", "\xC4", 8, {0}},
        // The key of record 5 followed by its number as the file holds it.
        SeekCase{"LongerThanTheKey", pad("CAT", 100) + std::string("\0\0\0\x05", 4), 0, {0}}),
    [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

class IndexSeekAcrossLeaves : public testing::TestWithParam<std::size_t> {};

// Forty keys, four a leaf, sixteen an interior node: the first "B" key sits
// at the given place, also at the start of a leaf below a new parent (16).
TEST_P(IndexSeekAcrossLeaves, FindsTheFirstMatchWhereverItSits) {
  TempDir dir;
  constexpr std::size_t kKey = 100;
  constexpr std::size_t kKeys = 40;
  // Keys below first_b start with A and the rest with B, so seek("B") must give record first_b + 1
  // and next() the one after it, or the end when first_b is 39.
  const std::size_t first_b = GetParam();
  std::vector<IndexEntry> entries;
  // Keys go in in descending order.
  for (std::size_t i = kKeys; i-- > 0;)
    entries.push_back(
        {numbered(i < first_b ? 'A' : 'B', i, kKey), static_cast<std::uint32_t>(i + 1)});
  auto index = build_ok("across.idx", kKey, entries);

  IndexHit hit;
  ASSERT_TRUE(index->seek("B", hit));
  ASSERT_FALSE(hit.at_end);
  EXPECT_EQ(hit.recno, first_b + 1);
  ASSERT_TRUE(index->next(hit));
  EXPECT_EQ(hit.at_end, first_b + 1 == kKeys);
  if (!hit.at_end) {
    EXPECT_EQ(hit.recno, first_b + 2);
  }
  // seek("A") finds record 1 unless every key starts with B.
  ASSERT_TRUE(index->seek("A", hit));
  EXPECT_EQ(hit.at_end, first_b == 0);
  if (!hit.at_end) {
    EXPECT_EQ(hit.recno, 1u);
  }

  // At 16 the first B key opens the second interior node, so the first interior node's last
  // separator is A015.
  if (first_b == 16) {
    index.reset();
    auto levels = levels_of(read_file("across.idx"));
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[1][0].keys.back(), numbered('A', 15, kKey));
    EXPECT_EQ(node_at(read_file("across.idx"), levels[1][1].numbers[0], kKey).keys[0],
              numbered('B', 16, kKey));
  }
}

INSTANTIATE_TEST_SUITE_P(Places, IndexSeekAcrossLeaves,
                         testing::Values(0, 1, 3, 4, 5, 15, 16, 17, 32, 39));

// RARE sorts before SAME and TAIL after it. recno * 13 % 31 + 2 for 1 to 30 gives 30 distinct
// numbers from 3 to 32, because 13 and 31 share no factor, and they spread over several leaves.
TEST(IndexSeek, DuplicatesSpreadOverLeavesComeInRecordOrder) {
  TempDir dir;
  constexpr std::size_t kKey = 100;
  std::vector<IndexEntry> entries = {{pad("RARE", kKey), 500}, {pad("TAIL", kKey), 1}};
  for (std::uint32_t recno = 30; recno > 0; --recno)
    entries.push_back({pad("SAME", kKey), recno * 13 % 31 + 2});
  auto index = build_ok("dups.idx", kKey, entries);

  std::vector<std::uint32_t> expected;
  for (std::uint32_t recno = 30; recno > 0; --recno) expected.push_back(recno * 13 % 31 + 2);
  std::sort(expected.begin(), expected.end());
  IndexHit hit;
  // The loop stops after as many hits as expected, so the hit after them must be TAIL, record 1.
  ASSERT_TRUE(index->seek("SAM", hit));
  std::vector<std::uint32_t> found;
  while (!hit.at_end && found.size() < expected.size()) {
    found.push_back(hit.recno);
    ASSERT_TRUE(index->next(hit));
  }
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(hit.at_end);
  EXPECT_EQ(hit.recno, 1u);  // TAIL
}

// Other writers may put any upper bound in a separator, not the exact last
// key below it; the lookup then finds the key in the next leaf.
TEST(IndexSeek, SeparatorAboveTheLastKeyBelowItStillFinds) {
  TempDir dir;
  std::vector<IndexEntry> entries;
  for (std::size_t i = 0; i < 17; ++i)
    entries.push_back({numbered('D', i, 100), static_cast<std::uint32_t>(i + 1)});
  build_ok("loose.idx", 100, entries).reset();
  std::string file = read_file("loose.idx");
  auto levels = levels_of(file);
  ASSERT_EQ(levels.size(), 3u);
  // The first separator names leaf 0, whose last key is D003. Raising it to D004, the first key of
  // leaf 1, sends the seek into leaf 0, which holds no match, so the seek must go on into the next
  // leaf and find record 5.
  ASSERT_EQ(levels[1][0].keys[0], numbered('D', 3, 100));
  file.replace(levels[1][0].offset + 12, 100, numbered('D', 4, 100));
  write_file("loose.idx", file);

  auto index = open_ok("loose.idx");
  IndexHit hit;
  ASSERT_TRUE(index->seek("D004", hit));
  ASSERT_FALSE(hit.at_end);
  EXPECT_EQ(hit.recno, 5u);
  ASSERT_TRUE(index->next(hit));
  EXPECT_EQ(hit.recno, 6u);
}

// 222 keys of 80 bytes need 57 nodes, 58 blocks, 29696 bytes. The second build needs only the
// header and one leaf, so the file must be cut to 1024 bytes with a size field to match, and no
// re.idx.part may be left.
TEST(IndexBuild, ReplacesALongerFile) {
  TempDir dir;
  std::vector<IndexEntry> many;
  for (std::size_t i = 0; i < 222; ++i)
    many.push_back({numbered('M', i, 80), static_cast<std::uint32_t>(i + 1)});
  build_ok("re.idx", 80, many).reset();
  ASSERT_EQ(read_file("re.idx").size(), 29696u);

  auto index = build_ok("re.idx", 80, {{pad("NEW", 80), 9}, {pad("MID", 80), 4}});
  EXPECT_EQ(walk(*index), (std::vector<std::uint32_t>{4, 9}));
  index.reset();
  const std::string file = read_file("re.idx");
  EXPECT_EQ(file.size(), 2 * kBlock);
  EXPECT_EQ(le(file, 8, 4), 2 * kBlock);
  EXPECT_EQ(walk(*open_ok("re.idx")), (std::vector<std::uint32_t>{4, 9}));
  EXPECT_FALSE(system_os().exists("re.idx.part"));
}

struct BadArgumentCase {
  std::string name;
  std::size_t key_length;
  std::vector<IndexEntry> entries;
};

class IndexBadArguments : public testing::TestWithParam<BadArgumentCase> {};

// Each bad case fails with a report and no index, and old.idx keeps its contents. A key must be
// exactly key_length bytes long, and a key length of 0 or above Index::kMaxKeyLength is refused.
TEST_P(IndexBadArguments, AreRefusedBeforeTheOldFileIsTouched) {
  TempDir dir;
  write_file("old.idx", "old contents");
  std::unique_ptr<Index> index;
  Status status =
      Index::build(system_os(), "old.idx", "sc", GetParam().key_length, GetParam().entries, index);
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.report().empty());
  EXPECT_EQ(index, nullptr);
  EXPECT_EQ(read_file("old.idx"), "old contents");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexBadArguments,
    testing::Values(BadArgumentCase{"KeyLengthZero", 0, {}},
                    BadArgumentCase{"KeyLengthTooLong", Index::kMaxKeyLength + 1, {}},
                    BadArgumentCase{"KeyTooShort", 4, {{"ABCD", 1}, {"ABC", 2}}},
                    BadArgumentCase{"KeyTooLong", 4, {{"ABCDE", 1}}}),
    [](const testing::TestParamInfo<BadArgumentCase>& info) { return info.param.name; });

// A valid three-level file: 17 keys of 100 bytes.
std::string three_level_file() {
  std::vector<IndexEntry> entries;
  for (std::size_t i = 0; i < 17; ++i)
    entries.push_back({numbered('D', i, 100), static_cast<std::uint32_t>(i + 1)});
  build_ok("source.idx", 100, entries).reset();
  return read_file("source.idx");
}

struct HeaderDamage {
  std::string name;
  std::function<void(std::string&)> damage;
};

class IndexOpenDamaged : public testing::TestWithParam<HeaderDamage> {};

// Damage to the header must be refused at the open with this one report: a root offset off a block
// boundary, past the end or on the header, a key length of 0 or 101, a size field that does not
// match, or a file cut short or empty.
TEST_P(IndexOpenDamaged, IsRefused) {
  TempDir dir;
  std::string file = three_level_file();
  ASSERT_TRUE(open_ok("source.idx"));  // the undamaged file opens
  GetParam().damage(file);
  write_file("bad.idx", file);
  std::unique_ptr<Index> index;
  Status status = Index::open(system_os(), "bad.idx", index);
  EXPECT_EQ(status.report(), "Open error 'bad.idx';Not a valid index file");
  EXPECT_EQ(index, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexOpenDamaged,
    testing::Values(
        HeaderDamage{"RootNotOnABlock", [](std::string& f) { put_le(f, 0, 4 * kBlock + 100, 4); }},
        HeaderDamage{"RootPastTheEnd", [](std::string& f) { put_le(f, 0, 9 * kBlock, 4); }},
        HeaderDamage{"RootFarPastTheEnd", [](std::string& f) { put_le(f, 0, 0xFFFFFE00, 4); }},
        HeaderDamage{"RootIsTheHeader", [](std::string& f) { put_le(f, 0, 0, 4); }},
        HeaderDamage{"KeyLengthZero", [](std::string& f) { put_le(f, 12, 0, 2); }},
        HeaderDamage{"KeyLengthTooLong", [](std::string& f) { put_le(f, 12, 101, 2); }},
        HeaderDamage{"SizeFieldWrong", [](std::string& f) { put_le(f, 8, 8 * kBlock, 4); }},
        HeaderDamage{"FileCutShort", [](std::string& f) { f.resize(8 * kBlock); }},
        HeaderDamage{"HeaderCutShort", [](std::string& f) { f.resize(300); }},
        HeaderDamage{"Empty", [](std::string& f) { f.clear(); }}),
    [](const testing::TestParamInfo<HeaderDamage>& info) { return info.param.name; });

TEST(IndexOpen, MissingFileReportsTheOsError) {
  TempDir dir;
  std::unique_ptr<Index> index;
  Status status = Index::open(system_os(), "none.idx", index);
  EXPECT_EQ(status.report(), "Open error 'none.idx';Path name not found");
  EXPECT_EQ(index, nullptr);
}

// Which calls reach the damage: the first key, every key through next(), or a seek to the last
// key.
enum class Action { first, walk, seek_last };

struct NodeDamage {
  std::string name;
  // Given the file and its levels (root first), damages the file.
  std::function<void(std::string&, const std::vector<std::vector<NodeView>>&)> damage;
  Action action;
};

class IndexNavigateDamaged : public testing::TestWithParam<NodeDamage> {};

// The damage lies in nodes, so the open succeeds and the fault is only found on the way. The walk
// stops after 10000 steps, so a loop cannot hang the test.
TEST_P(IndexNavigateDamaged, ReportsAnErrorInsteadOfReadingOn) {
  TempDir dir;
  std::string file = three_level_file();
  auto levels = levels_of(file);
  ASSERT_EQ(levels.size(), 3u);
  GetParam().damage(file, levels);
  write_file("bad.idx", file);
  auto index = open_ok("bad.idx");
  ASSERT_NE(index, nullptr);

  IndexHit hit;
  Status status;
  switch (GetParam().action) {
    case Action::first:
      status = index->first(hit);
      break;
    case Action::seek_last:
      status = index->seek("D016", hit);
      break;
    case Action::walk:
      status = index->first(hit);
      for (int steps = 0; status && !hit.at_end && steps < 10000; ++steps)
        status = index->next(hit);
      break;
  }
  EXPECT_EQ(status.report(), "Read error 'bad.idx';Index file is damaged");
}

// at() throws for a leaf that is not there instead of reading past the vector.
std::uint32_t leaf(const std::vector<std::vector<NodeView>>& levels, std::size_t n) {
  return levels[2].at(n).offset;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexNavigateDamaged,
    testing::Values(
        NodeDamage{"LeafCountOneTooMany",
                   [](std::string& f, const auto& l) { put_le(f, leaf(l, 0) + 2, 5, 2); },
                   Action::first},
        NodeDamage{"LeafCountHuge",
                   [](std::string& f, const auto& l) { put_le(f, leaf(l, 0) + 2, 0xFFFF, 2); },
                   Action::first},
        NodeDamage{"LastLeafCountOneTooMany",
                   [](std::string& f, const auto& l) { put_le(f, leaf(l, 4) + 2, 5, 2); },
                   Action::seek_last},
        NodeDamage{"RootCountHuge",
                   [](std::string& f, const auto& l) { put_le(f, l[0][0].offset + 2, 0x8000, 2); },
                   Action::first},
        NodeDamage{"InteriorWithoutKeys",
                   [](std::string& f, const auto& l) { put_le(f, l[1][0].offset + 2, 0, 2); },
                   Action::first},
        NodeDamage{"RootAttributesUnknown",
                   [](std::string& f, const auto& l) { put_le(f, l[0][0].offset, 7, 2); },
                   Action::first},
        NodeDamage{"ChildNotOnABlock",
                   [](std::string& f, const auto& l) { put_be(f, l[0][0].offset + 12 + 100, 700); },
                   Action::first},
        NodeDamage{
            "ChildPastTheEnd",
            [](std::string& f, const auto& l) { put_be(f, l[0][0].offset + 12 + 100, 9 * 512); },
            Action::first},
        NodeDamage{"ChildIsTheHeader",
                   [](std::string& f, const auto& l) { put_be(f, l[0][0].offset + 12 + 100, 0); },
                   Action::first},
        NodeDamage{"ChildIsItsParent",
                   [](std::string& f, const auto& l) {
                     // The root's first child points back at the root itself, a cycle.
                     put_be(f, l[0][0].offset + 12 + 100, l[0][0].offset);
                   },
                   Action::first},
        NodeDamage{"SiblingPastTheEnd",
                   [](std::string& f, const auto& l) { put_le(f, leaf(l, 1) + 8, 40 * 512, 4); },
                   Action::walk},
        NodeDamage{
            "SiblingIsInterior",
            [](std::string& f, const auto& l) { put_le(f, leaf(l, 1) + 8, l[1][0].offset, 4); },
            Action::walk},
        NodeDamage{"SiblingLoops",
                   [](std::string& f, const auto& l) { put_le(f, leaf(l, 2) + 8, leaf(l, 0), 4); },
                   Action::walk},
        NodeDamage{"EmptySiblingLoopsOnItself",
                   [](std::string& f, const auto& l) {
                     // Leaf 3 is emptied and its right link turned onto itself, so a walk that
                     // passes over empty leaves would loop there.
                     put_le(f, leaf(l, 3) + 2, 0, 2);
                     put_le(f, leaf(l, 3) + 8, leaf(l, 3), 4);
                   },
                   Action::walk}),
    [](const testing::TestParamInfo<NodeDamage>& info) { return info.param.name; });

// Cutting the file to 4 blocks after the open must be caught when a node is read.
TEST(IndexNavigate, FileCutAfterOpenIsAnError) {
  TempDir dir;
  three_level_file();
  auto index = open_ok("source.idx");
  ASSERT_NE(index, nullptr);
  std::filesystem::resize_file("source.idx", 4 * kBlock);
  IndexHit hit;
  EXPECT_EQ(index->first(hit).report(), "Read error 'source.idx';Index file is damaged");
}

// budget is the number of bytes the Os lets through. refuse selects a refusal, reported as
// Permission denied, instead of a short write, reported as Disk full.
struct FaultCase {
  std::size_t budget;
  bool refuse;
  std::string report;  // empty: the build succeeds
};

class IndexWriteFault : public testing::TestWithParam<FaultCase> {};

// The 17 keys make 9 blocks, 4608 bytes, so each budget below that fails and exactly 4608
// succeeds. On failure no index comes back, and neither fault.idx with its old contents nor
// fault.idx.part remains.
TEST_P(IndexWriteFault, IsReportedWithTheFileName) {
  TempDir dir;
  std::vector<IndexEntry> entries;
  for (std::size_t i = 0; i < 17; ++i)
    entries.push_back({numbered('W', i, 100), static_cast<std::uint32_t>(i + 1)});
  write_file("fault.idx", "an index of records that are no more");
  testing_support::FaultyOs os;
  if (GetParam().refuse) os.refuse_writes_after("fault.idx", GetParam().budget);
  else os.limit_writes("fault.idx", GetParam().budget);
  std::unique_ptr<Index> index;
  Status status = Index::build(os, "fault.idx", "sc", 100, entries, index);
  // Whatever the outcome, nothing is left half written.
  EXPECT_FALSE(system_os().exists("fault.idx.part"));
  if (GetParam().report.empty()) {
    ASSERT_TRUE(status) << status.report();
    EXPECT_EQ(walk(*index).size(), 17u);
    return;
  }
  EXPECT_EQ(status.report(), GetParam().report);
  EXPECT_EQ(index, nullptr);
  EXPECT_FALSE(system_os().exists("fault.idx"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexWriteFault,
    testing::Values(FaultCase{0, false, "Write error 'fault.idx';Disk full"},
                    FaultCase{511, false, "Write error 'fault.idx';Disk full"},
                    FaultCase{512, false, "Write error 'fault.idx';Disk full"},
                    FaultCase{3000, false, "Write error 'fault.idx';Disk full"},
                    FaultCase{9 * 512 - 1, false, "Write error 'fault.idx';Disk full"},
                    FaultCase{1024, true, "Write error 'fault.idx';Permission denied"},
                    FaultCase{9 * 512, false, ""}));

}  // namespace
}  // namespace platform
