#include "store/repair.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/internal/store_impl.h"
#include "store/key.h"
#include "store/node.h"
#include "store/raw_file_set.h"
#include "store/resource_format.h"
#include "store/store.h"
#include "store/tree_build.h"
#include "store/tree_check.h"
#include "store/tree_format.h"

namespace store {
namespace {

constexpr uint32_t kIndexFirstNode = 1024;

std::string counted(const std::string& what, uint64_t n) {
  return what + ": " + std::to_string(n);
}

// The resource records of a question file set: the data file's anchor at its first block and
// its definition directory right behind it, the index file's anchor at the start of the area
// behind its header. Creation writes them and nothing changes them after, so their headers (and
// the anchors' data) can be written again as creation wrote them: (position, bytes) per file.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> resource_bytes(const IsamFileDef& def,
                                                                      bool data_file,
                                                                      uint32_t first) {
  auto record = [](uint32_t total, uint32_t length, uint32_t next, uint32_t prev) {
    std::vector<uint8_t> b(res::kHeaderSize + res::kIdPrefixSize, 0);
    ResourceHeader{res::kMarkerValue, total, length, 0, next, prev}.encode(b.data());
    return b;
  };
  if (!data_file) {
    std::vector<uint8_t> anchor = record(first, res::kAnchorDataLength, first, first);
    anchor.push_back(0);  // the anchor's empty name
    return {{first, anchor}};
  }
  const uint32_t anchor_total = static_cast<uint32_t>(res::kHeaderSize) + res::kAnchorDataLength;
  const uint32_t dir = first + anchor_total;
  std::vector<uint8_t> anchor = record(anchor_total, res::kAnchorDataLength, dir, dir);
  anchor.push_back(0);
  // The directory whole, its definition image made from `def` as creation made it (the file
  // set is created with data file number 0).
  IsamFileDef created = def;
  created.data_file_no = 0;
  const std::vector<uint8_t> data = definition_directory(created);
  const auto length = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> directory =
      record(static_cast<uint32_t>(res::kHeaderSize) + length, length, first, first);
  directory.resize(res::kHeaderSize);
  directory.insert(directory.end(), data.begin(), data.end());
  return {{first, anchor}, {dir, directory}};
}

// Whether check found a resource record broken.
bool resource_damage(const CheckReport& r) {
  return std::any_of(r.findings.begin(), r.findings.end(), [](const CheckFinding& f) {
    return f.kind == CheckFinding::kDamage && f.what.find("resource") != std::string::npos;
  });
}

// Bytes written straight through an Env, with what they replaced, so that they can be put back.
struct RawWrite {
  bool data_file;
  uint32_t at;
  std::vector<uint8_t> bytes;
};

// Writes `writes` (or, with `undo`, what they replaced) into the two files; false when a step
// fails. Used for a file set the store cannot open because a resource record is broken.
bool write_raw(Env& env, const std::string& dat_path, const std::string& idx_path,
               std::vector<RawWrite>& writes, bool undo) {
  for (const bool data_file : {true, false}) {
    UniqueFd fd(&env, env.open((data_file ? dat_path : idx_path).c_str(), Env::Access::kReadWrite));
    if (!fd.valid()) return false;
    for (RawWrite& w : writes) {
      if (w.data_file != data_file) continue;
      const auto n = static_cast<ssize_t>(w.bytes.size());
      if (undo) {
        if (env.pwrite(fd.get(), w.bytes.data(), w.bytes.size(), w.at) != n) return false;
        continue;
      }
      std::vector<uint8_t> old(w.bytes.size());
      if (env.pread(fd.get(), old.data(), old.size(), w.at) != n ||
          env.pwrite(fd.get(), w.bytes.data(), w.bytes.size(), w.at) != n)
        return false;
      w.bytes = std::move(old);
    }
  }
  return true;
}

// A block of the data file's chain as repair found it.
struct ChainBlock {
  uint32_t position;
  BlockHeader header;
  bool whole;  // every byte something reads is in the file
};

// The stretch [from, to) of the chain as one free block that is not in the file yet.
ChainBlock free_span(uint64_t from, uint64_t to) {
  return {static_cast<uint32_t>(from), {blk::kFree, static_cast<uint32_t>(to - from), 0}, false};
}

// The chain of blocks of the data file up to logical_end, followed past broken block headers:
// the bytes from a break up to the first later place from which the chain holds again become
// free space; with no such place (the file was cut short) the chain ends at the break, and with
// it the file. An unwritten tail is space like any other.
class ChainWalk {
 public:
  ChainWalk(const RawFile& rd, uint64_t end) : rd_(rd), end_(end) {}

