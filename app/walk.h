// A walk: the order in which Home, End, PgDn and PgUp visit the questions of the selected class.
//
// Each step reads one question of the selected class from the program's bank (app/program.h)
// into the caller's StoredQuestion, as the bank leaves it (question/bank.h: on a failed read,
// the class and number found and the version cleared); the browsing commands (app/commands.h)
// then show it. `ClassWalk` is the bank's own order, the class in number order, going on from
// the number its last step found, as the store's set did: next and previous before any first or
// last step (or after one that found nothing) answer store::kNoCurrentSet. `ListWalk` follows a
// list of question numbers chosen at start-up (the questions due, or a shuffle); it passes over
// a number whose question is gone by the time the walk reaches it, and takes in one added
// during the run.
//
// A step that finds nothing answers store::kNotFound and leaves the walk where it was. `seek`
// reads a given question (Find goes there) so that the next step goes on from it; `place` puts
// the walk at a number without reading it (add looked the class's last number up).
// REQUIRES: the program's file set is open and the class is chosen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "question/bank.h"
#include "store/errors.h"

namespace app {

enum class WalkStep { kFirst, kLast, kNext, kPrev };

class Walk {
 public:
  virtual ~Walk() = default;
  [[nodiscard]] virtual store::Error step(WalkStep step, question::StoredQuestion* out) = 0;
  [[nodiscard]] virtual store::Error seek(int32_t number, question::StoredQuestion* out) = 0;
  // The walk goes on from question `number` (none: from nowhere, as at start).
  virtual void place(std::optional<int32_t> /*number*/) {}
  // True when a drill's verdict moves on to the next question of the walk (--due).
  virtual bool next_after_drill() const { return false; }
  // The question `number` was added in this run and is on the screen: the walk takes it in, and
  // the next step goes on from it.
  virtual void added(int32_t number) { (void)number; }
};

class ClassWalk : public Walk {
 public:
  store::Error step(WalkStep step, question::StoredQuestion* out) override;
  store::Error seek(int32_t number, question::StoredQuestion* out) override;
  void place(std::optional<int32_t> number) override { at_ = number; }

 private:
  std::optional<int32_t> at_;  // the number the last step found; none: no step yet
};

class ListWalk : public Walk {
 public:
  explicit ListWalk(std::vector<int32_t> numbers, bool next_after_drill = false)
      : numbers_(std::move(numbers)), next_after_drill_(next_after_drill) {}
  store::Error step(WalkStep step, question::StoredQuestion* out) override;
  store::Error seek(int32_t number, question::StoredQuestion* out) override;
  bool next_after_drill() const override { return next_after_drill_; }
  // A question added in the run joins the end of the list (End reaches it; PgUp from it goes
  // back into the list).
  void added(int32_t number) override;
  const std::vector<int32_t>& numbers() const { return numbers_; }

 private:
  std::vector<int32_t> numbers_;
  bool next_after_drill_;
  long at_ = -1;  // the list position last found; -1 before the first step
};

// `numbers` in an order given by `seed` alone: the same seed, the same order.
std::vector<int32_t> shuffled(std::vector<int32_t> numbers, uint64_t seed);

// The walk the browsing commands follow; a ClassWalk unless start-up chose another.
Walk& program_walk();
void set_program_walk(std::unique_ptr<Walk> walk);

}  // namespace app
