/*
 * Prints a readable report on a file set made of a .dat and an .idx file: headers, the data file's
 * block chain, the free-space and question index trees, and a count of questions per class. A
 * Dumper loads both files first, then walks whichever loaded, so one missing file still leaves a
 * report on the other. The two trees share one walker, which hands each leaf entry to a callback.
 * Structural problems are printed where they are met and remembered in one flag, which run turns
 * into the result code.
 */
#include "admin/dump.h"

#include <cinttypes>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "question/record.h"
#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/file_header.h"
#include "store/node.h"
#include "store/raw_file_set.h"
#include "store/store.h"
#include "store/tree_format.h"

namespace admin {
namespace {

using store::RawFile;
using store::RawTree;

// The question index's key is the record's fixed part: class code and number.
constexpr size_t kQuestionKeyLength = question::kFixedPartSize;

std::string hex_byte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  return buf;
}

// Tells whether a key is filled with 0xFF throughout, which walk_tree prints as "(end)". A length
// of 0 would also give true.
bool all_ff(const uint8_t* key, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (key[i] != 0xFF) return false;
  }
  return true;
}

// "BIO 12" from a question key: the class code, then the number stored high byte first.
std::string question_key_text(const uint8_t* key) {
  // The class code takes up to 8 bytes and ends early at a zero byte; whatever follows that zero
  // is ignored. Blanks are written as \x20, so the only space in the result is the one before the
  // number, and run relies on this to split the text again.
  std::string s;
  for (size_t i = 0; i < 8 && key[i] != 0; ++i) {
    if (key[i] > 0x20 && key[i] < 0x7F) {
      s += static_cast<char>(key[i]);
    } else {
      s += hex_byte(key[i]);
    }
  }
  // The number is read as signed, so stored bytes FF FF FF FE print as -2.
  return s + " " + std::to_string(static_cast<int32_t>(store::get_be32(key + 8)));
}

// "300 bytes at 4096" from a space key, with its container when that is not 0.
std::string space_key_text(const uint8_t* key) {
  const store::SpaceKeyFields k = store::decode_space_key(key);
  std::string s = std::to_string(k.block_total) + " bytes at " + std::to_string(k.position);
  if (k.container_id != 0) s += " (container " + std::to_string(k.container_id) + ")";
  return s;
}

// Totals for one tree level, summed over the nodes reached along its chain of right links.
struct LevelStats {
  bool leaf = false;
  uint32_t nodes = 0;
  uint64_t entries = 0;
  uint64_t bytes_used = 0;
  uint64_t capacity = 0;
};

// What a leaf visitor receives. The key points into walk_tree's node buffer, which the next node
// overwrites, so a visitor must copy what it wants to keep.
struct LeafEntry {
  const uint8_t* key;
  uint32_t position;
};

class Dumper {
 public:
  Dumper(const std::string& base, bool nodes, std::FILE* out, store::Env& env)
      : nodes_(nodes),
        out_(out),
        dat_(env, store::Store::file_name(base, ".dat")),
        idx_(env, store::Store::file_name(base, ".idx")) {}
  int run();

 private:
  bool load(RawFile& f, store::FileHeader* h);
  void print_headers();
  void walk_blocks();
  template <typename Visit>
  void walk_tree(const char* title, const char* file, const RawTree& tree, size_t key_length,
                 bool question_keys, Visit visit_leaf_entry);
  // Reports a problem and carries on; the caller decides whether its walk must stop. The flag is
  // not reset, so a single call is enough to make run return 1 when both files loaded.
  void damaged(const std::string& what) {
    std::fprintf(out_, "  damage: %s (run check for details)\n", what.c_str());
    damaged_ = true;
  }

  bool nodes_;
  std::FILE* out_;
  RawFile dat_, idx_;
  store::FileHeader dh_, ih_;
  bool have_dat_ = false, have_idx_ = false;
  bool damaged_ = false;
};