  // Follows the chain from the first block at `first`. False when it breaks before a second
  // block could start; `stuck_at` then says where.
  [[nodiscard]] bool follow(uint64_t first, uint64_t* stuck_at);

  const std::vector<ChainBlock>& blocks() const { return blocks_; }
  uint64_t end() const { return end_; }  // logical_end + 1, or the break that ends the chain
  uint32_t broken_spans() const { return broken_spans_; }
  uint64_t cut_at() const { return cut_at_; }  // where a cut-short file ends it; 0 = not cut

 private:
  bool pass_break(uint64_t* pos);
  bool holds_from(uint64_t from) const;
  uint64_t resume_after(uint64_t from, uint64_t limit);

  const RawFile& rd_;
  uint64_t end_;
  std::vector<ChainBlock> blocks_;
  uint32_t broken_spans_ = 0;
  uint64_t cut_at_ = 0;
  std::vector<uint8_t> dat_bytes_;  // the whole data file, read at the first break
};

bool ChainWalk::follow(uint64_t first, uint64_t* stuck_at) {
  for (uint64_t pos = first; pos < end_;) {
    BlockHeader b;
    const RawFile::ChainStep step = rd_.read_chain_block(pos, end_, &b);
    if (step == RawFile::ChainStep::kBeyondFile && pos == rd_.size()) {
      blocks_.push_back(free_span(pos, end_));
      break;
    }
    if (step != RawFile::ChainStep::kBlock) {
      if (pos < first + blk::kHeaderSize) {
        *stuck_at = pos;
        return false;
      }
      if (!pass_break(&pos)) break;
      continue;
    }
    const uint64_t used = b.marker == blk::kActive     ? blk::kHeaderSize + uint64_t{b.length}
                          : b.marker == blk::kResource ? b.total
                                                       : blk::kHeaderSize;
    blocks_.push_back({static_cast<uint32_t>(pos), b, rd_.has(pos, used)});
    pos += b.total;
  }
  return true;
}

// Moves `pos` from a broken block header to where the chain goes on, the stretch between made
// a free block; false when the chain ends at it.
bool ChainWalk::pass_break(uint64_t* pos) {
  // The break may come from the block before, whose block_total damage changed so that it
  // ends inside its own bytes or its neighbour's: when the chain holds again from inside it,
  // that block goes as well.
  if (!blocks_.empty() && blocks_.back().header.marker != blk::kResource) {
    const uint32_t from = blocks_.back().position;
    const uint64_t inside = resume_after(from, *pos);
    if (inside != 0) {
      blocks_.back() = free_span(from, inside);
      ++broken_spans_;
      *pos = inside;
      return true;
    }
  }
  const uint64_t next = resume_after(*pos, end_);
  if (next == 0) {
    cut_at_ = *pos;
    end_ = *pos;
    return false;
  }
  blocks_.push_back(free_span(*pos, next));
  ++broken_spans_;
  *pos = next;
  return true;
}

// Whether the chain, followed from `from`, holds: four blocks in a row, or block after block
// up to the end, up to the end of the file (at a block's start) or up to another break after
// two blocks. Text in a record does not pass for that (no marker byte is a letter); a later
// break is met again by follow().
bool ChainWalk::holds_from(uint64_t from) const {
  uint64_t p = from;
  for (int seen = 0; seen < 4; ++seen) {
    if (p == end_) return true;
    BlockHeader b;
    const RawFile::ChainStep step = rd_.read_chain_block(p, end_, &b);
    if (step == RawFile::ChainStep::kBeyondFile && p >= rd_.size())
      return p == rd_.size() || seen >= 2;
    if (step != RawFile::ChainStep::kBlock) return seen >= 2;  // another break, met later
    p += b.total;
  }
  return true;
}

// Where the chain goes on behind a block header that damage broke at `from`: the first later
// place before `limit` that starts a block from which the chain holds; 0 when there is none.
uint64_t ChainWalk::resume_after(uint64_t from, uint64_t limit) {
  if (dat_bytes_.empty()) {
    dat_bytes_.resize(rd_.size());
    if (!rd_.read(0, dat_bytes_.data(), dat_bytes_.size())) return 0;
  }
  for (uint64_t p = from + blk::kHeaderSize;
       p < limit && p < end_ && p + blk::kHeaderSize <= rd_.size(); ++p) {
    const BlockHeader b = BlockHeader::decode(dat_bytes_.data() + p);
    if (blk::known_marker(b.marker) && b.total >= blk::kHeaderSize && p + b.total <= end_ &&
        holds_from(p))
      return p;
  }
  return 0;
}

// The records of the chain and their keys in the question index, read straight from the file.
class RecordReader {
 public:
  RecordReader(const RawFile& rd, const IsamFileDef& def, const RecordValidator& validator)
      : rd_(rd), def_(def), validator_(validator) {}

