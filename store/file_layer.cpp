// The file layer: file table, names, creation, opening, closing, header and byte I/O.
//
// Modes on Linux. The shared mode opens read/write and the read-only mode opens read-only;
// every other mode opens read/write for exclusive use. Linux has no deny modes: nothing stops
// another process from opening an "exclusive" file, but such files are only ever used while
// they are being created, and files opened without the shared or read-only bit take no locks.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/block_format.h"
#include "store/internal/store_impl.h"
#include "store/status_log.h"
#include "store/tree_format.h"

namespace store {

namespace {
constexpr uint16_t kModeUnsupportedLow =
    0x0010;  // one of the two operating-mode bits this store does not provide
constexpr uint16_t kModeUnsupported = 0x0010 | 0x0020;
constexpr uint16_t kModeDrop40 = 0x0040;
constexpr uint16_t kModeKeepUpdateFlag = 0x4000;

bool has_container_mark(const std::string& name) {
  return name.find('!') != std::string::npos;
}
}  // namespace

// A failure met during an operation; finish() makes the operation's result the last error.
Error StoreImpl::fail(Error error, int file_no) {
  last_error_ = error;
  last_error_file_ = static_cast<int16_t>(file_no);
  return error;
}

Error StoreImpl::sys_fail(Error error, int file_no) {
  last_errno_ = errno;
  return fail(error, file_no);
}

void StoreImpl::stop(int internal_error) {
  if (pool_) pool_->drop_changes();
  internal_error_stop(internal_error, last_error_);
}

Error StoreImpl::file_header(int file_no, FileHeader* header) const {
  if (!initialised_) return kNotInitialised;
  if (file_no < 0 || file_no >= slot_count()) return kBadFileNumber;
  const FileSlot& s = slot(file_no);
  if (!s.is_open()) return kNotOpen;
  *header = s.header;
  return kOk;
}

Error StoreImpl::check_free_slot(int file_no) const {
  if (file_no < 0 || file_no >= slot_count()) return kBadFileNumber;
  if (slots_[static_cast<size_t>(file_no)].state != SlotState::kFree) return kNoFreeSlot;
  return kOk;
}

Error StoreImpl::open_slot(int file_no, FileSlot** out) {
  if (!initialised_) return fail(kNotInitialised, file_no);
  if (file_no < 0 || file_no >= slot_count()) return fail(kBadFileNumber, file_no);
  FileSlot& s = slot(file_no);
  switch (s.state) {
    case SlotState::kOpen:
      *out = &s;
      return kOk;
    case SlotState::kFree:
      return fail(kNotOpen, file_no);
    case SlotState::kReserved:
      return fail(kBadMemberCount, file_no);
  }
  stop(222);
}

void StoreImpl::reset_slot(int file_no) {
  FileSlot& s = slot(file_no);
  for (auto& k : s.key_buffers) k.clear();
  s.current_position = 0;
  s.current_key.clear();
  s.space_hint = {};
  if (set_index_ == file_no) set_index_ = -1;
}

// Drops a slot without writing anything: closes the descriptor (ignoring a failure), frees the
// member slots it reserved and forgets its block locks.
void StoreImpl::discard_slot(int file_no) {
  for (int i = 0; i < slot_count(); ++i) {
    if (slots_[static_cast<size_t>(i)].state == SlotState::kReserved &&
        slots_[static_cast<size_t>(i)].owner == file_no) {
      slots_[static_cast<size_t>(i)] = FileSlot{};
    }
  }
  locks_.remove_file(static_cast<int16_t>(file_no));
  if (pool_) pool_->forget_file(static_cast<int16_t>(file_no));
  if (set_index_ == file_no) set_index_ = -1;
  slot(file_no) = FileSlot{};  // the old descriptor closes here
}

FileSlot& StoreImpl::take_slot(int file_no, int fd, const std::string& name, uint16_t mode) {
  FileSlot& s = slot(file_no);
  s.fd = UniqueFd(env_, fd);
  s.name = name;
  s.mode = mode;
  s.state = SlotState::kOpen;
  s.header_pos = 0;
  s.rest_pos = hdr::kRestOffset;
  return s;
}

Error StoreImpl::transfer(int file_no, Transfer dir, uint32_t position, void* buf,
                          uint32_t length) {
  if (!initialised_ || file_no < 0 || file_no >= slot_count()) return fail(kNoSlotForIo, file_no);
  FileSlot& s = slot(file_no);
  switch (s.state) {
    case SlotState::kOpen:
      break;
    case SlotState::kFree:
    case SlotState::kReserved:
      return fail(kNoSlotForIo, file_no);
    default:
      stop(222);
  }
  auto* p = static_cast<uint8_t*>(buf);
  if (dir == Transfer::kRead) {
    if (!s.map_tried) {
      s.map_tried = true;
      s.map.attach(env_, s.fd.get());
    }
    if (s.map.active() && s.map.read(position, p, length)) {
      env_->note_mapped_read(s.fd.get(), position, length);
      return kOk;
    }
  }
  uint32_t done = 0;
  while (done < length) {
    ssize_t n;
    const uint64_t at = uint64_t{position} + done;
    switch (dir) {
      case Transfer::kRead:
        n = env_->pread(s.fd.get(), p + done, length - done, at);
        break;
      case Transfer::kWrite:
        n = env_->pwrite(s.fd.get(), p + done, length - done, at);
        break;
      default:
        stop(9452);
    }
    const Error short_error = dir == Transfer::kRead ? kShortRead : kShortWrite;
    if (n < 0) return sys_fail(short_error, file_no);
    if (n == 0) {
      last_errno_ = 0;
      return fail(short_error, file_no);
    }
    done += static_cast<uint32_t>(n);
  }
  if (dir == Transfer::kWrite) s.map.note_size(uint64_t{position} + length);
  return kOk;
}

Error StoreImpl::read_at(int file_no, uint32_t position, void* buf, uint32_t length) {
  return transfer(file_no, Transfer::kRead, position, buf, length);
}

Error StoreImpl::write_at(int file_no, uint32_t position, const void* buf, uint32_t length) {
  // The write path never changes the bytes; the one transfer routine takes a mutable pointer.
  return transfer(file_no, Transfer::kWrite, position, const_cast<void*>(buf), length);
}

Error StoreImpl::read_header(int file_no) {
  uint8_t raw[hdr::kSize];
  if (const Error r = read_at(file_no, slot(file_no).header_pos, raw, hdr::kSize)) return r;
  slot(file_no).header = FileHeader::decode(raw);
  return kOk;
}

Error StoreImpl::write_header_prefix(int file_no) {
  uint8_t raw[hdr::kSize];
  slot(file_no).header.encode(raw);
  return write_at(file_no, slot(file_no).header_pos, raw, hdr::kPrefixSize);
}

Error StoreImpl::write_header_rest(int file_no) {
  FileSlot& s = slot(file_no);
  uint8_t raw[hdr::kSize];
  s.header.encode(raw);
  // A fixed-length data file writes its header whole instead of the rest.
  if (s.header.file_kind == hdr::kFixedDataFile)
    return write_at(file_no, s.header_pos, raw, hdr::kSize);
  return write_at(file_no, s.rest_pos, raw + hdr::kRestOffset, hdr::kRestSize);
}

Error StoreImpl::write_header_both(int file_no) {
  FileSlot& s = slot(file_no);
  if (s.rest_pos != s.header_pos + hdr::kRestOffset) {
    if (const Error r = write_header_prefix(file_no)) return r;
    return write_header_rest(file_no);
  }
  uint8_t raw[hdr::kSize];
  s.header.encode(raw);
  return write_at(file_no, s.header_pos, raw, hdr::kSize);
}

Error StoreImpl::fill_file(int file_no, uint32_t last_byte) {
  const uint64_t end = uint64_t{last_byte} + 1;
  for (uint64_t at = 0; at < end;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(fill_buffer_.size(), end - at));
    if (const Error r = write_at(file_no, static_cast<uint32_t>(at), fill_buffer_.data(), n))
      return r;
    at += n;
  }
  return kOk;
}

