// Packages of the flash-card tool made by the tests themselves: a collection described as plain
// values written into SQLite in either schema (11: note types and decks as JSON in col; 18: the
// tables, protobuf configs, COLLATE unicase names and 0x1F between deck levels, then Zstandard),
// and zip archives of any entries, sound or broken. The tool's own layouts come from the public
// descriptions of the format; the legacy fixture under fixtures/ comes from an independent
// generator and checks that this builder and the reader agree with someone else's writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interchange/sqlite_db.h"
#include "interchange/zip_archive.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace package_fixture {

// Builds test packages from plain structs: a test fills a Collection, collection_bytes turns it
// into SQL statements run on an empty database, and package zips the serialized result under the
// entry name that picks the layout. Statements are put together as text, so values must pass
// through sql_text, blob or std::to_string on the way in. References between notes, cards, decks
// and types are not checked, which lets a test describe a card whose template is missing. Failures
// surface as test failures, not as return values.
struct Template {
  std::string name, question, answer;
};

// A field's or template's position in its vector becomes its ord in both schemas, so reordering
// either vector changes what a note's fields and a card's ord refer to.
struct NoteType {
  int64_t id = 0;
  std::string name;
  bool cloze = false;
  std::vector<std::string> fields;
  std::vector<Template> templates;
};

// Field values match the note type's fields by position. They are joined with 0x1F, so a value
// holding that byte would read back as two fields.
struct Note {
  int64_t id = 0;
  int64_t type = 0;
  std::vector<std::string> fields;
  std::string tags;
};

// The unit of due depends on type: the schedule test expects days after the collection's creation
// for a review card (type 2) and epoch seconds for a learning card (type 1).
struct Card {
  int64_t id = 0, note = 0, deck = 0;
  int ord = 0;
  int type = 0, queue = 0;
  int64_t due = 0, interval = 0;
  int factor = 0, reps = 0, lapses = 0;
  std::string data;
  int64_t original_deck = 0;  // odid: the home deck of a card in a filtered deck
};

// Leaves type, queue and the scheduling values at zero, which makes a new card that gets no
// schedule when read.
inline Card card(int64_t id, int64_t note, int64_t deck, int ord) {
  Card c;
  c.id = id;
  c.note = note;
  c.deck = deck;
  c.ord = ord;
  return c;
}

// A reviewed card: type and queue, due, interval, ease factor, reps, lapses and data.
inline Card reviewed(Card c, int type, int64_t due, int64_t interval, int factor, int reps,
                     int lapses, std::string data) {
  c.type = type;
  // Queue follows type here, so a card whose two values differ must have queue set afterwards.
  c.queue = type;
  c.due = due;
  c.interval = interval;
  c.factor = factor;
  c.reps = reps;
  c.lapses = lapses;
  c.data = std::move(data);
  return c;
}

// The time becomes the primary key of revlog, so two reviews in the same millisecond clash even
// when they belong to different cards. An ease of 1 reads back as a failed review, the default 3
// as a passed one.
struct Review {
  int64_t card = 0;
  int64_t time_ms = 0;
  int ease = 3;
};

struct Collection {
  // Day zero for review cards: with this default, a due of 30 means 1700000000 + 30 * 86400 =
  // 1702592000.
  int64_t created = 1700000000;
  int version = 0;  // 0: the schema's own (11 or 18)
  std::vector<NoteType> types;
  std::map<int64_t, std::string> decks;  // levels joined by "::"
  std::vector<Note> notes;
  std::vector<Card> cards;
  std::vector<Review> reviews;
};

// Escapes quotes, backslashes and newlines only. Other control characters go through raw, so names
// and templates must hold none for the JSON to stay valid.
inline std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Writes seven bits at a time, lowest first, with the high bit set on each byte but the last: 300
// becomes AC 02. Zero still yields one byte, 00.
inline void put_varint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    *out += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  *out += static_cast<char>(v);
}

