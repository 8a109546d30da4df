// The machinery behind the store's face (store/store.h): one StoreImpl per Store, holding the
// file table, the node pool, the lock table and the last error, with every routine the
// operations are built from.
//
// Headers under store/internal/ are this machinery. Only the store itself includes them, and its
// own tests where they poke at the files' innards; everything outside store/ goes through
// store/store.h (and the format headers, which describe bytes, not the store's state).
//
// A StoreImpl is a whole store: it offers the operations of the face as well, and a test may
// drive one directly. The one thing the face adds is the last-error bookkeeping at the end of
// each operation (finish()); failures met on the way are recorded by fail() as they happen.
// Two StoreImpls in one process behave like two copies of the program (their descriptors and
// locks are separate). Not thread-safe: one thread per store.
//
// Layers, by source file:
//   store_impl.cpp  initialisation, the file-set operations (isam_create/open/close_files)
//   file_layer.cpp  file table, names, creation, opening, closing, header and byte I/O
//   locks.cpp       byte locks on the lock bytes (position | 0x04000000) and the lock table
//   space.cpp       taking space at the logical end of a file
//   resources.cpp   resource records and the stored file definition
//   data_file.cpp   blocks of the data file: best-fit allocation, writing, releasing, reading
//   space_rebuild.cpp  the rebuild of a torn free-space index from the chain of blocks
//   records.cpp     the record operations (add, rewrite, delete, re-read) and the set
//                   operations (first, last, next, previous in set)
//   set_scan.cpp    the read-only scan of a set
//   key_lock.cpp    the key locks of changes that check what is stored first
//
// The two trees are reached through their hosts: IndexHost (store/internal/index_host.h) for
// the index file and SpaceHost (store/internal/space_host.h) for the data file's free-space
// index. Both read their nodes through the store's node pool, which has as many buffers as
// `isam_init` was given.
//
// The current question: the data file's slot keeps its position (0 = none), the index file's
// slot the key built from it. One set state serves the whole store (see set_index()).
//
// The file layer works on file numbers. A later change to a shared file's header follows:
//   lock_header -> read_header -> change header(file_no) -> write_header_prefix/rest ->
//   unlock_header.
//
// Descriptors are never closed behind the caller's back to save handles: Linux gives a process
// far more descriptors than two files and the status log need. So no file is ever temporarily
// closed and the reopen failure (error 38) cannot arise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/block_format.h"
#include "store/env.h"
#include "store/errors.h"
#include "store/file_def.h"
#include "store/file_header.h"
#include "store/file_system.h"
#include "store/internal/file_slot.h"
#include "store/internal/lock_table.h"
#include "store/internal/space_host.h"
#include "store/node_pool.h"
#include "store/store.h"

namespace store {

// What `find_resource` reports about a record it found.
struct FoundResource {
  uint32_t position = 0;  // position of the resource record
  uint32_t length = 0;    // its data length
  uint32_t copied = 0;    // data bytes copied into the caller's buffer
};

// The data of a definition directory holding `image` in slot 0, stamped with the time now: what
// StoreImpl::store_definition() adds as a resource record.
std::vector<uint8_t> definition_directory(const std::vector<uint8_t>& image);
// The same for the image of `def`, with no extensions given, as creation stores it.
std::vector<uint8_t> definition_directory(const IsamFileDef& def);

class StoreImpl {
 public:
  // Bit offset of the lock bytes: a lock on position p locks the byte at p | kLockBase.
  static constexpr uint32_t kLockBase = 0x04000000;
  // Attempts at a busy header lock (and a record lock on position 0) before giving up.
  static constexpr int kLockAttempts = 3002;
  static constexpr int kReservedSlots = 3;

  explicit StoreImpl(Env* env = default_env());
  ~StoreImpl();
  StoreImpl(const StoreImpl&) = delete;
  StoreImpl& operator=(const StoreImpl&) = delete;

