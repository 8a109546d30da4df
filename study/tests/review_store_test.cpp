// The review file set through ReviewStore: get, put, remove and walks; the log's bound; two
// copies on the same files; a copy killed in the middle of its puts; a record that does not
// decode; and the shared question files left as they were.

#include "study/review_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "question/packed_question.h"
#include "study/tests/raw_review.h"
#include "tests/support/temp_dir.h"

namespace study {
namespace {

using test_support::TempDir;

// Drives ReviewStore through its public calls, with keys, times and states built from small
// integers so that each expected value can be worked out from a loop index. A put carries a whole
// new card state and one log entry: the state replaces the old one, the entry joins the log. The
// fixture opens one store on a base path in a temporary directory, and tests that need a second
// view open another store on that same path. The last test stands outside the fixture, because it
// lets the store choose its own location from the environment.
ReviewKey key(const char* cls, int32_t number) {
  ReviewKey k;
  // Copies the letters without the terminating zero; cls must fit in class_code, since the length
  // is not checked here.
  std::memcpy(k.class_code.data(), cls, std::strlen(cls));
  k.number = number;
  return k;
}

// The due time is one day after t, so state_at(500, 2) is due at 86,900. last_review is t itself,
// which lets a test tell which put wrote the state it reads back.
CardState state_at(int64_t t, uint32_t reps) {
  return {.due = t + 86'400,
          .stability = 1.5,
          .difficulty = 5,
          .reps = reps,
          .lapses = 0,
          .last_review = t};
}

// A null cls walks every class. A failed walk is recorded without stopping the test, and the keys
// gathered so far are returned.
std::vector<ReviewKey> keys_of(ReviewStore& s, const question::ClassCode* cls) {
  std::vector<ReviewKey> out;
  const ReviewStatus st = s.walk(cls, [&](const ReviewRecord& r) {
    out.push_back(r.key);
    return true;
  });
  EXPECT_TRUE(st.ok()) << st.text();
  return out;
}

class ReviewStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ReviewStatus s = a_.open(base_);
    ASSERT_TRUE(s.ok()) << s.text();
  }
  // A missing record is a success with an empty optional, so a failing status here is a real
  // error. Tests that expect a failure call the store's get directly.
  std::optional<ReviewRecord> get(ReviewStore& s, const ReviewKey& k) {
    std::optional<ReviewRecord> r;
    const ReviewStatus st = s.get(k, &r);
    EXPECT_TRUE(st.ok()) << st.text();
    return r;
  }

  // Declaration order matters: base_ is initialized from dir_, and a_ is destroyed before the
  // directory its files are in.
  TempDir dir_;
  std::string base_ = dir_.file("reviews");
  ReviewStore a_;
};

TEST_F(ReviewStoreTest, PutGetRemoveAndWalkInKeyOrder) {
  EXPECT_FALSE(get(a_, key("BIO", 1)).has_value());
  // Added out of order; numbers above 255 check that the key orders by number, not by bytes.
  for (const auto& [cls, n] : std::vector<std::pair<const char*, int32_t>>{
           {"BIO", 300}, {"ART", 2}, {"BIO", 1}, {"BIO", 256}, {"CHEM", 7}}) {
    ASSERT_TRUE(a_.put(key(cls, n), state_at(100 + n, 1), {100 + n, Verdict::kPass}).ok());
  }
  // A second put on an existing key: reps and last_review come from this one, while the log keeps
  // the entry of time 101 and gains the one of time 500.
  ASSERT_TRUE(a_.put(key("BIO", 1), state_at(500, 2), {500, Verdict::kFail}).ok());

  const std::optional<ReviewRecord> bio1 = get(a_, key("BIO", 1));
  ASSERT_TRUE(bio1.has_value());
  EXPECT_EQ(bio1->state.last_review, 500);
  EXPECT_EQ(bio1->state.reps, 2u);
  ASSERT_EQ(bio1->log.size(), 2u);
  EXPECT_EQ(bio1->log[0].time, 101);
  EXPECT_EQ(bio1->log[1].verdict, Verdict::kFail);

  // Compared as little-endian bytes, 256 (00 01) would come before 1 (01 00).
  const std::vector<ReviewKey> all = {key("ART", 2), key("BIO", 1), key("BIO", 256),
                                      key("BIO", 300), key("CHEM", 7)};
  EXPECT_EQ(keys_of(a_, nullptr), all);
  const question::ClassCode bio = key("BIO", 0).class_code;
  EXPECT_EQ(keys_of(a_, &bio), std::vector<ReviewKey>(all.begin() + 1, all.begin() + 4));
  const question::ClassCode none = key("ZOO", 0).class_code;
  EXPECT_TRUE(keys_of(a_, &none).empty());

  ASSERT_TRUE(a_.remove(key("BIO", 256)).ok());
  ASSERT_TRUE(a_.remove(key("BIO", 256)).ok());  // gone already: no failure
  EXPECT_FALSE(get(a_, key("BIO", 256)).has_value());
  EXPECT_EQ(keys_of(a_, &bio), (std::vector<ReviewKey>{key("BIO", 1), key("BIO", 300)}));
}

