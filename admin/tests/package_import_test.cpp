// drillpad-admin with the flash-card tool's packages, run as built: every layout imported once
// (a second import adds nothing), decks and --deck, --dry-run and --update, schedules carried
// into the user's review state, bad packages refused whole with nothing stored, and the way
// back out as the tool's plain text and as a package, read back by our own import.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"
#include "interchange/tests/package_fixture.h"

namespace {

using admin_test::Result;
namespace fx = package_fixture;

class PackageImportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(run({"create"}).status, 0); }
  Result run(std::vector<std::string> args, const std::string& input = "",
             const std::string& base = "") {
    args.insert(args.begin(), {"--files", base.empty() ? base_ : base});
    test_support::RunOptions o;
    o.input = input;
    o.env = {"XDG_DATA_HOME=" + data_.path(), "TZ=UTC"};
    return admin_test::start_admin(args, o).finish();
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    admin_test::write_file(path, bytes);
    return path;
  }
  std::string stored() {
    return admin_test::read_file(base_ + ".dat") + admin_test::read_file(base_ + ".idx");
  }

  admin_test::TempDir dir_;
  admin_test::TempDir data_;
  std::string base_ = dir_.file("derira");
};

// Two templates, a cloze note, an image occlusion note, an empty answer and subdecks.
fx::Collection deck() {
  fx::Collection c;
  c.types = {
      {10,
       "Basic (and reversed card)",
       false,
       {"Front", "Back"},
       {{"Card 1", "{{Front}}", "{{FrontSide}}<hr id=answer>{{Back}}"},
        {"Card 2", "{{Back}}", "{{FrontSide}}<hr id=answer>{{Front}}"}}},
      {20, "Cloze", true, {"Text", "Extra"}, {{"Cloze", "{{cloze:Text}}", "{{cloze:Text}}"}}},
      {30,
       "Image Occlusion",
       true,
       {"Occlusion", "Image"},
       {{"IO", "{{image-occlusion:Occlusion}}", "{{Image}}"}}},
  };
  c.decks = {{1, "Default"}, {2, "Lang"}, {3, "Lang::French"}, {4, "Geo"}};
  c.notes = {
      {100, 10, {"chat", "cat<br>[sound:cat.mp3]"}, ""},
      {200, 20, {"{{c1::Paris}} is in {{c2::France}}", ""}, ""},
      {300, 30, {"{{c1::image-occlusion:rect}}", "<img src=m.png>"}, ""},
      {400, 10, {"<img alt=\"a map\" src=\"map.png\">", ""}, ""},
  };
  c.cards = {fx::card(1001, 100, 3, 0), fx::card(1002, 100, 3, 1), fx::card(2001, 200, 4, 0),
             fx::card(2002, 200, 4, 1), fx::card(3001, 300, 4, 0), fx::card(4001, 400, 2, 0)};
  return c;
}

TEST_F(PackageImportTest, EveryLayoutImportsOnce) {
  const char* const layouts[] = {"collection.anki21b", "collection.anki21", "collection.anki2"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(layouts[i]);
    const std::string cls = "L" + std::to_string(i);
    // The extension does not matter: a package is told by its bytes.
    const std::string path =
        file(cls + (i == 0 ? ".colpkg" : ".bin"), fx::package(deck(), layouts[i]));
    const std::string skipped = "note 400 card 1: the answer is empty\n";
    const Result dry = run({"import", path, "--class", cls, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, skipped +
                           "2 sound references dropped\n1 image kept as text\n"
                           "4 to add, 2 skipped (1 image occlusion, 1 empty), 0 rejected (dry run: "
                           "nothing written)\n");
    const Result first = run({"import", path, "--class", cls});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, skipped +
                             "2 sound references dropped\n1 image kept as text\n"
                             "4 added, 2 skipped (1 image occlusion, 1 empty), 0 rejected\n");
    EXPECT_EQ(run({"export", "--class", cls}).out,
              "1\tchat\tcat\n2\tcat\tchat\n3\t[...] is in France\tParis is in France\n"
              "4\tParis is in [...]\tParis is in France\n");
    const Result again = run({"import", path, "--class", cls});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("0 added, 4 already present, 2 skipped"), std::string::npos)
        << again.out;
  }
}

