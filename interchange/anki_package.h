// A package of the flash-card tool (.apkg for decks, .colpkg for a whole collection) read whole
// from memory into plain values: its note types with their fields and templates, its decks,
// notes, cards and the collection's creation time. No store: what becomes of the cards is the
// caller's (interchange/package_cards.h).
//
// A package is a zip archive holding one collection, a SQLite database, in one of three
// layouts; the newest present is read and the others never are (a current package carries a
// stub of the oldest layout whose one note asks the user to update):
//   collection.anki21b  Zstandard-compressed SQLite, schema 18: the tables notetypes (config a
//                       protobuf, field 1 the kind, 1 = cloze), fields (ntid, ord, name),
//                       templates (ntid, ord, name; config a protobuf, field 1 the question
//                       template, field 2 the answer template) and decks (name with 0x1F
//                       between levels); text columns declared COLLATE unicase
//   collection.anki21   SQLite, schema 11: note types and decks as JSON in col.models and
//   collection.anki2    col.decks (deck levels separated by "::")
// Both schemas keep notes (id, mid, flds with 0x1F between fields, tags), cards (id, nid, did,
// odid, ord, type, queue, due, ivl, factor, reps, lapses, data) and col.crt. Deck names come
// back with "::" between levels whatever the layout.
//
// read_package() refuses the whole package, with one reason, for anything the archive reader
// refuses (interchange/zip_archive.h), no collection, a collection that is not SQLite, a
// broken Zstandard frame, a schema version other than 11 or 18, or tables that do not read.
// Media entries are not read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace interchange {

struct CardTemplate {
  int ord = 0;
  std::string name;
  std::string question;  // the question side's template
  std::string answer;    // the answer side's template
};

struct NoteType {
  int64_t id = 0;
  std::string name;
  bool cloze = false;
  std::vector<std::string> fields;  // names, by ord
  std::vector<CardTemplate> templates;
};

struct PackageNote {
  int64_t id = 0;
  int64_t notetype = 0;
  std::vector<std::string> fields;
  std::string tags;  // space-separated
};

struct PackageCard {
  int64_t id = 0;
  int64_t note = 0;
  int64_t deck = 0;  // the home deck: odid for a card in a filtered deck, else did
  int ord = 0;
  int type = 0;   // 0 new, 1 learning, 2 review, 3 relearning
  int queue = 0;  // below 0: suspended or buried
  int64_t due = 0;
  int64_t interval = 0;  // ivl: days when positive
  int factor = 0;        // ease in permille
  int reps = 0;
  int lapses = 0;
  std::string data;         // JSON; s (stability) and d (difficulty) when FSRS was on
  int64_t last_review = 0;  // seconds: the card's newest revlog entry, 0 without one
  int last_ease = 0;        // that entry's answer, 1 = again
};

struct Collection {
  std::string entry;    // which collection was read
  int schema = 0;       // 11 or 18
  int64_t created = 0;  // col.crt, seconds
  std::map<int64_t, NoteType> notetypes;
  std::map<int64_t, std::string> decks;  // "::" between levels
  std::vector<PackageNote> notes;        // by id
  std::vector<PackageCard> cards;        // by note id, then ord
};

// True when the bytes start as a zip archive does (an entry, or the end of an empty one).
inline bool looks_like_zip(std::string_view bytes) {
  return bytes.substr(0, 4) == "PK\x03\x04" || bytes.substr(0, 4) == "PK\x05\x06";
}

// Empty, or why the package is refused.
std::string read_package(std::string_view bytes, Collection* out);

// The SQLite database `db` (its bytes) read as a collection, as read_package does after
// unpacking; `entry` names it in messages.
std::string read_collection(const std::string& entry, std::string db, Collection* out);

}  // namespace interchange
