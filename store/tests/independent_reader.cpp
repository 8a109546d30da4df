/*
 * Checks a data file and its index file against each other from their raw bytes, and returns the
 * questions found with a list of faults. read_file_set() compares the fixed header fields, follows
 * the block chain of the data file, then runs walk_tree() twice: over the free-space index inside
 * the data file and over the question index in the other file. The block list built first decides
 * which positions in the data file the later steps accept. Faults go into one shared list, so a
 * single reading can report several; a step stops early where it could not go on reading sensibly.
 */
#include "store/tests/independent_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace indep {
namespace {

// Every offset below is written out where it is used, from the byte layouts of the two files:
// the 128-byte header, the 10-byte block header, the 22-byte resource header, the node image
// and its entries, the packed question record.

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before its shift, since a plain byte promotes to int and a top byte of
  // 0x80 or more shifted by 24 would not fit there.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
std::string num(uint64_t v) {
  return std::to_string(v);
}

// Writes into a vector owned by the caller, which must outlive this object. Both files and both
// trees share it, so count() tells whether anything at all has gone wrong so far, not just in the
// current step.
class Faults {
 public:
  explicit Faults(std::vector<std::string>* out) : out_(out) {}
  void add(const std::string& file, uint64_t where, const std::string& what) {
    out_->push_back(file + " @" + num(where) + ": " + what);
  }
  size_t count() const { return out_->size(); }