// Opens the file and fills *h, or prints the reason and returns false. The header may only be
// relied on after true, which is why run stores the result for each file.
bool Dumper::load(RawFile& f, store::FileHeader* h) {
  const char* path = f.path().c_str();
  if (!f.open()) {
    std::fprintf(out_, "%s: cannot be opened: %s\n", path, std::strerror(f.error()));
    return false;
  }
  if (f.read_header(h) != RawFile::HeaderRead::kRead) {
    std::fprintf(out_, "%s: %" PRIu64 " bytes, no complete 128-byte header\n", path, f.size());
    return false;
  }
  std::fprintf(out_, "%s: %" PRIu64 " bytes\n", path, f.size());
  return true;
}

void Dumper::print_headers() {
  std::fprintf(out_, "\nheaders%18s %12s\n", "data", "index");
  const std::vector<store::HeaderField> d = store::header_fields(dh_);
  const std::vector<store::HeaderField> x = store::header_fields(ih_);
  // Both lists are indexed together, so they must have the same fields in the same order. A file
  // that did not load shows "-" in place of its values.
  for (size_t i = 0; i < d.size(); ++i) {
    const std::string dv = have_dat_ ? std::to_string(d[i].value) : "-";
    const std::string xv = have_idx_ ? std::to_string(x[i].value) : "-";
    std::fprintf(out_, "  %-20s %12s %12s\n", d[i].name, dv.c_str(), xv.c_str());
  }
}

// The data file's chain of blocks from behind the header node to logical_end.
void Dumper::walk_blocks() {
  struct Kind {
    const char* name;
    uint64_t count = 0, bytes = 0;
  } kinds[] = {{"active"}, {"unwritten"}, {"free"}, {"node"}, {"resource"}};
  uint64_t largest_free = 0;
  uint32_t largest_at = 0;
  std::fprintf(out_, "\ndata blocks\n");
  // logical_end belongs to the chain, so the exclusive bound is one higher. Widening to 64 bits
  // first keeps a logical_end of 4294967295 from wrapping to 0.
  const uint64_t end = uint64_t{dh_.logical_end} + 1;
  uint64_t pos = store::first_block_position(dh_.node_size);
  bool broken = false;
  while (pos < end) {
    store::BlockHeader b;
    const RawFile::ChainStep step = dat_.read_chain_block(pos, end, &b);
    if (step == RawFile::ChainStep::kBeyondFile || step == RawFile::ChainStep::kFailed) {
      damaged("the walk stops: no block header at " + std::to_string(pos) +
              ", before logical_end " + std::to_string(dh_.logical_end));
      broken = true;
      break;
    }
    if (step != RawFile::ChainStep::kBlock) {
      char marker[8];
      std::snprintf(marker, sizeof marker, "%04X", b.marker);
      damaged("the walk stops: block at " + std::to_string(pos) + " with marker 0x" + marker +
              " and block_total " + std::to_string(b.total) + " cannot be followed");
      broken = true;
      break;
    }
    // The indexes below follow the order of kinds: 0 active, 1 unwritten, 2 free, 3 node, 4
    // resource.
    Kind* k = nullptr;
    switch (b.marker) {
      case store::blk::kActive:
        // An active block whose length is still 0 counts as unwritten.
        k = &kinds[b.length == 0 ? 1 : 0];
        break;
      case store::blk::kFree:
      case store::blk::kFreeAlt:
        k = &kinds[2];
        // The strict comparison keeps the first of several equally large blocks. The cast loses
        // nothing, because pos is below end and so at most 4294967295.
        if (b.total > largest_free) {
          largest_free = b.total;
          largest_at = static_cast<uint32_t>(pos);
        }
        break;
      case store::blk::kNode:
        k = &kinds[3];
        break;
      default:
        k = &kinds[4];
        break;
    }
    ++k->count;
    k->bytes += b.total;
    // The next header lies directly behind this block. A total of 0 accepted as kBlock would hold
    // the loop at the same position.
    pos += b.total;
  }
  for (const Kind& k : kinds)
    std::fprintf(out_, "  %-10s %8" PRIu64 " blocks %12" PRIu64 " bytes\n", k.name, k.count,
                 k.bytes);
  if (largest_free != 0) {
    std::fprintf(out_, "  largest free block: %" PRIu64 " bytes at %u\n", largest_free, largest_at);
  } else {
    std::fprintf(out_, "  largest free block: none\n");
  }
  if (broken) std::fprintf(out_, "  (counts cover the blocks before the stop)\n");
}

