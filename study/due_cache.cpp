#include "study/due_cache.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace study {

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
  due_of_.clear();
}

void DueCache::fill(const Scope& scope, uint64_t count,
                    const std::vector<std::pair<ReviewKey, int64_t>>& entries) {
  clear();
  std::vector<std::pair<int64_t, IndexKey>> order;
  order.reserve(entries.size());
  due_of_.reserve(entries.size());
  for (const auto& [key, due] : entries) {
    const IndexKey k = index_key(key);
    order.emplace_back(due, k);
    due_of_.emplace(k, due);
  }
  std::sort(order.begin(), order.end());
  by_due_.insert(order.begin(), order.end());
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
  const IndexKey k = index_key(key);
  if (const auto it = due_of_.find(k); it != due_of_.end()) {
    by_due_.erase({it->second, k});
    due_of_.erase(it);
  }
  if (due) {
    by_due_.emplace(*due, k);
    due_of_.emplace(k, *due);
  }
}

void DueCache::visit(int64_t at,
                     const std::function<void(const ReviewKey&, int64_t)>& visit) const {
  for (const auto& [due, k] : by_due_) {
    if (due > at) break;
    visit(key_of(k), due);
  }
}

}  // namespace study