 private:
  std::vector<std::string>* out_;
};

// Header fields whose value a question file set fixes. `alt` is a second accepted value
// (file_mode before and after the first open), or the same as `want`.
struct Field {
  uint32_t at;
  int width;
  uint32_t want;
  uint32_t alt;
  const char* name;
};

// A width other than 1 or 2 reads four bytes, so the tables must use 4 for the remaining fields.
uint32_t field(const uint8_t* h, uint32_t at, int width) {
  return width == 1 ? h[at] : width == 2 ? le16(h + at) : le32(h + at);
}

// A field passes if it equals either accepted value, but the message names `want` alone. For
// file_mode in the data file, 5 and 4 both pass, and a 3 is reported as "is 3, not 5".
void check_fields(const std::vector<Field>& fields, const uint8_t* h, const char* file, Faults& f) {
  for (const Field& x : fields) {
    const uint32_t v = field(h, x.at, x.width);
    if (v != x.want && v != x.alt)
      f.add(file, x.at, std::string(x.name) + " is " + num(v) + ", not " + num(x.want));
  }
  for (uint32_t at = 104; at < 128; ++at)
    if (h[at] != 0) f.add(file, at, "reserved header byte not 0");
}

// Offsets 0, 8, 20, 24, 28 and 72 are absent because their values depend on the contents;
// read_file_set() and walk_tree() check or use them. The capacities follow from the 256-byte node:
// 256 - 18 = 238 for a non-leaf node, while a leaf also keeps its 12-byte high key behind its 216
// bytes of entries.
const std::vector<Field> kDataFields = {
    {4, 4, 0, 0, "delete_stack_head"},
    {12, 4, 256, 256, "resource_anchor"},
    {16, 4, 0, 0, "reserved"},
    {32, 4, 0, 0, "reserved"},
    {36, 4, 0, 0, "reserved"},
    {40, 2, 129, 129, "format_stamp"},
    {42, 2, 256, 256, "node_size"},
    {44, 2, 12, 12, "record_length"},
    {46, 2, 0, 0, "extension_size"},
    {48, 2, 5, 4, "file_mode"},
    {50, 2, 4, 4, "permanent_mode"},
    {52, 2, 216, 216, "leaf_capacity"},
    {54, 2, 238, 238, "branch_capacity"},
    {56, 1, 0, 0, "update_flag"},
    {57, 1, 0, 0, "key_type"},
    {58, 1, 1, 1, "duplicates_flag"},
    {59, 1, 1, 1, "key_option_flag"},
    {60, 1, 0, 0, "padding_byte"},
    {61, 1, 2, 2, "format_code_1"},
    {62, 1, 2, 2, "format_code_2"},
    {63, 1, 0, 0, "reserved"},
    {64, 2, 2, 2, "file_kind"},
    {66, 2, 12, 12, "key_length"},
    {68, 2, 0, 0, "member_count"},
    {70, 2, 0, 0, "member_number"},
    {76, 4, 0, 0, "container_id"},
    {80, 4, 0, 0, "header_position"},
    {84, 4, 0, 0, "reserved"},
    {88, 4, 0, 0, "reserved"},
    {92, 2, 0, 0, "container_kind"},
    {94, 2, 64, 64, "leaf_entry_limit"},
    {96, 2, 255, 255, "name_limit"},
    {98, 2, 0, 0, "reserved"},
    {100, 2, 1, 1, "definition_flags"},
    {102, 2, 0, 0, "reserved"},
};

// Unlike the data file, the serial counter at offset 20 is fixed at 0 here. Offsets 0, 8, 24, 28
// and 72 vary and are left to the later checks.
const std::vector<Field> kIndexFields = {
    {4, 4, 0, 0, "delete_stack_head"},  {12, 4, 512, 512, "resource_anchor"},
    {16, 4, 0, 0, "reserved"},          {20, 4, 0, 0, "serial_counter"},
    {32, 4, 0, 0, "reserved"},          {36, 4, 0, 0, "reserved"},
    {40, 2, 129, 129, "format_stamp"},  {42, 2, 512, 512, "node_size"},
    {44, 2, 0, 0, "record_length"},     {46, 2, 0, 0, "extension_size"},
    {48, 2, 1, 0, "file_mode"},         {50, 2, 0, 0, "permanent_mode"},
    {52, 2, 468, 468, "leaf_capacity"}, {54, 2, 494, 494, "branch_capacity"},
    {56, 1, 0, 0, "update_flag"},       {57, 1, 0, 0, "key_type"},
    {58, 1, 0, 0, "duplicates_flag"},   {59, 1, 0, 0, "key_option_flag"},
    {60, 1, 32, 32, "padding_byte"},    {61, 1, 2, 2, "format_code_1"},
    {62, 1, 2, 2, "format_code_2"},     {63, 1, 0, 0, "reserved"},
    {64, 2, 1, 1, "file_kind"},         {66, 2, 12, 12, "key_length"},
    {68, 2, 0, 0, "member_count"},      {70, 2, 0, 0, "member_number"},
    {76, 4, 0, 0, "container_id"},      {80, 4, 0, 0, "header_position"},
    {84, 4, 0, 0, "reserved"},          {88, 4, 0, 0, "reserved"},
    {92, 2, 0, 0, "container_kind"},    {94, 2, 128, 128, "leaf_entry_limit"},
    {96, 2, 255, 255, "name_limit"},    {98, 2, 0, 0, "reserved"},
    {100, 2, 0, 0, "definition_flags"}, {102, 2, 0, 0, "reserved"},
};

// One tree of either file: the question index (512-byte nodes, entries of position and key) or
// the free-space index (256-byte nodes, leaf entries of the key alone with the block position
// as its last 4 bytes, big-endian).
struct TreeShape {
  const char* file;
  const std::vector<uint8_t>* bytes;
  uint32_t node_size;
  // Selects the leaf entry format: true means 12 bytes of key alone, false means a 4-byte position
  // followed by the key. Non-leaf entries have the 16-byte form in both trees.
  bool duplicates;
  uint32_t leaf_capacity;
  uint32_t branch_capacity;
  uint32_t leaf_limit;
  // Must accept a position only if a whole node of node_size bytes from there lies inside `bytes`;
  // walk_tree() reads the node without another bounds check.
  std::function<bool(uint32_t)> is_node_place;
  uint32_t root, first_leaf, entry_count;
};

struct LeafEntry {
  Key key;
  uint32_t position;
};

Key key_at(const uint8_t* p) {
  Key k;
  std::memcpy(k.data(), p, 12);
  return k;
}
// Keys compare byte by byte from the front, so no key sorts above this one. It closes the right
// edge of every level and stands in for the parent key that the root lacks.
const Key kTopKey = [] {
  Key k;
  k.fill(0xFF);
  return k;
}();

// A view into the file's bytes that owns nothing. A leaf byte other than 1 counts as non-leaf
// here; walk_tree() reports values other than 0 and 1 separately.
struct Node {
  const uint8_t* p = nullptr;
  uint32_t at = 0;
  uint32_t right() const { return le32(p); }
  uint32_t left() const { return le32(p + 4); }
  uint16_t count() const { return le16(p + 8); }
  uint16_t used() const { return le16(p + 10); }
  bool leaf() const { return p[17] == 1; }
};

// Reads the tree level by level, following right links from the leftmost node, and compares every
// chain with the children its parent level listed. The leaf entries come back in chain order.
// After a fault that makes further reading pointless it returns what it has, which may be nothing
// or only part of the tree. `nodes` receives the positions reached, so the caller can find nodes
// that belong to no tree.
std::vector<LeafEntry> walk_tree(const TreeShape& t, std::set<uint32_t>& nodes, Faults& f) {
  std::vector<LeafEntry> out;
  const char* file = t.file;
  if (t.root == 0) {
    if (t.entry_count != 0) f.add(file, 24, "entry_count " + num(t.entry_count) + " with no root");
    if (t.first_leaf != 0) f.add(file, 72, "first_leaf set with no root");
    return out;
  }
  const size_t leaf_entry = t.duplicates ? 12 : 16;
  // The level being read, as its parent level names it: (child, key of the parent entry).
  std::vector<std::pair<uint32_t, Key>> expected = {{t.root, kTopKey}};
  bool top = true;
  for (int level = 0; level < 12; ++level) {
    if (level == 11) {
      f.add(file, t.root, "tree deeper than 11 levels");
      return out;
    }
    std::vector<Node> chain;
    std::set<uint32_t> on_level;
    for (uint32_t at = expected.front().first; at != 0;) {
      if (!t.is_node_place(at)) {
        f.add(file, at, "node position is not a node");
        return out;
      }
      // `nodes` holds the levels above and `on_level` the current one. Together they catch a link
      // back along the level as well as one up the tree, and so guarantee that this loop ends.
      if (nodes.count(at) != 0 || on_level.count(at) != 0) {
        f.add(file, at, "node reached twice");
        return out;
      }
      on_level.insert(at);
      Node n{t.bytes->data() + at, at};
      chain.push_back(n);
      at = n.right();
    }
    if (chain.empty()) {
      f.add(file, 0, "a level starts at position 0");
      return out;
    }
    nodes.insert(on_level.begin(), on_level.end());
    if (top && chain.size() != 1) f.add(file, t.root, "the root has a right neighbour");
    if (!top) {
      bool same = chain.size() == expected.size();
      for (size_t i = 0; same && i < chain.size(); ++i) same = chain[i].at == expected[i].first;
      if (!same) f.add(file, expected.front().first, "level chain differs from parents' children");
    }
    const bool leaf_level = chain.front().leaf();
    std::vector<std::pair<uint32_t, Key>> children;
    // `low` carries over from node to node, so order is checked across the whole level and not
    // just inside a node. `have_low` is there because the first key of a level has nothing before
    // it to exceed.
    Key low{};
    bool have_low = false;
    for (size_t i = 0; i < chain.size(); ++i) {
      const Node& n = chain[i];
      // A seal of 0 is taken as a node that was not sealed and is accepted without computing the
      // checksum.
      const uint32_t seal = le32(n.p + 12);
      if (seal != 0 && seal != node_checksum(n.p, t.node_size))
        f.add(file, n.at, "node seal does not match");
      if (n.p[16] != 0) f.add(file, n.at, "node_member not 0");
      if (n.p[17] != 0 && n.p[17] != 1) f.add(file, n.at, "node_leaf neither 0 nor 1");
      if (n.leaf() != leaf_level) {
        f.add(file, n.at, "leaf and non-leaf nodes on one level");
        return out;
      }
      const size_t entry = leaf_level ? leaf_entry : 16;
      const uint32_t capacity = leaf_level ? t.leaf_capacity : t.branch_capacity;
      const uint32_t limit = leaf_level ? t.leaf_limit : t.node_size / 4;
      // The used bytes must match the count exactly, for example 3 entries of 16 bytes and 48
      // used. This has to pass before any entry is read, because it keeps the entry loop below
      // inside the node.
      if (n.used() != n.count() * entry || n.used() > capacity || n.count() > limit) {
        f.add(file, n.at, "entry count " + num(n.count()) + " and bytes used " + num(n.used()));
        return out;
      }
      if (!leaf_level && n.count() == 0) {
        f.add(file, n.at, "non-leaf node without entries");
        return out;
      }
      const uint8_t* area = n.p + 18;
      // A leaf stores its high key at a fixed place behind the entry area, so even an empty leaf
      // has one. A non-leaf node uses the key of its last entry, which is why a count of 0 was
      // turned away above; count - 1 would point before the area.
      const Key high =
          leaf_level ? key_at(area + t.leaf_capacity) : key_at(area + (n.count() - 1) * entry + 4);
      if (!top && i < expected.size() && high != expected[i].second)
        f.add(file, n.at, "high key differs from its parent entry's key");
      if (i + 1 == chain.size() && high != kTopKey)
        f.add(file, n.at, "rightmost node's high key is not all 0xFF");
      if (leaf_level) {
        const uint32_t want_left = i == 0 ? 0 : chain[i - 1].at;
        if (n.left() != want_left) f.add(file, n.at, "node_left does not name the leaf before");
      } else if (n.left() != 0) {
        f.add(file, n.at, "non-leaf node_left not 0");
      }
      for (uint16_t e = 0; e < n.count(); ++e) {
        const uint8_t* p = area + e * entry;
        const Key k = key_at(leaf_level && t.duplicates ? p : p + 4);
        // The comparison is strict, so equal keys are a fault even in the tree marked
        // `duplicates`, whose keys differ at least in the block position they end with.
        if (have_low && !(low < k)) f.add(file, n.at, "keys out of order");
        if (high < k) f.add(file, n.at, "key above the node's high key");
        low = k;
        have_low = true;
        if (leaf_level) {
          out.push_back({k, t.duplicates ? be32(p + 8) : le32(p)});
        } else {
          children.push_back({le32(p), k});
        }
      }
      // The next node must start above this node's high key, not merely above its last entry. With
      // a last key of 15 and a high key of 20, a following key of 18 is out of order.
      low = high;
      have_low = true;
    }
    top = false;
    if (leaf_level) {
      if (t.first_leaf != chain.front().at) f.add(file, 72, "first_leaf is not the leftmost leaf");
      break;
    }
    // The children gathered from left to right become the chain that the next level must show,
    // with their entry keys as its high keys.
    expected = children;
  }
  if (out.size() != t.entry_count)
    f.add(file, 24, "entry_count " + num(t.entry_count) + " but " + num(out.size()) + " keys");
  // Every leaf key is found by a descent from the root, as a search makes it.
  if (f.count() == 0) {
    for (const LeafEntry& e : out) {
      uint32_t at = t.root;
      bool found = false;
      for (int steps = 0; steps < 100000 && at != 0; ++steps) {
        Node n{t.bytes->data() + at, at};
        const size_t entry = n.leaf() ? leaf_entry : 16;
        const uint8_t* area = n.p + 18;
        if (n.leaf()) {
          for (uint16_t i = 0; i < n.count() && !found; ++i)
            found = key_at(area + i * entry + (t.duplicates ? 0 : 4)) == e.key;
          // A key above the high key can only be further right, so the search moves on. Otherwise
          // this leaf was the right place and the key is missing.
          if (found || !(key_at(area + t.leaf_capacity) < e.key)) break;
          at = n.right();
          continue;
        }
        uint32_t next = 0;
        for (uint16_t i = 0; i < n.count(); ++i) {
          // Takes the first entry whose key is not below the one sought, as an entry's key is the
          // highest its child may hold. With entry keys 20 and 40, key 20 goes to the first child
          // and key 25 to the second. If no entry qualifies, the search moves right.
          if (!(key_at(area + i * 16 + 4) < e.key)) {
            next = le32(area + i * 16);
            break;
          }
        }
        at = next != 0 ? next : n.right();
      }
      if (!found) f.add(file, e.position, "a leaf key is not found from the root");
    }
  }
  return out;
}

// A packed question: 8 bytes of class code (at most 7 bytes and a NUL, padded with NULs), 4 bytes
// of number,
// then thirteen NUL-terminated strings (question, answer, eleven reserved) ending exactly at the
// record's end; question and answer hold at most 999 characters, the reserved ones at most 1.
std::string record_fault(const uint8_t* r, size_t length) {
  if (length < 12) return "shorter than its fixed part";
  const void* nul = std::memchr(r, 0, 8);
  if (nul == nullptr) return "class code without its NUL";
  // The letters themselves are not held to upper case: earlier copies of the program stored
  // the class they were given as it was.
  const size_t code_length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - r);
  for (size_t i = code_length; i < 8; ++i)
    if (r[i] != 0) return "class code padding not NUL";
  size_t at = 12;
  for (int s = 0; s < 13; ++s) {
    // The length test comes first because `at` may already have reached the end when strings are
    // missing; the search must not start there.
    const uint8_t* end =
        at < length ? static_cast<const uint8_t*>(std::memchr(r + at, 0, length - at)) : nullptr;
    if (end == nullptr) return "string " + num(s + 1) + " has no NUL";
    const size_t len = static_cast<size_t>(end - (r + at));
    if (len > (s < 2 ? 999u : 1u)) return "string " + num(s + 1) + " too long for its field";
    at += len + 1;
  }
  if (at != length) return "bytes behind the thirteenth string";
  return "";
}