  // The record of an active block that is wholly in the file; false for any other block.
  bool bytes(const ChainBlock& b, std::vector<uint8_t>* out) const {
    if (b.header.marker != blk::kActive || b.header.length == 0 || !b.whole ||
        b.header.length > b.header.total - blk::kHeaderSize)
      return false;
    out->resize(b.header.length);
    return rd_.read(uint64_t{b.position} + blk::kHeaderSize, out->data(), out->size());
  }

  // The question-index key of a record the validator accepts; false for one without a key.
  bool key(const std::vector<uint8_t>& rec, std::vector<uint8_t>* out) const {
    const IsamIndexDef& index_def = def_.index_defs[0];
    if (rec.size() < def_.fixed_length) return false;
    if (validator_ && !validator_(rec.data(), rec.size()).empty()) return false;
    out->assign(static_cast<size_t>(index_def.key_len), 0);
    uint16_t len = 0;
    return build_key(index_def, rec.data(), rec.size(), out->data(), &len) == kOk && len != 0;
  }

 private:
  const RawFile& rd_;
  const IsamFileDef& def_;
  const RecordValidator& validator_;
};

// A free block of the new chain.
struct FreeSpan {
  uint32_t position, total;
};

// What one rebuild found and made, handed from step to step.
struct Rebuild {
  Rebuild(const RawFile& rd, uint64_t end) : chain(rd, end) {}

  FileHeader dh, ih;  // the headers as the store holds them, set anew by the last write
  ChainWalk chain;
  bool index_sound = false;                       // the old question index is trusted
  std::map<std::vector<uint8_t>, uint32_t> keep;  // the questions to keep: key -> position
  std::set<uint32_t> kept;                        // their positions
  // The blocks the new chain frees, counted by kind for the report.
  uint32_t saved = 0, unwritten = 0, unkeyed_free = 0, old_nodes = 0, free_before = 0;
  std::vector<FreeSpan> frees;                // the new chain's free blocks, in order
  BuiltTree space, index;                     // the two new trees
  uint32_t new_dat_end = 0, new_idx_end = 0;  // their files' new logical ends
};

class Repairer {
 public:
  Repairer(IsamFileDef& def, Env& env, const RecordValidator& validator, const SaveRecord& save,
           RepairResult* result)
      : def_(def), env_(env), validator_(validator), save_(save), out_(result), store_(&env) {}

