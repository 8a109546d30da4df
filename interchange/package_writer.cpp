/*
 * Writes questions and answers as a flash-card package: a new SQLite collection is filled,
 * serialized to bytes and zipped beside an empty media list. The helpers build the JSON held by
 * the single col row, with one note type and a deck for each distinct deck name; after that every
 * note becomes one notes row and one cards row. The ids of these grow from the time passed in, so
 * the same notes and time give the same ids. A failure in any stage ends the work and hands back
 * its reason.
 */
#include "interchange/package_writer.h"

#include <array>
#include <cstdio>
#include <map>

#include "interchange/html_text.h"
#include "interchange/sqlite_db.h"
#include "interchange/zip_archive.h"

namespace interchange {
namespace {

// The schema 11 tables as the tool creates them.
constexpr const char kSchema[] =
    "CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null,"
    " scm integer not null, ver integer not null, dty integer not null, usn integer not null,"
    " ls integer not null, conf text not null, models text not null, decks text not null,"
    " dconf text not null, tags text not null);"
    "CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null,"
    " mod integer not null, usn integer not null, tags text not null, flds text not null,"
    " sfld integer not null, csum integer not null, flags integer not null, data text not null);"
    "CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null,"
    " ord integer not null, mod integer not null, usn integer not null, type integer not null,"
    " queue integer not null, due integer not null, ivl integer not null,"
    " factor integer not null, reps integer not null, lapses integer not null,"
    " left integer not null, odue integer not null, odid integer not null,"
    " flags integer not null, data text not null);"
    "CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null,"
    " ease integer not null, ivl integer not null, lastIvl integer not null,"
    " factor integer not null, time integer not null, type integer not null);"
    "CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null);"
    "CREATE INDEX ix_notes_usn on notes (usn);"
    "CREATE INDEX ix_cards_usn on cards (usn);"
    "CREATE INDEX ix_revlog_usn on revlog (usn);"
    "CREATE INDEX ix_cards_nid on cards (nid);"
    "CREATE INDEX ix_cards_sched on cards (did, queue, due);"
    "CREATE INDEX ix_revlog_cid on revlog (cid);"
    "CREATE INDEX ix_notes_csum on notes (csum);";

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Unsigned, because a byte of a UTF-8 sequence may be negative as a char and would then pass
    // for a control character below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string basic_model(int64_t id, int64_t deck, int64_t now) {
  const std::string css =
      ".card {\n font-family: arial;\n font-size: 20px;\n text-align: center;\n color: black;\n"
      " background-color: white;\n}\n";
  // The name goes in without json_string, so it must hold no quote, backslash or control
  // character.
  const auto field = [](const char* name, int ord) {
    return std::string("{\"name\":\"") + name + "\",\"ord\":" + std::to_string(ord) +
           ",\"sticky\":false,\"rtl\":false,\"font\":\"Arial\",\"size\":20,\"media\":[]}";
  };
  const std::string key = std::to_string(id);
  return "{" + json_string(key) + ":{\"id\":" + key +
         ",\"name\":\"Basic\",\"type\":0,\"mod\":" + std::to_string(now) +
         ",\"usn\":-1,\"sortf\":0,\"did\":" + std::to_string(deck) +
         ",\"tmpls\":[{\"name\":\"Card 1\",\"ord\":0,\"qfmt\":\"{{Front}}\","
         "\"afmt\":\"{{FrontSide}}\\n\\n<hr id=answer>\\n\\n{{Back}}\",\"did\":null,"
         "\"bqfmt\":\"\",\"bafmt\":\"\"}],\"flds\":[" +
         field("Front", 0) + "," + field("Back", 1) + "],\"css\":" + json_string(css) +
         ",\"latexPre\":" +
         json_string(
             "\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n"
             "\\usepackage[utf8]{inputenc}\n\\usepackage{amssymb,amsmath}\n"
             "\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n\\begin{document}\n") +
         ",\"latexPost\":\"\\\\end{document}\",\"tags\":[],\"vers\":[],"
         "\"req\":[[0,\"any\",[0]]]}}";
}

std::string deck_json(int64_t id, const std::string& name, int64_t now) {
  // The result is one member without outer braces, unlike that of basic_model; the caller joins
  // the members with commas and adds the braces.
  const std::string key = std::to_string(id);
  return json_string(key) + ":{\"id\":" + key + ",\"name\":" + json_string(name) +
         ",\"mod\":" + std::to_string(now) +
         ",\"usn\":-1,\"collapsed\":false,\"browserCollapsed\":false,\"desc\":\"\",\"dyn\":0,"
         "\"conf\":1,\"extendNew\":10,\"extendRev\":50,\"newToday\":[0,0],\"revToday\":[0,0],"
         "\"lrnToday\":[0,0],\"timeToday\":[0,0]}";
}

// The key 1 is the one that deck_json names in "conf", so every deck written here uses these
// options.
constexpr const char kDeckConfig[] =
    "{\"1\":{\"id\":1,\"name\":\"Default\",\"mod\":0,\"usn\":0,\"maxTaken\":60,"
    "\"autoplay\":true,\"timer\":0,\"replayq\":true,\"dyn\":false,"
    "\"new\":{\"delays\":[1,10],\"ints\":[1,4,7],\"initialFactor\":2500,\"order\":1,"
    "\"perDay\":20,\"bury\":true},"
    "\"rev\":{\"perDay\":200,\"ease4\":1.3,\"ivlFct\":1,\"maxIvl\":36500,\"bury\":true,"
    "\"hardFactor\":1.2},"
    "\"lapse\":{\"delays\":[10],\"mult\":0,\"minInt\":1,\"leechFails\":8,\"leechAction\":1}}}";

// SHA-1 of `text` (FIPS 180-4), for the note checksum.
std::array<uint8_t, 20> sha1(const std::string& text) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string m = text;
  const uint64_t bits = static_cast<uint64_t>(text.size()) * 8;
  // The padding is 0x80, zeros up to 56 bytes past a multiple of 64, then the length in bits, high
  // byte first. A text of 3 bytes fills one block of 64; one of 56 has no room left for the length
  // and takes two.
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (8 * i)) & 0xFF);
  const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      // Four bytes make a word, high byte first; the cast to unsigned keeps a byte from 0x80 up
      // from spreading its sign over the word.
      for (int k = 0; k < 4; ++k)
        w[i] = (w[i] << 8) | static_cast<uint8_t>(m[block + static_cast<size_t>(4 * i + k)]);
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f = 0, k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // Computed before the shift below overwrites a and e; the sums wrap at 32 bits, as the
      // algorithm wants.
      const uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<uint8_t, 20> out{};
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 4; ++k)
      out[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(h[i] >> (24 - 8 * k));
  }
  return out;
}

}  // namespace

