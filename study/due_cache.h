// An in-memory copy of the due times of one scope of a user's review records (one class, or
// every class), in due order, tagged with the review file set's change count at the time it was
// true. It holds only due times that were checked (their record's fixed seal matched); the keys
// of records that failed are held beside them, so that every list served names them again.
//
// A `DueCache` knows nothing of files: its owner (ReviewStore) fills it from a walk, says which
// change count the walk began under, applies its own changes to it, and asks for it only while
// the file set's change count is still the one it was tagged with. Whoever changes the review
// records bumps that count before the change, so a copy whose tag still matches has missed no
// other copy's change. Plain value; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "question/record.h"
#include "study/review_record.h"

namespace study {

class DueCache {
 public:
  // The scope: `only_class`, or every class when null.
  struct Scope {
    bool all = true;
    question::ClassCode class_code{};
    bool operator==(const Scope&) const = default;
    bool holds(const ReviewKey& key) const { return all || key.class_code == class_code; }
  };
  static Scope scope_of(const question::ClassCode* only_class);

  // Drops everything: nothing is served until the next fill.
  void clear();
  // A fill: start_fill drops everything and makes room for about `expected` keys, add takes
  // each key with its due (in any order; key order, as a walk of the index hands them, sorts
  // fastest), and finish_fill makes the cache hold exactly those for `scope`, true at change
  // count `count`.
  void start_fill(size_t expected = 0);
  void add(const ReviewKey& key, int64_t due);
  // A record of the scope whose due time is damaged: left out of every visit, named by damaged().
  void add_damaged(const ReviewKey& key);
  void finish_fill(const Scope& scope, uint64_t count);
  // Whether the cache holds `scope` as it was at change count `count`.
  bool serves(const Scope& scope, uint64_t count) const;

  // A change of this copy's own, made after bumping the change count from `before` to
  // `before + 1`: applied when the cache was true at `before` (a key outside the scope changes
  // nothing in it but the tag), else the cache is dropped. nullopt `due`: the record is gone.
  // A damaged record's key, written whole or removed, is damaged no more.
  void apply(uint64_t before, const ReviewKey& key, std::optional<int64_t> due);

  // Every held key with due <= `at`, oldest due first, equal due times in key order.
  // REQUIRES: filled.
  void visit(int64_t at, const std::function<void(const ReviewKey&, int64_t)>& visit) const;
  // The keys given to add_damaged, less those changed since, in the order given. REQUIRES: filled.
  const std::vector<ReviewKey>& damaged() const { return damaged_; }

 private:
  using IndexKey = std::array<uint8_t, kReviewKeyLength>;  // review_index_key's bytes
  struct IndexKeyHash {
    size_t operator()(const IndexKey& k) const;
  };
  struct Entry {
    int64_t due = 0;
    IndexKey key{};
    bool stale = false;  // in by_due_: changed since, its due now in changes_
    // Due order, equal due times in key order.
    bool operator<(const Entry& o) const { return due != o.due ? due < o.due : key < o.key; }
  };
  static IndexKey index_key(const ReviewKey& key);
  static ReviewKey key_of(const IndexKey& k);
  // Puts the changes into by_due_ and forgets them.
  void fold_changes();

  bool filled_ = false;
  Scope scope_;
  uint64_t count_ = 0;
  // The copy as filled or last folded, in due order: what a visit reads straight through. Built
  // by a sort at the fill, rebuilt only by a fold once the changes are many. by_key_ is the
  // same in key order, where apply finds a key's due; made at the first apply that needs it
  // (a list alone never does), dropped by a fold.
  std::vector<Entry> by_due_;
  std::vector<Entry> by_key_;
  bool by_key_made_ = false;
  // This copy's changes since: each key changed, with its due now (nullopt: gone); its entry
  // in by_due_, if any, is marked stale. `changed_by_due_` holds those with a due, in due order.
  std::unordered_map<IndexKey, std::optional<int64_t>, IndexKeyHash> changes_;
  std::set<Entry> changed_by_due_;
  std::vector<ReviewKey> damaged_;  // few: a linear search finds one
};

}  // namespace study