  // --- the operations of the face, as store/store.h describes them ---
  Error isam_init(int node_buffers, int files, int node_sectors);
  Error isam_create_files(IsamFileDef& def);
  Error isam_open_files(IsamFileDef& def);
  Error isam_close_files(IsamFileDef& def);
  Error isam_shutdown();
  Error isam_first_in_set(int index_no, const void* target, void* record, int prefix_length);
  Error isam_last_in_set(int index_no, const void* target, void* record, int prefix_length);
  Error isam_next_in_set(int index_no, void* record);
  Error isam_prev_in_set(int index_no, void* record);
  Error isam_reread_vrecord(int data_no, void* buffer, int32_t buffer_size);
  Error isam_add_vrecord(int data_no, const void* record, int32_t length);
  Error isam_rewrite_vrecord(int data_no, const void* record, int32_t length);
  Error isam_delete_vrecord(int data_no);
  Error isam_scan_set(int index_no, const void* target, int prefix_length,
                      const SetScanVisitor& visit);
  Error isam_lock_key(int data_no, const void* key, int key_length);
  Error isam_unlock_key(int data_no, const void* key, int key_length);
  // Where the key locks lie (key_lock.cpp): beyond the writer rule's bytes (file_system.h).
  static constexpr uint64_t kKeyLockBase = uint64_t{1} << 48;

  int set_index() const { return set_index_; }
  uint32_t current_position(int data_no) const;
  Env* env() const { return env_; }
  bool initialised() const { return initialised_; }
  // The header of open file `file_no` as last read or written; a query, the last error stays.
  Error file_header(int file_no, FileHeader* header) const;

  // --- the last error ---
  // The end of every operation of the face: its result becomes the last error.
  Error finish(Error result) {
    last_error_ = result;
    return result;
  }
  // The last operation's result; during an operation, the last failure it met (which is what
  // an internal stop reports).
  Error last_error() const { return last_error_; }
  // The file of the last failure, -1 for none or the store as a whole.
  int16_t last_error_file() const { return last_error_file_; }
  int last_errno() const { return last_errno_; }  // errno of the last failed system call
  // Why the last open refused writing with kWriterElsewhere (store/file_system.h).
  const WriterRefusal& writer_refusal() const { return writer_refusal_; }

  // The internal-error stop (status_log.h), with the last error. Node changes still buffered
  // are dropped first: the program ends here, and a harness whose stop hook carries on can
  // then shut the store down without meeting them again.
  [[noreturn]] void stop(int internal_error);

  // --- file layer ---
  Error create_data_file(int file_no, const std::string& name, uint16_t record_length,
                         uint16_t extension_size, uint16_t mode);
  Error create_index_file(int file_no, const std::string& name, int key_length, int key_type,
                          int duplicates, int members, uint16_t extension_size, uint16_t mode);
  Error open_file(int file_no, const std::string& name, uint16_t mode);
  Error close_file(int file_no);
  // The open's write of the file mode into the header; see file_layer.cpp.
  Error write_open_mode(int file_no, bool update_marked);
  // Writes the `length` bytes of the header copy at header `offset` (>= 12) alone.
  Error write_header_field(int file_no, size_t offset, uint32_t length);
  Error delete_file(int file_no);
  Error read_header(int file_no);
  Error write_header_prefix(int file_no);
  Error write_header_rest(int file_no);
  // Both halves, as write_header_prefix and then write_header_rest would write them: one write
  // of the whole header when the rest follows the prefix in the file, as it always does.
  Error write_header_both(int file_no);
  Error read_at(int file_no, uint32_t position, void* buf, uint32_t length);
  Error write_at(int file_no, uint32_t position, const void* buf, uint32_t length);
  // A hint that `length` bytes at `position` are read soon; nothing when they are not mapped.
  void prefetch_at(int file_no, uint32_t position, uint32_t length) const;

  int slot_count() const { return static_cast<int>(slots_.size()); }
  // REQUIRES: 0 <= file_no < slot_count().
  FileSlot& slot(int file_no) { return slots_.at(static_cast<size_t>(file_no)); }
  const FileSlot& slot(int file_no) const { return slots_.at(static_cast<size_t>(file_no)); }
  FileHeader& header(int file_no) { return slot(file_no).header; }
  uint16_t node_size() const { return node_size_; }
  // REQUIRES: initialised().
  NodePool& node_pool() { return *pool_; }

