// The cards of a package's collection (interchange/anki_package.h) as import rows: one question
// per card, as the flash-card tool shows it, in the order of note id, then template. Pure: no
// store, no I/O.
//
// The question is the card's question template filled with its note's fields, the answer the
// answer template's part after the question (interchange/card_template.h), both made text by
// html_to_text (interchange/html_text.h). A card whose note, note type or template is missing,
// or a cloze card without its deletion, is refused with the reason; one whose question or
// answer comes out empty is skipped as empty; cards of image occlusion note types (whose
// question template uses the image-occlusion: filter) are skipped as such. Every row names its
// place as "note ID card N", N the template's ord + 1.
//
// A reviewed card (type learning, review or relearning) carries its schedule: the tool's FSRS
// memory (cards.data "s" and "d") when present, else the stability from the interval in days
// and the difficulty from the ease factor, 5 + (2500 - factor) / 240 clamped to 1..10 (a card
// without a factor counts 2500); its due time (a day after the collection's creation, or a
// time in seconds for a card in learning), reps, lapses, and its last review with its verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interchange/anki_package.h"
#include "interchange/html_text.h"
#include "interchange/import_parse.h"

namespace interchange {

struct CardSchedule {
  int64_t due = 0;  // seconds since the epoch
  double stability = 0;
  double difficulty = 0;
  uint32_t reps = 0;
  uint32_t lapses = 0;
  int64_t last_review = 0;  // seconds since the epoch
  bool last_failed = false;
};

struct PackageRow {
  ImportRow row;
  std::optional<CardSchedule> schedule;
};

struct PackageRows {
  std::vector<PackageRow> rows;
  HtmlCounts media;
};

// The rows of the cards in deck `deck` and its subdecks (every card when empty); deck names
// compare without case of ASCII letters, levels joined by "::".
PackageRows package_rows(const Collection& collection, const std::string& deck);

// How many cards each deck holds, for every deck that holds any, by name.
std::vector<std::pair<std::string, size_t>> deck_counts(const Collection& collection);

// The card's schedule, or nullopt for a new card.
std::optional<CardSchedule> card_schedule(const PackageCard& card, int64_t created);

}  // namespace interchange
