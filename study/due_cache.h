// An in-memory copy of the due times of one scope of a user's review records (one class, or
// every class), in due order, tagged with the review file set's change count at the time it was
// true.
//
// A `DueCache` knows nothing of files: its owner (ReviewStore) fills it from a walk, says which
// change count the walk began under, applies its own changes to it, and asks for it only while
// the file set's change count is still the one it was tagged with. Whoever changes the review
// records bumps that count before the change, so a copy whose tag still matches has missed no
// other copy's change. Plain value; not thread-safe.
#pragma once

#include <array>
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
  // Holds exactly `entries` (key and due, any order) for `scope`, true at change count `count`.
  void fill(const Scope& scope, uint64_t count,
            const std::vector<std::pair<ReviewKey, int64_t>>& entries);
  // Whether the cache holds `scope` as it was at change count `count`.
  bool serves(const Scope& scope, uint64_t count) const;

  // A change of this copy's own, made after bumping the change count from `before` to
  // `before + 1`: applied when the cache was true at `before` (a key outside the scope changes
  // nothing in it but the tag), else the cache is dropped. nullopt `due`: the record is gone.
  void apply(uint64_t before, const ReviewKey& key, std::optional<int64_t> due);

  // Every held key with due <= `at`, oldest due first, equal due times in key order.
  // REQUIRES: filled.
  void visit(int64_t at, const std::function<void(const ReviewKey&, int64_t)>& visit) const;

 private:
  using IndexKey = std::array<uint8_t, kReviewKeyLength>;  // review_index_key's bytes
  struct IndexKeyHash {
    size_t operator()(const IndexKey& k) const;
  };
  static IndexKey index_key(const ReviewKey& key);
  static ReviewKey key_of(const IndexKey& k);

  bool filled_ = false;
  Scope scope_;
  uint64_t count_ = 0;
  std::set<std::pair<int64_t, IndexKey>> by_due_;
  std::unordered_map<IndexKey, int64_t, IndexKeyHash> due_of_;
};

}  // namespace study
