#include "store/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/errors.h"
#include "store/file_header.h"
#include "store/internal/page_cut.h"
#include "store/key.h"
#include "store/raw_file_set.h"
#include "store/resource_format.h"
#include "store/store.h"
#include "store/tree_check.h"
#include "store/tree_format.h"

namespace store {
namespace {

// Layout facts of the question file set that the check holds the files to.
constexpr uint32_t kIndexAnchorPosition = 512;
constexpr uint32_t kIndexAnchorTotal = 512;
// The anchor's area runs from 512 for 512 bytes, so node areas start at 1024 and the smallest
// valid logical_end of the index is 1023.
constexpr uint32_t kIndexFirstNode = 1024;
// Only resource_anchor is held against this value; walk_blocks() takes its start from
// first_block_position() and the node_size in the header.
constexpr uint32_t kDataFirstBlock = 256;

// digits is a minimum width filled with zeros: hex(0xFA, 4) gives "0x00FA". Even eight digits with
// the prefix and the end byte need 11 of the 16 bytes.
std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
  return buf;
}
// Taking 64 bits lets file sizes and the narrower header fields share one function, and makes a
// uint8_t print as a number instead of a character.
std::string num(uint64_t v) {
  return std::to_string(v);
}

// "class BIO number 3" from a question key (class code bytes, then the number high byte first).
std::string describe_question_key(const uint8_t* key) {
  // The class code ends at its first zero byte or after 8 bytes, so the key must have at least 12
  // readable bytes: 8 for the code and 4 for the number.
  std::string cls;
  for (int i = 0; i < 8 && key[i] != 0; ++i) {
    if (key[i] >= 0x20 && key[i] < 0x7F) {
      cls += static_cast<char>(key[i]);
    } else {
      // Unprintable bytes stay visible in the message: byte 0x07 becomes hex "0x07", loses its
      // first two characters and is shown as \x07.
      cls += "\\x" + hex(key[i], 2).substr(2);
    }
  }
  // The number is read as signed, so the key bytes FF FF FF FF are shown as -1.
  const auto number = static_cast<int32_t>(get_be32(key + 8));
  return "class \"" + cls + "\" number " + std::to_string(number);
}

// The header fields that the store sets once, when it creates the file (file_layer.cpp), and
// never changes: what a question file set's data and index headers hold in them.
struct HeaderExpect {
  // run() fills this struct by position with a braced list, so the order of the fields must stay
  // in step with the two lists there.
  uint8_t key_option_flag;
  uint8_t padding_byte;
  uint16_t definition_flags;
  uint16_t extension_size;
  uint16_t permanent_mode;
};

// The header bytes no field names: written as 0 and never read (header_format.h).
struct ReservedRange {
  // The end is exclusive: {63, 64} covers byte 63 alone.
  uint32_t from, to;  // [from, to)
};
constexpr ReservedRange kReservedBytes[] = {{16, 20}, {32, 40},  {63, 64},
                                            {84, 92}, {98, 100}, {102, 128}};

class FileSetChecker {
 public:
  // The files are opened later, by load_header(), so that a failure to open becomes a finding in
  // the report.
  FileSetChecker(Env& env, const IsamFileDef& def, const std::string& data_path,
                 const std::string& index_path, const RecordValidator& validator)
      : dat_(env, data_path), idx_(env, index_path), def_(def), validator_(validator) {}

  CheckReport run();

 private:
  // Position 0 stands for the file header or the file as a whole, since no block or node starts
  // there.
  void add(const char* file, uint32_t position, CheckFinding::Kind kind, std::string what) {
    report_.findings.push_back({file, position, kind, std::move(what)});
  }
  void damage(const char* file, uint32_t position, std::string what) {
    add(file, position, CheckFinding::kDamage, std::move(what));
  }
  // True when no damage was found since the report held `before` findings.
  bool damage_since(size_t before) const {
    // Findings are only ever appended, so a size taken earlier still marks the same place.
    // Unreadable and benign findings do not make the result false.
    return std::none_of(report_.findings.begin() + static_cast<long>(before),
                        report_.findings.end(),
                        [](const CheckFinding& f) { return f.kind == CheckFinding::kDamage; });
  }

  bool load_header(RawFile& file, const char* name, FileHeader* header);
  void check_header(const char* name, const FileHeader& h, uint16_t kind, uint16_t key_length,
                    uint8_t duplicates);
  void check_fixed_fields(const char* name, const RawFile& file, const FileHeader& h,
                          const HeaderExpect& want);
  void check_file_mode(const char* name, const FileHeader& h, uint16_t open_mode);
  std::string record_fits(uint32_t pos, const BlockHeader& b) const;
  void check_record(uint32_t pos, const BlockHeader& b, const char* file, uint32_t at);
  bool length_fits(uint32_t pos, const BlockHeader& b);
  void check_unlinked_nodes(const char* name, const RawFile& file, const FileHeader& h,
                            const std::set<uint32_t>& nodes_read, bool tree_sound);
  void walk_blocks();
  bool read_chain_step(uint64_t pos, uint64_t end, BlockHeader* b);
  bool check_torn_header(uint32_t pos, const BlockHeader& b);
  void check_block_in_file(uint32_t pos, uint64_t end, const BlockHeader& b);
  void check_block_kind(uint32_t pos, const BlockHeader& b, bool length_torn);
  void check_chain_end(uint64_t end);
  void check_tree_of(const char* name, const RawTree& tree, std::set<uint32_t>* nodes_read);
  void check_space_keys(const std::vector<RawLeafEntry>& keys);
  void check_index_entries(const std::vector<RawLeafEntry>& entries);
  void check_resources(const char* name, const RawFile& file, const FileHeader& h);