  Error run();

 private:
  Error refuse(std::string why) {
    out_->refused = std::move(why);
    return kDamagedNode;
  }
  Error rebuild(const CheckReport& before);
  Error rewrite_resources(const Rebuild& r);
  bool old_index_sound(const CheckReport& before, const RawTree& old_index) const;
  void keep_indexed(const RawTree& old_index, const RecordReader& records, Rebuild& r) const;
  void keep_by_records(const RawFile& ri, const RecordReader& records, Rebuild& r) const;
  Error save_dropped(const RawFile& rd, const RecordReader& records, Rebuild& r);
  Error write_free_blocks(Rebuild& r);
  Error write_space_index(Rebuild& r);
  Error write_question_index(Rebuild& r);
  Error write_headers(Rebuild& r);
  void report(const CheckReport& before, const RawFile& rd, const Rebuild& r,
              const FileHeader& old_dh, const FileHeader& old_ih);

  IsamFileDef& def_;
  Env& env_;
  const RecordValidator& validator_;
  const SaveRecord& save_;
  RepairResult* out_;
  StoreImpl store_;
  bool resources_rewritten_ = false;
};

Error Repairer::run() {
  const std::string dat_path = Store::file_name(def_.file_name, ".dat");
  const std::string idx_path = Store::file_name(def_.file_name, ".idx");
  // The store must be set up with the index file's node size to open it.
  uint16_t node_size = 512;
  {
    RawFile idx(env_, idx_path);
    FileHeader h;
    if (idx.open() && idx.read_header(&h) == RawFile::HeaderRead::kRead && h.node_size >= 128 &&
        h.node_size % 128 == 0)
      node_size = h.node_size;
  }
  if (const Error e = store_.isam_init(6, 4, node_size / 128)) return e;
  Error opened = store_.isam_open_files(def_);
  if (opened != kOk && resource_damage(check_file_set(def_, dat_path, idx_path, env_))) {
    // A broken resource record stops every open, so no copy of the program has the files
    // open through it: it is written again before the open that takes the locks.
    std::vector<RawWrite> writes;
    for (const bool data_file : {true, false}) {
      for (auto& [at, bytes] : resource_bytes(def_, data_file, data_file ? 256 : node_size))
        writes.push_back({data_file, at, std::move(bytes)});
    }
    if (write_raw(env_, dat_path, idx_path, writes, false)) {
      opened = store_.isam_open_files(def_);
      // When the files still cannot be opened (the directory's contents are broken too), what
      // was written is put back: a refused repair leaves the files as it found them.
      if (opened != kOk) {
        (void)write_raw(env_, dat_path, idx_path, writes, true);
      } else {
        resources_rewritten_ = true;
      }
    }
  }
  if (opened != kOk) {
    (void)store_.isam_shutdown();
    return opened;
  }
  const int dat = def_.data_file_no, idx = dat + 1;
  std::vector<std::pair<int, uint32_t>> held;
  Error e = kOk;
  for (const int f : {dat, idx}) {
    for (const uint32_t at : {store_.slot(f).header_pos, store_.slot(f).rest_pos}) {
      if (e == kOk) e = store_.lock_header(f, at);
      if (e == kOk) held.emplace_back(f, at);
    }
  }
  if (e == kOk) e = store_.read_header(dat);
  if (e == kOk) e = store_.read_header(idx);
  if (e == kOk) {
    const CheckReport before = check_file_set(def_, dat_path, idx_path, env_, validator_);
    if (before.unreadable()) {
      e = refuse("a file cannot be read");
    } else if (!before.findings.empty()) {
      e = rebuild(before);
    }
  }
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    const Error u = store_.unlock_header(it->first, it->second);
    if (e == kOk) e = u;
  }
  const Error c = store_.isam_close_files(def_);
  if (e == kOk) e = c;
  (void)store_.isam_shutdown();
  return e;
}