// The last steps of both creations: the header defaults, the 0xFF fill up to logical_end and
// both header halves. A failure closes and deletes the new file.
Error StoreImpl::finish_create(int file_no) {
  FileSlot& s = slot(file_no);
  FileHeader& h = s.header;
  h.update_flag = 0;
  h.format_stamp = hdr::kFormatStampValue;
  h.format_code_1 = hdr::kFormatCodeValue;
  h.format_code_2 = hdr::kFormatCodeValue;
  h.name_limit = hdr::kNameLimitValue;
  for (auto& k : s.key_buffers) k.assign(h.key_length, 0);
  Error r = fill_file(file_no, h.logical_end);
  if (r == kOk) r = write_header_prefix(file_no);
  if (r == kOk) r = write_header_rest(file_no);
  if (r != kOk) {
    const std::string name = s.name;
    discard_slot(file_no);
    env_->unlink(name.c_str());
    return fail(r, file_no);
  }
  return kOk;
}

Error StoreImpl::create_data_file(int file_no, const std::string& name, uint16_t record_length,
                                  uint16_t extension_size, uint16_t mode) {
  if (!initialised_) return fail(kNotInitialised, file_no);
  mode &= static_cast<uint16_t>(~(kModeShared | kModeReadOnly));
  if (const Error r = check_free_slot(file_no)) return fail(r, file_no);
  if (name.empty()) return fail(kEmptyName, file_no);
  if (has_container_mark(name)) return fail(kContainerName, file_no);

  FileHeader h;
  const bool variable = (mode & kModeVariable) != 0;
  if (variable) {
    h.node_size = space_node_size(node_size_);
    h.branch_capacity = static_cast<uint16_t>(branch_capacity_for(h.node_size));
    if (h.branch_capacity / 16 < 3) return fail(kTooFewEntries, file_no);
    h.leaf_capacity = static_cast<uint16_t>(leaf_capacity_for(h.node_size, kSpaceKeyLength, true));
    h.leaf_entry_limit = static_cast<uint16_t>(entry_limit_for(h.node_size));
    h.key_option_flag = 1;
  } else if (record_length < 5) {
    return fail(kRecordLengthTooSmall, file_no);
  }
  h.definition_flags = 1;
  h.record_length = record_length;
  h.file_mode = mode;
  h.permanent_mode = mode & hdr::kPermanentModeBits;

  const int fd = env_->create_new(name.c_str());
  if (fd < 0) return sys_fail(errno == EEXIST ? kDataExists : kDataCreateFailed, file_no);

  FileSlot& s = take_slot(file_no, fd, name, mode);
  if (variable) {
    h.logical_end = h.node_size - 1u;
    h.file_kind = hdr::kVariableDataFile;
    h.key_length = kSpaceKeyLength;
  } else {
    h.logical_end = (128u + record_length - 1) / record_length * record_length - 1;
    h.file_kind = hdr::kFixedDataFile;
  }
  h.physical_end = h.logical_end;
  h.extension_size = extension_size;
  h.duplicates_flag = 1;
  s.header = h;
  return finish_create(file_no);
}