  RawFile dat_, idx_;
  // Copies of the headers as load_header() read them; the later checks judge the files by these
  // values, even where check_header() has reported a field.
  FileHeader dh_, ih_;
  const IsamFileDef& def_;  // what the files are checked against
  const RecordValidator& validator_;
  CheckReport report_;
  // The order by position matters: the last element is the furthest block reached, and
  // upper_bound() finds the block around a position that starts none.
  std::map<uint32_t, BlockHeader> blocks_;  // every block of the data file's chain
  std::set<uint32_t> torn_space_nodes_;     // free-space nodes whose write a kill cut
  // Also set when the chain ends at a block that was taken but never written. While it is false, a
  // position behind the last block seen is not reported as wrong.
  bool chain_complete_ = false;             // the chain was followed to logical_end
  uint32_t cut_tail_ = 0;                   // the last record, cut short by a crash; 0 = none
  // Active blocks whose block_length lies across a page boundary: a cut header write can leave
  // that field torn, which is a crash state when no key names the block (judged with the keys).
  std::set<uint32_t> length_across_page_;
  // Filled by the first pass of check_index_entries() and read by its second, which looks for
  // records that no entry names.
  std::set<uint32_t> indexed_records_;  // positions named by question-index entries
};

// False makes run() skip all further checks of this file, since they depend on the header's
// values.
bool FileSetChecker::load_header(RawFile& file, const char* name, FileHeader* header) {
  if (!file.open()) {
    const char* step = file.failure() == RawFile::OpenFailure::kOpen ? "cannot be opened"
                                                                     : "its size cannot be read";
    add(name, 0, CheckFinding::kUnreadable,
        std::string("the file ") + step + ": " + std::strerror(file.error()));
    return false;
  }
  // A file shorter than its header is damage, because its size is known and wrong. A failed read
  // says nothing about the content and is filed as unreadable.
  switch (file.read_header(header)) {
    case RawFile::HeaderRead::kRead:
      return true;
    case RawFile::HeaderRead::kShort:
      damage(name, 0,
             "the file has " + num(file.size()) + " bytes, fewer than its 128-byte header");
      return false;
    case RawFile::HeaderRead::kFailed:
      break;
  }
  add(name, 0, CheckFinding::kUnreadable, "the header cannot be read");
  return false;
}

// The tests do not stop at a mismatch, so one damaged header can yield many findings, and the
// caller goes on to walk the file with the values as they are.
void FileSetChecker::check_header(const char* name, const FileHeader& h, uint16_t kind,
                                  uint16_t key_length, uint8_t duplicates) {
  if (h.format_stamp != hdr::kFormatStampValue)
    damage(name, 0, "format_stamp is " + num(h.format_stamp) + ", not 129");
  if (h.file_kind != kind)
    damage(name, 0, "file_kind is " + num(h.file_kind) + ", not " + num(kind));
  // Zero needs its own test because 0 % 128 is 0. A size of 1000 leaves a remainder of 104 and is
  // reported.
  if (h.node_size == 0 || h.node_size % 128 != 0)
    damage(name, 0, "node_size " + num(h.node_size) + " is not a whole number of 128-byte sectors");
  if (h.key_length != key_length)
    damage(name, 0, "key_length is " + num(h.key_length) + ", not " + num(key_length));
  if (h.duplicates_flag != duplicates)
    damage(name, 0, "duplicates_flag is " + num(h.duplicates_flag) + ", not " + num(duplicates));
  // The capacities are derived from the header's own node_size and key_length, not from the
  // expected ones, so a wrong key_length does not by itself bring capacity findings too. Without a
  // key area or a key there is nothing to derive them from.
  if (h.node_size > kNodeKeyAreaOffset && h.key_length > 0) {
    const uint32_t branch = branch_capacity_for(h.node_size);
    const uint32_t leaf = leaf_capacity_for(h.node_size, h.key_length, h.duplicates_flag != 0);
    const uint32_t limit = entry_limit_for(h.node_size);
    if (h.branch_capacity != branch)
      damage(name, 0,
             "branch_capacity is " + num(h.branch_capacity) + ", not " + num(branch) + " for " +
                 num(h.node_size) + "-byte nodes");
    if (h.leaf_capacity != leaf)
      damage(name, 0,
             "leaf_capacity is " + num(h.leaf_capacity) + ", not " + num(leaf) + " for " +
                 num(h.node_size) + "-byte nodes and " + num(h.key_length) + "-byte keys");
    if (h.leaf_entry_limit != limit)
      damage(name, 0, "leaf_entry_limit is " + num(h.leaf_entry_limit) + ", not " + num(limit));
  }
  if (h.update_flag != 0)
    damage(name, 0,
           "update_flag is " + hex(h.update_flag, 2) +
               ": the file was not closed cleanly and the store refuses to open it");
  // The two low bits are tested first: 0x12 has bit 1 set and is reported as compression, while
  // 0x10 passes this test and is reported as merely not 0.
  if ((h.key_type & 0x03) != 0)
    damage(name, 0,
           "key_type " + hex(h.key_type, 2) +
               " asks for a key compression the store does not provide");
  else if (h.key_type != 0)
    damage(name, 0, "key_type is " + hex(h.key_type, 2) + ", not 0: keys are stored whole");
  if (h.member_count != 0 || h.member_number != 0)
    damage(name, 0,
           "member_count " + num(h.member_count) + " and member_number " + num(h.member_number) +
               " are not 0");
  if (h.header_position != 0)
    damage(name, 0, "header_position is " + num(h.header_position) + ", not 0");
  if (h.container_kind != 0)
    damage(name, 0, "container_kind is " + num(h.container_kind) + ", not 0");
  if (h.name_limit != hdr::kNameLimitValue)
    damage(name, 0, "name_limit is " + num(h.name_limit) + ", not 255");
  // Both hold the position of a last byte, not a size, and may be equal; the checks below add 1 to
  // get a byte count.
  if (h.logical_end > h.physical_end)
    damage(name, 0,
           "logical_end " + num(h.logical_end) + " is above physical_end " + num(h.physical_end));
  if (h.format_code_1 != hdr::kFormatCodeValue || h.format_code_2 != hdr::kFormatCodeValue)
    damage(name, 0,
           "format_code_1 " + num(h.format_code_1) + " and format_code_2 " + num(h.format_code_2) +
               " are not 2");
  if (h.delete_stack_head != 0)
    damage(name, 0,
           "delete_stack_head is " + num(h.delete_stack_head) +
               ", not 0: the store keeps no delete stack");
}

void FileSetChecker::check_fixed_fields(const char* name, const RawFile& file, const FileHeader& h,
                                        const HeaderExpect& want) {
  // Widening to 32 bits lets one helper compare the one-byte and two-byte fields alike.
  auto field = [&](const char* what, uint32_t have, uint32_t expected) {
    if (have != expected)
      damage(name, 0, std::string(what) + " is " + num(have) + ", not " + num(expected));
  };
  field("key_option_flag", h.key_option_flag, want.key_option_flag);
  field("padding_byte", h.padding_byte, want.padding_byte);
  field("definition_flags", h.definition_flags, want.definition_flags);
  field("extension_size", h.extension_size, want.extension_size);
  field("permanent_mode", h.permanent_mode, want.permanent_mode);
  // The decoded header has no fields for the reserved bytes, so the raw 128 bytes are read a
  // second time.
  uint8_t raw[hdr::kSize];
  if (!file.read(0, raw, sizeof raw)) return;  // load_header read it; a change since is not ours
  for (const ReservedRange& r : kReservedBytes) {
    for (uint32_t at = r.from; at < r.to; ++at) {
      // Each wrong byte is a finding of its own, with its offset in the header.
      if (raw[at] != 0)
        damage(name, 0, "reserved header byte " + num(at) + " is " + hex(raw[at], 2) + ", not 0");
    }
  }
  // The rest of the header area, one node long, is filled with 0xFF when the file is made and
  // never written again.
  const uint32_t area_end = std::min<uint32_t>(h.node_size, 4096);
  // A node_size of 512 gives 384 bytes to test, from 128 to 511. The cap of 4096 bounds the read
  // for larger nodes, and a file that ends inside the area is not judged here.
  if (area_end > hdr::kSize && file.size() >= area_end) {
    std::vector<uint8_t> area(area_end - hdr::kSize);
    if (!file.read(hdr::kSize, area.data(), area.size())) return;
    // Only the first byte that differs is reported; its index in the buffer plus 128 is its offset
    // in the file.
    const auto bad = std::find_if(area.begin(), area.end(), [](uint8_t c) { return c != 0xFF; });
    if (bad != area.end())
      damage(name, 0,
             "header area byte " + num(hdr::kSize + static_cast<uint32_t>(bad - area.begin())) +
                 " is " + hex(*bad, 2) + ", not 0xFF");
  }
}

// file_mode holds the mode of the last open that wrote it: the creation mode (without the
// shared and read-only bits) before the first open, the open mode after it.
void FileSetChecker::check_file_mode(const char* name, const FileHeader& h, uint16_t open_mode) {
  // Clears bits 0 and 3. An open_mode of 0x000D gives 0x0004 as the creation mode.
  const auto created = static_cast<uint16_t>(open_mode & ~uint16_t{0x0009});
  // The bits added here come from open_mode in the first place, so opened equals open_mode: 0x000D
  // in the same example. Either value is accepted.
  const auto opened = static_cast<uint16_t>(open_mode | (created & hdr::kPermanentModeBits));
  if (h.file_mode != created && h.file_mode != opened)
    damage(name, 0,
           "file_mode is " + hex(h.file_mode, 4) + ", not " + hex(opened, 4) + " (or " +
               hex(created, 4) + " before the first open)");
}

// The record's layout past its fixed part, by the caller's validator: empty when it holds (or
// there is no validator, or the bytes cannot be read).
std::string FileSetChecker::record_fits(uint32_t pos, const BlockHeader& b) const {
  // Reported elsewhere: a block_length past its block, or a block past the end of the file. The
  // length is read from the file, so it is held to the file's size before anything is allocated
  // for it: a damaged one must not make the check ask for gigabytes.
  if (!validator_ || b.total < blk::kHeaderSize || b.length > b.total - blk::kHeaderSize ||
      uint64_t{pos} + blk::kHeaderSize + b.length > dat_.size()) {
    return {};
  }
  std::vector<uint8_t> bytes(b.length);
  if (!dat_.read(uint64_t{pos} + blk::kHeaderSize, bytes.data(), bytes.size())) return {};
  return validator_(bytes.data(), bytes.size());
}

void FileSetChecker::check_record(uint32_t pos, const BlockHeader& b, const char* file,
                                  uint32_t at) {
  // An empty text means there is nothing to report, which includes the cases that record_fits()
  // leaves to other checks.
  const std::string why = record_fits(pos, b);
  if (!why.empty())
    damage(file, at, "record at " + num(pos) + " of " + num(b.length) + " bytes: " + why);
}

// The record's block_length against record_length and block_total. walk_blocks() leaves these
// checks to the index entries for a record whose block_length lies across a page boundary: a
// record a key names must have a whole one. False after reporting damage.
bool FileSetChecker::length_fits(uint32_t pos, const BlockHeader& b) {
  // The two tests are independent, so one record can get both findings. With record_length 12 and
  // block_total 40, lengths from 12 to 30 pass.
  bool fits = true;
  if (b.length < dh_.record_length) {
    damage("dat", pos,
           "record of " + num(b.length) + " bytes is shorter than record_length " +
               num(dh_.record_length));
    fits = false;
  }
  if (b.length > b.total - blk::kHeaderSize) {
    damage("dat", pos,
           "block_length " + num(b.length) + " does not fit block_total " + num(b.total));
    fits = false;
  }
  return fits;
}

// Every node of the file that a tree walk did not reach: space an interrupted split took and
// never linked. Judged only when the tree itself is sound: a damaged tree hides its nodes.
void FileSetChecker::check_unlinked_nodes(const char* name, const RawFile& file,
                                          const FileHeader& h, const std::set<uint32_t>& nodes_read,
                                          bool tree_sound) {
  if (!tree_sound) return;
  // The two files need different searches: nodes of the data file are blocks found by the chain
  // walk, while those of the index lie at a fixed stride. Comparing addresses works only because
  // the caller passes the member itself, not a copy.
  if (&file == &dat_) {
    if (!chain_complete_) return;
    for (const auto& [p, b] : blocks_) {
      // The tree knows a node by the position of its image, 10 bytes behind its block: the block
      // at 1024 is looked up as node 1034.
      if (b.marker == blk::kNode &&
          nodes_read.count(p + static_cast<uint32_t>(blk::kHeaderSize)) == 0)
        add(name, p, CheckFinding::kUnlinkedNode,
            "node block of the free-space index that its tree does not reach (a split stopped "
            "before linking it)");
    }
    return;
  }
  // A node_size of 0 would keep the loop below from ever advancing.
  if (h.node_size == 0 || h.node_size % 128 != 0) return;
  // Only areas that end within logical_end count. With 512-byte nodes and logical_end 2047 the
  // loop visits 1024 and 1536. The 64-bit position cannot wrap near the top of the 32-bit range.
  for (uint64_t p = kIndexFirstNode; p + h.node_size <= uint64_t{h.logical_end} + 1;
       p += h.node_size) {
    if (nodes_read.count(static_cast<uint32_t>(p)) == 0)
      add(name, static_cast<uint32_t>(p), CheckFinding::kUnlinkedNode,
          "node area that the question index does not reach (a split stopped before linking it)");
  }
}

// The bytes of a block that something reads: its header, and the record of an active block or
// the whole of a node block or resource record. Nothing reads the rest (a free block's body,
// the bytes behind a record), so an append that a full disk stopped may leave them short of
// the file's end.
uint64_t bytes_in_use(const BlockHeader& b) {
  switch (b.marker) {
    case blk::kActive:
      // An active block of 40 bytes with 12 in use needs 22 bytes on disk. The minimum keeps a
      // torn block_length from asking for far more than the block's own size.
      return blk::kHeaderSize + uint64_t{std::min<uint32_t>(b.length, b.total)};
    case blk::kFree:
    case blk::kFreeAlt:
      return blk::kHeaderSize;
    default:
      // Of the known markers only nodes and resource records get here, and both are needed whole.
      return b.total;
  }
}

// The data file from its first block to logical_end: a chain of blocks without gaps.
void FileSetChecker::walk_blocks() {
  const uint64_t end = uint64_t{dh_.logical_end} + 1;
  const uint32_t start = first_block_position(dh_.node_size);
  if (end < start) {
    damage("dat", 0, "logical_end " + num(dh_.logical_end) + " lies inside the header area");
    return;
  }
  for (uint64_t pos = start; pos < end;) {
    BlockHeader b;
    if (!read_chain_step(pos, end, &b)) return;
    const auto p = static_cast<uint32_t>(pos);
    const bool length_torn = check_torn_header(p, b);
    check_block_in_file(p, end, b);
    check_block_kind(p, b, length_torn);
    blocks_.emplace(p, b);
    pos += b.total;
  }
  chain_complete_ = true;
  check_chain_end(end);
}

// The header of the block at `pos`; false when the chain cannot be followed past it (after
// reporting why), or ends there in space whose block never reached the disk.
bool FileSetChecker::read_chain_step(uint64_t pos, uint64_t end, BlockHeader* b) {
  const auto p = static_cast<uint32_t>(pos);
  switch (dat_.read_chain_block(pos, end, b)) {
    case RawFile::ChainStep::kBlock:
      return true;
    case RawFile::ChainStep::kBeyondFile:
      // Space taken at the end (the header written first) whose block never reached the disk.
      if (pos == dat_.size() && end - pos >= blk::kHeaderSize + uint64_t{dh_.record_length}) {
        add("dat", p, CheckFinding::kUnwrittenBlock,
            "the " + num(end - pos) + " bytes from " + num(pos) +
                " to logical_end were taken "
                "for a block that was never written (an allocation stopped before its write)");
        ++report_.counts.unwritten_blocks;
        chain_complete_ = true;
      } else {
        damage("dat", p,
               "the block chain runs past the end of the file (" + num(dat_.size()) +
                   " bytes) before logical_end " + num(dh_.logical_end));
      }
      return false;
    case RawFile::ChainStep::kFailed:
      add("dat", p, CheckFinding::kUnreadable, "the block header cannot be read");
      return false;
    case RawFile::ChainStep::kUnknownMarker:
      damage(
          "dat", p,
          "unknown block marker " + hex(b->marker, 4) + "; the chain cannot be followed past it");
      return false;
    case RawFile::ChainStep::kTooSmall:
      damage("dat", p, "block_total " + num(b->total) + " is below the 10-byte block header");
      return false;
    case RawFile::ChainStep::kPastEnd:
      damage("dat", p,
             "block of " + num(b->total) + " bytes runs past logical_end " + num(dh_.logical_end));
      return false;
  }
  return false;
}

// The traces a kill leaves in a block header cut at a page boundary: a marker torn between an
// active and a free block, and an active block's block_length across the boundary. True for
// the second, whose record is then judged with the index entries.
bool FileSetChecker::check_torn_header(uint32_t pos, const BlockHeader& b) {
  uint8_t marker_bytes[2];
  if (dat_.read(pos, marker_bytes, sizeof marker_bytes) &&
      torn_block_marker(pos, get_le16(marker_bytes)))
    add("dat", pos, CheckFinding::kTornBlockHeader,
        "block header on a page's last byte with a marker of an active and a free block (a "
        "header write cut by a kill); read as a free block");
  const bool length_torn = b.marker == blk::kActive && b.length != 0 &&
                           crosses_page(uint64_t{pos} + blk::kLength, sizeof(uint32_t));
  if (length_torn) length_across_page_.insert(pos);
  return length_torn;
}

// The bytes of the block that something reads lie in the file, but for a last record that a
// kill cut short during its write.
void FileSetChecker::check_block_in_file(uint32_t pos, uint64_t end, const BlockHeader& b) {
  if (dat_.has(pos, bytes_in_use(b))) return;
  if (b.marker == blk::kActive && uint64_t{pos} + b.total == end &&
      dat_.has(pos, blk::kHeaderSize)) {
    // The last block's header and record go out in one write; a process killed during it
    // can leave only the pages before the cut (the kernel stops a write at a page boundary
    // for a fatal signal). The record is not indexed yet, so nothing refers to it.
    add("dat", pos, CheckFinding::kUnwrittenBlock,
        "the record at the end of the file was cut short at byte " + num(dat_.size()) +
            " (an add stopped during its write)");
    cut_tail_ = pos;
  } else {
    damage("dat", pos,
           "block of " + num(b.total) + " bytes runs past the end of the file (" +
               num(dat_.size()) + " bytes)");
  }
}

// The block counted by its kind, and its lengths held to what that kind stores.
void FileSetChecker::check_block_kind(uint32_t pos, const BlockHeader& b, bool length_torn) {
  switch (b.marker) {
    case blk::kActive:
      if (b.length == 0) {
        ++report_.counts.unwritten_blocks;
      } else {
        ++report_.counts.records;
        if (length_torn) break;  // judged with the index entries
        (void)length_fits(pos, b);
      }
      break;
    case blk::kFree:
    case blk::kFreeAlt:
      ++report_.counts.free_blocks;
      if (b.marker == blk::kFree && b.length != 0) {
        if (block_header_crosses_page(pos)) {
          add("dat", pos, CheckFinding::kTornBlockHeader,
              "free block across a page boundary with block_length " + num(b.length) +
                  " (a release whose header write a kill cut behind its marker)");
        } else {
          damage("dat", pos, "free block with block_length " + num(b.length) + ", not 0");
        }
      }
      break;
    case blk::kNode:
      ++report_.counts.node_blocks;
      if (b.total != dh_.node_size + blk::kHeaderSize || b.length != dh_.node_size)
        damage("dat", pos,
               "node block with block_total " + num(b.total) + " and block_length " +
                   num(b.length) + ", not " + num(dh_.node_size + blk::kHeaderSize) + " and " +
                   num(dh_.node_size));
      break;
    case blk::kResource:
      ++report_.counts.resource_blocks;
      if (b.total < res::kHeaderSize || b.length > b.total - res::kHeaderSize)
        damage("dat", pos,
               "resource record with block_total " + num(b.total) + " cannot hold its header and " +
                   num(b.length) + " data bytes");
      break;
    default:
      break;
  }
}

// The file's size against a chain followed to logical_end (`end` its first byte past).
void FileSetChecker::check_chain_end(uint64_t end) {
  const bool cut_tail = cut_tail_ != 0;  // the last record's own finding says why it is short
  if (!cut_tail && dat_.size() < uint64_t{dh_.physical_end} + 1) {
    // Only the unused bytes of the last block may be missing from the disk.
    const auto last = blocks_.empty() ? blocks_.end() : std::prev(blocks_.end());
    const bool last_unwritten = last != blocks_.end() && dh_.physical_end == dh_.logical_end &&
                                dat_.has(last->first, bytes_in_use(last->second));
    if (!last_unwritten)
      damage("dat", 0,
             "the file has " + num(dat_.size()) + " bytes, fewer than physical_end " +
                 num(dh_.physical_end) + " + 1");
  }
  if (!cut_tail && dat_.size() < end && !blocks_.empty()) {
    // Only the unread bytes of the last block may lie past the end of the file: its free
    // body, or the room behind its record.
    const auto& [last, b] = *blocks_.rbegin();
    if (dat_.has(last, bytes_in_use(b)))
      add("dat", 0, CheckFinding::kUnwrittenBlock,
          "logical_end " + num(dh_.logical_end) + " lies " + num(end - dat_.size()) +
              " bytes past the end of the file: the unused end of the block at " + num(last) +
              " was never written (an append stopped by a full disk or a kill)");
  }
  if (dat_.size() > uint64_t{dh_.physical_end} + 1) {
    // An append writes its block before the header that takes it in.
    add("dat", 0, CheckFinding::kUnwrittenBlock,
        "the file has " + num(dat_.size()) + " bytes, more than physical_end " +
            num(dh_.physical_end) + " + 1 (an append stopped between its block and the header)");
  }
}

// Translates the findings of check_tree() into the report's kinds and drops those that a cut node
// write of the free-space index explains.
void FileSetChecker::check_tree_of(const char* name, const RawTree& tree,
                                   std::set<uint32_t>* nodes_read) {
  for (const TreeFinding& f : check_tree(tree, nodes_read)) {
    // Damage is the default, so a kind of tree finding without a line below counts as damage.
    CheckFinding::Kind kind = CheckFinding::kDamage;
    if (f.kind == TreeFinding::kUnpostedSplit) kind = CheckFinding::kUnpostedSplit;
    if (f.kind == TreeFinding::kCountDiffers) kind = CheckFinding::kCountLag;
    if (f.kind == TreeFinding::kStaleLeftLink) kind = CheckFinding::kStaleLeftLink;
    if (f.kind == TreeFinding::kStaleSeal) kind = CheckFinding::kStaleSeal;
    // A free-space node across a page boundary with a broken seal is a cut node write; what
    // else the check finds wrong inside that node is the cut too.
    const bool space_tree = std::string(name) == "dat";
    if (space_tree && kind == CheckFinding::kStaleSeal &&
        crosses_page(f.position, tree.params().node_size)) {
      // The set grows while this loop runs, so it silences only findings about the node that come
      // after its seal finding. check_space_keys() reads it later.
      torn_space_nodes_.insert(f.position);
      add(name, f.position, CheckFinding::kTornFreeSpaceNode,
          "free-space node across a page boundary whose seal does not match its bytes (a node "
          "write cut by a kill; the store rebuilds the index)");
      continue;
    }
    if (space_tree && torn_space_nodes_.count(f.position) != 0) continue;
    // Keys lost to searches through a torn node are the cut too: the store rebuilds the index.
    if (space_tree && f.kind == TreeFinding::kMissedBySearch && !torn_space_nodes_.empty())
      continue;
    add(name, f.position, kind, f.what);
  }
}

// Every space key names a free block of that size at that position; every free block is
// named by one key.
void FileSetChecker::check_space_keys(const std::vector<RawLeafEntry>& keys) {
  report_.counts.space_keys = static_cast<uint32_t>(keys.size());
  // Positions named by a key; the loop at the end uses them to find free blocks without one.
  std::set<uint32_t> recorded;
  for (const RawLeafEntry& k : keys) {
    // Skipped keys are not recorded either, so the blocks they name can show up below as
    // kUnrecordedFree, which is not damage.
    if (torn_space_nodes_.count(k.leaf) != 0) continue;  // stale keys of a cut node write
    const SpaceKeyFields fields = decode_space_key(k.key.data());
    const uint32_t container = fields.container_id;
    const uint32_t total = fields.block_total;
    const uint32_t pos = fields.position;
    const std::string what =
        "space key (" + num(total) + " bytes at " + num(pos) + ") in leaf " + num(k.leaf);
    if (container != dh_.container_id)
      damage("dat", pos,
             what + " carries container_id " + num(container) + ", not " + num(dh_.container_id));
    // The position alone decides: two keys with different sizes for the same position are also a
    // duplicate. The insert comes before the lookups, so keys that name no block are covered too.
    if (!recorded.insert(pos).second) {
      damage("dat", pos, what + ": a second key for the same block");
      continue;
    }
    // Behind the last block seen nothing is known, so such a key is neither confirmed nor
    // reported. Positions up to that block are judged even on a broken chain.
    if (!chain_complete_ && (blocks_.empty() || pos > blocks_.rbegin()->first)) continue;
    const auto it = blocks_.find(pos);
    if (it == blocks_.end()) {
      // Finds the first block starting behind the position; only the one before it can contain it.
      // With blocks at 256 (100 bytes) and 356, position 300 leads to 356 and back to 256, and 256
      // + 100 is above 300, so it lies inside.
      const auto holder = blocks_.upper_bound(pos);
      std::string where = "no block starts there";
      if (holder != blocks_.begin()) {
        const auto& [start, b] = *std::prev(holder);
        if (uint64_t{start} + b.total > pos)
          where =
              "it lies inside the block at " + num(start) + " (marker " + hex(b.marker, 4) + ")";
      }
      damage("dat", pos, what + " names no block: " + where);
      continue;
    }
    const BlockHeader& b = it->second;
    // Sizes are compared only for free blocks; for another marker the first finding already says
    // that the key is wrong.
    if (b.marker != blk::kFree && b.marker != blk::kFreeAlt)
      damage("dat", pos,
             what + " names a block that is not free (marker " + hex(b.marker, 4) + ")");
    else if (b.total != total)
      damage("dat", pos,
             what + " has the size " + num(total) + ", but the free block has " + num(b.total) +
                 " bytes");
  }
  for (const auto& [pos, b] : blocks_) {
    // A block with the alternative free marker may have a key, but the lack of one is not
    // reported.
    if (b.marker == blk::kFree && recorded.count(pos) == 0)
      add("dat", pos, CheckFinding::kUnrecordedFree,
          "free block of " + num(b.total) +
              " bytes has no space key (a release or an "
              "allocation stopped between the block and its key)");
  }
}

// Every question-index entry names an active record whose fixed part builds exactly its key;
// every active record is in the index with its own position.
void FileSetChecker::check_index_entries(const std::vector<RawLeafEntry>& entries) {
  report_.counts.index_entries = static_cast<uint32_t>(entries.size());
  // Only the first index definition is used, so the definition must have at least one.
  const IsamIndexDef& def = def_.index_defs[0];
  const uint16_t fixed = dh_.record_length;
  std::map<std::vector<uint8_t>, uint32_t> key_to_pos;
  // This buffer and the next are shared by all calls of record_key. built holds the key of the
  // latest successful call and must be used before the next one.
  std::vector<uint8_t> part(fixed);
  std::vector<uint8_t> built(static_cast<size_t>(def.key_len));

  // The key of the record at `pos`: 0 and its length (0 for a null key), or an error text.
  auto record_key = [&](uint32_t pos, const BlockHeader& b, std::string* why) -> int16_t {
    uint16_t len = 0;
    // Reads the whole fixed part, even when block_length is smaller; the call to build_key then
    // gets only as many bytes as the record claims.
    if (!dat_.read(uint64_t{pos} + blk::kHeaderSize, part.data(), part.size())) {
      *why = "its fixed part cannot be read";
      return kShortRead;
    }
    const int16_t e =
        build_key(def, part.data(), std::min<size_t>(b.length, part.size()), built.data(), &len);
    if (e != kOk) {
      *why = std::string("its key cannot be built: ") + error_text(e);
      return e;
    }
    // The second pass recognises this case by the first words of the text, so changing them there
    // or here alone would turn blank records into damage.
    if (len == 0) {
      *why = "it has no key in the question index (blank fixed part)";
      return kRecordMismatch;
    }
    return kOk;
  };

  std::set<uint32_t> seen_pos;
  for (const RawLeafEntry& e : entries) {
    const std::string what = "index entry " + describe_question_key(e.key.data()) + " in leaf " +
                             num(e.leaf) + " names position " + num(e.position);
    // emplace() keeps the first position when a key occurs twice. The second pass uses the map to
    // tell a record without an entry from one whose key points elsewhere.
    key_to_pos.emplace(e.key, e.position);
    if (!seen_pos.insert(e.position).second) {
      damage("idx", e.leaf, what + ", which another entry names too");
      continue;
    }
    // Entered before the block is examined, so a record whose entry turns out wrong is not
    // reported a second time as unindexed.
    indexed_records_.insert(e.position);
    if (!chain_complete_ && (blocks_.empty() || e.position > blocks_.rbegin()->first)) continue;
    const auto it = blocks_.find(e.position);
    if (it == blocks_.end()) {
      damage("idx", e.leaf, what + ", where no block of the data file starts");
      continue;
    }
    const BlockHeader& b = it->second;
    // The same empty block is benign when no entry names it. With an entry it is damage, since a
    // search would lead to a record that is not there.
    if (b.marker != blk::kActive || b.length == 0) {
      damage("idx", e.leaf,
             what + ", a block that holds no record (marker " + hex(b.marker, 4) +
                 ", block_length " + num(b.length) + ")");
      continue;
    }
    // Catches up on the test that walk_blocks() put off. An entry names this record, so a torn
    // length no longer passes as a stopped write.
    if (length_across_page_.count(e.position) != 0 && !length_fits(e.position, b)) continue;
    std::string why;
    if (record_key(e.position, b, &why) != kOk) {
      damage("idx", e.leaf, what + ", but " + why);
    } else if (std::memcmp(built.data(), e.key.data(), built.size()) != 0) {
      damage("idx", e.leaf, what + ", whose record carries " + describe_question_key(built.data()));
    } else if (e.position != cut_tail_) {
      // A record cut short at the end of the file is not given to the validator, since part of its
      // bytes never reached the disk.
      check_record(e.position, b, "dat", e.position);
    }
  }

  // The other direction: starts from the blocks and looks for records without an entry, which the
  // entries alone cannot reveal.
  for (const auto& [pos, b] : blocks_) {
    if (b.marker != blk::kActive) continue;
    if (b.length == 0) {
      // If an entry names the empty block, the first pass has already reported it as damage.
      if (indexed_records_.count(pos) == 0)
        add("dat", pos, CheckFinding::kUnwrittenBlock,
            "block of " + num(b.total) +
                " bytes was taken for a record that was never written "
                "(an add stopped before its write)");
      continue;
    }
    if (indexed_records_.count(pos) != 0) continue;  // checked from its entry
    if (pos == cut_tail_) continue;                  // reported with the chain
    std::string why;
    // The order of the tests matters: the key is built and the layout examined only once
    // block_length has proved plausible. If all tests pass, the header was not torn and the record
    // is handled like the others below.
    if (length_across_page_.count(pos) != 0 &&
        (b.length < dh_.record_length || b.length > b.total - blk::kHeaderSize ||
         record_key(pos, b, &why) != kOk || !record_fits(pos, b).empty())) {
      // No key names it, and its header lies across a page boundary: the write of its header
      // behind its record was cut inside block_length.
      add("dat", pos, CheckFinding::kTornBlockHeader,
          "record of no index entry whose block_length " + num(b.length) +
              " lies across a page boundary and does not fit its record (a header write cut by "
              "a kill)");
      continue;
    }
    // Besides the verdict, this call leaves the record's key in built for the lookup and the
    // messages below.
    if (record_key(pos, b, &why) != kOk) {
      // A record with a blank fixed part has no key and needs no entry, so it passes without a
      // finding; other failures are damage.
      if (why.rfind("it has no key", 0) != 0) damage("dat", pos, "record: " + why);
      continue;
    }
    check_record(pos, b, "dat", pos);
    // Vectors compare by length as well as content, so a match needs an index key of exactly
    // key_len bytes.
    const auto found = key_to_pos.find(built);
    if (found == key_to_pos.end()) {
      add("dat", pos, CheckFinding::kUnindexedRecord,
          "record " + describe_question_key(built.data()) +
              " has no index entry (an add or delete stopped between its record and its key)");
    } else {
      add("dat", pos, CheckFinding::kUnindexedRecord,
          "record " + describe_question_key(built.data()) + " is in the index with position " +
              num(found->second) +
              ", not its own (a moved rewrite stopped before its key "
              "changed or before the old copy was freed)");
    }
  }
}

// The circular, doubly linked chain of resource records from resource_anchor, in ascending
// order of identifiers.
void FileSetChecker::check_resources(const char* name, const RawFile& file, const FileHeader& h) {
  // Must be given idx_ itself, since the address decides which set of rules applies.
  const bool is_index = &file == &idx_;
  const uint32_t anchor = h.resource_anchor;
  if (anchor == 0) {
    damage(name, 0, "resource_anchor is 0: the file has no resource anchor");
    return;
  }
  // A wrong anchor position does not stop the check; the chain is still followed from where the
  // header points.
  if (is_index && anchor != kIndexAnchorPosition)
    damage(name, 0, "resource_anchor is " + num(anchor) + ", not 512");
  if (!is_index && anchor != kDataFirstBlock)
    damage(name, 0, "resource_anchor is " + num(anchor) + ", not the first block at 256");

  std::set<uint32_t> on_chain;
  uint32_t pos = anchor;
  uint32_t prev = 0;
  // Needed because identifiers (0, 0) are valid for the anchor: compared with the initial last_ids
  // of 0, the first record would count as out of order.
  bool have_ids = false;
  bool found_directory = false;
  uint64_t last_ids = 0;
  // Every record takes at least its 22-byte header, so no chain is longer than this.
  const uint64_t step_limit = uint64_t{h.logical_end} / res::kHeaderSize + 2;
  for (uint64_t step = 0;; ++step) {
    // A proper chain leaves the loop at the link back to the anchor, before any position comes up
    // twice, so a repeat means that a link leads into the middle.
    if (step > step_limit || !on_chain.insert(pos).second) {
      damage(name, pos,
             "the resource chain comes back to " + num(pos) + " without closing at the anchor");
      return;
    }
    ResourceHeader r;
    // A position below 128 would lie in the file header, which also catches a next link of 0.
    if (pos < hdr::kSize || !file.read_resource_header(pos, &r)) {
      damage(name, pos, "resource record at " + num(pos) + " lies outside the file");
      return;
    }
    const std::string what = "resource record at " + num(pos);
    // Without the right marker the links and sizes mean nothing, so the walk ends here, whereas a
    // wrong size or owner is reported and the walk goes on.
    if (r.marker != res::kMarkerValue) {
      damage(name, pos, what + " has the marker " + hex(r.marker, 4) + ", not 0xFEFE");
      return;
    }
    // A record at 256 with 100 bytes ends at byte 355, which must not be above logical_end. The
    // sum is made in 64 bits, so a huge total cannot wrap below it.
    if (uint64_t{pos} + r.total - 1 > h.logical_end || r.total < res::kHeaderSize)
      damage(name, pos, what + " with total " + num(r.total) + " does not lie within logical_end");
    // The minimum keeps the subtraction from wrapping: a total of 10 leaves room for 0 data bytes,
    // not for about four billion.
    if (r.length > r.total - std::min<uint32_t>(r.total, res::kHeaderSize))
      damage(name, pos, what + " has " + num(r.length) + " data bytes, more than its total allows");
    if (r.container_id != h.container_id)
      damage(name, pos, what + " carries container_id " + num(r.container_id));
    if (is_index) {
      if (pos == anchor && r.total != kIndexAnchorTotal)
        damage(name, pos, "the resource anchor's area has total " + num(r.total) + ", not 512");
      if (h.node_size != 0 && (pos % h.node_size != 0 || r.total % h.node_size != 0))
        damage(name, pos, what + " is not a whole node-sized area");
    } else if (chain_complete_ && blocks_.count(pos) == 0) {
      damage(name, pos, what + " is not a block of the data file's chain");
    }
    // The anchor's prev link points to the last record, which is unknown until the chain closes,
    // so it is tested there.
    if (pos != anchor && r.prev != prev)
      damage(name, pos, what + " has prev_resource " + num(r.prev) + ", not " + num(prev));
    uint8_t id_bytes[res::kIdPrefixSize];
    if (r.length >= res::kIdPrefixSize &&
        file.read(uint64_t{pos} + res::kHeaderSize, id_bytes, sizeof id_bytes)) {
      // Joins both identifiers into one number that sorts by the first and then the second: (0, 1)
      // becomes 1 and (1, 0) becomes 0x100000000.
      const uint64_t ids = (uint64_t{get_le32(id_bytes)} << 32) | get_le32(id_bytes + 4);
      if (pos == anchor && ids != 0)
        damage(name, pos, "the resource anchor carries identifiers other than (0, 0)");
      // The anchor's data is its two identifiers and an empty name; the data file's definition
      // directory is named "IS!DEF".
      uint8_t name_bytes[res::kDirNameSize] = {};
      // Reads no more than the record holds behind its identifiers. Bytes not read stay 0 from the
      // initialiser, so a short name is compared as if padded with zeros.
      const bool have_name =
          r.length >= res::kIdPrefixSize + 1 &&
          file.read(uint64_t{pos} + res::kHeaderSize + res::kIdPrefixSize, name_bytes,
                    std::min<size_t>(sizeof name_bytes, r.length - res::kIdPrefixSize));
      if (pos == anchor && (r.length != res::kAnchorDataLength || !have_name || name_bytes[0] != 0))
        damage(name, pos, "the resource anchor's data is not its identifiers and an empty name");
      if (!is_index && ids == res::kDataDirectoryId) {
        found_directory = true;
        uint8_t want[res::kDirNameSize] = {};
        // The rest of want stays 0, so the comparison also demands that nothing follows the name
        // within its field.
        std::memcpy(want, res::kDirectoryName, sizeof res::kDirectoryName);
        if (r.length < res::kDirContents || !have_name ||
            std::memcmp(name_bytes, want, sizeof want) != 0)
          damage(name, pos, what + " is not the definition directory \"IS!DEF\" it names");
      }
      // Equal identifiers are reported too, so a passing chain has no duplicates.
      if (have_ids && ids <= last_ids) damage(name, pos, what + " is out of identifier order");
      have_ids = true;
      last_ids = ids;
    } else {
      damage(name, pos, what + " is too short to hold its identifiers");
    }
    prev = pos;
    // The normal way out of the loop. For an anchor that is alone, both its links must point to
    // itself.
    if (r.next == anchor) {
      ResourceHeader first;
      if (file.read_resource_header(anchor, &first) && first.prev != pos)
        damage(name, anchor, "the anchor's prev_resource is not the last record " + num(pos));
      break;
    }
    pos = r.next;
  }
  if (!is_index && !found_directory)
    damage(name, anchor, "the resource chain holds no definition directory (0, 1)");
  if (!is_index && chain_complete_) {
    // Completes the comparison of the two chains: above, a record on the resource chain had to be
    // a block; here a resource block has to be on the resource chain.
    for (const auto& [p, b] : blocks_) {
      if (b.marker == blk::kResource && on_chain.count(p) == 0)
        damage(name, p, "resource record at " + num(p) + " is not on the resource chain");
    }
  }
}

// The data file comes first because the index entries are judged by its header and blocks. If one
// file cannot be loaded, the other is still checked on its own.
CheckReport FileSetChecker::run() {
  const bool have_dat = load_header(dat_, "dat", &dh_);
  const bool have_idx = load_header(idx_, "idx", &ih_);
  const IsamIndexDef& def = def_.index_defs[0];

  if (have_dat) {
    // The tree inside the data file is the free-space index, whose keys are 12 bytes long and may
    // repeat.
    check_header("dat", dh_, hdr::kVariableDataFile, 12, 1);
    check_fixed_fields("dat", dat_, dh_,
                       {1, 0, 1, def_.data_extension,
                        static_cast<uint16_t>(def_.data_mode & hdr::kPermanentModeBits)});
    if (dh_.record_length != def_.fixed_length)
      damage("dat", 0, "record_length is " + num(dh_.record_length) + ", not 12");
    check_file_mode("dat", dh_, def_.data_mode);
    walk_blocks();
    const RawTree space(dat_, dh_);
    std::set<uint32_t> space_nodes;
    // Taken after the chain walk, so that only damage in the tree itself decides whether unreached
    // nodes may be judged.
    const size_t before_space = report_.findings.size();
    check_tree_of("dat", space, &space_nodes);
    const bool space_sound = damage_since(before_space);
    for (uint32_t node : space_nodes) {
      // The block starts 10 bytes before the node's image. For a node below 10 the subtraction
      // wraps, and the test on the next line reports it whatever the lookup found.
      const auto it = blocks_.find(node - static_cast<uint32_t>(blk::kHeaderSize));
      if (node < blk::kHeaderSize || it == blocks_.end() || it->second.marker != blk::kNode) {
        // Behind the last block of a broken chain a node cannot be looked up, so it is not
        // reported.
        if (chain_complete_ || (!blocks_.empty() && node <= blocks_.rbegin()->first))
          damage("dat", node,
                 "free-space node at " + num(node) + " is not the image of a node block");
      }
    }
    check_unlinked_nodes("dat", dat_, dh_, space_nodes, space_sound);
    // Must follow check_tree_of(), which collects the torn nodes whose keys are to be skipped.
    check_space_keys(space.leaf_entries());
    check_resources("dat", dat_, dh_);
  }
  if (have_idx) {
    check_header("idx", ih_, hdr::kIndexFile, static_cast<uint16_t>(def.key_len),
                 static_cast<uint8_t>(def.allow_duplicates));
    check_fixed_fields("idx", idx_, ih_,
                       {0, hdr::kIndexPadding, 0, def_.index_extension,
                        static_cast<uint16_t>(def_.index_mode & hdr::kPermanentModeBits)});
    if (ih_.record_length != 0)
      damage("idx", 0, "record_length is " + num(ih_.record_length) + ", not 0");
    if (ih_.serial_counter != 0)
      damage("idx", 0,
             "serial_counter is " + num(ih_.serial_counter) +
                 ", not 0: only the data file's allocator counts");
    check_file_mode("idx", ih_, def_.index_mode);
    // With 512-byte nodes a logical_end of 2047 passes, since 2048 is four whole areas.
    if (ih_.node_size != 0 && (uint64_t{ih_.logical_end} + 1) % ih_.node_size != 0)
      damage("idx", 0, "logical_end " + num(ih_.logical_end) + " does not end a whole node");
    if (ih_.logical_end < kIndexFirstNode - 1)
      damage(
          "idx", 0,
          "logical_end " + num(ih_.logical_end) + " lies before the resource anchor's area ends");
    const RawTree index(idx_, ih_);
    std::set<uint32_t> index_nodes;
    const size_t before_index = report_.findings.size();
    check_tree_of("idx", index, &index_nodes);
    // The soundness is read here, before the node positions are judged below, so it covers the
    // findings of the tree check alone.
    check_unlinked_nodes("idx", idx_, ih_, index_nodes, damage_since(before_index));
    for (uint32_t node : index_nodes) {
      if (node < kIndexFirstNode || (ih_.node_size != 0 && node % ih_.node_size != 0))
        damage("idx", node, "index node at " + num(node) + " is not a node area of the file");
    }
    const std::vector<RawLeafEntry> entries = index.leaf_entries();
    // Without the data file's header there is nothing to compare the entries with, so they are
    // only counted.
    if (have_dat) {
      check_index_entries(entries);
    } else {
      report_.counts.index_entries = static_cast<uint32_t>(entries.size());
    }
    check_resources("idx", idx_, ih_);
    const uint64_t held = uint64_t{ih_.physical_end} + 1;
    // With 512-byte nodes and both ends at 2047, held is 2048. A file of up to 2560 bytes is taken
    // as a stopped allocation, and one more byte makes it damage.
    if (idx_.size() > held) {
      // A node allocation writes the new node area before the header prefix that takes it in:
      // one stopped between the two leaves that one area behind physical_end.
      if (ih_.physical_end == ih_.logical_end && ih_.node_size != 0 && held % ih_.node_size == 0 &&
          idx_.size() - held <= ih_.node_size)
        add("idx", static_cast<uint32_t>(held), CheckFinding::kUnlinkedNode,
            "the file has " + num(idx_.size()) + " bytes, a node area more than physical_end " +
                num(ih_.physical_end) +
                " + 1 (a node allocation stopped between the node and "
                "the header)");
      else
        damage("idx", 0,
               "the file has " + num(idx_.size()) + " bytes, more than physical_end " +
                   num(ih_.physical_end) + " + 1");
    }
  }
  // The explicit move avoids copying the findings, since a member is not moved by a plain return.
  // It leaves the checker without its report.
  return std::move(report_);
}

}  // namespace