  // --- locks ---
  Error lock_header(int file_no, uint32_t position);
  Error unlock_header(int file_no, uint32_t position);
  Error lock_record(int file_no, uint32_t position);
  Error unlock_record(int file_no, uint32_t position);
  // The block lock on the block at `position` (the lock byte of its start), and its release.
  // A block lock lasts as long as the operation that took it: see locks.cpp.
  Error lock_block(int file_no, uint32_t position);
  Error unlock_block(int file_no, uint32_t position);
  // Every block lock this copy holds in the file let go: the end of an operation.
  void let_go_block_locks(int file_no);
  // A free-space count change held back in the operation (FileSlot::space_count_held), written
  // now: the end of an operation whose later step did not take it in.
  void write_held_space_count(int file_no);
  // Both of the above at the end of a record operation on data file `data_no`, leaving the
  // last error, its file and errno as the operation left them.
  void end_operation(int data_no) {
    const Error error = last_error_;
    const int16_t error_file = last_error_file_;
    const int error_errno = last_errno_;
    let_go_block_locks(data_no);
    write_held_space_count(data_no);
    last_error_ = error;
    last_error_file_ = error_file;
    last_errno_ = error_errno;
  }
  const LockTable& lock_table() const { return locks_; }

  // --- space ---
  // Takes `size` bytes behind the logical end; `*position` gets their start. The caller holds
  // the header lock and writes the header afterwards.
  Error extend_file(int file_no, uint32_t size, uint32_t* position);
  // Finds a block able to hold a record of `record_length` bytes; `*position` gets the block
  // position (0 on failure) and `*block_total`, when given, its block_total. The block lock on
  // it stays held until the caller lets it go (a record operation, at its end).
  // With `record` given, a block appended at the end gets the record in the same write as its
  // header (`*written` true); a reused block is left for write_block (`*written` false).
  Error allocate_block(int file_no, uint32_t record_length, uint32_t* position,
                       uint32_t* block_total = nullptr, const void* record = nullptr,
                       bool* written = nullptr);
  // Writes `record` into the block at `position`, splitting off a tail above 64 bytes (and above
  // a block header and a fixed part) as a new free block. The first form reads the block's
  // header; the second takes the block_total its caller has just read or written there (the
  // block allocate_block handed out, or the current record's block) and reads nothing.
  Error write_block(int file_no, uint32_t position, const void* record, uint32_t record_length);
  Error write_block(int file_no, uint32_t position, const void* record, uint32_t record_length,
                    uint32_t block_total);
  // Makes the block at `position` free, merged with a free block right behind it when that one
  // can be had, and records it in the free-space index.
  Error release_block(int file_no, uint32_t position);
  // The record's first record_length bytes into `buffer`, and its block header into `*header`.
  Error read_fixed_part(int file_no, uint32_t position, void* buffer, BlockHeader* header);
  // The whole record into `buffer`; `*length` gets its length (0 on failure).
  Error read_record(int file_no, uint32_t position, void* buffer, uint32_t buffer_size,
                    uint32_t* length);
  // The block header at `position`; 123 for an unknown marker.
  Error read_block_header(int file_no, uint32_t position, BlockHeader* header);

  // --- resources ---
  Error create_resource_anchor(int file_no);
  // Builds the image of `def` and puts it in slot 0 of a new definition directory.
  // `data_extension` / `index_extension` may be null (stored as zero).
  Error store_definition(int data_file_no, const IsamFileDef& def, const char* data_extension,
                         const char* index_extension);
  // Walks the chain for identifiers (id1, id2); copies at most `buf_size` data bytes into `buf`
  // (which may be null when `buf_size` is 0). 404 when the data did not fit.
  Error find_resource(int file_no, uint32_t id1, uint32_t id2, uint8_t* buf, uint32_t buf_size,
                      FoundResource* found);
  // Makes a new resource record of `data` (which starts with its two identifiers) and links it
  // into the chain in identifier order.
  Error add_resource(int file_no, const uint8_t* data, uint32_t length);

 private:
  enum class Transfer { kRead, kWrite };