TEST_F(ReviewStoreTest, LogKeepsTheMostRecentEntriesAndTheWholeState) {
  // Ten entries past the bound, so times 1 to 10 must drop out and the log must start at 11.
  const int total = static_cast<int>(kMaxLogEntries) + 10;
  for (int i = 1; i <= total; ++i) {
    ASSERT_TRUE(a_.put(key("BIO", 1), state_at(i, static_cast<uint32_t>(i)),
                       {i, i % 3 ? Verdict::kPass : Verdict::kFail})
                    .ok());
  }
  const std::optional<ReviewRecord> r = get(a_, key("BIO", 1));
  ASSERT_TRUE(r.has_value());
  // The count in the state comes from the last put and is not cut down with the log.
  EXPECT_EQ(r->state.reps, static_cast<uint32_t>(total));
  ASSERT_EQ(r->log.size(), kMaxLogEntries);
  EXPECT_EQ(r->log.front().time, 11);
  EXPECT_EQ(r->log.back().time, total);
}

// A bracket that holds off signals must be open across an update or a remove as a whole, not
// only around each store operation inside it: between the read and the write too.
TEST_F(ReviewStoreTest, BracketSpansEachUpdateAndRemoveWhole) {
  struct Depth final : store::OperationBracket {
    int depth = 0, outermost = 0;
    void begin() override {
      // Counts only the step from depth 0 to 1, so brackets nested inside an open one leave
      // outermost alone.
      if (depth++ == 0) ++outermost;
    }
    void end() override { --depth; }
  } bracket;
  a_.set_operation_bracket(&bracket);
  // Stays at -1 if the callback is never called, which fails the check below as well.
  int depth_while_making = -1;
  ASSERT_TRUE(a_.update(key("BIO", 1), [&](const std::optional<ReviewRecord>&, CardState* s,
                                           ReviewEntry* e) {
                  // The callback runs after the old record is read and before the new one is
                  // written, the gap the bracket must cover.
                  depth_while_making = bracket.depth;
                  *s = state_at(100, 1);
                  *e = {100, Verdict::kPass};
                  return ReviewStatus::success();
                }).ok());
  EXPECT_GT(depth_while_making, 0);
  EXPECT_EQ(bracket.depth, 0);
  EXPECT_EQ(bracket.outermost, 1) << "the update's store operations ran in one bracket";
  ASSERT_TRUE(a_.remove(key("BIO", 1)).ok());
  EXPECT_EQ(bracket.depth, 0);
  EXPECT_EQ(bracket.outermost, 2);
  // The bracket is local to this test while a_ lives on in the fixture, so the pointer must be
  // cleared first.
  a_.set_operation_bracket(nullptr);
}

TEST_F(ReviewStoreTest, TwoCopiesInterleavedLoseNoReview) {
  ReviewStore b;
  ASSERT_TRUE(b.open(base_).ok());
  // Both review the same five questions in turn, and each its own class; the records grow, so
  // rewrites move them while the other copy has them in view.
  constexpr int kRounds = 200;
  for (int i = 0; i < kRounds; ++i) {
    // Five is odd, so each shared question also alternates between the copies: question 0 is put
    // by a_ at 0, by b at 5, by a_ at 10.
    ReviewStore& s = i % 2 ? b : a_;
    const CardState st = state_at(i, static_cast<uint32_t>(i));
    {
      const ReviewStatus p = s.put(key("SHARED", i % 5), st, {i, Verdict::kPass});
      ASSERT_TRUE(p.ok()) << i << ": " << p.text();
    }
    ASSERT_TRUE(s.put(key(i % 2 ? "B" : "A", i), st, {i, Verdict::kFail}).ok()) << i;
  }
  for (ReviewStore* s : {&a_, &b}) {
    for (int q = 0; q < 5; ++q) {
      const std::optional<ReviewRecord> r = get(*s, key("SHARED", q));
      ASSERT_TRUE(r.has_value()) << q;
      // 200 rounds over 5 questions give 40 entries each, which needs a log bound of at least 40.
      ASSERT_EQ(r->log.size(), static_cast<size_t>(kRounds / 5)) << q;
      for (size_t j = 0; j < r->log.size(); ++j) {
        // Question 2 must hold times 2, 7, 12 and so on up to 197; a lost update would leave a
        // gap.
        EXPECT_EQ(r->log[j].time, q + 5 * static_cast<int>(j)) << q;
      }
      EXPECT_EQ(r->state.last_review, kRounds - 5 + q);
    }
    const question::ClassCode a_class = key("A", 0).class_code;
    const question::ClassCode b_class = key("B", 0).class_code;
    EXPECT_EQ(keys_of(*s, &a_class).size(), static_cast<size_t>(kRounds / 2));
    EXPECT_EQ(keys_of(*s, &b_class).size(), static_cast<size_t>(kRounds / 2));
  }
}