// A length-delimited protobuf field.
inline std::string proto_bytes(uint32_t field, const std::string& bytes) {
  std::string out;
  // The low three bits carry wire type 2, so field 3 gives the tag 3 << 3 | 2 = 0x1A. Widening
  // before the shift keeps the top bits of a large field number.
  put_varint(uint64_t{field} << 3 | 2, &out);
  put_varint(bytes.size(), &out);
  return out + bytes;
}

// Wire type 0 adds nothing to the tag, so field 1 with value 1 is 08 01. A zero value is written
// out as well, not omitted.
inline std::string proto_varint(uint32_t field, uint64_t value) {
  std::string out;
  put_varint(uint64_t{field} << 3, &out);
  put_varint(value, &out);
  return out;
}

// ASSERT_EQ needs a function returning void, so it can't stand directly in collection_bytes. A
// failure leaves only this helper: the caller carries on with its later statements and the test is
// marked failed.
inline void exec(interchange::SqliteDb& db, const std::string& sql) {
  ASSERT_EQ(db.exec(sql.c_str()), "") << sql;
}

// Doubling the quote keeps it inside the literal: it's becomes 'it''s'. The text must hold no NUL,
// because exec passes the statement as a C string, which would end there.
inline std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Hex keeps NUL bytes, such as the one in a config of 08 00, out of the statement text. The casts
// to unsigned char stop bytes from 0x80 up from becoming negative indexes where char is signed.
inline std::string blob(const std::string& bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "X'";
  for (char c : bytes) {
    out += hex[static_cast<unsigned char>(c) >> 4];
    out += hex[static_cast<unsigned char>(c) & 15];
  }
  return out + "'";
}