// One step of a reflected CRC-32C, without the initial and final inversion, so that a checksum can
// be carried over several pieces. The subtraction turns the low bit into a mask of all ones or all
// zeros, applying the polynomial only when that bit is set.
uint32_t crc_step(uint32_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return crc;
}

// `at` is the position of the block header. `total` includes the 10 header bytes and leads to the
// next block, while `length` counts the content in use and may be smaller than the room available.
struct Block {
  uint32_t at;
  uint16_t marker;
  uint32_t total;
  uint32_t length;
};

}  // namespace

uint32_t crc32c(const uint8_t* data, size_t length) {
  return crc_step(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

// The four seal bytes at offset 12 are counted as zeros, since the seal cannot cover its own
// value. node_size must be at least 16, or the last length would wrap around.
uint32_t node_checksum(const uint8_t* node, size_t node_size) {
  static const uint8_t kZero[4] = {};
  uint32_t crc = crc_step(0xFFFFFFFFu, node, 12);
  crc = crc_step(crc, kZero, 4);
  return crc_step(crc, node + 16, node_size - 16) ^ 0xFFFFFFFFu;
}

Reading read_file_set(const std::vector<uint8_t>& dat, const std::vector<uint8_t>& idx) {
  Reading r;
  Faults f(&r.faults);
  if (dat.size() < 256) {
    f.add("dat", dat.size(), "file shorter than its header area");
    return r;
  }
  // 543 is 512 + 31, the end of the resource anchor, which is read further down without another
  // size check.
  if (idx.size() < 543) {
    f.add("idx", idx.size(), "file shorter than its header area and resource anchor");
    return r;
  }
  const uint8_t* dh = dat.data();
  const uint8_t* ih = idx.data();
  check_fields(kDataFields, dh, "dat", f);
  check_fields(kIndexFields, ih, "idx", f);
  for (uint32_t at = 128; at < 256; ++at)
    if (dat[at] != 0xFF) f.add("dat", at, "header area byte not 0xFF");
  for (uint32_t at = 128; at < 512; ++at)
    if (idx[at] != 0xFF) f.add("idx", at, "header area byte not 0xFF");

  // The data file: a chain of blocks from 256 to logical_end without gaps.
  const uint32_t d_end = le32(dh + 8);
  // physical_end is the last byte the file occupies: logical_end when the file grows exactly,
  // more when space was taken ahead (or left behind by a rebuild) and not yet put to use.
  // The data file is written out to it (the index file's last area may not be, at creation).
  const uint32_t d_phys = le32(dh);
  if (d_phys < d_end) f.add("dat", 0, "physical_end below logical_end");
  if (static_cast<uint64_t>(d_end) + 1 > dat.size() ||
      dat.size() != static_cast<uint64_t>(d_phys) + 1)
    f.add("dat", 8, "logical_end " + num(d_end) + " but the file holds " + num(dat.size()));
  // A logical_end beyond the file has been reported by now; cutting the chain at the real size
  // keeps the block loop within the bytes present.
  const uint64_t chain_end = std::min<uint64_t>(static_cast<uint64_t>(d_end) + 1, dat.size());
  std::vector<Block> blocks;
  std::map<uint32_t, size_t> block_at;
  for (uint64_t at = 256; at < chain_end;) {
    if (at + 10 > chain_end) {
      f.add("dat", at, "block header cut by the end");
      break;
    }
    const uint8_t* b = dat.data() + at;
    const Block k{static_cast<uint32_t>(at), le16(b), le32(b + 2), le32(b + 6)};
    // A total below 10 could not even hold the header, and a total of 0 would keep the loop at the
    // same position for good.
    if (k.total < 10 || at + k.total > chain_end) {
      f.add("dat", at, "block_total " + num(k.total) + " leaves the chain");
      break;
    }
    bool known = true;
    switch (k.marker) {
      case 0xFAFA:
        // The 10ull widens the sum to 64 bits, so a length near the 32-bit maximum cannot wrap
        // around and pass.
        if (k.length < 12 || k.length + 10ull > k.total)
          f.add("dat", at, "active block_length " + num(k.length));
        break;
      case 0xFDFD:
        if (k.length != 0) f.add("dat", at, "free block with block_length " + num(k.length));
        break;
      case 0xFBBF:
        if (k.total != 266 || k.length != 256) f.add("dat", at, "node block of wrong size");
        break;
      case 0xFEFE:
        if (k.total < 22 || k.length + 22ull > k.total) f.add("dat", at, "resource of wrong size");
        break;
      default:
        known = false;
    }
    // Faults in a block's size leave the walk running, as its total still leads on. An unknown
    // marker ends it, so later blocks are missing from the list and the checks below may report
    // more faults as a result.
    if (!known) {
      f.add("dat", at, "unknown block marker");
      break;
    }
    // Node blocks are filed under the position of the node itself, 10 bytes behind the block
    // header, because that is what tree links name. Code that starts from a Block must add the 10
    // again.
    block_at[k.marker == 0xFBBF ? k.at + 10 : k.at] = blocks.size();
    blocks.push_back(k);
    at += k.total;
  }
  // Gives the block at a position only if it has the expected marker. The pointers stay valid
  // because `blocks` no longer grows from here on.
  const auto block = [&](uint32_t at, uint16_t marker) -> const Block* {
    auto it = block_at.find(at);
    if (it == block_at.end() || blocks[it->second].marker != marker) return nullptr;
    return &blocks[it->second];
  };

  // Resources: the anchor at 256 and the definition directory behind it, linked both ways.
  const Block* anchor = block(256, 0xFEFE);
  const Block* def = block(287, 0xFEFE);
  if (anchor == nullptr || def == nullptr) {
    f.add("dat", 256, "resource records missing");
  } else {
    const uint8_t* a = dat.data() + 256;
    const uint8_t* d = dat.data() + 287;
    // The size is tested first, so the reads behind it stay inside the block. A total of 31 is the
    // 22-byte header plus 9 bytes of content, which puts the next block at 256 + 31 = 287.
    if (anchor->total != 31 || anchor->length != 9 || le32(a + 10) != 0 || le32(a + 14) != 287 ||
        le32(a + 18) != 287 || std::any_of(a + 22, a + 31, [](uint8_t c) { return c != 0; }))
      f.add("dat", 256, "resource anchor");
    if (def->total != 2048 || le32(d + 10) != 0 || le32(d + 14) != 256 || le32(d + 18) != 256 ||
        le32(d + 22) != 0 || le32(d + 26) != 1 || std::memcmp(d + 30, "IS!DEF\0\0", 8) != 0)
      f.add("dat", 287, "definition directory");
  }
  for (const Block& b : blocks)
    if (b.marker == 0xFEFE && b.at != 256 && b.at != 287)
      f.add("dat", b.at, "resource record off the chain");
  {
    const uint8_t* a = idx.data() + 512;
    if (le16(a) != 0xFEFE || le32(a + 2) != 512 || le32(a + 6) != 9 || le32(a + 10) != 0 ||
        le32(a + 14) != 512 || le32(a + 18) != 512 ||
        std::any_of(a + 22, a + 31, [](uint8_t c) { return c != 0; }))
      f.add("idx", 512, "resource anchor");
  }
  uint32_t records = 0;
  for (const Block& b : blocks) records += b.marker == 0xFAFA ? 1 : 0;
  // Five active blocks, for example, need a counter of at least 7. A higher counter is accepted.
  if (le32(dh + 20) < 2 + records) f.add("dat", 20, "serial_counter below the blocks handed out");

  // The free-space index against the free blocks.
  std::set<uint32_t> space_nodes;
  const TreeShape space{"dat",
                        &dat,
                        256,
                        true,
                        216,
                        238,
                        64,
                        [&](uint32_t at) {
                          const Block* b = block(at, 0xFBBF);
                          // The size is tested again because a node block of the wrong size was
                          // reported but kept in the list.
                          return b != nullptr && b->total == 266;
                        },
                        le32(dh + 28),
                        le32(dh + 72),
                        le32(dh + 24)};
  const std::vector<LeafEntry> space_keys = walk_tree(space, space_nodes, f);
  for (const Block& b : blocks)
    if (b.marker == 0xFBBF && space_nodes.count(b.at + 10) == 0)
      f.add("dat", b.at, "node block the free-space index does not reach");
  std::set<uint32_t> keyed;
  for (const LeafEntry& e : space_keys) {
    const Block* b = block(e.position, 0xFDFD);
    // A space key is three big-endian numbers: container, block size, block position. Byte order
    // therefore sorts free blocks by size first and by position among equals.
    if (be32(e.key.data()) != 0) f.add("dat", e.position, "space key container not 0");
    if (b == nullptr) {
      f.add("dat", e.position, "space key names no free block");
    } else if (be32(e.key.data() + 4) != b->total) {
      f.add("dat", e.position, "space key size differs from the block");
    }
    // Two keys with different sizes can name the same block without breaking the key order, so
    // repeats need a check of their own.
    if (!keyed.insert(e.position).second) f.add("dat", e.position, "free block keyed twice");
  }
  for (const Block& b : blocks)
    if (b.marker == 0xFDFD && keyed.count(b.at) == 0)
      f.add("dat", b.at, "free block without a space key");

  // The index file and the question index against the records.
  const uint32_t i_end = le32(ih + 8);
  if (le32(ih) < i_end) f.add("idx", 0, "physical_end below logical_end");
  // Node areas have 512 bytes and logical_end is the last byte of one. The smallest value, 1023,
  // covers the header area and the area of the resource anchor, with no node yet.
  if ((static_cast<uint64_t>(i_end) + 1) % 512 != 0 || i_end < 1023)
    f.add("idx", 8, "logical_end not at the end of a node area");
  if (idx.size() > static_cast<uint64_t>(le32(ih)) + 1)
    f.add("idx", 0, "file longer than physical_end");
  std::set<uint32_t> index_nodes;
  const TreeShape questions{"idx",
                            &idx,
                            512,
                            false,
                            468,
                            494,
                            128,
                            [&](uint32_t at) {
                              return at >= 1024 && at % 512 == 0 &&
                                     static_cast<uint64_t>(at) + 512 <= i_end + 1ull &&
                                     static_cast<uint64_t>(at) + 512 <= idx.size();
                            },
                            le32(ih + 28),
                            le32(ih + 72),
                            le32(ih + 24)};
  const std::vector<LeafEntry> entries = walk_tree(questions, index_nodes, f);
  for (uint64_t at = 1024; at + 512 <= i_end + 1ull; at += 512)
    if (index_nodes.count(static_cast<uint32_t>(at)) == 0)
      f.add("idx", at, "node area no tree reaches");
  std::set<uint32_t> named;
  for (const LeafEntry& e : entries) {
    const Block* b = block(e.position, 0xFAFA);
    if (b == nullptr || b->length < 12 || b->length + 10ull > b->total) {
      f.add("idx", e.position, "index entry names no record");
      continue;
    }
    const uint8_t* rec = dat.data() + b->at + 10;
    Key built;
    std::memcpy(built.data(), rec, 8);
    // The record's number is reversed to put its highest byte first, so keys sort by number within
    // a class. A number of 258, stored as 02 01 00 00, becomes 00 00 01 02 in the key.
    for (int i = 0; i < 4; ++i) built[8 + i] = rec[11 - i];
    if (built != e.key) f.add("dat", b->at, "record does not carry its entry's key");
    if (!named.insert(b->at).second) f.add("idx", b->at, "record named twice");
    // The question is kept under the index entry's key even if the record does not match it; the
    // fault list tells the caller about the difference.
    r.questions[e.key] = std::vector<uint8_t>(rec, rec + b->length);
    r.record_at[e.key] = b->at;
  }
  for (const Block& b : blocks) {
    // Blocks with impossible lengths were reported during the chain walk and are skipped here, so
    // record_fault() reads only bytes inside the block.
    if (b.marker != 0xFAFA || b.length < 12 || b.length + 10ull > b.total) continue;
    if (named.count(b.at) == 0) f.add("dat", b.at, "record no index entry names");
    const std::string why = record_fault(dat.data() + b.at + 10, b.length);
    if (!why.empty()) f.add("dat", b.at, "record: " + why);
  }
  return r;
}

}  // namespace indep
