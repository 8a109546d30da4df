// drillpad-admin's study commands run as a child with its own XDG_DATA_HOME and TZ=UTC: the
// worked schedule through review and schedule, the question files left byte for byte as they
// were, refused input recording nothing, two copies reviewing at once, due and find, delete and
// prune of orphans, and check's review section.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"
#include "store/store.h"
#include "study/review_record.h"
#include "study/review_store.h"
#include "study/tests/raw_review.h"

namespace admin_test {
namespace {

// The record of question `key` passed once at 2026-01-01T09:00:00Z with the defaults: due
// 2026-01-04T09:00:00Z, stability 2.3065, difficulty 2.1181.
study::ReviewRecord passed_once(const study::ReviewKey& key) {
  study::ReviewRecord record{key, {}, {{1'767'258'000, study::Verdict::kPass}}};
  record.state = {.due = 1'767'517'200,
                  .stability = 2.3065,
                  .difficulty = 2.1181,
                  .reps = 1,
                  .lapses = 0,
                  .last_review = 1'767'258'000};
  return record;
}

class StudyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"create"}).status, 0);
    for (const char* q : {"What is ATP?\tAdenosine triphosphate", "Krebs\tThe citric ACID cycle",
                          "Énergie\tof Mitochondria"}) {
      const std::string text = q;
      const size_t tab = text.find('\t');
      ASSERT_EQ(run({"add", "BIO", "next", text.substr(0, tab), text.substr(tab + 1)}).status, 0);
    }
    ASSERT_EQ(run({"add", "ART", "1", "Мона Лиза", "da Vinci"}).status, 0);
  }
  // drillpad-admin --files BASE ARGS as the user whose data directory is `data`.
  Result run(std::vector<std::string> args, const std::string& data = "") {
    args.insert(args.begin(), {"--files", base_});
    return start(args, data).finish();
  }
  test_support::Child start(const std::vector<std::string>& args, const std::string& data = "") {
    return start_admin(args, options(data));
  }
  test_support::RunOptions options(const std::string& data = "") {
    test_support::RunOptions o;
    o.env = {"XDG_DATA_HOME=" + (data.empty() ? data_.path() : data), "TZ=UTC"};
    return o;
  }
  std::string question_bytes() { return read_file(base_ + ".dat") + read_file(base_ + ".idx"); }
  // Changes the data file's byte `offset` bytes into the review record of `key` (13 bytes: class
  // code, number, version 3).
  void damage_review(const std::string& key, size_t offset, uint8_t flip) {
    const std::string dat = review_base() + ".dat";
    std::string bytes = read_file(dat);
    const size_t at = bytes.find(key);
    ASSERT_NE(at, std::string::npos);
    bytes[at + offset] = static_cast<char>(bytes[at + offset] ^ flip);
    write_file(dat, bytes);
  }
  // The review file set of the default user, found in its directory.
  std::string review_base() {
    for (const auto& e : std::filesystem::directory_iterator(data_.file("drillpad"))) {
      if (e.path().extension() == ".dat") return e.path().parent_path() / e.path().stem();
    }
    return "";
  }

  TempDir dir_;
  TempDir data_;
  std::string base_ = dir_.file("q");
};

TEST_F(StudyCommandsTest, ReviewsFollowTheScheduleAndLeaveTheQuestionFiles) {
  const std::string before = question_bytes();
  EXPECT_EQ(run({"schedule", "BIO", "1"}).out, "BIO 1 new\n");
  const struct Case {
    const char* at;
    const char* verdict;
    const char* line;
  } cases[] = {
      {"2026-01-01T09:00:00Z", "pass",
       "BIO 1 due=2026-01-04T09:00:00Z stability=2.3065 difficulty=2.1181 reps=1 lapses=0\n"},
      {"2026-01-04T09:00:00Z", "pass",
       "BIO 1 due=2026-01-18T09:00:00Z stability=13.8269 difficulty=2.1112 reps=2 lapses=0\n"},
      {"2026-01-18T10:00:00+01:00", "fail",
       "BIO 1 due=2026-01-20T09:00:00Z stability=1.7264 difficulty=7.3922 reps=3 lapses=1\n"},
      {"2026-01-20T09:00:00Z", "pass",
       "BIO 1 due=2026-01-25T09:00:00Z stability=5.1238 difficulty=7.3801 reps=4 lapses=1\n"},
  };
  for (const Case& c : cases) {
    const Result r = run({"review", "BIO", "1", c.verdict, "--at", c.at});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.line) << c.at;
  }
  const std::string last = cases[3].line;
  EXPECT_EQ(run({"schedule", "BIO"}).out, last + "BIO 2 new\nBIO 3 new\n");
  // A rewrite of the question keeps its schedule.
  ASSERT_EQ(run({"rewrite", "BIO", "1", "What is ATP for?", "Energy"}).status, 0);
  const std::string after_rewrite = question_bytes();
  EXPECT_EQ(run({"schedule", "BIO", "1"}).out, last);
  for (const std::vector<std::string>& read :
       std::vector<std::vector<std::string>>{{"review", "BIO", "2", "fail"},
                                             {"due", "BIO"},
                                             {"stats"},
                                             {"find", "atp"},
                                             {"prune"},
                                             {"check"}}) {
    EXPECT_EQ(run(read).status, 0) << read[0];
  }
  EXPECT_EQ(question_bytes(), after_rewrite);
  EXPECT_NE(before, after_rewrite);  // the rewrite itself did change them
}

