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
  FileHeader dh = store_.slot(dat).header, ih = store_.slot(idx).header;
  const IsamIndexDef& index_def = def_.index_defs[0];

  // Broken resource records are written again as creation made them, before the chain of
  // blocks, which starts with the data file's, is followed.
  if (resource_damage(before)) {
    for (const int file : {dat, idx}) {
      const uint32_t first = file == dat ? first_block_position(dh.node_size) : ih.node_size;
      for (const auto& [pos, bytes] : resource_bytes(def_, file == dat, first)) {
        if (const Error w =
                store_.write_at(file, pos, bytes.data(), static_cast<uint32_t>(bytes.size())))
          return w;
      }
    }
    resources_rewritten_ = true;
  }

  // The chain of blocks up to logical_end; an unwritten tail is space like any other.
  struct Block {
    uint32_t position;
    BlockHeader header;
    bool whole;  // every byte something reads is in the file
  };
  std::vector<Block> blocks;
  uint64_t end = uint64_t{dh.logical_end} + 1;
  // Whether the chain, followed from `from`, holds: four blocks in a row, or block after block
  // up to `end`, up to the end of the file (at a block's start) or up to another break after
  // two blocks. Text in a record does not pass for that (no marker byte is a letter); a later
  // break is met again by the walk below.
  auto chain_holds_from = [&](uint64_t from) {
    uint64_t p = from;
    for (int seen = 0; seen < 4; ++seen) {
      if (p == end) return true;
      BlockHeader b;
      const RawFile::ChainStep step = rd.read_chain_block(p, end, &b);
      if (step == RawFile::ChainStep::kBeyondFile && p >= rd.size())
        return p == rd.size() || seen >= 2;
      if (step != RawFile::ChainStep::kBlock) return seen >= 2;  // another break, met later
      p += b.total;
    }
    return true;
  };
  // Where the chain goes on behind a block header that damage broke at `from`: the first later
  // place that starts a block from which the chain holds; 0 when there is none.
  std::vector<uint8_t> dat_bytes;
  auto resume_after = [&](uint64_t from, uint64_t limit) -> uint64_t {
    if (dat_bytes.empty()) {
      dat_bytes.resize(rd.size());
      if (!rd.read(0, dat_bytes.data(), dat_bytes.size())) return 0;
    }
    for (uint64_t p = from + blk::kHeaderSize;
         p < limit && p < end && p + blk::kHeaderSize <= rd.size(); ++p) {
      const BlockHeader b = BlockHeader::decode(dat_bytes.data() + p);
      if (blk::known_marker(b.marker) && b.total >= blk::kHeaderSize && p + b.total <= end &&
          chain_holds_from(p))
        return p;
    }
    return 0;
  };
  uint32_t broken_spans = 0;
  uint64_t cut_at = 0;
  for (uint64_t pos = first_block_position(dh.node_size); pos < end;) {
    BlockHeader b;
    const RawFile::ChainStep step = rd.read_chain_block(pos, end, &b);
    if (step == RawFile::ChainStep::kBeyondFile && pos == rd.size()) {
      blocks.push_back(
          {static_cast<uint32_t>(pos), {blk::kFree, static_cast<uint32_t>(end - pos), 0}, false});
      break;
    }
    if (step != RawFile::ChainStep::kBlock) {
      // A broken block header: the bytes up to where the chain holds again become free space.
      // With no such place (the file was cut short) the chain ends here, and with it the file.
      if (pos < first_block_position(dh.node_size) + blk::kHeaderSize)
        return refuse("the block chain cannot be followed past " + std::to_string(pos));
      // The break may come from the block before, whose block_total damage changed so that it
      // ends inside its own bytes or its neighbour's: when the chain holds again from inside
      // it, that block goes as well.
      const Block* last = blocks.empty() ? nullptr : &blocks.back();
      if (last != nullptr && last->header.marker != blk::kResource) {
        const uint64_t inside = resume_after(last->position, pos);
        if (inside != 0) {
          const uint32_t from = last->position;
          blocks.pop_back();
          blocks.push_back({from, {blk::kFree, static_cast<uint32_t>(inside - from), 0}, false});
          ++broken_spans;
          pos = inside;
          continue;
        }
      }
      const uint64_t next = resume_after(pos, end);
      if (next == 0) {
        cut_at = pos;
        end = pos;
        break;
      }
      blocks.push_back(
          {static_cast<uint32_t>(pos), {blk::kFree, static_cast<uint32_t>(next - pos), 0}, false});
      ++broken_spans;
      pos = next;
      continue;
    }
    const uint64_t used = b.marker == blk::kActive     ? blk::kHeaderSize + uint64_t{b.length}
                          : b.marker == blk::kResource ? b.total
                                                       : blk::kHeaderSize;
    blocks.push_back({static_cast<uint32_t>(pos), b, rd.has(pos, used)});
    pos += b.total;
  }

  // The questions to keep: key -> record position.
  auto record_bytes = [&](const Block& b, std::vector<uint8_t>* bytes) {
    if (b.header.marker != blk::kActive || b.header.length == 0 || !b.whole ||
        b.header.length > b.header.total - blk::kHeaderSize)
      return false;
    bytes->resize(b.header.length);
    return rd.read(uint64_t{b.position} + blk::kHeaderSize, bytes->data(), bytes->size());
  };
  auto key_of = [&](const std::vector<uint8_t>& rec, std::vector<uint8_t>* key) {
    if (rec.size() < def_.fixed_length) return false;
    if (validator_ && !validator_(rec.data(), rec.size()).empty()) return false;
    key->assign(static_cast<size_t>(index_def.key_len), 0);
    uint16_t len = 0;
    return build_key(index_def, rec.data(), rec.size(), key->data(), &len) == kOk && len != 0;
  };
  std::map<uint32_t, size_t> at;  // record position -> index in `blocks`
  for (size_t i = 0; i < blocks.size(); ++i) at[blocks[i].position] = i;

  const RawTree old_index(ri, ih);
  // A question-index node that fails its seal cannot be told from a damaged one, and its
  // entries are not to be trusted: the index is then rebuilt from the records.
  const bool index_sound =
      old_index.usable() && tree_is_sound(check_tree(old_index)) &&
      std::none_of(before.findings.begin(), before.findings.end(), [](const CheckFinding& f) {
        return f.file == "idx" && ((f.kind == CheckFinding::kDamage && f.position == 0) ||
                                   f.kind == CheckFinding::kStaleSeal);
      });
  std::map<std::vector<uint8_t>, uint32_t> keep;
  std::vector<uint8_t> rec, key;
  if (index_sound) {
    for (const RawLeafEntry& entry : old_index.leaf_entries()) {
      const auto it = at.find(entry.position);
      if (it == at.end() || !record_bytes(blocks[it->second], &rec) || !key_of(rec, &key) ||
          key != entry.key)
        continue;
      keep.emplace(key, entry.position);
    }
  } else {
    // Of two records with one key, the one that the old leaves still name with it wins (damage
    // to the other's fixed part can give it a neighbour's key); else the first in file order.
    // Every node area that reads as a leaf is asked, not only those the broken tree reaches.
    std::map<std::vector<uint8_t>, uint32_t> named;
    const TreeParams old_params = tree_params(ih);
    if (tree_params_valid(old_params)) {
      std::vector<uint8_t> image(old_params.node_size);
      for (uint64_t area = kIndexFirstNode; area + image.size() <= ri.size();
           area += image.size()) {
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
    for (const Block& b : blocks) {
      if (!record_bytes(b, &rec) || !key_of(rec, &key)) continue;
      const auto [it, fresh] = keep.emplace(key, b.position);
      const auto n = named.find(key);
      if (!fresh && n != named.end() && n->second == b.position) it->second = b.position;
    }
  }
  std::set<uint32_t> kept;
  for (const auto& [k, pos] : keep) kept.insert(pos);

  // Save what is dropped before anything is written.
  uint32_t saved = 0, unwritten = 0, unkeyed_free = 0, old_nodes = 0, free_before = 0;
  std::set<uint32_t> space_keyed;
  if (RawTree(rd, dh).usable()) {
    for (const RawLeafEntry& k : RawTree(rd, dh).leaf_entries())
      space_keyed.insert(decode_space_key(k.key.data()).position);
  }
  for (const Block& b : blocks) {
    const uint16_t m = b.header.marker;
    if (m == blk::kActive && kept.count(b.position) == 0) {
      if (b.header.length == 0 || !b.whole || !record_bytes(b, &rec)) {
        ++unwritten;
        continue;
      }
      if (save_ && !save_(rec.data(), rec.size()))
        return refuse("a dropped record could not be saved; nothing was written");
      ++saved;
    } else if (m == blk::kFree || m == blk::kFreeAlt) {
      ++free_before;
      if (space_keyed.count(b.position) == 0) ++unkeyed_free;
    } else if (m == blk::kNode) {
      ++old_nodes;
    }
  }

  // The new chain: kept records and resources stay, all else becomes free, neighbours merged.
  struct Free {
    uint32_t position, total;
  };
  std::vector<Free> frees;
  for (const Block& b : blocks) {
    const bool stays = b.header.marker == blk::kResource || kept.count(b.position) != 0;
    if (stays) continue;
    if (!frees.empty() && frees.back().position + frees.back().total == b.position) {
      frees.back().total += b.header.total;
    } else {
      frees.push_back({b.position, b.header.total});
    }
  }
  for (const Free& f : frees) {
    uint8_t h[blk::kHeaderSize];
    BlockHeader{blk::kFree, f.total, 0}.encode(h);
    if (const Error w = store_.write_at(dat, f.position, h, sizeof h)) return w;
  }

  // The free-space index, in node blocks appended behind the chain.
  TreeParams sp = tree_params(dh);
  if (!tree_params_valid(sp)) return refuse("the data file's tree parameters are damaged");
  std::vector<std::vector<uint8_t>> space_keys;
  for (const Free& f : frees) {
    space_keys.push_back(space_entry(dh.container_id, f.total, f.position));
  }
  std::sort(space_keys.begin(), space_keys.end());
  const uint32_t node_block = sp.node_size + static_cast<uint32_t>(blk::kHeaderSize);
  const auto chain_end = static_cast<uint32_t>(end);
  const BuiltTree space = build_tree(sp, space_keys, [&](size_t i) {
    return chain_end + static_cast<uint32_t>(i) * node_block +
           static_cast<uint32_t>(blk::kHeaderSize);
  });
  for (size_t i = 0; i < space.images.size(); ++i) {
    std::vector<uint8_t> b(node_block);
    BlockHeader{blk::kNode, node_block, sp.node_size}.encode(b.data());
    std::memcpy(b.data() + blk::kHeaderSize, space.images[i].data(), sp.node_size);
    if (const Error w = store_.write_at(dat, chain_end + static_cast<uint32_t>(i) * node_block,
                                        b.data(), node_block))
      return w;
  }
  const uint32_t new_dat_end =
      chain_end + static_cast<uint32_t>(space.images.size()) * node_block - 1;
  // Whatever of the chain never reached the disk (free bodies at the end) is written now.
  const uint64_t size_now = static_cast<uint64_t>(env_.file_size(store_.slot(dat).fd.get()));
  if (size_now < uint64_t{new_dat_end} + 1) {
    const std::vector<uint8_t> fill(uint64_t{new_dat_end} + 1 - size_now, 0xFF);
    if (const Error w = store_.write_at(dat, static_cast<uint32_t>(size_now), fill.data(),
                                        static_cast<uint32_t>(fill.size())))
      return w;
  }

  // The question index, from the first node area on.
  TreeParams ip = tree_params(ih);
  if (!tree_params_valid(ip)) return refuse("the index file's tree parameters are damaged");
  std::vector<std::vector<uint8_t>> index_entries;
  for (const auto& [k, pos] : keep) {
    std::vector<uint8_t> entry(kPositionBytes);
    put_le32(entry.data(), pos);
    entry.insert(entry.end(), k.begin(), k.end());
    index_entries.push_back(std::move(entry));
  }
  const BuiltTree index = build_tree(ip, index_entries, [&](size_t i) {
    return kIndexFirstNode + static_cast<uint32_t>(i) * ip.node_size;
  });
  for (size_t i = 0; i < index.images.size(); ++i) {
    if (const Error w =
            store_.write_at(idx, kIndexFirstNode + static_cast<uint32_t>(i) * ip.node_size,
                            index.images[i].data(), ip.node_size))
      return w;
  }
  const uint32_t new_idx_end =
      kIndexFirstNode + static_cast<uint32_t>(index.images.size()) * ip.node_size - 1;

  // Both headers: the new trees and ends, and the fields creation fixes.
  const FileHeader old_dh = dh, old_ih = ih;
  dh.root_node = space.root;
  dh.first_leaf = space.first_leaf;
  dh.entry_count = space.entry_count;
  dh.logical_end = new_dat_end;
  dh.physical_end = std::max<uint32_t>(
      new_dat_end, static_cast<uint32_t>(env_.file_size(store_.slot(dat).fd.get()) - 1));
  dh.key_option_flag = 1;
  dh.padding_byte = 0;
  dh.definition_flags = 1;
  dh.extension_size = def_.data_extension;
  dh.permanent_mode = def_.data_mode & hdr::kPermanentModeBits;
  ih.root_node = index.root;
  ih.first_leaf = index.first_leaf;
  ih.entry_count = index.entry_count;
  ih.logical_end = new_idx_end;
  ih.physical_end = std::max<uint32_t>(
      new_idx_end,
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
  // The header areas behind the 128-byte headers hold 0xFF, as creation leaves them.
  for (const auto& [file, area] :
       {std::pair<int, uint32_t>{dat, first_block_position(dh.node_size)},
        std::pair<int, uint32_t>{idx, ip.node_size}}) {
    if (area <= hdr::kSize) continue;
    const std::vector<uint8_t> fill(area - hdr::kSize, 0xFF);
    if (const Error w =
            store_.write_at(file, hdr::kSize, fill.data(), static_cast<uint32_t>(fill.size())))
      return w;
  }
  uint32_t header_fixes = 0;
  for (const CheckFinding& f : before.findings)
    header_fixes += f.kind == CheckFinding::kDamage && f.position == 0 ? 1 : 0;
  store_.slot(dat).header = dh;
  store_.slot(idx).header = ih;
  if (const Error w = store_.write_header_both(dat)) return w;
  if (const Error w = store_.write_header_both(idx)) return w;

  // What was done, one line per kind.
  auto line = [&](const std::string& what, uint64_t n) {
    if (n != 0) out_->fixes.push_back(counted(what, n));
  };
  line("records without an index entry saved and their space freed", saved);
  line("blocks taken for records that were never written freed", unwritten);
  line("free blocks without a space key recorded", unkeyed_free);
  line("old free-space index node blocks freed", old_nodes);
  const size_t merged_from = free_before + saved + unwritten + old_nodes;
  line("free blocks merged with their neighbours",
       merged_from > frees.size() ? merged_from - frees.size() : 0);
  out_->fixes.push_back(counted("free-space index rebuilt, space keys", space.entry_count));
  out_->fixes.push_back(counted(
      std::string("question index ") +
          (index_sound ? "rewritten from its entries" : "rebuilt from the records") + ", entries",
      index.entry_count));
  line("data file entry_count set (was " + std::to_string(old_dh.entry_count) + "), keys",
       old_dh.entry_count != dh.entry_count ? dh.entry_count : 0);
  line("index file entry_count set (was " + std::to_string(old_ih.entry_count) + "), entries",
       old_ih.entry_count != ih.entry_count ? ih.entry_count : 0);
  line("header fields corrected", header_fixes);
  if (resources_rewritten_) out_->fixes.push_back("resource records written again: 1");
  line("broken stretches of the block chain made free space", broken_spans);
  line("block chain cut short by the end of the file, now ending at byte", cut_at);
  line("bytes of the chain past the end of the file written out",
       rd.size() < end ? end - rd.size() : 0);
  return kOk;
}

}  // namespace

Error repair_file_set(IsamFileDef& def, Env& env, const RecordValidator& validator,
                      const SaveRecord& save, RepairResult* result) {
  Repairer repairer(def, env, validator, save, result);
  return repairer.run();
}

}  // namespace store
