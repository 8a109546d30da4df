// The question bank over the store: the question file set (question/file_set.h) as a Bank.
//
// A FileSetBank owns its store and the file set's definition. `open` sets the store up as every
// program does (question::init_store) and opens the files shared, or read-only when this user
// may not write them (question::open_file_set); `create` makes a new file set. Every store
// operation runs under the bracket given to `set_operation_bracket` (the ending-signal guard of
// the program and drillpad-admin), so no signal ends a process in the middle of one.
//
// The store keeps a set position and a current question between operations; the bank keeps
// track of both and uses them where the caller goes on from the question it last read, as the
// program's walks do: a `next` after the number the last step found is one set step, and only
// a step from elsewhere walks the class from its end (the store starts a set at either end
// only). In the editor mode (set_editor_mode) a rewrite or remove of the question last read acts
// on the store's current question, as the program always has. A rewrite or remove given a
// version reads the question again just before the change and compares its stored bytes. Every
// rewrite and remove holds the question's key lock (store::Store::isam_lock_key) from before
// that read to after the write, so no other copy's rewrite or remove of the question through a
// bank comes between them; only a program that changes the files without taking key locks
// could.
//
// A Version is the stored record's bytes as read into the program's record buffer, the NULs
// behind its last string cut (never shorter than the fixed part), so that what an add or a
// rewrite wrote and what a read gives back of it compare equal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "question/bank.h"
#include "question/file_set.h"
#include "question/location.h"
#include "store/env.h"
#include "store/file_header.h"
#include "store/store.h"

namespace question {

class FileSetBank : public Bank {
 public:
  // The file set with base name `base` (no extension). REQUIRES: `env` outlives the bank.
  explicit FileSetBank(const std::string& base, store::Env* env = store::default_env());
  ~FileSetBank() override;  // closes what is open
  FileSetBank(const FileSetBank&) = delete;
  FileSetBank& operator=(const FileSetBank&) = delete;

  // Sets the store up as every program does (question::init_store). A second set-up is refused
  // as the store refuses it (125); `open` and `create` set it up when nobody has.
  [[nodiscard]] store::Error set_up();
  // Sets the store up (once) and opens the file set in the mode `check` chooses, read-only
  // after all when the shared open is refused for lack of access. On failure the store stays
  // set up, so `system_error` tells why; `create` or another `open` may follow.
  [[nodiscard]] store::Error open(const WriteCheck& check = write_access_error);
  // Makes the file set, which stays open for this copy alone: close its files and open it
  // again to share it. REQUIRES: not open.
  [[nodiscard]] store::Error create();
  // Closes the files; the store stays set up.
  [[nodiscard]] store::Error close_files();
  // Closes the files and shuts the store down; nothing when not set up.
  [[nodiscard]] store::Error close();
  bool is_open() const { return open_; }
  bool is_set_up() const { return set_up_; }
  // The mode of the last open.
  OpenMode mode() const { return mode_; }
  // Why the last open is read-only when another copy writes the files over a network file
  // system (question::writer_refusal_text); empty otherwise.
  const std::string& writing_refused() const { return writing_refused_; }
  // The errno of the store's last failed system call (store::Store::last_errno).
  int system_error() const { return store_.last_errno(); }
  const std::string& base_name() const { return def_->base_name(); }
  // Points the bank at the file set with base name `base`; the store stays as it is.
  // REQUIRES: not open.
  void set_base_name(const std::string& base);
  // The header of the data file (`index` false) or the index file as the store last read it.
  [[nodiscard]] store::Error file_header(bool index, store::FileHeader* out) const;
  // Every store operation from now on runs under `bracket` (null: none).
  // REQUIRES: `bracket` outlives the bank's use of it.
  void set_operation_bracket(store::OperationBracket* bracket);

  // --- Bank ---
  bool read_only() const override;
  std::string where() const override { return def_->base_name(); }
  store::Error first(const ClassCode& cls, StoredQuestion* out) override;
  store::Error last(const ClassCode& cls, StoredQuestion* out) override;
  store::Error next(const ClassCode& cls, int32_t after, StoredQuestion* out) override;
  store::Error previous(const ClassCode& cls, int32_t before, StoredQuestion* out) override;
  store::Error get(const ClassCode& cls, int32_t number, StoredQuestion* out) override;
  store::Error add(const Question& q, Version* version) override;
  store::Error rewrite(const Question& q, const Version* expected, Version* version) override;
  store::Error remove(const ClassCode& cls, int32_t number, const Version* expected) override;
  store::Error classes(std::vector<ClassSummary>* out) override;
  store::Error scan(const ClassCode* cls, const QuestionVisitor& visit) override;
  store::Error next_free_number(const ClassCode& cls, int32_t* out) override;

  // With `on` set the bank acts as the program's editor always has: a rewrite or remove of the
  // question last read or written acts on the store's current question as it stands, with the
  // store's own checks (another copy's change since shows as 158 or 160 there), and a rewrite
  // keeps the reserved fields of the record as it was read. Otherwise (the default) a rewrite or
  // remove given no version finds the question by its key and reads it first (kNotFound when it
  // is gone), and a rewrite writes the reserved fields empty, as drillpad-admin always has.
  void set_editor_mode(bool on);

 private:
  struct Place {
    ClassCode cls{};
    int32_t number = 0;
    friend bool operator==(const Place&, const Place&) = default;
  };
  int data_no() const { return def_->def().data_file_no; }
  int index_no() const { return data_no() + 1; }
  // One set operation of `kind` (first, last, next, previous) into `fixed`, the set and the
  // current question followed.
  store::Error set_operation(const ClassCode& cls, int kind, uint8_t* fixed);
  store::Error step(const ClassCode& cls, int kind, uint8_t* fixed);
  // A step, then the found question read into `*out` (see bank.h for a failed read).
  store::Error walk(const ClassCode& cls, int kind, StoredQuestion* out);
  store::Error step_past(const ClassCode& cls, int32_t number, bool forward, StoredQuestion* out);
  // Makes the question with that key current (an equal search).
  store::Error find(const Place& place, uint8_t* fixed);
  // Reads the current question whole.
  store::Error read_current(StoredQuestion* out);
  // Makes the question current, by its key and a read unless it is current already.
  store::Error make_current(const Place& place);
  // Makes the question current and compares what is stored now with `expected`.
  store::Error check_version(const Place& place, const Version& expected);
  // `change` with the question's key lock held (store::Store::isam_lock_key): every rewrite and
  // remove, so that no other copy's checked change of the question comes between a check of
  // what is stored and the write.
  store::Error under_key_lock(const Place& place, const std::function<store::Error()>& change);
  store::Error rewrite_now(const Question& q, const Version* expected, Version* version);
  store::Error remove_now(const ClassCode& cls, int32_t number, const Version* expected);
  // The bytes a rewrite of `q` writes.
  std::vector<uint8_t> packed_for_rewrite(const Question& q);

  store::Store store_;
  std::unique_ptr<QuestionFileDef> def_;
  bool set_up_ = false;
  bool open_ = false;
  OpenMode mode_ = OpenMode::kShared;
  std::string writing_refused_;
  bool editor_mode_ = false;
  // The store's class set and the key it stands at; none when the bank cannot say (no set, a
  // set of one key, a failure that may have moved it).
  std::optional<Place> set_;
  // The store's current question; none when the bank cannot say. Its stored bytes when known.
  std::optional<Place> current_;
  std::vector<uint8_t> current_bytes_;
  bool current_bytes_known_ = false;
};

}  // namespace question