Error Repairer::rebuild(const CheckReport& before) {
  const int dat = def_.data_file_no, idx = dat + 1;
  const std::string dat_path = Store::file_name(def_.file_name, ".dat");
  const std::string idx_path = Store::file_name(def_.file_name, ".idx");
  RawFile rd(env_, dat_path), ri(env_, idx_path);
  if (!rd.open() || !ri.open()) return refuse("a file cannot be opened for reading");
  Rebuild r(rd, uint64_t{store_.slot(dat).header.logical_end} + 1);
  r.dh = store_.slot(dat).header;
  r.ih = store_.slot(idx).header;
  const FileHeader old_dh = r.dh, old_ih = r.ih;

  // Broken resource records are written again as creation made them, before the chain of
  // blocks, which starts with the data file's, is followed.
  if (resource_damage(before)) {
    if (const Error w = rewrite_resources(r)) return w;
    resources_rewritten_ = true;
  }
  uint64_t stuck_at = 0;
  if (!r.chain.follow(first_block_position(r.dh.node_size), &stuck_at))
    return refuse("the block chain cannot be followed past " + std::to_string(stuck_at));

  const RecordReader records(rd, def_, validator_);
  const RawTree old_index(ri, r.ih);
  r.index_sound = old_index_sound(before, old_index);
  if (r.index_sound) {
    keep_indexed(old_index, records, r);
  } else {
    keep_by_records(ri, records, r);
  }
  for (const auto& [k, pos] : r.keep) r.kept.insert(pos);

  // Save what is dropped before anything is written.
  if (const Error e = save_dropped(rd, records, r)) return e;
  if (const Error e = write_free_blocks(r)) return e;
  if (const Error e = write_space_index(r)) return e;
  if (const Error e = write_question_index(r)) return e;
  if (const Error e = write_headers(r)) return e;
  report(before, rd, r, old_dh, old_ih);
  return kOk;
}

Error Repairer::rewrite_resources(const Rebuild& r) {
  const int dat = def_.data_file_no, idx = dat + 1;
  for (const int file : {dat, idx}) {
    const uint32_t first = file == dat ? first_block_position(r.dh.node_size) : r.ih.node_size;
    for (const auto& [pos, bytes] : resource_bytes(def_, file == dat, first)) {
      if (const Error w =
              store_.write_at(file, pos, bytes.data(), static_cast<uint32_t>(bytes.size())))
        return w;
    }
  }
  return kOk;
}

// A question-index node that fails its seal cannot be told from a damaged one, and its
// entries are not to be trusted: the index is then rebuilt from the records.
bool Repairer::old_index_sound(const CheckReport& before, const RawTree& old_index) const {
  return old_index.usable() && tree_is_sound(check_tree(old_index)) &&
         std::none_of(before.findings.begin(), before.findings.end(), [](const CheckFinding& f) {
           return f.file == "idx" && ((f.kind == CheckFinding::kDamage && f.position == 0) ||
                                      f.kind == CheckFinding::kStaleSeal);
         });
}

// The records the sound old index names with the key they carry.
void Repairer::keep_indexed(const RawTree& old_index, const RecordReader& records,
                            Rebuild& r) const {
  std::map<uint32_t, size_t> at;  // record position -> index in the chain's blocks
  for (size_t i = 0; i < r.chain.blocks().size(); ++i) at[r.chain.blocks()[i].position] = i;
  std::vector<uint8_t> rec, key;
  for (const RawLeafEntry& entry : old_index.leaf_entries()) {
    const auto it = at.find(entry.position);
    if (it == at.end() || !records.bytes(r.chain.blocks()[it->second], &rec) ||
        !records.key(rec, &key) || key != entry.key)
      continue;
    r.keep.emplace(key, entry.position);
  }
}