  Error fail(Error error, int file_no);
  Error sys_fail(Error error, int file_no);  // also records errno
  Error check_free_slot(int file_no) const;
  Error choose_file_numbers(const IsamFileDef& def, int* data_no) const;
  // What opening and creating a file set check first: an initialised store, a sound
  // definition, a free pair of slots (`*data_no` gets the data file's). On failure the
  // definition is marked closed.
  Error start_file_set(IsamFileDef& def, int* data_no);
  Error check_definition(const IsamFileDef& def) const;
  Error setup_index(int file_no, const IsamIndexDef& idx);
  // Puts the descriptor `fd` of file `name` into slot `file_no`, open with `mode`, its header
  // at position 0.
  FileSlot& take_slot(int file_no, int fd, const std::string& name, uint16_t mode);
  Error transfer(int file_no, Transfer dir, uint32_t position, void* buf, uint32_t length);
  Error fill_file(int file_no, uint32_t last_byte);
  Error finish_create(int file_no);
  void reset_slot(int file_no);
  void discard_slot(int file_no);
  Error load_cached_item(int file_no);
  void forget_file_set(IsamFileDef& def, int data_no);
  // The lock on position's byte.
  Error lock_byte(int file_no, uint32_t position, bool retries, Error refused);
  Error unlock_byte(int file_no, uint32_t position, Error refused);
  Error append_block(int file_no, uint32_t needed, uint32_t* position,
                     const void* record = nullptr);
  // The block header and record as one image in block_buffer_, for one write.
  const uint8_t* block_image(const BlockHeader& h, const void* record, uint32_t record_length);
  Error take_index_area(int file_no, uint32_t size, uint32_t* position);
  struct ChainPlace {
    uint32_t found = 0;  // position of the record with the identifiers sought, 0 = none
    uint32_t pred = 0;   // last record with smaller identifiers
    uint32_t succ = 0;   // first record with greater ones (the anchor when the walk wrapped)
  };
  Error walk_chain(int file_no, uint32_t id1, uint32_t id2, ChainPlace* place);
  Error update_neighbour(int file_no, uint32_t position, bool set_next, bool set_prev,
                         uint32_t target);
  Error open_slot(int file_no, FileSlot** out);
  Error check_position(int file_no, uint32_t position);
  // With `split_held`, a block that write_block will split (kept_on_write) is taken with the
  // count change of its key held back (FileSlot::space_count_held): the tail's key, going into
  // the index in the same operation, cancels it.
  Error reuse_free_block(int file_no, uint32_t needed, uint32_t* position, uint32_t* total,
                         bool split_held = false);
  // A failure of the free-space index that means its nodes are damaged (70), or that a key in
  // it could not be deleted because of that (146). The store rebuilds such an index from the
  // chain of blocks, which alone says what is free, and until that succeeds works around it: it
  // appends instead of reusing, and a released block stays free but unrecorded.
  static bool space_index_damaged(Error e) {
    return e == kDamagedNode || e == kFreeKeyDeleteFailed;
  }
  // Builds the free-space index of data file `file_no` anew from its chain of blocks and
  // switches the header to it (store/space_rebuild.cpp says in what order), unless the header's
  // root is no longer `seen_root`, the root the damage was met under: then another copy did.
  // Holds the header and file-start locks meanwhile, so other writers wait. REQUIRES: this copy
  // holds no node lock of the tree.
  Error rebuild_space_index(int file_no, uint32_t seen_root);
  Error take_free_block(int file_no, const uint8_t* key, uint32_t position, uint32_t* total,
                        bool hold_count = false);
  // The free block right behind another, taken out of the free-space index so that the block
  // before it can grow over it (a release merging, a rewrite growing in place).
  struct FreeBehind {
    uint32_t position = 0;       // 0: nothing taken
    BlockHeader header;          // its header, as it was
    SpaceKey key{};              // its space key, now deleted from the index
    bool lock_was_held = false;  // its block lock was this copy's before (a block it took)
    int32_t count_held = 0;      // the count change of its key's delete, held back (SpaceHost)
  };
  // What a block behind that cannot be read, or whose key vanished under its lock, does.
  enum class BadBehind { kFails, kPassedOver };
  // With `hold_count` the count change of the key's delete is held back, for the caller to
  // carry into its next change of the index (SpaceHost::hold_count).
  Error take_free_behind(int file_no, uint32_t position, uint32_t total, uint64_t at_least,
                         BadBehind bad, FreeBehind* behind, bool hold_count = false);
  void let_go_behind(int file_no, const FreeBehind& behind);
  Error write_block_header(int file_no, uint32_t position, const BlockHeader& h);
  Error bump_serial(int file_no);
  Error adjust_space_count(int file_no, int32_t delta);