// Walks the tree one level at a time from the root: it follows right links across a level, then
// goes down through the first child of that level's first node. A non-empty stop text ends both
// loops and becomes the damage message.
template <typename Visit>
void Dumper::walk_tree(const char* title, const char* file, const RawTree& tree, size_t key_length,
                       bool question_keys, Visit visit_leaf_entry) {
  const store::FileHeader& h = tree.header();
  const store::TreeParams& p = tree.params();
  std::fprintf(out_, "\n%s: root %u, first leaf %u, %u keys\n", title, h.root_node, h.first_leaf,
               h.entry_count);
  // Must come before the buffer is sized and keys are formatted: question_key_text reads through
  // byte 11, whatever the tree's own key length says.
  if (!tree.usable() || p.key_length != key_length) {
    damaged("the header's node size, key length and capacities describe no tree");
    return;
  }
  if (h.root_node == 0) {
    std::fprintf(out_, "  empty\n");
    return;
  }
  auto key_text = [&](const uint8_t* key) {
    if (all_ff(key, p.key_length)) return std::string("(end)");
    return question_keys ? question_key_text(key) : space_key_text(key);
  };
  std::vector<uint8_t> image(p.node_size);
  // Shared by all levels, so it catches a right link that loops back as well as a child that
  // points up to a node already visited.
  std::set<uint32_t> seen;
  std::vector<LevelStats> levels;
  uint32_t first = h.root_node;
  std::string stop;
  while (stop.empty()) {
    if (levels.size() == store::kMaxTreeLevels) {
      stop = "more than " + std::to_string(store::kMaxTreeLevels) + " levels below the root";
      break;
    }
    LevelStats st;
    uint32_t next_first = 0;
    for (uint32_t pos = first; pos != 0 && stop.empty();) {
      const std::string at =
          "node " + std::to_string(pos) + " on level " + std::to_string(levels.size() + 1);
      if (!seen.insert(pos).second) {
        stop = at + " is reached a second time";
        break;
      }
      const RawTree::NodeRead read = tree.read_node(pos, image.data());
      if (read == RawTree::NodeRead::kOutside || read == RawTree::NodeRead::kShort) {
        stop = at + " lies beyond the file's end";
        break;
      }
      if (read != RawTree::NodeRead::kRead) {
        stop = at + " has an impossible member, kind or count";
        break;
      }
      store::NodeView v(image.data(), p);
      // The first node decides whether the level is a leaf level and where the next one starts;
      // later nodes must agree with it.
      if (st.nodes == 0) {
        st.leaf = v.is_leaf();
        if (!st.leaf) {
          if (v.entry_count() == 0) {
            stop = at + " is an empty non-leaf node";
            break;
          }
          next_first = v.child(1);
          // Without this stop the outer loop would never end: starting from 0 it reads no node and
          // adds no level, so the level limit would not be reached either.
          if (next_first == 0) {  // the level below would have no first node
            stop = at + " has child position 0 in its first entry";
            break;
          }
        }
      } else if (v.is_leaf() != st.leaf) {
        stop = at + (st.leaf ? " is not a leaf" : " is a leaf") + " unlike the level's first node";
        break;
      }
      ++st.nodes;
      st.entries += v.entry_count();
      st.bytes_used += v.bytes_used();
      st.capacity += v.capacity();
      if (nodes_) {
        std::fprintf(out_,
                     "  %s node %u: level %zu, %s, left %u, right %u, %u entries, %u of %zu bytes",
                     file, pos, levels.size() + 1, st.leaf ? "leaf" : "non-leaf", v.left(),
                     v.right(), v.entry_count(), v.bytes_used(), v.capacity());
        if (st.leaf) std::fprintf(out_, ", high key %s", key_text(v.high_key()).c_str());
        std::fputc('\n', out_);
        for (int i = 1; i <= v.entry_count(); ++i) {
          std::fprintf(out_, "    %s %u  %s\n",
                       st.leaf ? (question_keys ? "record" : "block") : "child",
                       st.leaf ? v.record_position(i) : v.child(i), key_text(v.key(i)).c_str());
        }
      }
      // Entries are numbered from 1. They are visited now, while the buffer still holds this node.
      if (st.leaf) {
        for (int i = 1; i <= v.entry_count(); ++i)
          visit_leaf_entry(LeafEntry{v.key(i), v.record_position(i)});
      }
      pos = v.right();
    }
    // A level cut short is still reported with the nodes read so far; one that failed at its first
    // node is left out.
    if (st.nodes > 0) levels.push_back(st);
    if (!stop.empty() || st.leaf) break;
    first = next_first;
  }
  std::fprintf(out_, "  %zu %s\n", levels.size(), levels.size() == 1 ? "level" : "levels");
  for (size_t i = 0; i < levels.size(); ++i) {
    const LevelStats& st = levels[i];
    // Fill is weighted by capacity over the whole level: two nodes of 1000 bytes holding 600 and
    // 900 give 75.0%.
    const double fill = st.capacity == 0 ? 0.0
                                         : 100.0 * static_cast<double>(st.bytes_used) /
                                               static_cast<double>(st.capacity);
    std::fprintf(out_, "  level %zu%s: %u %s, %" PRIu64 " entries, %.1f%% full\n", i + 1,
                 i == 0    ? (st.leaf ? " (root, leaf)" : " (root)")
                 : st.leaf ? " (leaves)"
                           : "",
                 st.nodes, st.nodes == 1 ? "node" : "nodes", st.entries, fill);
  }
  if (!stop.empty()) {
    // The entry count is compared only after a complete walk, since a stopped one would nearly
    // always fall short and report the same damage twice.
    damaged("the walk stops: " + stop);
  } else if (!levels.empty() && levels.back().entries != h.entry_count) {
    // Leaves cut off the chain (a broken right link) show only here.
    damaged("the leaves along the chain hold " + std::to_string(levels.back().entries) +
            " entries, the header counts " + std::to_string(h.entry_count));
  }
}