// The collection's SQLite bytes in schema 11 or 18.
inline std::string collection_bytes(const Collection& c, int schema) {
  interchange::SqliteDb db;
  EXPECT_EQ(db.open_empty(), "");
  // SQLite has no built-in unicase collation, so the connection must already have it registered
  // when the schema 18 tables and indexes are created.
  const std::string unicase = schema == 18 ? " COLLATE unicase" : "";
  exec(db,
       "CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null,"
       " scm integer not null, ver integer not null, dty integer not null, usn integer not null,"
       " ls integer not null, conf text not null, models text not null, decks text not null,"
       " dconf text not null, tags text not null);"
       "CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null,"
       " mod integer not null, usn integer not null, tags text not null, flds text not null,"
       " sfld integer not null, csum integer not null, flags integer not null,"
       " data text not null);"
       "CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null,"
       " ord integer not null, mod integer not null, usn integer not null, type integer not null,"
       " queue integer not null, due integer not null, ivl integer not null,"
       " factor integer not null, reps integer not null, lapses integer not null,"
       " left integer not null, odue integer not null, odid integer not null,"
       " flags integer not null, data text not null);"
       "CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null,"
       " ease integer not null, ivl integer not null, lastIvl integer not null,"
       " factor integer not null, time integer not null, type integer not null);");
  // The opening brace doubles as a marker: a size above 1 later means an entry is already there
  // and a comma is due.
  std::string models = "{", decks = "{";
  if (schema == 18) {
    exec(db, "CREATE TABLE notetypes (id integer not null primary key, name text not null" +
                 unicase +
                 ", mtime_secs integer not null, usn integer not null, config blob not null);"
                 "CREATE UNIQUE INDEX idx_notetypes_name ON notetypes (name);"
                 "CREATE TABLE fields (ntid integer not null, ord integer not null, name text "
                 "not null" +
                 unicase +
                 ", config blob not null, PRIMARY KEY (ntid, ord)) without rowid;"
                 "CREATE TABLE templates (ntid integer not null, ord integer not null, name "
                 "text not null" +
                 unicase +
                 ", mtime_secs integer not null, usn integer not null, config blob not null,"
                 " PRIMARY KEY (ntid, ord)) without rowid;"
                 "CREATE TABLE decks (id integer primary key not null, name text not null" +
                 unicase +
                 ", mtime_secs integer not null, usn integer not null, common blob not null,"
                 " kind blob not null);"
                 "CREATE UNIQUE INDEX idx_decks_name ON decks (name);");
    for (const NoteType& t : c.types) {
      // The config carries the cloze flag in field 1 and a stub style rule in field 3. Type names
      // must differ under unicase because of the unique index.
      exec(db, "INSERT INTO notetypes VALUES (" + std::to_string(t.id) + ", " + sql_text(t.name) +
                   ", 0, 0, " + blob(proto_varint(1, t.cloze ? 1 : 0) + proto_bytes(3, ".card{}")) +
                   ")");
      // Stored in reverse: the reader must order by ord.
      for (size_t i = t.fields.size(); i-- > 0;)
        exec(db, "INSERT INTO fields VALUES (" + std::to_string(t.id) + ", " + std::to_string(i) +
                     ", " + sql_text(t.fields[i]) + ", X'')");
      for (size_t i = 0; i < t.templates.size(); ++i)
        exec(db, "INSERT INTO templates VALUES (" + std::to_string(t.id) + ", " +
                     std::to_string(i) + ", " + sql_text(t.templates[i].name) + ", 0, 0, " +
                     blob(proto_bytes(1, t.templates[i].question) +
                          proto_bytes(2, t.templates[i].answer)) +
                     ")");
    }
    for (const auto& [id, name] : c.decks) {
      std::string levels;
      for (size_t i = 0; i < name.size(); ++i) {
        // At the last character compare sees a single byte, which can't equal "::", so there is no
        // read past the end. "Lang::French" becomes Lang, 0x1F, French.
        if (name.compare(i, 2, "::") == 0) {
          levels += '\x1f';
          // Steps over the second colon, which would otherwise open the next level's name.
          ++i;
        } else {
          levels += name[i];
        }
      }
      exec(db, "INSERT INTO decks VALUES (" + std::to_string(id) + ", " + sql_text(levels) +
                   ", 0, 0, X'', X'')");
    }
    // Schema 18 keeps types and decks in their own tables, yet the col columns are not null, so
    // they get empty text.
    models = decks = "";
  } else {
    for (const NoteType& t : c.types) {
      if (models.size() > 1) models += ",";
      models += "\"" + std::to_string(t.id) + "\":{\"id\":" + std::to_string(t.id) +
                ",\"name\":" + json_string(t.name) + ",\"type\":" + (t.cloze ? "1" : "0") +
                ",\"flds\":[";
      // Listed in reverse: the reader must order by ord.
      for (size_t i = t.fields.size(); i-- > 0;) {
        models += "{\"name\":" + json_string(t.fields[i]) + ",\"ord\":" + std::to_string(i) + "}";
        // The loop runs downwards, so index 0 is written last and takes no comma after it.
        if (i > 0) models += ",";
      }
      models += "],\"tmpls\":[";
      for (size_t i = 0; i < t.templates.size(); ++i) {
        if (i > 0) models += ",";
        models += "{\"name\":" + json_string(t.templates[i].name) +
                  ",\"ord\":" + std::to_string(i) +
                  ",\"qfmt\":" + json_string(t.templates[i].question) +
                  ",\"afmt\":" + json_string(t.templates[i].answer) + "}";
      }
      models += "]}";
    }
    models += "}";
    for (const auto& [id, name] : c.decks) {
      if (decks.size() > 1) decks += ",";
      decks += "\"" + std::to_string(id) + "\":{\"id\":" + std::to_string(id) +
               ",\"name\":" + json_string(name) + "}";
    }
    decks += "}";
  }
  // Only the recorded number changes, not the tables: the bad-package test stores 17 over schema
  // 11 tables to have it refused.
  const int version = c.version != 0 ? c.version : schema;
  exec(db, "INSERT INTO col VALUES (1, " + std::to_string(c.created) + ", 0, 0, " +
               std::to_string(version) + ", 0, 0, 0, '{}', " + sql_text(models) + ", " +
               sql_text(decks) + ", '{}', '{}')");
  for (const Note& n : c.notes) {
    std::string flds;
    // The separator goes before each field but the first, so {"chat", "cat"} is stored as chat,
    // 0x1F, cat, and a note without fields as empty text.
    for (size_t i = 0; i < n.fields.size(); ++i) flds += (i ? "\x1f" : "") + n.fields[i];
    // The guid is derived from the id and so is as unique as the id. The sort field and checksum
    // are left blank, so tests can't lean on them.
    exec(db, "INSERT INTO notes VALUES (" + std::to_string(n.id) + ", 'g" + std::to_string(n.id) +
                 "', " + std::to_string(n.type) + ", 0, 0, " + sql_text(n.tags) + ", " +
                 sql_text(flds) + ", '', 0, 0, '')");
  }
  for (const Card& k : c.cards)
    exec(db, "INSERT INTO cards VALUES (" + std::to_string(k.id) + ", " + std::to_string(k.note) +
                 ", " + std::to_string(k.deck) + ", " + std::to_string(k.ord) + ", 0, 0, " +
                 std::to_string(k.type) + ", " + std::to_string(k.queue) + ", " +
                 std::to_string(k.due) + ", " + std::to_string(k.interval) + ", " +
                 std::to_string(k.factor) + ", " + std::to_string(k.reps) + ", " +
                 std::to_string(k.lapses) + ", 0, 0, " + std::to_string(k.original_deck) + ", 0, " +
                 sql_text(k.data) + ")");
  for (const Review& r : c.reviews)
    exec(db, "INSERT INTO revlog VALUES (" + std::to_string(r.time_ms) + ", " +
                 std::to_string(r.card) + ", 0, " + std::to_string(r.ease) + ", 0, 0, 0, 0, 1)");
  std::string bytes;
  EXPECT_EQ(db.serialize(&bytes), "");
  return bytes;
}

