/*
 * Prints a read-only picture of a data and index file pair: header fields side by side, block
 * totals of the data file, level statistics for the tree in each file, and question counts per
 * class. Both headers are loaded first, because the block walk and the tree walks take their start
 * positions and limits from them. Positions read from disk are tested before the bytes there are
 * used. A walk that cannot go on reports through one shared flag and the dump continues with its
 * next section; that flag and the load results decide the exit status.
 */
#include "tools/dump.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/env.h"
#include "store/file_header.h"
#include "store/header_format.h"
#include "store/node.h"
#include "store/store.h"
#include "store/tree.h"

namespace admin {
namespace {

constexpr size_t kMaxLevels = store::kMaxPathLength + 1;

// One file opened read-only; every read is checked against the size found at open.
class RawFile {
 public:
  bool open(const std::string& path, std::string* why) {
    store::Env* env = store::default_env();
    const int fd = env->open(path.c_str(), store::Env::Access::kReadOnly);
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
    // The descriptor gets its owner before the size is asked for, so the failure return below does
    // not leave it loose.
    fd_ = store::UniqueFd(env, fd);
    const int64_t size = env->file_size(fd);
    if (size < 0) {
      *why = std::strerror(errno);
      return false;
    }
    size_ = static_cast<uint64_t>(size);
    return true;
  }
  uint64_t size() const { return size_; }
  // Delivers all `length` bytes or returns false, in which case the buffer may be partly filled.
  // One pread may give less than asked, so the loop continues behind what it has: after 100 of 256
  // bytes it asks for 156 at position + 100. A result of 0, as when the file shrank after open,
  // counts as failure.
  bool read(uint64_t position, void* buf, size_t length) const {
    if (position + length > size_) return false;
    auto* p = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < length) {
      const ssize_t n = store::default_env()->pread(fd_.get(), p + done, length - done, position + done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  store::UniqueFd fd_;
  uint64_t size_ = 0;
};

std::string hex_byte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  return buf;
}

bool all_ff(const uint8_t* key, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (key[i] != 0xFF) return false;
  }
  return true;
}

// "BIO 12" from a question key: the class code, then the number stored high byte first.
std::string question_key_text(const uint8_t* key) {
  std::string s;
  // Stops at the first NUL, so the padding of a short code is not printed. A space inside the code
  // comes out as \x20, which leaves the separator added below as the only space in the result;
  // run() depends on that to split off the class name.
  for (size_t i = 0; i < 8 && key[i] != 0; ++i) {
    if (key[i] > 0x20 && key[i] < 0x7F) {
      s += static_cast<char>(key[i]);
    } else {
      s += hex_byte(key[i]);
    }
  }
  return s + " " + std::to_string(static_cast<int32_t>(store::get_be32(key + 8)));
}

// "300 bytes at 4096" from a space key: container, block size, block position, high byte first.
std::string space_key_text(const uint8_t* key) {
  // Key bytes 00 00 00 00, 00 00 01 2C, 00 00 10 00 give "300 bytes at 4096"; the container is
  // named only when it is not zero.
  std::string s = std::to_string(store::get_be32(key + 4)) + " bytes at " +
                  std::to_string(store::get_be32(key + 8));
  if (const uint32_t container = store::get_be32(key)) s += " (container " + std::to_string(container) + ")";
  return s;
}

struct LevelStats {
  bool leaf = false;
  uint32_t nodes = 0;
  uint64_t entries = 0;
  uint64_t bytes_used = 0;
  uint64_t capacity = 0;
};

// Handed to the visitor during the walk. The walk reuses one node buffer, so a visitor must take
// what it needs from `key` before it returns and must not keep the pointer.
struct LeafEntry {
  const uint8_t* key;
  uint32_t position;
};

class Dumper {
 public:
  Dumper(std::string base, bool nodes, std::FILE* out)
      : base_(std::move(base)), nodes_(nodes), out_(out) {}
  int run();

 private:
  bool load(RawFile& f, const std::string& path, store::FileHeader* h);
  void print_headers();
  void walk_blocks();
  template <typename Visit>
  void walk_tree(const char* title, const char* file, const RawFile& f, const store::FileHeader& h,
                 bool question_keys, Visit visit_leaf_entry);
  // Reports and remembers, but does not stop anything: the caller ends its own walk, and run()
  // later turns the flag into exit status 1.
  void damaged(const std::string& what) {
    std::fprintf(out_, "  damage: %s (run check for details)\n", what.c_str());
    damaged_ = true;
  }