const char* check_kind_name(CheckFinding::Kind kind) {
  // There is no default case, so a compiler can warn about an enumerator without a name; the
  // return at the end serves values outside the enumeration.
  switch (kind) {
    case CheckFinding::kDamage:
      return "damage";
    case CheckFinding::kUnreadable:
      return "unreadable";
    case CheckFinding::kUnpostedSplit:
      return "unposted-split";
    case CheckFinding::kUnwrittenBlock:
      return "unwritten-block";
    case CheckFinding::kUnrecordedFree:
      return "unrecorded-free";
    case CheckFinding::kUnindexedRecord:
      return "unindexed-record";
    case CheckFinding::kCountLag:
      return "count-lag";
    case CheckFinding::kStaleLeftLink:
      return "stale-left-link";
    case CheckFinding::kUnlinkedNode:
      return "unlinked-node";
    case CheckFinding::kStaleSeal:
      return "stale-seal";
    case CheckFinding::kTornFreeSpaceNode:
      return "torn-free-space-node";
    case CheckFinding::kTornBlockHeader:
      return "torn-block-header";
  }
  return "unknown";
}

size_t CheckReport::damage_count() const {
  return static_cast<size_t>(
      std::count_if(findings.begin(), findings.end(),
                    [](const CheckFinding& f) { return f.kind == CheckFinding::kDamage; }));
}