Error StoreImpl::create_index_file(int file_no, const std::string& name, int key_length,
                                   int key_type, int duplicates, int members,
                                   uint16_t extension_size, uint16_t mode) {
  if (!initialised_) return fail(kNotInitialised, file_no);
  if (members < 0 || members > 31) return fail(kBadMemberCount, file_no);
  if (file_no < 0 || file_no + members >= slot_count()) return fail(kBadFileNumber, file_no);
  for (int i = 0; i <= members; ++i) {
    if (const Error r = check_free_slot(file_no + i)) return fail(r, file_no);
  }
  if (name.empty()) return fail(kEmptyName, file_no);
  if (has_container_mark(name)) return fail(kContainerName, file_no);
  if (mode & kModeUnsupported) return fail(kUnsupportedMode, file_no);

  FileHeader h;
  h.node_size = node_size_;
  h.key_option_flag = (key_type & 0x10) ? 1 : 0;
  const int type = key_type & ~0x10;
  // A key shorter than one byte fits no node layout (and would divide by zero below).
  if (key_length < 1) return fail(kKeyTooLong, file_no);
  const int d = key_length + ((type & 0x04) ? 1 : 0) + ((type & 0x08) ? 1 : 0);
  const int branch = static_cast<int>(branch_capacity_for(node_size_));
  if (branch / (d + 4) < 3) return fail(kTooFewEntries, file_no);
  if (key_length > 255) return fail(kKeyTooLong, file_no);
  if (type & 0x03) return fail(kBadKeyType, file_no);
  const int h_count = duplicates ? branch / d : branch / (d + 4);
  if (h_count < 3) return fail(kTooFewEntries, file_no);
  h.leaf_capacity = static_cast<uint16_t>(leaf_capacity_for(node_size_, d, duplicates != 0));
  h.branch_capacity = static_cast<uint16_t>(branch);
  h.leaf_entry_limit = static_cast<uint16_t>(entry_limit_for(node_size_));
  h.key_length = static_cast<uint16_t>(key_length);
  h.key_type = static_cast<uint8_t>(type);
  h.duplicates_flag = duplicates ? 1 : 0;
  h.padding_byte = hdr::kIndexPadding;
  mode &= static_cast<uint16_t>(~(kModeShared | kModeReadOnly));
  h.file_mode = mode;
  h.permanent_mode = mode & hdr::kPermanentModeBits;

  const int fd = env_->create_new(name.c_str());
  if (fd < 0) return sys_fail(errno == EEXIST ? kIndexExists : kIndexCreateFailed, file_no);

  FileSlot& s = take_slot(file_no, fd, name, mode);
  h.member_count = static_cast<uint16_t>(members);
  h.extension_size = extension_size;
  h.logical_end =
      static_cast<uint32_t>((members * 128 + node_size_ + 127) / node_size_ * node_size_ - 1);
  h.physical_end = h.logical_end;
  h.file_kind = hdr::kIndexFile;
  s.header = h;
  for (int i = 1; i <= members; ++i) {
    FileSlot& m = slot(file_no + i);
    m.state = SlotState::kReserved;
    m.owner = static_cast<int16_t>(file_no);
  }
  return finish_create(file_no);
}

