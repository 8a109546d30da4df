#include "app/walk.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "app/buffers.h"
#include "app/program.h"
#include "question/packed_question.h"

namespace app {
namespace {

std::unique_ptr<Walk> g_walk;

question::ClassCode selected_class() {
  return question::class_code_of(program_buffers.class_code);
}

// The question with that number, by its whole key.
store::Error find_question(int32_t number, question::StoredQuestion* out) {
  return program_bank().get(selected_class(), number, out);
}

}  // namespace

store::Error ClassWalk::step(WalkStep step, question::StoredQuestion* out) {
  question::Bank& bank = program_bank();
  const question::ClassCode code = selected_class();
  store::Error e = store::kNotFound;
  switch (step) {
    case WalkStep::kFirst:
      e = bank.first(code, out);
      break;
    case WalkStep::kLast:
      e = bank.last(code, out);
      break;
    case WalkStep::kNext:
      if (!at_) return store::kNoCurrentSet;
      e = bank.next(code, *at_, out);
      break;
    case WalkStep::kPrev:
      if (!at_) return store::kNoCurrentSet;
      e = bank.previous(code, *at_, out);
      break;
  }
  // A key found moves the walk to it, also when its question could not be read; a first or
  // last step that found nothing leaves the walk nowhere.
  const bool found = e == store::kOk || e == store::kRecordMismatch || out->version.bytes.empty();
  if (found) {
    at_ = out->question.number;
  } else if (step == WalkStep::kFirst || step == WalkStep::kLast) {
    at_.reset();
  }
  return e;
}

store::Error ClassWalk::seek(int32_t number, question::StoredQuestion* out) {
  // Through the class in order, so that next and previous go on from the question found.
  store::Error e = step(WalkStep::kFirst, out);
  while (e == store::kOk && out->question.number != number) e = step(WalkStep::kNext, out);
  return e;
}

store::Error ListWalk::step(WalkStep step, question::StoredQuestion* out) {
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
    const store::Error e = find_question(numbers_[static_cast<size_t>(at)], out);
    if (e == store::kNotFound) continue;  // deleted since the list was made
    at_ = at;
    return e;
  }
  return store::kNotFound;
}

store::Error ListWalk::seek(int32_t number, question::StoredQuestion* out) {
  const store::Error e = find_question(number, out);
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
  // Each round swaps the last open place with one from 0 to i - 1, itself included. Lists of 0 or
  // 1 numbers skip the loop.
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

// Destroys the previous walk with its position, so a reference from program_walk() must not be
// kept across this call. Null brings back a ClassWalk at the next use.
void set_program_walk(std::unique_ptr<Walk> walk) {
  g_walk = std::move(walk);
}

}  // namespace app