TEST_F(StudyCommandsTest, RefusedInputRecordsNothing) {
  const struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"review", "BIO", "9", "pass"}, 1, "no question BIO 9"},
      {{"review", "BIO", "1", "maybe"}, 2, "neither pass nor fail"},
      {{"review", "BIO", "1", "pass", "--at", "2026-02-30T09:00:00Z"}, 2, "is not a time"},
      {{"review", "BIO", "1", "pass", "--at", "2026-01-01 09:00"}, 2, "is not a time"},
      {{"review", "BIO", "1", "pass", "--at"}, 2, "--at needs a value"},
      {{"review", "BIO", "x", "pass"}, 2, "x"},
      {{"review", "BIO", "1", "pass", "--when", "now"}, 2, "unknown option"},
      {{"schedule", "BIO", "9"}, 1, "no question BIO 9"},
      {{"due", "BIO", "--at", "yesterday"}, 2, "is not a time"},
      {{"find", ""}, 2, "give a TEXT"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(run({"schedule", "BIO"}).out, "BIO 1 new\nBIO 2 new\nBIO 3 new\n");
}

TEST_F(StudyCommandsTest, TwoCopiesReviewingAtOnceLoseNone) {
  // Each shell records its reviews one admin run after another; the two run side by side.
  const std::string loop =
      std::string("for i in 1 2 3 4 5 6 7 8 9 10 11 12; do ") + DRILLPAD_ADMIN_PATH + " --files " +
      base_ + " review BIO 2 pass --at 2026-01-01T09:00:00Z >/dev/null || exit 1; done";
  test_support::Child a({"/bin/sh", "-c", loop}, options());
  test_support::Child b({"/bin/sh", "-c", loop}, options());
  ASSERT_EQ(a.finish().status, 0);
  ASSERT_EQ(b.finish().status, 0);
  study::ReviewStore reviews;
  ASSERT_TRUE(reviews.open(review_base()).ok());
  std::optional<study::ReviewRecord> r;
  study::ReviewKey k{{'B', 'I', 'O'}, 2};
  ASSERT_TRUE(reviews.get(k, &r).ok());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->log.size(), 24u);
  EXPECT_EQ(r->state.reps, 24u);
}