int Dumper::run() {
  have_dat_ = load(dat_, &dh_);
  have_idx_ = load(idx_, &ih_);
  // With neither file loaded there is nothing to print beyond the messages from load.
  if (!have_dat_ && !have_idx_) return 2;
  print_headers();
  if (have_dat_) {
    walk_blocks();
    walk_tree("free-space index", "dat", RawTree(dat_, dh_), store::kSpaceKeyLength, false,
              [](const LeafEntry&) {});
  }
  if (have_idx_) {
    struct ClassStats {
      uint64_t count = 0;
      int32_t low = 0, high = 0;
    };
    std::map<std::string, ClassStats> classes;
    const RawTree index(idx_, ih_);
    walk_tree("question index", "idx", index, kQuestionKeyLength, true, [&](const LeafEntry& e) {
      std::string name = question_key_text(e.key);
      // Cuts the number off again at the last space: "BIO 12" becomes "BIO". An empty class code
      // gives an empty name, printed below as "(empty)".
      name.resize(name.rfind(' '));
      const auto number = static_cast<int32_t>(store::get_be32(e.key + 8));
      ClassStats& c = classes[name];
      // The count test lets the first number set both bounds. Otherwise the initial 0 would stay
      // as low for a class holding 5 and 9.
      if (c.count == 0 || number < c.low) c.low = number;
      if (c.count == 0 || number > c.high) c.high = number;
      ++c.count;
    });
    // If the index walk stopped early, these figures cover only the leaves visited before the
    // stop.
    std::fprintf(out_, "\nclasses: %zu\n", classes.size());
    for (const auto& [name, c] : classes) {
      std::fprintf(out_, "  %-8s %8" PRIu64 " %s, numbers %d to %d\n",
                   name.empty() ? "(empty)" : name.c_str(), c.count,
                   c.count == 1 ? "question" : "questions", static_cast<int>(c.low),
                   static_cast<int>(c.high));
    }
  }
  // A file that failed to load outranks damage: the result is 2 even if the other file was walked
  // and found damaged. With both loaded, 1 means damage was reported and 0 that none was.
  if (!have_dat_ || !have_idx_) return 2;
  return damaged_ ? 1 : 0;
}

}  // namespace

int dump_file_set(const std::string& base, bool nodes, std::FILE* out, store::Env& env) {
  Dumper d(base, nodes, out, env);
  return d.run();
}

}  // namespace admin