TEST_F(PackageImportTest, DecksAndOneDeckWithItsSubdecks) {
  const std::string path = file("d.apkg", fx::package(deck(), "collection.anki21b"));
  const Result decks = run({"decks", path});
  EXPECT_EQ(decks.status, 0) << decks.err;
  EXPECT_EQ(decks.out, "3\tGeo\n1\tLang\n2\tLang::French\n");
  const Result lang = run({"import", path, "--class", "LANG", "--deck", "LANG"});
  EXPECT_EQ(lang.status, 0) << lang.err;
  EXPECT_EQ(run({"export", "--class", "LANG"}).out, "1\tchat\tcat\n2\tcat\tchat\n");
  const Result none = run({"import", path, "--class", "LANG", "--deck", "Lang::Fr"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no cards in deck \"Lang::Fr\""), std::string::npos) << none.err;
  EXPECT_EQ(run({"decks", file("x.txt", "not a package")}).status, 2);
  // The package options on a text file are a mistake, said as one.
  const Result text = run({"import", file("t.tsv", "q\ta\n"), "--class", "LANG", "--deck", "x"});
  EXPECT_EQ(text.status, 2);
  EXPECT_NE(text.err.find("--deck is for packages only"), std::string::npos) << text.err;
}

TEST_F(PackageImportTest, UpdateRewritesChangedAnswers) {
  fx::Collection c = deck();
  const std::string first = file("a.apkg", fx::package(c, "collection.anki21"));
  ASSERT_EQ(run({"import", first, "--class", "BIO"}).status, 0);
  c.notes[0].fields[1] = "a cat";
  const std::string changed = file("b.apkg", fx::package(c, "collection.anki21"));
  const Result plain = run({"import", changed, "--class", "BIO"});
  EXPECT_NE(plain.out.find("1 added, 3 already present"), std::string::npos) << plain.out;
  const Result updated = run({"import", changed, "--class", "BIO", "--update"});
  EXPECT_NE(updated.out.find("0 added, 1 updated, 3 already present"), std::string::npos)
      << updated.out;
  EXPECT_EQ(run({"show", "BIO", "1"}).out, "chat\ta cat\n");
}