TEST_F(StudyCommandsTest, DueOldestFirstAndFindAcrossCase) {
  ASSERT_EQ(run({"review", "BIO", "3", "fail", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  ASSERT_EQ(run({"review", "BIO", "1", "pass", "--at", "2026-01-01T08:00:00Z"}).status, 0);
  ASSERT_EQ(run({"review", "BIO", "2", "pass", "--at", "2026-01-05T09:00:00Z"}).status, 0);
  // BIO 3 is due on the 2nd, BIO 1 on the 4th, BIO 2 not before the 8th.
  EXPECT_EQ(run({"due", "BIO", "--at", "2026-01-04T08:00:00Z"}).out,
            "3\t2026-01-02T09:00:00Z\tÉnergie\n1\t2026-01-04T08:00:00Z\tWhat is ATP?\n");
  EXPECT_EQ(run({"due", "BIO", "--at", "2026-01-02T08:59:59Z"}).out, "");

  const struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"find", "acid"}, "BIO\t2\tKrebs\n"},  // in the answer
      {{"find", "ÉNERGIE"}, "BIO\t3\tÉnergie\n"},
      {{"find", "мона"}, "ART\t1\tМона Лиза\n"},
      {{"find", "i", "--class", "ART"}, "ART\t1\tМона Лиза\n"},  // "da Vinci"
      {{"find", "nowhere"}, ""},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

TEST_F(StudyCommandsTest, DeleteForgetsAndPruneRemovesOrphans) {
  ASSERT_EQ(run({"review", "BIO", "1", "pass", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  ASSERT_EQ(run({"review", "BIO", "2", "pass", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  // This user's delete drops this user's state: the question added again is new.
  ASSERT_EQ(run({"delete", "BIO", "2"}).status, 0);
  ASSERT_EQ(run({"add", "BIO", "2", "Krebs", "cycle"}).status, 0);
  EXPECT_EQ(run({"schedule", "BIO", "2"}).out, "BIO 2 new\n");

  // Another user's delete leaves this user's state of BIO 1 an orphan.
  TempDir other;
  ASSERT_EQ(run({"delete", "BIO", "1"}, other.path()).status, 0);
  // That user never reviewed anything: the delete made no review files for them.
  EXPECT_FALSE(std::filesystem::exists(other.file("drillpad"))) << other.path();
  const std::vector<std::string> stats = {"stats", "BIO", "--at", "2026-01-02T09:00:00Z"};
  const Result orphaned = run(stats);
  EXPECT_NE(orphaned.out.find("questions 2\nnew 2\ndue-now 0\n"), std::string::npos)
      << orphaned.out;
  EXPECT_NE(orphaned.out.find("reviews-7-days 0\npass-rate-7-days -\n"), std::string::npos);
  EXPECT_NE(orphaned.out.find("\norphans 1\n"), std::string::npos) << orphaned.out;
  EXPECT_EQ(run({"prune"}).out, "pruned 1\n");
  EXPECT_NE(run(stats).out.find("\norphans 0\n"), std::string::npos);
  EXPECT_EQ(run({"prune"}).out, "pruned 0\n");
}

TEST_F(StudyCommandsTest, StatsCountsReviewsAndTheComingDays) {
  ASSERT_EQ(run({"review", "BIO", "1", "pass", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  ASSERT_EQ(run({"review", "BIO", "2", "fail", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  ASSERT_EQ(run({"review", "BIO", "2", "pass", "--at", "2026-01-02T09:00:00Z"}).status, 0);
  const Result r = run({"stats", "BIO", "--at", "2026-01-02T12:00:00Z"});
  ASSERT_EQ(r.status, 0) << r.err;
  // BIO 2 is due on the 3rd (a pass the day after a first fail) and BIO 1 on the 4th.
  const std::string want =
      "questions 3\nnew 1\ndue-now 0\nreviews-7-days 3\npass-rate-7-days 66.7%\n"
      "reviews-30-days 3\npass-rate-30-days 66.7%\norphans 0\n"
      "due 2026-01-02 0\n";
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_NE(r.out.find("due 2026-01-15 0\n"), std::string::npos) << r.out;  // the 14th day
  EXPECT_EQ(r.out.find("due 2026-01-16"), std::string::npos) << r.out;
}

TEST_F(StudyCommandsTest, CheckReportsAReviewRecordThatDoesNotDecode) {
  EXPECT_NE(run({"check"}).out.find("reviews: none for this user\n"), std::string::npos);
  ASSERT_EQ(run({"review", "BIO", "1", "pass", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  const Result sound = run({"check"});
  EXPECT_EQ(sound.status, 0) << sound.out;
  EXPECT_NE(sound.out.find("reviews: 1 record, 1 index entry;"), std::string::npos) << sound.out;
  {
    // Another writer's record under BIO 2: layout version 9.
    study::ReviewRecord odd{{{'B', 'I', 'O'}, 2}, {}, {}};
    std::vector<uint8_t> bytes = study::encode_review(odd);
    bytes[12] = 9;
    ASSERT_NO_FATAL_FAILURE(study_test::add_raw_review(review_base(), bytes));
  }
  const Result damaged = run({"check"});
  EXPECT_EQ(damaged.status, 1) << damaged.out;
  EXPECT_NE(damaged.out.find("BIO 2: damage: does not decode"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("1 undecodable"), std::string::npos) << damaged.out;
}

TEST_F(StudyCommandsTest, ARecordFailingItsSealIsLeftOutAndNamed) {
  for (const char* n : {"1", "2", "3"}) {
    ASSERT_EQ(run({"review", "BIO", n, "pass", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  }
  // One byte of BIO 2's stability changed in the data file, the rest of the record kept.
  damage_review(std::string("BIO\0\0\0\0\0\x02\0\0\0\x03", 13), 25 + 6, 0x01);
  const std::string named = "the review of BIO 2 is damaged and left out";
  const Result schedule = run({"schedule", "BIO"});
  EXPECT_EQ(schedule.status, 1);
  EXPECT_NE(schedule.out.find("BIO 1 due="), std::string::npos) << schedule.out;
  EXPECT_NE(schedule.out.find("BIO 3 due="), std::string::npos) << schedule.out;
  EXPECT_EQ(schedule.out.find("BIO 2"), std::string::npos) << schedule.out;
  const struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // a line the output still holds
  } cases[] = {
      {{"schedule", "BIO", "1"}, 0, "BIO 1 due=2026-01-04T09:00:00Z"},
      {{"schedule", "BIO", "2"}, 1, ""},
      {{"stats", "BIO", "--at", "2026-01-05T00:00:00Z"}, 1, "due-now 2\n"},
      {{"prune"}, 1, "pruned 0\n"},
      {{"due", "BIO", "--at", "2026-01-05T00:00:00Z"}, 1, "1\t2026-01-04T09:00:00Z"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[0] << ": " << r.out;
    if (c.status == 1) {
      EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("drillpad-admin repair"), std::string::npos) << r.err;
    }
  }
  // A review of the damaged question is refused: it would build on a state it cannot trust.
  const Result review = run({"review", "BIO", "2", "pass", "--at", "2026-01-05T00:00:00Z"});
  EXPECT_EQ(review.status, 1);
  EXPECT_NE(review.err.find("seal"), std::string::npos) << review.err;
  const Result check = run({"check"});
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("BIO 2: damage:"), std::string::npos) << check.out;
}

TEST_F(StudyCommandsTest, AnOpenReviewDirectoryIsMadePrivateAndSaidSo) {
  ASSERT_EQ(run({"review", "BIO", "1", "pass"}).status, 0);
  const std::string dir = data_.file("drillpad");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const Result r = run({"schedule", "BIO", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "drillpad-admin: made the review directory " + dir + " private: mode 0700, was 0755\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(run({"schedule", "BIO", "1"}).err, "");
}

TEST_F(StudyCommandsTest, TimeNeverRunsBackAndDueStaysWithinWhatCanBeRead) {
  ASSERT_EQ(run({"review", "BIO", "1", "pass", "--at", "2026-01-04T09:00:00Z"}).status, 0);
  const Result earlier = run({"review", "BIO", "1", "fail", "--at", "2026-01-03T09:00:00Z"});
  EXPECT_EQ(earlier.status, 2);
  EXPECT_NE(earlier.err.find("last reviewed at 2026-01-04T09:00:00Z"), std::string::npos)
      << earlier.err;
  EXPECT_EQ(earlier.out, "");
  EXPECT_EQ(run({"schedule", "BIO", "1"}).out,
            "BIO 1 due=2026-01-07T09:00:00Z stability=2.3065 difficulty=2.1181 reps=1 lapses=0\n");
  // The same second again is no step back.
  EXPECT_EQ(run({"review", "BIO", "1", "pass", "--at", "2026-01-04T09:00:00Z"}).status, 0);

  // Near the end of year 9999 the interval is cut so that due is the last second, which --at
  // reads back; an offset that names a later instant is refused.
  ASSERT_EQ(run({"review", "BIO", "2", "pass", "--at", "9999-12-20T00:00:00Z"}).status, 0);
  const Result last = run({"review", "BIO", "2", "pass", "--at", "9999-12-23T00:00:00Z"});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_NE(last.out.find("due=9999-12-31T23:59:59Z"), std::string::npos) << last.out;
  const Result due = run({"due", "BIO", "--at", "9999-12-31T23:59:59Z"});
  EXPECT_NE(due.out.find("2\t9999-12-31T23:59:59Z\t"), std::string::npos) << due.out;
  const Result past = run({"due", "BIO", "--at", "9999-12-31T23:59:59-01:00"});
  EXPECT_EQ(past.status, 2);
  EXPECT_NE(past.err.find("is past 9999-12-31T23:59:59Z"), std::string::npos) << past.err;
}

TEST_F(StudyCommandsTest, RepairRebuildsFromTheLogSetsAsideTheRestAndSeals) {
  for (const char* n : {"1", "2", "3"}) {
    ASSERT_EQ(run({"review", "BIO", n, "pass", "--at", "2026-01-01T09:00:00Z"}).status, 0);
    ASSERT_EQ(run({"review", "BIO", n, "fail", "--at", "2026-01-04T09:00:00Z"}).status, 0);
  }
  const std::string before = run({"schedule", "BIO"}).out;
  // BIO 2's stability changed, its log whole; BIO 3's log holds a verdict no review gives.
  damage_review(std::string("BIO\0\0\0\0\0\x02\0\0\0\x03", 13), 25 + 6, 0x01);
  damage_review(std::string("BIO\0\0\0\0\0\x03\0\0\0\x03", 13), 59 + 9 + 8, 0x04);
  {
    // ART 1 as an older copy wrote it: layout version 2, no seal.
    ASSERT_NO_FATAL_FAILURE(study_test::add_raw_review(
        review_base(), study_test::unsealed_bytes(passed_once({{'A', 'R', 'T'}, 1}))));
  }
  EXPECT_EQ(run({"schedule", "ART"}).out,
            "ART 1 due=2026-01-04T09:00:00Z stability=2.3065 difficulty=2.1181 reps=1 lapses=0\n");
  const Result before_repair = run({"check"});
  EXPECT_EQ(before_repair.status, 1);
  EXPECT_NE(before_repair.out.find("1 unsealed"), std::string::npos) << before_repair.out;

  const Result repaired = run({"repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
  for (const char* line : {"reviews: rebuilt from their logs: 1\n", "reviews: sealed: 1\n",
                           ".unrebuilt.tsv: 1\n", "reviews: repaired\n"}) {
    EXPECT_NE(repaired.out.find(line), std::string::npos) << line << "\n" << repaired.out;
  }
  const Result check = run({"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  // BIO 2 has its schedule back; BIO 3 is new again, its record kept in the TSV.
  std::string expected = before;
  const size_t bio3 = expected.find("BIO 3 ");
  expected = expected.substr(0, bio3) + "BIO 3 new\n";
  EXPECT_EQ(run({"schedule", "BIO"}).out, expected);
  const std::string tsv = read_file(review_base() + ".unrebuilt.tsv");
  EXPECT_EQ(tsv.rfind("BIO\t3\t", 0), 0u) << tsv;
  // Sealed now, ART 1 reads as before, and a second repair has nothing to do.
  EXPECT_EQ(run({"schedule", "ART"}).out,
            "ART 1 due=2026-01-04T09:00:00Z stability=2.3065 difficulty=2.1181 reps=1 lapses=0\n");
  const Result again = run({"repair"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("reviews: nothing to repair\n"), std::string::npos) << again.out;
}

// Review files made before records were sealed: a 21-byte fixed part and records of layout
// version 2. check finds them sound, every command reads them, and repair seals them.
TEST_F(StudyCommandsTest, ReviewFilesMadeBeforeSealsReadAndRepairSealsThem) {
  ASSERT_EQ(run({"review", "BIO", "3", "pass", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  const std::string base = review_base();
  for (const char* ext : {".dat", ".idx"}) std::filesystem::remove(base + ext);
  {
    ASSERT_NO_FATAL_FAILURE(study_test::add_raw_review(
        base, study_test::unsealed_bytes(passed_once({{'B', 'I', 'O'}, 1})),
        study::kUnsealedFixedLength));
  }
  const std::string bio1 =
      "BIO 1 due=2026-01-04T09:00:00Z stability=2.3065 difficulty=2.1181 reps=1 lapses=0\n";
  const Result before = run({"check"});
  EXPECT_EQ(before.status, 0) << before.out;
  EXPECT_NE(before.out.find("0 damaged, 0 benign, 0 undecodable, 1 unsealed"), std::string::npos)
      << before.out;
  // A review written into them is sealed; both read, in the due list too.
  ASSERT_EQ(run({"review", "BIO", "2", "pass", "--at", "2026-01-01T09:00:00Z"}).status, 0);
  EXPECT_EQ(run({"schedule", "BIO", "1"}).out, bio1);
  const Result due = run({"due", "BIO", "--at", "2026-01-05T00:00:00Z"});
  EXPECT_EQ(due.status, 0) << due.err;
  EXPECT_EQ(due.out.substr(0, 2), "1\t") << due.out;
  EXPECT_NE(due.out.find("\n2\t"), std::string::npos) << due.out;

  const Result repaired = run({"repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
  EXPECT_NE(repaired.out.find("reviews: sealed: 1\n"), std::string::npos) << repaired.out;
  const Result after = run({"check"});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_NE(after.out.find("0 damaged, 0 benign, 0 undecodable\n"), std::string::npos) << after.out;
  EXPECT_EQ(run({"schedule", "BIO", "1"}).out, bio1);
  study::ReviewStore reviews;
  ASSERT_TRUE(reviews.open(base).ok());
  EXPECT_EQ(reviews.fixed_length(), study::kReviewFixedLength) << "the fixed part has its seal";
}

}  // namespace
}  // namespace admin_test
