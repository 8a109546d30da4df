#include "app/walk.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "app/buffers.h"
#include "app/program.h"
#include "question/file_set.h"
#include "question/packed_question.h"

namespace app {
namespace {

std::unique_ptr<Walk> g_walk;

int index_no() {
  return question_file().def().data_file_no + 1;
}

question::ClassCode selected_class() {
  return question::class_code_of(program_buffers.class_code);
}

// Makes the question with that number current, by its whole key.
store::Error find_question(int32_t number, void* fixed) {
  const question::QuestionKey key = question::question_key(selected_class(), number);
  return program_store().isam_first_in_set(index_no(), key.data(), fixed,
                                           static_cast<int>(question::kKeyLength));
}

}  // namespace

store::Error ClassWalk::step(WalkStep step, void* fixed) {
  store::Store& db = program_store();
  const question::ClassCode code = selected_class();
  switch (step) {
    case WalkStep::kFirst:
      return db.isam_first_in_set(index_no(), code.data(), fixed, kClassCodeSize);
    case WalkStep::kLast:
      return db.isam_last_in_set(index_no(), code.data(), fixed, kClassCodeSize);
    case WalkStep::kNext:
      return db.isam_next_in_set(index_no(), fixed);
    case WalkStep::kPrev:
      return db.isam_prev_in_set(index_no(), fixed);
  }
  return store::kNotFound;
}

store::Error ClassWalk::seek(int32_t number, void* fixed) {
  // Through the class's set, so that next and previous go on from the question found.
  store::Error e = step(WalkStep::kFirst, fixed);
  while (e == store::kOk && question::number_of(static_cast<const uint8_t*>(fixed)) != number) {
    e = step(WalkStep::kNext, fixed);
  }
  return e;
}

store::Error ListWalk::step(WalkStep step, void* fixed) {
  const long size = static_cast<long>(numbers_.size());
  long at = 0;
  long direction = 1;
  switch (step) {
    case WalkStep::kFirst:
      break;
    case WalkStep::kLast:
      at = size - 1, direction = -1;
      break;
    case WalkStep::kNext:
      at = at_ + 1;
      break;
    case WalkStep::kPrev:
      at = at_ < 0 ? -1 : at_ - 1, direction = -1;
      break;
  }
  for (; at >= 0 && at < size; at += direction) {
    const store::Error e = find_question(numbers_[static_cast<size_t>(at)], fixed);
    if (e == store::kNotFound) continue;  // deleted since the list was made
    at_ = at;
    return e;
  }
  return store::kNotFound;
}

store::Error ListWalk::seek(int32_t number, void* fixed) {
  const store::Error e = find_question(number, fixed);
  if (e != store::kOk) return e;
  for (size_t i = 0; i < numbers_.size(); ++i) {
    if (numbers_[i] == number) at_ = static_cast<long>(i);
  }
  return e;
}

void ListWalk::added(int32_t number) {
  const auto it = std::find(numbers_.begin(), numbers_.end(), number);
  if (it == numbers_.end()) {
    numbers_.push_back(number);
    at_ = static_cast<long>(numbers_.size()) - 1;
  } else {
    at_ = static_cast<long>(it - numbers_.begin());
  }
}

std::vector<int32_t> shuffled(std::vector<int32_t> numbers, uint64_t seed) {
  // Fisher-Yates over a generator whose sequence the standard fixes; the standard's
  // distributions are not fixed, so the index is taken by hand.
  std::mt19937_64 random(seed);
  for (size_t i = numbers.size(); i > 1; --i) {
    const size_t j = static_cast<size_t>(random() % i);
    std::swap(numbers[i - 1], numbers[j]);
  }
  return numbers;
}

Walk& program_walk() {
  if (g_walk == nullptr) g_walk = std::make_unique<ClassWalk>();
  return *g_walk;
}

void set_program_walk(std::unique_ptr<Walk> walk) {
  g_walk = std::move(walk);
}

}  // namespace app
