// Initialisation and the file-set operations.

#include "store/internal/store_impl.h"

#include <new>

#include "store/internal/space_host.h"
#include "store/store.h"

namespace store {

namespace {
constexpr int kMaxFiles = 300;
constexpr int kMaxFilesWithReserve = 297;
constexpr int kMaxNodeSectors = 511;  // node_size is a 16-bit field
constexpr int kMaxSegments = 7;
constexpr uint16_t kModeNoIndexAnchor = 0x0800;
constexpr size_t kFillBufferSize = 2048;
}  // namespace

StoreImpl::StoreImpl(Env* env) : env_(env ? env : default_env()) {}

StoreImpl::~StoreImpl() {
  // A destructor has nobody to report a failed close to; the files are closed either way.
  if (initialised_) (void)isam_shutdown();
}

Error StoreImpl::isam_init(int node_buffers, int files, int node_sectors) {
  if (files > kMaxFiles || files < 0) return fail(kTooManyFiles, -1);
  if (files > kMaxFilesWithReserve) return fail(kTooManyFilesReserved, -1);
  if (node_sectors < 1 || node_sectors > kMaxNodeSectors) return fail(kBadNodeSectors, -1);
  if (node_buffers < 0) return fail(kNoMemory, -1);
  if (initialised_) return fail(kAlreadyInitialised, -1);
  try {
    node_size_ = static_cast<uint16_t>(node_sectors * 128);
    slots_.resize(static_cast<size_t>(files + kReservedSlots));
    pool_.emplace(static_cast<size_t>(node_buffers), node_size_);
    fill_buffer_.assign(kFillBufferSize, 0xFF);
  } catch (const std::bad_alloc&) {
    slots_.clear();
    pool_.reset();
    fill_buffer_.clear();
    return fail(kNoMemory, -1);
  }
  initialised_ = true;
  return kOk;
}

Error StoreImpl::isam_shutdown() {
  if (!initialised_) return fail(kNotInitialised, -1);
  Error first = kOk;
  for (int i = 0; i < slot_count(); ++i) {
    if (slot(i).state != SlotState::kOpen) continue;
    const Error r = close_file(i);
    if (r != kOk) {
      // The table goes away: whatever could not be closed cleanly is dropped.
      discard_slot(i);
      if (first == kOk) first = r;
    }
  }
  locks_.clear();
  slots_.clear();
  pool_.reset();
  set_index_ = -1;
  fill_buffer_.clear();
  initialised_ = false;
  return first;
}

// Definitions this store can serve: a base name and one index, kept in the ".idx" file. Index
// members (several indexes in one index file) are never made by this program.
Error StoreImpl::check_definition(const IsamFileDef& def) const {
  if (def.file_name == nullptr || def.file_name[0] == '\0') return kEmptyName;
  if (def.index_count < 1 || def.index_count > 1) return kTooManyIndexes;
  if (def.index_defs == nullptr) return kBadDefinition;
  return kOk;
}

Error StoreImpl::choose_file_numbers(const IsamFileDef& def, int* data_no) const {
  if (def.requested_file_no >= 0) {
    *data_no = def.requested_file_no;
    return kOk;
  }
  const int index_files = 1;
  const int last = slot_count() - kReservedSlots - index_files;
  for (int n = 0; n <= last && n + 1 < slot_count(); ++n) {
    if (slots_[static_cast<size_t>(n)].state == SlotState::kFree &&
        slots_[static_cast<size_t>(n) + 1].state == SlotState::kFree) {
      *data_no = n;
      return kOk;
    }
  }
  return kNoFreeSlot;
}

Error StoreImpl::setup_index(int file_no, const IsamIndexDef& idx) {
  if (idx.segment_count > kMaxSegments || idx.segment_count < 0)
    return fail(kTooManySegments, file_no);
  if (idx.segment_count > 0 && idx.segment_defs == nullptr) return fail(kBadDefinition, file_no);
  int total = 0;
  for (int i = 0; i < idx.segment_count; ++i) total += idx.segment_defs[i].byte_count;
  const int expected = idx.allow_duplicates ? idx.key_len - 4 : idx.key_len;
  if (total != expected) return fail(kBadSegmentLength, file_no);
  IndexSetup& s = slot(file_no).index;
  s.defined = true;
  s.key_len = idx.key_len;
  s.key_kind = idx.key_kind;
  s.allow_duplicates = idx.allow_duplicates;
  s.skip_null_keys = idx.skip_null_keys;
  s.pad_char = idx.pad_char;
  s.segments.assign(idx.segment_defs, idx.segment_defs + idx.segment_count);
  s.index_name = idx.index_name ? idx.index_name : "";
  return kOk;
}

void StoreImpl::forget_file_set(IsamFileDef& def, int data_no) {
  for (int f : {data_no + 1, data_no}) {
    if (f >= 0 && f < slot_count() && slot(f).state == SlotState::kOpen && close_file(f) != kOk) {
      discard_slot(f);
    }
  }
  def.data_file_no = -1;
}

Error StoreImpl::start_file_set(IsamFileDef& def, int* data_no) {
  if (!initialised_) return kNotInitialised;
  Error r = check_definition(def);
  if (r == kOk) r = choose_file_numbers(def, data_no);
  if (r != kOk) def.data_file_no = -1;
  return r;
}

Error StoreImpl::isam_open_files(IsamFileDef& def) {
  int n = 0;
  Error r = start_file_set(def, &n);
  if (r != kOk) return r;
  // The data file's claim waits for the network caches (if any) for both files.
  set_settled_ = false;
  struct Unsettle {
    bool& settled;
    ~Unsettle() { settled = false; }
  } unsettle{set_settled_};
  r = open_file(n, Store::file_name(def.file_name, data_extension_), def.data_mode);
  if (r != kOk) {
    def.data_file_no = -1;
    return r;
  }
  def.data_file_no = static_cast<int16_t>(n);
  slot(n).first_field = def.first_field ? def.first_field : "";
  slot(n).last_field = def.last_field ? def.last_field : "";
  // The trees copy key_length bytes of every key they are given: a header whose key length is
  // not that of the keys the store builds (the 12-byte space key, the definition's index key)
  // would make them read past those keys.
  const FileHeader& dh = slot(n).header;
  if (dh.file_kind == hdr::kVariableDataFile && dh.key_length != std::tuple_size_v<SpaceKey>)
    r = kBadHeader;
  // The set operations hand the caller record_length bytes, into a buffer made for the
  // definition's fixed part.
  if (dh.record_length > def.fixed_length) r = kBadHeader;
  if (r == kOk)
    r = open_file(n + 1, Store::file_name(def.file_name, index_extension_), def.index_mode);
  if (r == kOk && slot(n + 1).header.member_count != def.index_count - 1) r = kMemberCountMismatch;
  if (r == kOk && slot(n + 1).header.key_length != def.index_defs[0].key_len) r = kBadHeader;
  if (r == kOk) r = setup_index(n + 1, def.index_defs[0]);
  if (r != kOk) {
    forget_file_set(def, n);
    return r;
  }
  return kOk;
}

Error StoreImpl::isam_create_files(IsamFileDef& def) {
  int n = 0;
  Error r = start_file_set(def, &n);
  if (r != kOk) return r;
  const IsamIndexDef& idx = def.index_defs[0];
  r = create_data_file(n, Store::file_name(def.file_name, data_extension_), def.fixed_length,
                       def.data_extension, def.data_mode);
  if (r != kOk) {
    def.data_file_no = -1;
    return r;
  }
  def.data_file_no = static_cast<int16_t>(n);
  slot(n).first_field = def.first_field ? def.first_field : "";
  slot(n).last_field = def.last_field ? def.last_field : "";

  r = create_index_file(n + 1, Store::file_name(def.file_name, index_extension_), idx.key_len,
                        idx.key_kind, idx.allow_duplicates, def.index_count - 1,
                        def.index_extension, def.index_mode);
  const bool index_made = r == kOk;
  if (r == kOk) r = setup_index(n + 1, idx);
  if (r == kOk) r = create_resource_anchor(n);
  if (r == kOk && !(def.index_mode & kModeNoIndexAnchor)) r = create_resource_anchor(n + 1);
  if (r == kOk) r = store_definition(n, def, nullptr, nullptr);
  if (r != kOk) {
    // Whatever this call made is removed again; a file that was there before is left alone.
    // The failure of the creation is the one reported, not that of a removal behind it.
    if (index_made) (void)delete_file(n + 1);
    (void)delete_file(n);
    def.data_file_no = -1;
    return r;
  }
  return kOk;
}

Error StoreImpl::isam_close_files(IsamFileDef& def) {
  const int n = def.data_file_no;
  Error r = close_file(n);
  if (n >= 0 && n + 1 < slot_count() && slot(n + 1).state == SlotState::kOpen) {
    const Error r2 = close_file(n + 1);
    if (r == kOk) r = r2;
  }
  if (r == kOk) def.data_file_no = -1;
  return r;
}

}  // namespace store