// Every record with a key, when the old index is not to be trusted. Of two records with one
// key, the one that the old leaves still name with it wins (damage to the other's fixed part
// can give it a neighbour's key); else the first in file order. Every node area that reads as
// a leaf is asked, not only those the broken tree reaches.
void Repairer::keep_by_records(const RawFile& ri, const RecordReader& records, Rebuild& r) const {
  std::map<std::vector<uint8_t>, uint32_t> named;
  const TreeParams old_params = tree_params(r.ih);
  if (tree_params_valid(old_params)) {
    std::vector<uint8_t> image(old_params.node_size);
    for (uint64_t area = kIndexFirstNode; area + image.size() <= ri.size(); area += image.size()) {
      if (!ri.read(area, image.data(), image.size())) break;
      const NodeView v(image.data(), old_params);
      if (!v.is_leaf() || v.bytes_used() != v.entry_count() * v.entry_size() ||
          v.bytes_used() > v.capacity())
        continue;
      for (int i = 1; i <= v.entry_count(); ++i)
        named.emplace(std::vector<uint8_t>(v.key(i), v.key(i) + v.key_length()),
                      v.record_position(i));
    }
  }
  std::vector<uint8_t> rec, key;
  for (const ChainBlock& b : r.chain.blocks()) {
    if (!records.bytes(b, &rec) || !records.key(rec, &key)) continue;
    const auto [it, fresh] = r.keep.emplace(key, b.position);
    const auto n = named.find(key);
    if (!fresh && n != named.end() && n->second == b.position) it->second = b.position;
  }
}

// Hands every record that is not kept to `save_`, and counts what the new chain frees.
Error Repairer::save_dropped(const RawFile& rd, const RecordReader& records, Rebuild& r) {
  std::set<uint32_t> space_keyed;
  if (RawTree(rd, r.dh).usable()) {
    for (const RawLeafEntry& k : RawTree(rd, r.dh).leaf_entries())
      space_keyed.insert(decode_space_key(k.key.data()).position);
  }
  std::vector<uint8_t> rec;
  for (const ChainBlock& b : r.chain.blocks()) {
    const uint16_t m = b.header.marker;
    if (m == blk::kActive && r.kept.count(b.position) == 0) {
      if (b.header.length == 0 || !b.whole || !records.bytes(b, &rec)) {
        ++r.unwritten;
        continue;
      }
      if (save_ && !save_(rec.data(), rec.size()))
        return refuse("a dropped record could not be saved; nothing was written");
      ++r.saved;
    } else if (m == blk::kFree || m == blk::kFreeAlt) {
      ++r.free_before;
      if (space_keyed.count(b.position) == 0) ++r.unkeyed_free;
    } else if (m == blk::kNode) {
      ++r.old_nodes;
    }
  }
  return kOk;
}

// The new chain: kept records and resources stay, all else becomes free, neighbours merged.
Error Repairer::write_free_blocks(Rebuild& r) {
  for (const ChainBlock& b : r.chain.blocks()) {
    const bool stays = b.header.marker == blk::kResource || r.kept.count(b.position) != 0;
    if (stays) continue;
    if (!r.frees.empty() && r.frees.back().position + r.frees.back().total == b.position) {
      r.frees.back().total += b.header.total;
    } else {
      r.frees.push_back({b.position, b.header.total});
    }
  }
  for (const FreeSpan& f : r.frees) {
    uint8_t h[blk::kHeaderSize];
    BlockHeader{blk::kFree, f.total, 0}.encode(h);
    if (const Error w = store_.write_at(def_.data_file_no, f.position, h, sizeof h)) return w;
  }
  return kOk;
}

