#include "study/due_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>

namespace study {

namespace {

// Changes held apart before they are folded in: at least this many, or an eighth of the copy.
constexpr size_t kFoldAtLeast = 1024;

// Key order, as the bytes compare: the first eight and the last four as big-endian numbers.
bool key_less(const auto& a, const auto& b) {
  static_assert(kReviewKeyLength == 12);
  auto part = [](const auto& k, size_t at, auto v) {
    std::memcpy(&v, k.data() + at, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
      if constexpr (sizeof v == 8) return __builtin_bswap64(v);
      if constexpr (sizeof v == 4) return __builtin_bswap32(v);
    }
    return v;
  };
  const uint64_t ha = part(a.key, 0, uint64_t{}), hb = part(b.key, 0, uint64_t{});
  return ha != hb ? ha < hb : part(a.key, 8, uint32_t{}) < part(b.key, 8, uint32_t{});
}

// Sorts entries that are in key order into due order, equal due times staying in key order. A
// stable radix sort of 64-bit words, each the due time's distance from the earliest (high half)
// over the entry's place (low half), 12 bits of the distance a pass, passing over the digits no
// entry has (due times a few months apart need two passes); the entries are then moved into
// the words' order in place. Due times more than 2^32 seconds apart are sorted by comparison
// instead.
template <typename E>
void sort_by_due(std::vector<E>* entries) {
  const size_t n = entries->size();
  if (n < 2) return;
  const auto [lo, hi] = std::minmax_element(entries->begin(), entries->end(),
                                            [](const E& a, const E& b) { return a.due < b.due; });
  const uint64_t earliest = static_cast<uint64_t>(lo->due);
  const uint64_t range = static_cast<uint64_t>(hi->due) - earliest;
  if (range > UINT32_MAX || n >= (size_t{1} << 31)) {
    std::stable_sort(entries->begin(), entries->end(),
                     [](const E& a, const E& b) { return a.due < b.due; });
    return;
  }
  std::vector<uint64_t> words(n), other(n);
  for (size_t i = 0; i < n; ++i)
    words[i] = ((static_cast<uint64_t>((*entries)[i].due) - earliest) << 32) | i;
  constexpr int kDigitBits = 12;
  for (int shift = 32; shift < 64 && (range >> (shift - 32)) != 0; shift += kDigitBits) {
    std::vector<size_t> counts(size_t{1} << kDigitBits, 0);
    const uint64_t mask = (uint64_t{1} << kDigitBits) - 1;
    for (const uint64_t w : words) ++counts[(w >> shift) & mask];
    size_t at = 0;
    for (size_t& c : counts) at += std::exchange(c, at);
    for (const uint64_t w : words) other[counts[(w >> shift) & mask]++] = w;
    words.swap(other);
  }
  // Entry i moves to where the word naming i lies: in place, a cycle of the permutation at a
  // time, each place marked done in its word's top bit (places are below 2^31).
  constexpr uint64_t kDone = uint64_t{1} << 31;
  E* e = entries->data();
  for (size_t start = 0; start < n; ++start) {
    if (words[start] & kDone) continue;
    E held = e[start];
    size_t to = start;
    for (;;) {
      const size_t from = words[to] & (kDone - 1);
      words[to] |= kDone;
      if (from == start) break;
      e[to] = e[from];
      to = from;
    }
    e[to] = held;
  }
}

}  // namespace

DueCache::Scope DueCache::scope_of(const question::ClassCode* only_class) {
  Scope s;
  if (only_class) {
    s.all = false;
    s.class_code = *only_class;
  }
  return s;
}

size_t DueCache::IndexKeyHash::operator()(const IndexKey& k) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

DueCache::IndexKey DueCache::index_key(const ReviewKey& key) {
  // The bytes of review_index_key, without its allocation.
  IndexKey k{};
  std::memcpy(k.data(), key.class_code.data(), question::kClassCodeSize);
  const auto n = static_cast<uint32_t>(key.number);
  for (std::size_t i = 0; i < 4; ++i)
    k[question::kClassCodeSize + i] = static_cast<uint8_t>(n >> (8 * (3 - i)));
  return k;
}

ReviewKey DueCache::key_of(const IndexKey& k) {
  ReviewKey key;
  std::memcpy(key.class_code.data(), k.data(), question::kClassCodeSize);
  uint32_t n = 0;
  for (std::size_t i = question::kClassCodeSize; i < k.size(); ++i) n = (n << 8) | k[i];
  key.number = static_cast<int32_t>(n);
  return key;
}

void DueCache::clear() {
  filled_ = false;
  by_due_.clear();
  by_key_.clear();
  by_key_made_ = false;
  changes_.clear();
  changed_by_due_.clear();
  damaged_.clear();
}

void DueCache::start_fill(size_t expected) {
  clear();
  by_due_.reserve(expected);
}

void DueCache::add(const ReviewKey& key, int64_t due) {
  by_due_.push_back({due, index_key(key), false});
}

void DueCache::add_damaged(const ReviewKey& key) {
  damaged_.push_back(key);
}

void DueCache::finish_fill(const Scope& scope, uint64_t count) {
  // The radix sort keeps equal due times in the order it is given, which must be key order.
  if (!std::is_sorted(by_due_.begin(), by_due_.end(), key_less<Entry, Entry>))
    std::sort(by_due_.begin(), by_due_.end(), key_less<Entry, Entry>);
  sort_by_due(&by_due_);
  scope_ = scope;
  count_ = count;
  filled_ = true;
}

bool DueCache::serves(const Scope& scope, uint64_t count) const {
  return filled_ && scope_ == scope && count_ == count;
}

void DueCache::apply(uint64_t before, const ReviewKey& key, std::optional<int64_t> due) {
  if (!filled_ || count_ != before) {
    clear();
    return;
  }
  count_ = before + 1;
  if (!scope_.holds(key)) return;
  std::erase(damaged_, key);
  const IndexKey k = index_key(key);
  const auto [it, first] = changes_.try_emplace(k, due);
  if (first) {
    // The key's first change since the fold: its entry, if it has one, is stale from now on.
    if (!by_key_made_) {
      by_key_ = by_due_;  // no change is held yet, so nothing in it is stale
      std::sort(by_key_.begin(), by_key_.end(), key_less<Entry, Entry>);
      by_key_made_ = true;
    }
    const Entry probe{0, k, false};
    const auto at = std::lower_bound(by_key_.begin(), by_key_.end(), probe, key_less<Entry, Entry>);
    if (at != by_key_.end() && at->key == k) {
      const auto in_due =
          std::lower_bound(by_due_.begin(), by_due_.end(), Entry{at->due, k, false});
      if (in_due != by_due_.end() && in_due->key == k) in_due->stale = true;
    }
  } else {
    if (it->second) changed_by_due_.erase(Entry{*it->second, k, false});
    it->second = due;
  }
  if (due) changed_by_due_.insert(Entry{*due, k, false});
  if (changes_.size() >= std::max(kFoldAtLeast, by_due_.size() / 8)) fold_changes();
}

void DueCache::fold_changes() {
  std::vector<Entry> kept;
  kept.reserve(by_due_.size());
  std::copy_if(by_due_.begin(), by_due_.end(), std::back_inserter(kept),
               [](const Entry& e) { return !e.stale; });
  by_due_.clear();
  std::merge(kept.begin(), kept.end(), changed_by_due_.begin(), changed_by_due_.end(),
             std::back_inserter(by_due_));
  by_key_.clear();
  by_key_made_ = false;
  changes_.clear();
  changed_by_due_.clear();
}

void DueCache::visit(int64_t at,
                     const std::function<void(const ReviewKey&, int64_t)>& visit) const {
  // Two runs in due order, merged: the copy without its stale entries, and the changes.
  auto a = by_due_.begin();
  auto b = changed_by_due_.begin();
  for (;;) {
    while (a != by_due_.end() && a->stale) ++a;
    const bool from_a = a != by_due_.end() && a->due <= at;
    const bool from_b = b != changed_by_due_.end() && b->due <= at;
    if (!from_a && !from_b) return;
    if (from_a && (!from_b || *a < *b)) {
      visit(key_of(a->key), a->due);
      ++a;
    } else {
      visit(key_of(b->key), b->due);
      ++b;
    }
  }
}

}  // namespace study