// A collection of one note that says to update, as the current layout's stub carries.
inline Collection update_stub() {
  // Its single note and deck differ from those of the tests' main collection, so reading the stub
  // by mistake shows up in the rows.
  Collection c;
  c.types = {{1, "Basic", false, {"Front", "Back"}, {{"Card 1", "{{Front}}", "{{Back}}"}}}};
  c.decks = {{1, "Default"}};
  c.notes = {{1, 1, {"Please update to the latest version", "stub"}, ""}};
  c.cards = {card(1, 1, 1, 0)};
  return c;
}

// A zip archive of `entries` (name, bytes) as bytes.
inline std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "/p.zip";
  EXPECT_EQ(interchange::write_zip(path, entries), "");
  // The bytes are copied into the returned string before dir is destroyed at the end of the
  // function.
  return test_support::read_file(path);
}

// A package of `c` in the layout `entry` names: collection.anki21b (schema 18, Zstandard, with
// the update stub beside it), collection.anki21 (schema 11, with the stub) or collection.anki2.
inline std::string package(const Collection& c, const std::string& entry) {
  if (entry == "collection.anki21b")
    return zip_bytes({{"collection.anki2", collection_bytes(update_stub(), 11)},
                      {"collection.anki21b", interchange::zstd(collection_bytes(c, 18))},
                      {"media", interchange::zstd("")}});
  if (entry == "collection.anki21")
    return zip_bytes({{"collection.anki2", collection_bytes(update_stub(), 11)},
                      {"collection.anki21", collection_bytes(c, 11)},
                      {"media", "{}"}});
  // Any other entry name also ends up here, as schema 11. No stub is added, since for
  // collection.anki2 it would take the same name as the collection itself.
  return zip_bytes({{entry, collection_bytes(c, 11)}, {"media", "{}"}});
}

}  // namespace package_fixture