// Together with damage and unreadable this splits the findings into three groups without overlap.
size_t CheckReport::benign_count() const {
  return static_cast<size_t>(
      std::count_if(findings.begin(), findings.end(), [](const CheckFinding& f) {
        return f.kind != CheckFinding::kDamage && f.kind != CheckFinding::kUnreadable;
      }));
}

bool CheckReport::unreadable() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const CheckFinding& f) { return f.kind == CheckFinding::kUnreadable; });
}

// Benign findings do not count against the files, but an unreadable part does, since what was not
// read cannot be vouched for.
bool CheckReport::sound() const {
  return damage_count() == 0 && !unreadable();
}

CheckReport check_file_set(const IsamFileDef& def, const std::string& data_path,
                           const std::string& index_path, Env& env,
                           const RecordValidator& validator) {
  // The checker lives only for this call, so the references it holds to the definition and the
  // validator stay valid.
  FileSetChecker checker(env, def, data_path, index_path, validator);
  return checker.run();
}

// Derives both paths from one base name and hands over to the overload with explicit paths.
CheckReport check_file_set(const IsamFileDef& def, const std::string& base, Env& env,
                           const RecordValidator& validator) {
  return check_file_set(def, Store::file_name(base, ".dat"), Store::file_name(base, ".idx"), env,
                        validator);
}

}  // namespace store