TEST_F(PackageImportTest, SchedulesBecomeTheUsersReviewState) {
  fx::Collection c = deck();
  c.created = 1767225600;  // 2026-01-01T00:00:00Z
  c.cards[0] = fx::reviewed(c.cards[0], 2, 10, 7, 2500, 4, 1, "{\"s\":9.5,\"d\":4.25}");
  c.cards[1] = fx::reviewed(c.cards[1], 2, 20, 12, 2020, 6, 0, "");
  c.reviews = {{1001, 1767744000000, 3}, {1002, 1767830400000, 1}};
  const std::string path = file("s.apkg", fx::package(c, "collection.anki21b"));
  const Result r = run({"import", path, "--class", "BIO", "--with-schedule"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 schedules carried over"), std::string::npos) << r.out;
  EXPECT_EQ(run({"schedule", "BIO"}).out,
            "BIO 1 due=2026-01-11T00:00:00Z stability=9.5000 difficulty=4.2500 reps=4 lapses=1\n"
            "BIO 2 due=2026-01-21T00:00:00Z stability=12.0000 difficulty=7.0000 reps=6 lapses=0\n"
            "BIO 3 new\nBIO 4 new\n");
  // Again: the questions are present and keep the state they have.
  const Result again = run({"import", path, "--class", "BIO", "--with-schedule"});
  EXPECT_NE(again.out.find("0 schedules carried over, 2 kept"), std::string::npos) << again.out;
}

TEST_F(PackageImportTest, BadPackagesChangeNothing) {
  ASSERT_EQ(run({"add", "BIO", "1", "kept", "as it was"}).status, 0);
  const std::string before = stored();
  const std::string good = fx::package(deck(), "collection.anki21");
  fx::Collection future = deck();
  future.version = 19;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut.apkg", good.substr(0, good.size() - 40), "cut short"},
      {"text.apkg", "front\tback\n", "not a zip archive"},
      {"bomb.apkg", fx::zip_bytes({{"collection.anki21", std::string(size_t{4} << 20, 'z')}}),
       "200 times"},
      {"future.apkg", fx::zip_bytes({{"collection.anki21", fx::collection_bytes(future, 11)}}),
       "schema version 19"},
      {"escape.apkg",
       fx::zip_bytes(
           {{"collection.anki21", fx::collection_bytes(deck(), 11)}, {"../../etc/passwd", "x"}}),
       "named outside the archive"},
  };
  for (const Case& c : cases) {
    const Result r = run({"import", file(c.name, c.bytes), "--class", "BIO"});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << c.name << ": " << r.err;
  }
  EXPECT_EQ(stored(), before);
  const Result no_class = run({"import", file("good.apkg", good)});
  EXPECT_EQ(no_class.status, 2);
  EXPECT_NE(no_class.err.find("give --class"), std::string::npos) << no_class.err;
}

TEST_F(PackageImportTest, LegacyPackageOfAnotherWriter) {
  const Result r = run({"import", DRILLPAD_FIXTURES "/legacy_basic.apkg", "--class", "CELL"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("card 1: the answer is empty\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 added, 1 skipped (1 empty), 0 rejected"), std::string::npos) << r.out;
  EXPECT_EQ(run({"export", "--class", "CELL"}).out,
            "1\tWhat is the unit of life?\tThe cell\n"
            "2\tPowerhouse of the cell?\tMitochondrion\\n(plural: mitochondria)\n"
            "3\t[image: diagram of a cell]\tA cell & its parts\n"
            "4\t[image: nucleus.png]\tNucleus\n");
}

// Out as the tool's plain text and as a package, then in again with our own import.
TEST_F(PackageImportTest, ExportsReadBackToTheSameQuestions) {
  ASSERT_EQ(run({"run"},
                "add\tBIO\t1\tWhat is <DNA> & RNA?\ttwo\\nlines\n"
                "add\tBIO\t5\tsay \"hi\"\ttab\\there\n"
                "add\tBIO\t7\t#hashtag\tnot a comment\n"
                "add\tCHEM\t2\tH2O?\twater\n")
                .status,
            0);
  const Result text = run({"export", "--format", "anki", "--class", "BIO"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.substr(0, text.out.find("What")),
            "#separator:tab\n#html:false\n#columns:Front\tBack\tDeck\n#deck column:3\n");
  const std::string package = dir_.file("out.apkg");
  const Result apkg = run({"export", "--format", "apkg", package});
  ASSERT_EQ(apkg.status, 0) << apkg.err;
  EXPECT_EQ(run({"decks", package}).out, "3\tBIO\n1\tCHEM\n");

  const std::string expected =
      "1\tWhat is <DNA> & RNA?\ttwo\\nlines\n2\tsay \"hi\"\ttab\\there\n3\t#hashtag\tnot a "
      "comment\n";
  const std::string from_text = dir_.file("from-text");
  ASSERT_EQ(run({"create"}, "", from_text).status, 0);
  const Result t = run({"import", file("bio.txt", text.out), "--class", "BIO"}, "", from_text);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_EQ(run({"export", "--class", "BIO"}, "", from_text).out, expected);

  const std::string from_package = dir_.file("from-package");
  ASSERT_EQ(run({"create"}, "", from_package).status, 0);
  const Result p = run({"import", package, "--class", "BIO", "--deck", "BIO"}, "", from_package);
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_EQ(run({"export", "--class", "BIO"}, "", from_package).out, expected);
}

}  // namespace