// The first four bytes of the digest, read as one number: "abc" has a9 99 3e 36, which gives
// 2845392438. Widening before the shift keeps a first byte from 0x80 up from turning the result
// negative.
int64_t field_checksum(const std::string& text) {
  const std::array<uint8_t, 20> d = sha1(text);
  return (int64_t{d[0]} << 24) | (int64_t{d[1]} << 16) | (int64_t{d[2]} << 8) | int64_t{d[3]};
}

std::string package_collection(const std::vector<ExportNote>& notes, int64_t now,
                               std::string* bytes) {
  SqliteDb db;
  std::string why = db.open_empty();
  if (why.empty()) why = db.exec(kSchema);
  if (!why.empty()) return why;
  const int64_t base_ms = now * 1000;
  const int64_t model_id = base_ms;
  // Deck 1 "Default" always exists; the classes' decks follow it.
  std::map<std::string, int64_t> deck_ids;
  std::string decks = "{" + deck_json(1, "Default", now);
  for (const ExportNote& n : notes) {
    if (deck_ids.count(n.deck) != 0) continue;
    // Notes of one deck share the id given at its first note. The size is read before the
    // insertion, so the ids run base_ms + 1, base_ms + 2 and so on without gaps.
    const int64_t id = base_ms + 1 + static_cast<int64_t>(deck_ids.size());
    deck_ids.emplace(n.deck, id);
    decks += "," + deck_json(id, n.deck, now);
  }
  decks += "}";
  // The first deck by name, not by the order of the notes, since the map is sorted; deck 1 when
  // there are no notes.
  const int64_t first_deck = deck_ids.empty() ? 1 : deck_ids.begin()->second;
  // The cards below take positions 1 to n, so the next free one is n + 1.
  const std::string conf =
      "{\"nextPos\":" + std::to_string(notes.size() + 1) +
      ",\"estTimes\":true,\"activeDecks\":[1],\"sortType\":\"noteFld\",\"timeLim\":0,"
      "\"sortBackwards\":false,\"addToCur\":true,\"curDeck\":1,\"newSpread\":0,"
      "\"dueCounts\":true,\"curModel\":\"" +
      std::to_string(model_id) + "\",\"collapseTime\":1200}";
  {
    SqliteQuery col(db,
                    "INSERT INTO col VALUES (1, ?1, ?2, ?2, 11, 0, 0, 0, ?3, ?4, ?5, ?6, '{}')");
    // Midnight UTC of the day: a time of 100000 gives 100000 - 13600 = 86400.
    col.bind(1, now - now % 86400);
    col.bind(2, base_ms);
    col.bind(3, conf);
    col.bind(4, basic_model(model_id, first_deck, now));
    col.bind(5, decks);
    col.bind(6, std::string_view(kDeckConfig));
    col.step();
    if (!col.error().empty()) return "col: " + col.error();
  }
  // One transaction for all rows; without it SQLite would commit after each insert, which is far
  // slower.
  if (!(why = db.exec("BEGIN")).empty()) return why;
  SqliteQuery note(db, "INSERT INTO notes VALUES (?1, ?2, ?3, ?4, -1, '', ?5, ?6, ?7, 0, '')");
  // ?1 fills both id and nid, so a card has the id of its note. The ord 0 is the one template of
  // the note type; type and queue 0 make it a new card, whose due is its position.
  SqliteQuery card(db,
                   "INSERT INTO cards VALUES (?1, ?1, ?2, 0, ?3, -1, 0, 0, ?4, 0, 0, 0, 0, 0, 0, "
                   "0, 0, '')");
  for (size_t i = 0; i < notes.size(); ++i) {
    const ExportNote& n = notes[i];
    const int64_t id = base_ms + static_cast<int64_t>(i);
    const std::string front = text_to_html(n.question);
    note.bind(1, id);
    note.bind(2, n.guid);
    note.bind(3, model_id);
    note.bind(4, now);
    // The fields of a note are one string, parted by the byte 0x1f, in the order of the note type:
    // Front, then Back.
    note.bind(5, front + '\x1f' + text_to_html(n.answer));
    note.bind(6, n.question);
    note.bind(7, field_checksum(n.question));
    note.step();
    card.bind(1, id);
    // The loop over the decks has met every name, so this finds an id and adds none.
    card.bind(2, deck_ids[n.deck]);
    card.bind(3, now);
    card.bind(4, static_cast<int64_t>(i + 1));
    card.step();
    if (!note.error().empty() || !card.error().empty())
      return "notes: " + note.error() + card.error();
    note.reset();
    card.reset();
  }
  if (!(why = db.exec("COMMIT")).empty()) return why;
  return db.serialize(bytes);
}

std::string write_package(const std::string& path, const std::vector<ExportNote>& notes,
                          int64_t now) {
  std::string db;
  std::string why = package_collection(notes, now, &db);
  if (!why.empty()) return why;
  // Reached only when the whole collection was built, so a failure before this leaves the path
  // untouched. The media list is an empty object, as the package carries no files.
  return write_zip(path, {{"collection.anki2", std::move(db)}, {"media", "{}"}});
}

}  // namespace interchange