Error StoreImpl::open_file(int file_no, const std::string& name, uint16_t mode) {
  if (!initialised_) return fail(kNotInitialised, file_no);
  if (name.empty()) return fail(kEmptyName, file_no);
  if (const Error r = check_free_slot(file_no)) return fail(r, file_no);
  if (has_container_mark(name)) return fail(kContainerName, file_no);

  if ((mode & kModeShared) && (mode & kModeReadOnly)) mode &= static_cast<uint16_t>(~kModeShared);
  const Env::Access access = (!(mode & kModeShared) && (mode & kModeReadOnly))
                                 ? Env::Access::kReadOnly
                                 : Env::Access::kReadWrite;
  const int fd = env_->open(name.c_str(), access);
  if (fd < 0) return sys_fail(kOpenFailed, file_no);

  // Open so the header can be read; any failure below discards the slot.
  FileSlot& s = take_slot(file_no, fd, name, mode);

  auto refuse = [&](Error error) {
    discard_slot(file_no);
    return fail(error, file_no);
  };
  // Before anything is read or written: where copies cannot share, only one writes at a time.
  if ((mode & kModeShared) && !(mode & kModeReadOnly)) {
    if (const Error r = claim_writing(*env_, fd, !set_settled_, &s.sole_writer, &writer_refusal_))
      return refuse(r);
    if (s.sole_writer) set_settled_ = true;
  }
  if (const Error r = read_header(file_no)) return refuse(r);
  const FileHeader& h = s.header;
  if (h.file_kind > 2 || h.container_kind > 6) return refuse(kBadHeader);
  if (h.file_kind != hdr::kIndexFile && h.member_count > 0) return refuse(kBadHeader);
  if (h.node_size > node_size_) return refuse(kNodeSizeTooLarge);
  if (h.container_kind == 1 && h.node_size != node_size_) return refuse(kContainerNodeSize);
  if (h.name_limit > hdr::kNameLimitValue) return refuse(kNameLimit);
  if (h.format_stamp != hdr::kFormatStampValue) return refuse(kBadFormatStamp);
  if (h.key_length > 255) return refuse(kKeyTooLong);
  if (h.update_flag == hdr::kUpdateDamaged) return refuse(kUpdateFlag63);
  if (h.member_count > 31 || h.member_number > 0) return refuse(kBadMemberCount);
  if ((h.permanent_mode & kModeUnsupported) && !(mode & kModeReadOnly))
    return refuse(kUnsupportedMode);

  // The file itself and each index member. The file's own header stays where it was read: the
  // header_position field of a damaged file must not send later header writes elsewhere.
  reset_slot(file_no);
  if (h.key_type & 0x03) return refuse(kBadKeyType);
  for (auto& k : s.key_buffers) k.assign(h.key_length, 0);
  for (int i = 1; i <= h.member_count; ++i) {
    const int m = file_no + i;
    if (m >= slot_count()) return refuse(kBadFileNumber);
    if (slot(m).state != SlotState::kFree) return refuse(kNoFreeSlot);
    uint8_t raw[hdr::kSize];
    const uint64_t at = uint64_t{h.header_position} + 128u * static_cast<unsigned>(i);
    if (at > UINT32_MAX) return refuse(kBadHeader);
    if (const Error r = read_at(file_no, static_cast<uint32_t>(at), raw, hdr::kSize))
      return refuse(r);
    if (FileHeader::decode(raw).key_type & 0x03) return refuse(kBadKeyType);
  }
  for (int i = 1; i <= h.member_count; ++i) {
    FileSlot& m = slot(file_no + i);
    m.state = SlotState::kReserved;
    m.owner = static_cast<int16_t>(file_no);
  }

  Error result = kOk;
  if (s.header.update_flag != 0 && !(mode & kModeKeepUpdateFlag)) {
    s.header.update_flag = hdr::kUpdateMarked;
    result = kUpdateFlagSet;
  }

  uint16_t effective = static_cast<uint16_t>((mode & ~kModeUnsupported) | s.header.permanent_mode);
  if (effective & kModeUnsupportedLow) effective &= static_cast<uint16_t>(~kModeDrop40);
  s.mode = effective;
  if (effective != s.header.file_mode) {
    s.header.file_mode = effective;
    if (!(effective & kModeReadOnly)) {
      if (const Error r = write_open_mode(file_no, result == kUpdateFlagSet)) return refuse(r);
    }
  }

  const Error item = load_cached_item(file_no);
  if (item != kOk && item != kNoResources && item != kResourceNotFound && item != kEmptySlot &&
      result == kOk) {
    result = item;
  }
  if (result != kOk) {
    // Closing writes the header back when the update flag is set, which puts the mark on disk.
    if (close_file(file_no) != kOk) discard_slot(file_no);
    return fail(result, file_no);
  }
  return kOk;
}