// The free-space index, in node blocks appended behind the chain; then whatever of the chain
// never reached the disk (free bodies at the end) is written out.
Error Repairer::write_space_index(Rebuild& r) {
  const int dat = def_.data_file_no;
  TreeParams sp = tree_params(r.dh);
  if (!tree_params_valid(sp)) return refuse("the data file's tree parameters are damaged");
  std::vector<std::vector<uint8_t>> space_keys;
  for (const FreeSpan& f : r.frees) {
    space_keys.push_back(space_entry(r.dh.container_id, f.total, f.position));
  }
  std::sort(space_keys.begin(), space_keys.end());
  const uint32_t node_block = sp.node_size + static_cast<uint32_t>(blk::kHeaderSize);
  const auto chain_end = static_cast<uint32_t>(r.chain.end());
  r.space = build_tree(sp, space_keys, [&](size_t i) {
    return chain_end + static_cast<uint32_t>(i) * node_block +
           static_cast<uint32_t>(blk::kHeaderSize);
  });
  for (size_t i = 0; i < r.space.images.size(); ++i) {
    std::vector<uint8_t> b(node_block);
    BlockHeader{blk::kNode, node_block, sp.node_size}.encode(b.data());
    std::memcpy(b.data() + blk::kHeaderSize, r.space.images[i].data(), sp.node_size);
    if (const Error w = store_.write_at(dat, chain_end + static_cast<uint32_t>(i) * node_block,
                                        b.data(), node_block))
      return w;
  }
  r.new_dat_end = chain_end + static_cast<uint32_t>(r.space.images.size()) * node_block - 1;
  const uint64_t size_now = static_cast<uint64_t>(env_.file_size(store_.slot(dat).fd.get()));
  if (size_now < uint64_t{r.new_dat_end} + 1) {
    const std::vector<uint8_t> fill(uint64_t{r.new_dat_end} + 1 - size_now, 0xFF);
    if (const Error w = store_.write_at(dat, static_cast<uint32_t>(size_now), fill.data(),
                                        static_cast<uint32_t>(fill.size())))
      return w;
  }
  return kOk;
}

// The question index over the kept records, from the first node area on.
Error Repairer::write_question_index(Rebuild& r) {
  TreeParams ip = tree_params(r.ih);
  if (!tree_params_valid(ip)) return refuse("the index file's tree parameters are damaged");
  std::vector<std::vector<uint8_t>> index_entries;
  for (const auto& [k, pos] : r.keep) {
    std::vector<uint8_t> entry(kPositionBytes);
    put_le32(entry.data(), pos);
    entry.insert(entry.end(), k.begin(), k.end());
    index_entries.push_back(std::move(entry));
  }
  r.index = build_tree(ip, index_entries, [&](size_t i) {
    return kIndexFirstNode + static_cast<uint32_t>(i) * ip.node_size;
  });
  for (size_t i = 0; i < r.index.images.size(); ++i) {
    if (const Error w = store_.write_at(def_.data_file_no + 1,
                                        kIndexFirstNode + static_cast<uint32_t>(i) * ip.node_size,
                                        r.index.images[i].data(), ip.node_size))
      return w;
  }
  r.new_idx_end = kIndexFirstNode + static_cast<uint32_t>(r.index.images.size()) * ip.node_size - 1;
  return kOk;
}