  std::string base_;
  bool nodes_;
  std::FILE* out_;
  RawFile dat_, idx_;
  store::FileHeader dh_, ih_;
  bool have_dat_ = false, have_idx_ = false;
  bool damaged_ = false;
};

// True means that `f` is open and `*h` is decoded, which the walks need. Failures are printed here
// with the path, so run() only has to skip the sections of that file.
bool Dumper::load(RawFile& f, const std::string& path, store::FileHeader* h) {
  std::string why;
  if (!f.open(path, &why)) {
    std::fprintf(out_, "%s: cannot be opened: %s\n", path.c_str(), why.c_str());
    return false;
  }
  uint8_t bytes[store::hdr::kSize];
  if (!f.read(0, bytes, sizeof bytes)) {
    std::fprintf(out_, "%s: %" PRIu64 " bytes, no complete 128-byte header\n", path.c_str(), f.size());
    return false;
  }
  *h = store::FileHeader::decode(bytes);
  std::fprintf(out_, "%s: %" PRIu64 " bytes\n", path.c_str(), f.size());
  return true;
}

void Dumper::print_headers() {
  std::fprintf(out_, "\nheaders%18s %12s\n", "data", "index");
  // A file that did not load still has a default-constructed header, so both lists exist and only
  // its values are replaced by "-". Names come from the data list and both lists share one
  // subscript, so they must hold the same fields in the same order.
  const std::vector<store::HeaderField> d = store::header_fields(dh_);
  const std::vector<store::HeaderField> x = store::header_fields(ih_);
  for (size_t i = 0; i < d.size(); ++i) {
    const std::string dv = have_dat_ ? std::to_string(d[i].value) : "-";
    const std::string xv = have_idx_ ? std::to_string(x[i].value) : "-";
    std::fprintf(out_, "  %-20s %12s %12s\n", d[i].name, dv.c_str(), xv.c_str());
  }
}

// The data file's chain of blocks from behind the header node to logical_end.
void Dumper::walk_blocks() {
  // The switch below picks its counter by position in this array, so reordering or inserting a
  // kind means changing those subscripts too.
  struct Kind {
    const char* name;
    uint64_t count = 0, bytes = 0;
  } kinds[] = {{"active"}, {"unwritten"}, {"free"}, {"node"}, {"resource"}};
  uint64_t largest_free = 0;
  uint32_t largest_at = 0;
  std::fprintf(out_, "\ndata blocks\n");
  // logical_end is the position of the last byte in use, so the exclusive end is one more: 4095
  // gives 4096. The sum is made in 64 bits because the largest 32-bit value would wrap to 0 and
  // the walk would see no blocks.
  const uint64_t end = uint64_t{dh_.logical_end} + 1;
  // The first block lies behind the header node (256 bytes unless the header says 128).
  uint64_t pos = dh_.node_size == 128 ? 128 : 256;
  bool broken = false;
  while (pos < end) {
    uint8_t raw[store::blk::kHeaderSize];
    if (!dat_.read(pos, raw, sizeof raw)) {
      damaged("the walk stops: no block header at " + std::to_string(pos) + ", before logical_end " +
              std::to_string(dh_.logical_end));
      broken = true;
      break;
    }
    const store::BlockHeader b = store::BlockHeader::decode(raw);
    // The step to the next block is b.total, so it has to be at least a header long: a total of 0
    // would keep the walk on the same block for ever. A block reaching past the end is refused
    // before it is counted.
    if (!store::blk::known_marker(b.marker) || b.total < store::blk::kHeaderSize || pos + b.total > end) {
      char marker[8];
      std::snprintf(marker, sizeof marker, "%04X", b.marker);
      damaged("the walk stops: block at " + std::to_string(pos) + " with marker 0x" + marker + " and block_total " +
              std::to_string(b.total) + " cannot be followed");
      broken = true;
      break;
    }
    Kind* k = nullptr;
    switch (b.marker) {
      // An active block whose length is 0 counts as unwritten, any other as active.
      case store::blk::kActive: k = &kinds[b.length == 0 ? 1 : 0]; break;
      case store::blk::kFree:
      case store::blk::kFreeAlt:
        k = &kinds[2];
        // Strictly greater, so among equally large free blocks the one at the lowest position is
        // reported.
        if (b.total > largest_free) {
          largest_free = b.total;
          largest_at = static_cast<uint32_t>(pos);
        }
        break;
      case store::blk::kNode: k = &kinds[3]; break;
      default: k = &kinds[4]; break;
    }
    ++k->count;
    k->bytes += b.total;
    pos += b.total;
  }
  for (const Kind& k : kinds)
    std::fprintf(out_, "  %-10s %8" PRIu64 " blocks %12" PRIu64 " bytes\n", k.name, k.count, k.bytes);
  if (largest_free != 0) {
    std::fprintf(out_, "  largest free block: %" PRIu64 " bytes at %u\n", largest_free, largest_at);
  } else {
    std::fprintf(out_, "  largest free block: none\n");
  }
  if (broken) std::fprintf(out_, "  (counts cover the blocks before the stop)\n");
}

template <typename Visit>
void Dumper::walk_tree(const char* title, const char* file, const RawFile& f,
                       const store::FileHeader& h, bool question_keys, Visit visit_leaf_entry) {
  store::TreeParams p;
  p.node_size = h.node_size;
  p.key_length = h.key_length;
  p.leaf_capacity = h.leaf_capacity;
  p.branch_capacity = h.branch_capacity;
  p.leaf_entry_limit = h.leaf_entry_limit;
  p.duplicates = h.duplicates_flag != 0;
  p.member_number = static_cast<uint8_t>(h.member_number);
  std::fprintf(out_, "\n%s: root %u, first leaf %u, %u keys\n", title, h.root_node, h.first_leaf,
               h.entry_count);
  // The parameters come straight from the file, so they are tested before the node buffer is sized
  // from them and before any node is interpreted.
  if (!store::tree_params_valid(p) || p.key_length != 12) {  // both trees have 12-byte keys
    damaged("the header's node size, key length and capacities describe no tree");
    return;
  }
  if (h.root_node == 0) {
    std::fprintf(out_, "  empty\n");
    return;
  }
  // A key of twelve FF bytes is shown as "(end)" instead of being decoded as a class code or block
  // size.
  auto key_text = [&](const uint8_t* key) {
    if (all_ff(key, p.key_length)) return std::string("(end)");
    return question_keys ? question_key_text(key) : space_key_text(key);
  };
  std::vector<uint8_t> image(p.node_size);
  // Holds node positions from all levels of this walk, so a right link that leads back, or a child
  // link to a node of a level above, is caught as a second visit.
  std::set<uint32_t> seen;
  std::vector<LevelStats> levels;
  uint32_t first = h.root_node;
  std::string stop;
  while (stop.empty()) {
    // Tested before a further level is read: kMaxLevels levels are still accepted and reported,
    // and only the next one stops the walk.
    if (levels.size() == kMaxLevels) {
      stop = "more than " + std::to_string(kMaxLevels) + " levels below the root";
      break;
    }
    LevelStats st;
    uint32_t next_first = 0;
    for (uint32_t pos = first; pos != 0 && stop.empty();) {
      const std::string at = "node " + std::to_string(pos) + " on level " + std::to_string(levels.size() + 1);
      if (!seen.insert(pos).second) {
        stop = at + " is reached a second time";
        break;
      }
      // The node's last byte may lie on logical_end but not behind it: a 256-byte node at 512 ends
      // at 767. The sum is 64-bit, so a huge position from a damaged link cannot wrap round to a
      // small one.
      if (uint64_t{pos} + p.node_size - 1 > h.logical_end || !f.read(pos, image.data(), image.size())) {
        stop = at + " lies beyond the file's end";
        break;
      }
      // Has to come before the view is used, since the loops below run up to the entry count
      // stored in the node.
      if (store::validate_node(image.data(), p) != store::kOk) {
        stop = at + " has an impossible member, kind or count";
        break;
      }
      store::NodeView v(image.data(), p);
      if (st.nodes == 0) {
        st.leaf = v.is_leaf();
        if (!st.leaf) {
          if (v.entry_count() == 0) {
            stop = at + " is an empty non-leaf node";
            break;
          }
          // Only the first node of a level supplies the way down, through its first child. The
          // other nodes of the next level are reached by their right links, so a child that is
          // missing from that chain is not visited.
          next_first = v.child(1);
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
        std::fprintf(out_, "  %s node %u: level %zu, %s, left %u, right %u, %u entries, %u of %zu bytes",
                     file, pos, levels.size() + 1, st.leaf ? "leaf" : "non-leaf", v.left(), v.right(),
                     v.entry_count(), v.bytes_used(), v.capacity());
        if (st.leaf) std::fprintf(out_, ", high key %s", key_text(v.high_key()).c_str());
        std::fputc('\n', out_);
        for (int i = 1; i <= v.entry_count(); ++i) {
          std::fprintf(out_, "    %s %u  %s\n", st.leaf ? (question_keys ? "record" : "block") : "child",
                       st.leaf ? v.record_position(i) : v.child(i), key_text(v.key(i)).c_str());
        }
      }
      if (st.leaf) {
        for (int i = 1; i <= v.entry_count(); ++i) visit_leaf_entry(LeafEntry{v.key(i), v.record_position(i)});
      }
      pos = v.right();
    }
    // A level cut short by a stop is kept too, so the totals printed below cover the nodes read
    // before it. A level without any counted node is left out.
    if (st.nodes > 0) levels.push_back(st);
    if (!stop.empty() || st.leaf) break;
    first = next_first;
  }
  std::fprintf(out_, "  %zu %s\n", levels.size(), levels.size() == 1 ? "level" : "levels");
  for (size_t i = 0; i < levels.size(); ++i) {
    const LevelStats& st = levels[i];
    // Weighted by bytes over the whole level, not averaged per node: 300 bytes used of 400 prints
    // as 75.0.
    const double fill = st.capacity == 0 ? 0.0 : 100.0 * static_cast<double>(st.bytes_used) /
                                                      static_cast<double>(st.capacity);
    std::fprintf(out_, "  level %zu%s: %u %s, %" PRIu64 " entries, %.1f%% full\n", i + 1,
                 i == 0 ? (st.leaf ? " (root, leaf)" : " (root)") : st.leaf ? " (leaves)" : "", st.nodes,
                 st.nodes == 1 ? "node" : "nodes", st.entries, fill);
  }
  if (!stop.empty()) {
    damaged("the walk stops: " + stop);
  } else if (!levels.empty() && levels.back().entries != h.entry_count) {
    // Leaves cut off the chain (a broken right link) show only here.
    damaged("the leaves along the chain hold " + std::to_string(levels.back().entries) +
            " entries, the header counts " + std::to_string(h.entry_count));
  }
}

int Dumper::run() {
  have_dat_ = load(dat_, store::Store::file_name(base_, ".dat"), &dh_);
  have_idx_ = load(idx_, store::Store::file_name(base_, ".idx"), &ih_);
  if (!have_dat_ && !have_idx_) return 2;
  print_headers();
  if (have_dat_) {
    walk_blocks();
    // The visitor is empty because this tree is walked just for its statistics, its damage reports
    // and the optional node listing.
    walk_tree("free-space index", "dat", dat_, dh_, false, [](const LeafEntry&) {});
  }
  if (have_idx_) {
    struct ClassStats {
      uint64_t count = 0;
      int32_t low = 0, high = 0;
    };
    std::map<std::string, ClassStats> classes;
    walk_tree("question index", "idx", idx_, ih_, true, [&](const LeafEntry& e) {
      std::string name = question_key_text(e.key);
      // Cuts at the last space, turning "BIO 12" into "BIO"; an empty code gives " 12" and so an
      // empty name, printed as "(empty)" below.
      name.resize(name.rfind(' '));
      const auto number = static_cast<int32_t>(store::get_be32(e.key + 8));
      ClassStats& c = classes[name];
      // The first entry has to set both bounds, because the initial zeros are not real numbers:
      // without the count test, 12 and 30 would give a low of 0.
      if (c.count == 0 || number < c.low) c.low = number;
      if (c.count == 0 || number > c.high) c.high = number;
      ++c.count;
    });
    std::fprintf(out_, "\nclasses: %zu\n", classes.size());
    for (const auto& [name, c] : classes) {
      std::fprintf(out_, "  %-8s %8" PRIu64 " %s, numbers %d to %d\n", name.empty() ? "(empty)" : name.c_str(),
                   c.count, c.count == 1 ? "question" : "questions", static_cast<int>(c.low),
                   static_cast<int>(c.high));
    }
  }
  // A file that could not be loaded outranks damage: status 2 is returned even if the other file's
  // walks set the flag.
  if (!have_dat_ || !have_idx_) return 2;
  return damaged_ ? 1 : 0;
}

}  // namespace

int dump_file_set(const std::string& base, bool nodes, std::FILE* out) {
  Dumper d(base, nodes, out);
  return d.run();
}

}  // namespace admin