  // Records.
  Error data_slot(int data_no, FileSlot** out);
  // 72 when the data file or its index was deleted or replaced under this copy.
  Error files_in_place(int data_no);
  IsamIndexDef index_definition(int index_no) const;
  Error key_of(int index_no, const uint8_t* record, uint32_t length, std::vector<uint8_t>* key);
  // The checks every change makes before it touches the files: 54 for a read-only file, then 72.
  Error check_writable(int data_no, const FileSlot& d);
  // Whether the index's current key leads elsewhere than `position` now, or nowhere (another
  // copy deleted or moved the question); false when it cannot be told.
  bool key_moved_away(int data_no, uint32_t position);
  // The checks of a record to be written (149, 33) and its key in the question index.
  Error check_record(int data_no, const FileSlot& d, const void* record, int32_t length,
                     std::vector<uint8_t>* key);
  Error add_key(int index_no, const std::vector<uint8_t>& key, uint32_t position);
  [[nodiscard]] bool undo_added_key(int index_no, const std::vector<uint8_t>& key,
                                    uint32_t position);

  // The steps of a rewrite, in the order it takes them. Where the new record goes: the current
  // block (`chosen` == `current`), grown over the free block behind it or not, or another,
  // larger block (`moved`).
  struct RewritePlace {
    uint32_t current = 0;       // the current record's block
    BlockHeader header;         // its header, as found
    uint32_t chosen = 0;        // the block the new record goes to
    uint32_t chosen_total = 0;  // that block's block_total
    bool moved = false;
    FreeBehind grown;  // the free block behind, when the current block grew over it
  };
  // Which key changes a rewrite made, to take them back.
  struct KeyChange {
    bool replaced = false;  // the unchanged key's position replaced by the moved record's
    bool added = false;     // the new key added
    bool deleted = false;   // the old key deleted
  };
  Error find_current_record(int data_no, const std::vector<uint8_t>& key, RewritePlace* place);
  Error grow_into_free_behind(int data_no, uint32_t needed, RewritePlace* place);
  Error move_to_new_block(int data_no, const uint8_t* record, uint32_t length, RewritePlace* place);
  void undo_room(int data_no, const RewritePlace& place);
  Error switch_keys(int index_no, const std::vector<uint8_t>& old_key,
                    const std::vector<uint8_t>& new_key, const RewritePlace& place,
                    KeyChange* change);
  void undo_switch(int index_no, const std::vector<uint8_t>& old_key,
                   const std::vector<uint8_t>& new_key, const RewritePlace& place,
                   const KeyChange& change);
  Error write_in_place(int data_no, const uint8_t* record, uint32_t length,
                       const RewritePlace& place);
  Error delete_key(int index_no, const std::vector<uint8_t>& key, uint32_t position);
  // The block header and fixed part at `position` (`size` bytes) into `image`, read until two
  // reads agree in a file others may write; `again` is working space of the same size.
  Error read_scanned_fixed(int data_no, uint32_t position, uint8_t* image, uint8_t* again,
                           uint32_t size);
  Error start_set(int index_no, const void* target, void* record, int prefix_length, bool last);
  Error finish_set(int index_no, uint32_t position, const uint8_t* found, void* record);

  Env* env_;
  bool initialised_ = false;
  std::vector<FileSlot> slots_;
  std::optional<NodePool> pool_;
  // The set state: index of the current set (-1 none), its prefix length and its key.
  int set_index_ = -1;
  uint16_t set_prefix_length_ = 0;
  std::array<uint8_t, 256> set_key_{};
  std::vector<uint8_t> fill_buffer_;
  std::vector<uint8_t> block_buffer_;  // working space of block_image, kept between calls
  uint16_t node_size_ = 0;
  std::string data_extension_ = ".dat";
  std::string index_extension_ = ".idx";
  LockTable locks_;
  Error last_error_ = kOk;
  int16_t last_error_file_ = -1;
  int last_errno_ = 0;
  WriterRefusal writer_refusal_;
  // A claim of the file set being opened has waited for the network caches already.
  bool set_settled_ = false;
};

}  // namespace store