TEST_F(ReviewStoreTest, CopyKilledAmidPutsLeavesFilesThatOpenAndRead) {
  // Closed before the fork, so that the child does not inherit an open store.
  ASSERT_TRUE(a_.close().ok());
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress[0]);
    ReviewStore s;
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent.
    if (!s.open(base_).ok()) ::_exit(2);
    // Each put is told to the parent once it is done: one byte per put.
    for (int i = 0;; ++i) {
      if (!s.put(key("KILL", i % 400), state_at(i, static_cast<uint32_t>(i)), {i, Verdict::kPass})
               .ok()) {
        ::_exit(3);
      }
      const char done = 1;
      if (::write(progress[1], &done, 1) != 1) ::_exit(4);
    }
  }
  ::close(progress[1]);
  // Past the first round of adds, so the kill falls among rewrites that grow and move records.
  constexpr int kSeen = 1500;
  int seen = 0;
  char buf[256];
  while (seen < kSeen) {
    const ssize_t n = ::read(progress[0], buf, sizeof buf);
    // With the parent's write end closed, a child that dies early makes read return 0 instead of
    // blocking forever.
    ASSERT_GT(n, 0) << "the child stopped after " << seen << " puts";
    // One read can bring up to 256 bytes, so seen may end somewhat above kSeen.
    seen += static_cast<int>(n);
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waits until the child is really gone before the files are opened again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  ReviewStore after;
  const ReviewStatus opened = after.open(base_);
  ASSERT_TRUE(opened.ok()) << opened.text();
  const question::ClassCode kill_class = key("KILL", 0).class_code;
  std::vector<ReviewKey> undecodable;
  int records = 0;
  const ReviewStatus walked = after.walk(
      &kill_class,
      [&](const ReviewRecord& r) {
        ++records;
        // Each put gives the state and its log entry the same time, so a difference would mean
        // half a put.
        EXPECT_EQ(r.log.back().time, r.state.last_review);
        EXPECT_TRUE(r.sealed) << "a record the kill left is read with its seal holding";
        return true;
      },
      &undecodable);
  ASSERT_TRUE(walked.ok()) << walked.text();
  EXPECT_TRUE(undecodable.empty());
  EXPECT_EQ(records, 400);
  // Every put the child reported done is there: question 0's log holds each of its reviews.
  const std::optional<ReviewRecord> q0 = get(after, key("KILL", 0));
  ASSERT_TRUE(q0.has_value());
  // With seen at 1500 the bound is 1499 / 400 = 3; puts 0, 400, 800 and 1200 went to question 0.
  // The child may have done more before the kill, hence no exact count.
  EXPECT_GE(q0->log.size(), static_cast<size_t>((seen - 1) / 400));
  // And the files take new reviews.
  EXPECT_TRUE(after.put(key("KILL", 0), state_at(1, 1), {1, Verdict::kPass}).ok());
}