// Writes the mode an open put into the header, and the update mark when it set one: those
// bytes alone. In a shared file the header read at the open may be old by now (other copies
// may have made a root, counted entries or grown the file since), and writing the whole header
// rest back would undo their changes.
Error StoreImpl::write_open_mode(int file_no, bool update_marked) {
  if (const Error r = write_header_field(file_no, hdr::kFileMode, 2)) return r;
  return update_marked ? write_header_field(file_no, hdr::kUpdateFlag, 1) : kOk;
}

// The `length` header bytes at `offset` (in the header rest) from the slot's header copy,
// where write_header_rest() would put them: the whole header of a fixed-length data file, the
// rest of any other.
Error StoreImpl::write_header_field(int file_no, size_t offset, uint32_t length) {
  FileSlot& s = slot(file_no);
  uint8_t raw[hdr::kSize];
  s.header.encode(raw);
  const bool whole = s.header.file_kind == hdr::kFixedDataFile;
  const uint32_t at = whole ? s.header_pos + static_cast<uint32_t>(offset)
                            : s.rest_pos + static_cast<uint32_t>(offset - hdr::kRestOffset);
  return write_at(file_no, at, raw + offset, length);
}

Error StoreImpl::close_file(int file_no) {
  if (!initialised_) return fail(kNotInitialised, file_no);
  if (file_no < 0 || file_no >= slot_count()) return fail(kBadFileNumber, file_no);
  FileSlot& s = slot(file_no);
  switch (s.state) {
    case SlotState::kOpen:
      break;
    case SlotState::kFree:
      return fail(kNotOpen, file_no);
    case SlotState::kReserved:
      return fail(kBadMemberCount, file_no);
    default:
      stop(222);
  }

  // The node pool writes every change through before it lets a buffer go, so a buffer that
  // still holds unwritten changes of a closing file means the store lost track of one.
  if (pool_ && pool_->holds_changes(static_cast<int16_t>(file_no))) stop(206);

  const uint8_t flag = s.header.update_flag;
  if (flag == hdr::kUpdateTransient) s.header.update_flag = 0;
  reset_slot(file_no);
  if (flag != 0) {
    // The header copy is the one read at the open, or at this copy's last change: in a shared
    // file other copies may have changed the root, the counts or the ends since, and a whole
    // header written back from it would put their old values back. Every other field reached
    // the disk when it was changed, so the update flag is all that close has to write, and it
    // does so under the header lock, as every header change is made.
    const uint32_t lock = s.rest_pos;
    if (const Error r = lock_header(file_no, lock)) return r;
    Error r = write_header_field(file_no, hdr::kUpdateFlag, 1);
    const Error u = unlock_header(file_no, lock);
    if (r == kOk) r = u;
    if (r != kOk) return r;
  }

  s.cached_item.clear();
  errno = 0;
  // A sole writer on a network file system hands its changes over before the lock goes.
  int rc = s.sole_writer ? env_->sync(s.fd.get()) : 0;
  if (rc != 0) {
    const int sync_errno = errno;
    (void)s.fd.reset();
    errno = sync_errno;
  } else {
    rc = s.fd.reset();
  }
  const int close_errno = errno;
  discard_slot(file_no);
  if (rc != 0) {
    last_errno_ = close_errno;
    return fail(kCloseFailed, file_no);
  }
  return kOk;
}

Error StoreImpl::delete_file(int file_no) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (s->takes_locks()) return fail(kCannotDeleteShared, file_no);
  const std::string name = s->name;
  if (const Error r = close_file(file_no)) return r;
  if (env_->unlink(name.c_str()) != 0) return sys_fail(kDeleteFailed, file_no);
  return kOk;
}

}  // namespace store