// Both headers: the new trees and ends, and the fields creation fixes; the header areas behind
// the 128-byte headers hold 0xFF, as creation leaves them.
Error Repairer::write_headers(Rebuild& r) {
  const int dat = def_.data_file_no, idx = dat + 1;
  FileHeader& dh = r.dh;
  FileHeader& ih = r.ih;
  dh.root_node = r.space.root;
  dh.first_leaf = r.space.first_leaf;
  dh.entry_count = r.space.entry_count;
  dh.logical_end = r.new_dat_end;
  dh.physical_end = std::max<uint32_t>(
      r.new_dat_end, static_cast<uint32_t>(env_.file_size(store_.slot(dat).fd.get()) - 1));
  dh.key_option_flag = 1;
  dh.padding_byte = 0;
  dh.definition_flags = 1;
  dh.extension_size = def_.data_extension;
  dh.permanent_mode = def_.data_mode & hdr::kPermanentModeBits;
  ih.root_node = r.index.root;
  ih.first_leaf = r.index.first_leaf;
  ih.entry_count = r.index.entry_count;
  ih.logical_end = r.new_idx_end;
  ih.physical_end = std::max<uint32_t>(
      r.new_idx_end,
      static_cast<uint32_t>(std::max<int64_t>(env_.file_size(store_.slot(idx).fd.get()), 1) - 1));
  dh.record_length = def_.fixed_length;
  ih.record_length = 0;
  ih.serial_counter = 0;
  ih.key_option_flag = 0;
  ih.padding_byte = hdr::kIndexPadding;
  ih.definition_flags = 0;
  ih.extension_size = def_.index_extension;
  ih.permanent_mode = def_.index_mode & hdr::kPermanentModeBits;
  for (FileHeader* h : {&dh, &ih}) {
    h->format_code_1 = h->format_code_2 = hdr::kFormatCodeValue;
    h->delete_stack_head = 0;
    h->key_type = 0;
    h->name_limit = hdr::kNameLimitValue;
  }
  for (const auto& [file, area] :
       {std::pair<int, uint32_t>{dat, first_block_position(dh.node_size)},
        std::pair<int, uint32_t>{idx, ih.node_size}}) {
    if (area <= hdr::kSize) continue;
    const std::vector<uint8_t> fill(area - hdr::kSize, 0xFF);
    if (const Error w =
            store_.write_at(file, hdr::kSize, fill.data(), static_cast<uint32_t>(fill.size())))
      return w;
  }
  store_.slot(dat).header = dh;
  store_.slot(idx).header = ih;
  if (const Error w = store_.write_header_both(dat)) return w;
  return store_.write_header_both(idx);
}

// What was done, one line per kind.
void Repairer::report(const CheckReport& before, const RawFile& rd, const Rebuild& r,
                      const FileHeader& old_dh, const FileHeader& old_ih) {
  auto line = [&](const std::string& what, uint64_t n) {
    if (n != 0) out_->fixes.push_back(counted(what, n));
  };
  uint32_t header_fixes = 0;
  for (const CheckFinding& f : before.findings)
    header_fixes += f.kind == CheckFinding::kDamage && f.position == 0 ? 1 : 0;
  line("records without an index entry saved and their space freed", r.saved);
  line("blocks taken for records that were never written freed", r.unwritten);
  line("free blocks without a space key recorded", r.unkeyed_free);
  line("old free-space index node blocks freed", r.old_nodes);
  const size_t merged_from = r.free_before + r.saved + r.unwritten + r.old_nodes;
  line("free blocks merged with their neighbours",
       merged_from > r.frees.size() ? merged_from - r.frees.size() : 0);
  out_->fixes.push_back(counted("free-space index rebuilt, space keys", r.space.entry_count));
  out_->fixes.push_back(counted(
      std::string("question index ") +
          (r.index_sound ? "rewritten from its entries" : "rebuilt from the records") + ", entries",
      r.index.entry_count));
  line("data file entry_count set (was " + std::to_string(old_dh.entry_count) + "), keys",
       old_dh.entry_count != r.dh.entry_count ? r.dh.entry_count : 0);
  line("index file entry_count set (was " + std::to_string(old_ih.entry_count) + "), entries",
       old_ih.entry_count != r.ih.entry_count ? r.ih.entry_count : 0);
  line("header fields corrected", header_fixes);
  if (resources_rewritten_) out_->fixes.push_back("resource records written again: 1");
  line("broken stretches of the block chain made free space", r.chain.broken_spans());
  line("block chain cut short by the end of the file, now ending at byte", r.chain.cut_at());
  line("bytes of the chain past the end of the file written out",
       rd.size() < r.chain.end() ? r.chain.end() - rd.size() : 0);
}

}  // namespace

Error repair_file_set(IsamFileDef& def, Env& env, const RecordValidator& validator,
                      const SaveRecord& save, RepairResult* result) {
  Repairer repairer(def, env, validator, save, result);
  return repairer.run();
}

}  // namespace store
