// Packages of the flash-card tool read into rows: a legacy package from an independent writer,
// one collection in each of the three layouts giving the same rows, the newest collection
// read and the stub beside it never, decks and subdecks, schedules, and every kind of bad
// package refused whole with its reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/anki_package.h"
#include "interchange/package_cards.h"
#include "interchange/tests/package_fixture.h"
#include "tests/support/files.h"

namespace {

using interchange::Collection;
using interchange::PackageRows;
using interchange::Skip;
namespace fx = package_fixture;

// Each row as "PLACE: QUESTION | ANSWER", or "PLACE: REASON" when it is not taken.
std::vector<std::string> described(const PackageRows& rows) {
  std::vector<std::string> out;
  for (const interchange::PackageRow& r : rows.rows) {
    out.push_back(
        r.row.place + ": " +
        (r.row.rejected.empty() ? r.row.question + " | " + r.row.answer : r.row.rejected));
  }
  return out;
}

TEST(PackageRead, LegacyPackageOfAnotherWriter) {
  const std::string bytes = test_support::read_file(DRILLPAD_FIXTURES "/legacy_basic.apkg");
  Collection c;
  ASSERT_EQ(interchange::read_package(bytes, &c), "");
  EXPECT_EQ(c.entry, "collection.anki2");
  EXPECT_EQ(c.schema, 11);
  const PackageRows rows = interchange::package_rows(c, "");
  ASSERT_EQ(rows.rows.size(), 5u);
  const std::string note = "note " + std::to_string(c.notes.at(0).id) + " card 1: ";
  EXPECT_EQ(described(rows).at(0), note + "What is the unit of life? | The cell");
  EXPECT_EQ(rows.rows[1].row.answer, "Mitochondrion\n(plural: mitochondria)");
  EXPECT_EQ(rows.rows[2].row.question, "[image: diagram of a cell]");
  EXPECT_EQ(rows.rows[2].row.answer, "A cell & its parts");
  EXPECT_EQ(rows.rows[3].row.question, "[image: nucleus.png]");
  EXPECT_EQ(rows.rows[3].row.answer, "Nucleus");
  EXPECT_EQ(rows.rows[4].row.skipped, Skip::kEmpty);
  EXPECT_EQ(rows.rows[4].row.rejected, "the answer is empty");
  EXPECT_EQ(rows.media.images, 2u);
  EXPECT_EQ(rows.media.sounds, 1u);
  const auto decks = interchange::deck_counts(c);
  ASSERT_EQ(decks.size(), 1u);
  EXPECT_EQ(decks[0].first, "Biology::Cells");
  EXPECT_EQ(decks[0].second, 5u);
}

// Basic with a reverse card, a cloze note of two deletions, an image occlusion note, a card in
// a filtered deck, subdecks, and a card whose template is missing.
fx::Collection rich() {
  fx::Collection c;
  c.types = {
      {10,
       "Basic (and reversed card)",
       false,
       {"Front", "Back"},
       {{"Card 1", "{{Front}}", "{{FrontSide}}<hr id=answer>{{Back}}"},
        {"Card 2", "{{Back}}", "{{FrontSide}}<hr id=answer>{{Front}}"}}},
      {20,
       "Cloze",
       true,
       {"Text", "Back Extra"},
       {{"Cloze", "{{cloze:Text}}", "{{cloze:Text}}<br>{{Back Extra}}"}}},
      {30,
       "Image Occlusion",
       true,
       {"Occlusion", "Image"},
       {{"Image Occlusion", "{{#Image}}{{image-occlusion:Occlusion}}{{/Image}}", "{{Image}}"}}},
  };
  c.decks = {{1, "Default"}, {2, "Lang"}, {3, "Lang::French"}, {4, "Language"}, {5, "Filtered"}};
  c.notes = {
      {100, 10, {"chat", "cat"}, "animals"},
      {200, 20, {"{{c1::Paris}} is the capital of {{c2::France::a country}}", "geo"}, ""},
      {300, 30, {"{{c1::image-occlusion:rect:left=.1}}", "<img src=\"map.png\">"}, ""},
      {400, 10, {"chien", "dog"}, ""},
  };
  fx::Card filtered = fx::card(2002, 200, 5, 1);
  filtered.original_deck = 2;  // at home in Lang
  c.cards = {
      fx::card(1001, 100, 3, 0), fx::card(1002, 100, 3, 1), fx::card(2001, 200, 2, 0), filtered,
      fx::card(3001, 300, 4, 0), fx::card(4001, 400, 4, 0), fx::card(4002, 400, 4, 5)};
  return c;
}

TEST(PackageRead, EveryLayoutGivesTheSameRows) {
  const std::vector<std::string> expected = {
      "note 100 card 1: chat | cat",
      "note 100 card 2: cat | chat",
      "note 200 card 1: [...] is the capital of France | Paris is the capital of France\ngeo",
      "note 200 card 2: Paris is the capital of [a country] | Paris is the capital of France\ngeo",
      "note 300 card 1: an image occlusion card",
      "note 400 card 1: chien | dog",
      "note 400 card 6: note type \"Basic (and reversed card)\" has no template 6",
  };
  for (const char* entry : {"collection.anki21b", "collection.anki21", "collection.anki2"}) {
    SCOPED_TRACE(entry);
    Collection c;
    ASSERT_EQ(interchange::read_package(fx::package(rich(), entry), &c), "");
    EXPECT_EQ(c.entry, entry);  // the newest, never the stub beside it
    EXPECT_EQ(c.schema, std::string(entry) == "collection.anki21b" ? 18 : 11);
    EXPECT_EQ(described(interchange::package_rows(c, "")), expected);
    const std::vector<std::pair<std::string, size_t>> decks = {
        {"Lang", 2}, {"Lang::French", 2}, {"Language", 3}};
    EXPECT_EQ(interchange::deck_counts(c), decks);
    // A deck takes its subdecks (and a filtered deck's cards by their home deck), no more.
    EXPECT_EQ(interchange::package_rows(c, "lang").rows.size(), 4u);
    EXPECT_EQ(interchange::package_rows(c, "Lang::French").rows.size(), 2u);
    EXPECT_EQ(interchange::package_rows(c, "Lang::Fr").rows.size(), 0u);
  }
}

TEST(PackageRead, SchedulesOfReviewedCards) {
  fx::Collection c = rich();
  c.created = 1700000000;
  c.cards = {
      // Review card with FSRS memory.
      fx::reviewed(fx::card(1001, 100, 3, 0), 2, 30, 12, 2500, 9, 1,
                   "{\"s\":14.5,\"d\":6.25,\"dr\":0.9}"),
      // Review card without: stability from the interval, difficulty from the ease.
      fx::reviewed(fx::card(1002, 100, 3, 1), 2, 40, 20, 1780, 5, 2, ""),
      // Learning card, due in seconds, no factor yet.
      fx::reviewed(fx::card(4001, 400, 4, 0), 1, 1700100000, 0, 0, 1, 0, ""),
      fx::card(2001, 200, 2, 0),  // new
  };
  c.reviews = {{1001, 1700001000000, 3}, {1001, 1700002000000, 1}, {1002, 1700003000000, 3}};
  Collection read;
  ASSERT_EQ(interchange::read_package(fx::package(c, "collection.anki21b"), &read), "");
  const PackageRows rows = interchange::package_rows(read, "");
  ASSERT_EQ(rows.rows.size(), 4u);
  // In note order: 100 (two cards), 200, 400.
  const auto& fsrs = rows.rows[0].schedule;
  ASSERT_TRUE(fsrs.has_value());
  EXPECT_DOUBLE_EQ(fsrs->stability, 14.5);
  EXPECT_DOUBLE_EQ(fsrs->difficulty, 6.25);
  EXPECT_EQ(fsrs->due, 1700000000 + 30 * 86400);
  EXPECT_EQ(fsrs->reps, 9u);
  EXPECT_EQ(fsrs->lapses, 1u);
  EXPECT_EQ(fsrs->last_review, 1700002000);
  EXPECT_TRUE(fsrs->last_failed);
  const auto& sm2 = rows.rows[1].schedule;
  ASSERT_TRUE(sm2.has_value());
  EXPECT_DOUBLE_EQ(sm2->stability, 20);
  EXPECT_DOUBLE_EQ(sm2->difficulty, 8.0);  // 5 + (2500 - 1780) / 240
  EXPECT_EQ(sm2->last_review, 1700003000);
  EXPECT_FALSE(sm2->last_failed);
  EXPECT_FALSE(rows.rows[2].schedule.has_value());
  const auto& learning = rows.rows[3].schedule;
  ASSERT_TRUE(learning.has_value());
  EXPECT_EQ(learning->due, 1700100000);
  EXPECT_DOUBLE_EQ(learning->difficulty, 5.0);

  // The difficulty is clamped to 1..10.
  interchange::PackageCard card;
  card.type = 2;
  card.interval = 3;
  for (const auto& [factor, difficulty] : {std::pair{1300, 10.0}, {5000, 1.0}}) {
    card.factor = factor;
    EXPECT_DOUBLE_EQ(interchange::card_schedule(card, 0)->difficulty, difficulty) << factor;
  }
}

TEST(PackageRead, BadPackagesAreRefusedWhole) {
  const std::string db11 = fx::collection_bytes(rich(), 11);
  fx::Collection unknown = rich();
  unknown.version = 17;
  const std::string zeros(size_t{3} << 20, '\0');  // packs to a few KiB: far past 200 times
  const std::string good = fx::package(rich(), "collection.anki21");
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"not a zip", "just some text\n", "not a zip archive"},
      {"truncated", good.substr(0, good.size() / 2), "damaged or cut short"},
      {"no collection", fx::zip_bytes({{"media", "{}"}}), "holds no collection"},
      {"not SQLite", fx::zip_bytes({{"collection.anki21", "SQLite format 2 and some more"}}),
       "not an SQLite database"},
      {"SQLite header, then garbage",
       fx::zip_bytes({{"collection.anki21", db11.substr(0, 100) + std::string(4096, 'x')}}),
       "collection.anki21"},
      {"broken zstd",
       fx::zip_bytes({{"collection.anki21b", interchange::zstd(db11).substr(0, 200)}}),
       "Zstandard"},
      {"not zstd at all", fx::zip_bytes({{"collection.anki21b", db11}}), "Zstandard"},
      {"unknown schema", fx::zip_bytes({{"collection.anki21", fx::collection_bytes(unknown, 11)}}),
       "schema version 17"},
      {"zip bomb", fx::zip_bytes({{"collection.anki21", zeros}}), "200 times"},
      {"zstd bomb", fx::zip_bytes({{"collection.anki21b", interchange::zstd(zeros)}}), "200 times"},
      {"parent entry", fx::zip_bytes({{"collection.anki21", db11}, {"../evil", "x"}}),
       "named outside the archive"},
      {"nested parent", fx::zip_bytes({{"collection.anki21", db11}, {"a/../../b", "x"}}),
       "named outside the archive"},
      {"absolute entry", fx::zip_bytes({{"collection.anki21", db11}, {"/etc/x", "x"}}),
       "named outside the archive"},
  };
  for (const Case& c : cases) {
    Collection read;
    const std::string why = interchange::read_package(c.bytes, &read);
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

}  // namespace