TEST_F(ReviewStoreTest, RecordThatDoesNotDecodeIsReported) {
  ASSERT_TRUE(a_.put(key("BIO", 1), state_at(1, 1), {1, Verdict::kPass}).ok());
  ASSERT_TRUE(a_.put(key("BIO", 3), state_at(3, 1), {3, Verdict::kPass}).ok());
  {
    // Another writer's record under BIO 2: version 9.
    ReviewRecord odd{key("BIO", 2), state_at(2, 1), {}};
    std::vector<uint8_t> bytes = encode_review(odd);
    bytes[12] = 9;
    // A fatal assertion inside the helper only leaves the helper; this wrapper makes it end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(study_test::add_raw_review(base_, bytes));
  }
  std::optional<ReviewRecord> r;
  const ReviewStatus got = a_.get(key("BIO", 2), &r);
  EXPECT_EQ(got.failure, ReviewFailure::kUndecodable);
  EXPECT_NE(got.text().find("BIO 2"), std::string::npos) << got.text();
  EXPECT_FALSE(r.has_value());
  // A put has to add to the existing log, so it refuses a record it cannot read rather than
  // overwrite it.
  EXPECT_EQ(a_.put(key("BIO", 2), state_at(5, 1), {5, Verdict::kPass}).failure,
            ReviewFailure::kUndecodable);

  // A walk stops at it, or lists it and goes on.
  EXPECT_EQ(a_.walk(nullptr, [](const ReviewRecord&) { return true; }).failure,
            ReviewFailure::kUndecodable);
  std::vector<ReviewKey> bad;
  std::vector<ReviewKey> good;
  // Given a list, the walk succeeds even though it met a bad record, so a caller must look at the
  // list as well.
  ASSERT_TRUE(a_.walk(
                    nullptr,
                    [&](const ReviewRecord& rec) {
                      good.push_back(rec.key);
                      return true;
                    },
                    &bad)
                  .ok());
  EXPECT_EQ(bad, std::vector<ReviewKey>{key("BIO", 2)});
  EXPECT_EQ(good, (std::vector<ReviewKey>{key("BIO", 1), key("BIO", 3)}));

  // Removing it clears the way for a fresh record.
  ASSERT_TRUE(a_.remove(key("BIO", 2)).ok());
  EXPECT_TRUE(a_.put(key("BIO", 2), state_at(5, 1), {5, Verdict::kPass}).ok());
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, which is why dat is checked for content
  // before it serves as the reference.
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ReviewStoreQuestions, QuestionFilesUnchangedByReviews) {
  TempDir data;
  TempDir questions;
  const std::string question_base = questions.file("derira");
  {
    store::Store s;
    question::QuestionFileDef def(question_base);
    ASSERT_EQ(question::init_store(s), store::kOk);
    ASSERT_EQ(s.isam_create_files(def.def()), store::kOk);
    question::ClassCode bio{};
    std::memcpy(bio.data(), "BIO", 3);
    const std::vector<uint8_t> r = question::pack({bio, 1, "What is a cell?", "A unit."});
    ASSERT_EQ(s.isam_add_vrecord(def.def().data_file_no, r.data(), static_cast<int32_t>(r.size())),
              store::kOk);
    // Files are closed and the store shut down before the bytes are read, so the snapshot is of
    // finished files.
    ASSERT_EQ(s.isam_close_files(def.def()), store::kOk);
    ASSERT_EQ(s.isam_shutdown(), store::kOk);
  }
  const std::string dat = bytes_of(question_base + ".dat");
  const std::string idx = bytes_of(question_base + ".idx");
  ASSERT_FALSE(dat.empty());

  const char* had = ::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards had only tells
  // whether the variable was set.
  const std::string old = had ? had : "";
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);
  {
    ReviewStore reviews;
    const ReviewStatus s = reviews.open_for(question_base);
    ASSERT_TRUE(s.ok()) << s.text();
    // rfind from position 0 is a prefix test: the review files must lie under the data directory,
    // not beside the questions.
    EXPECT_EQ(reviews.base_name().rfind(data.path(), 0), 0u) << reviews.base_name();
    for (int i = 1; i <= 50; ++i) {
      // 1 + i % 3 cycles through questions 2, 3 and 1, so the files see adds, rewrites and then a
      // remove.
      ASSERT_TRUE(reviews.put(key("BIO", 1 + i % 3), state_at(i, 1), {i, Verdict::kPass}).ok());
    }
    ASSERT_TRUE(reviews.remove(key("BIO", 2)).ok());
  }
  if (had) {
    (void)::setenv("XDG_DATA_HOME", old.c_str(), 1);
  } else {
    (void)::unsetenv("XDG_DATA_HOME");
  }

  // Compared inside EXPECT_TRUE so that a mismatch does not print the binary contents.
  EXPECT_TRUE(bytes_of(question_base + ".dat") == dat);
  EXPECT_TRUE(bytes_of(question_base + ".idx") == idx);
}

}  // namespace
}  // namespace study
