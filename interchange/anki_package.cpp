/*
 * Builds a Collection from package bytes in stages. read_package picks one archive entry and
 * unpacks it, read_collection opens the result as SQLite and checks its schema version, one of two
 * layout readers fills note types and decks, and read_notes_and_cards adds the rest. The queries
 * all run through each_row, which hands rows to a lambda that writes into the shared output.
 * Failures travel up as strings, where empty means success, and callers add context such as the
 * entry name. Order matters: note types come before their fields and templates, and cards before
 * the review log.
 */
#include "interchange/anki_package.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "interchange/sqlite_db.h"
#include "interchange/zip_archive.h"

namespace interchange {
namespace {

// The collections a package may carry, newest first.
constexpr const char* kCollections[] = {"collection.anki21b", "collection.anki21",
                                        "collection.anki2"};

// --- protobuf: the few fields of the configs read here ---
//
// A message is a run of fields, each a varint key (field number << 3 | wire type) then the
// value: wire type 0 a varint, 1 eight bytes, 2 a varint length and that many bytes, 5 four
// bytes.
class Protobuf {
 public:
  // Keeps only a view, so the bytes must outlive this object. Callers hold the column's text in a
  // named local for that reason.
  explicit Protobuf(std::string_view bytes) : s_(bytes) {}
  // The value of varint field `number` (the last one wins), or `fallback`.
  uint64_t varint(uint32_t number, uint64_t fallback) const {
    // The result of the walk is ignored here: in a malformed message, fields before the break
    // still count. Callers that care ask valid() as well.
    uint64_t out = fallback;
    each([&](uint32_t n, int wire, uint64_t v, std::string_view) {
      if (n == number && wire == 0) out = v;
    });
    return out;
  }
  // The payload of length-delimited field `number`, copied out, the last one winning. A missing
  // field and an empty one both give an empty string.
  std::string bytes(uint32_t number) const {
    std::string out;
    each([&](uint32_t n, int wire, uint64_t, std::string_view b) {
      if (n == number && wire == 2) out = std::string(b);
    });
    return out;
  }
  // False when the bytes are not a well-formed message.
  bool valid() const {
    // Walks the whole message with a visitor that does nothing. Zero bytes are a valid message,
    // since the loop never starts.
    return each([](uint32_t, int, uint64_t, std::string_view) {});
  }

 private:
  // Joins groups of seven bits, lowest first, until a byte without the top bit. For example AC 02
  // gives 0x2C + (2 << 7) = 44 + 256 = 300. `at` moves past each byte used, also when the read
  // fails.
  static bool read_varint(std::string_view s, size_t* at, uint64_t* out) {
    *out = 0;
    // Shifts run 0, 7, ... 63, so a varint has at most ten bytes; one whose tenth byte still asks
    // for more is refused.
    for (int shift = 0; shift < 64; shift += 7) {
      if (*at >= s.size()) return false;
      const auto b = static_cast<unsigned char>(s[(*at)++]);
      *out |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  // Visits the fields in order and returns false at the first malformed one, after visiting those
  // before it. For wire type 0 the visitor gets the number in `value`; for 2, the length in
  // `value` and the payload in the view; for 1 and 5 the content is skipped and both stay empty or
  // zero.
  template <typename Visit>
  bool each(Visit visit) const {
    size_t at = 0;
    while (at < s_.size()) {
      uint64_t key = 0, value = 0;
      if (!read_varint(s_, &at, &key)) return false;
      // Key 0x12 is 18: the low three bits give wire type 2, and 18 >> 3 gives field 2.
      const int wire = static_cast<int>(key & 7);
      const auto number = static_cast<uint32_t>(key >> 3);
      std::string_view b;
      if (wire == 0) {
        if (!read_varint(s_, &at, &value)) return false;
      } else if (wire == 1 || wire == 5) {
        const size_t len = wire == 1 ? 8 : 4;
        if (s_.size() - at < len) return false;
        at += len;
      } else if (wire == 2) {
        // The length is compared with what is left, not added to `at` first: a length near 2^64
        // would wrap the sum and pass. `at` never exceeds the size, so the subtraction cannot
        // wrap.
        if (!read_varint(s_, &at, &value) || value > s_.size() - at) return false;
        b = s_.substr(at, value);
        at += value;
      } else {
        // Group markers (3 and 4) and the undefined types 6 and 7 make the message malformed.
        return false;
      }
      visit(number, wire, value, b);
    }
    return true;
  }
  std::string_view s_;
};

// Returns one more field than there are separators, so empty fields keep their position: "Q",
// 0x1F, "A", 0x1F gives "Q", "A" and "". An empty string gives one empty field.
std::vector<std::string> split_fields(const std::string& flds) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t sep = flds.find('\x1f', start);
    out.push_back(flds.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) return out;
    start = sep + 1;
  }
}

// Gives schema 18 deck names the form schema 11 already stores.
std::string levels_joined(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\x1f')
      out += "::";
    else
      out += c;
  }
  return out;
}

// Runs `sql` and calls `row` for every row; empty, or what failed.
template <typename Row>
std::string each_row(const SqliteDb& db, const char* what, const char* sql, Row row,
                     std::string_view bind1 = {}) {
  SqliteQuery q(db, sql);
  if (!q.prepare_error().empty()) return std::string(what) + ": " + q.prepare_error();
  // Empty text is left unbound, which SQLite treats as NULL, and json_each over NULL yields no
  // rows. So an empty models or decks column reads as none rather than as malformed JSON.
  if (!bind1.empty()) q.bind(1, bind1);
  while (q.step()) row(q);
  // The step loop ends both after the last row and on a failure, so the error has to be looked at
  // afterwards. Rows handed over before a failure stay in the output.
  if (!q.error().empty()) return std::string(what) + ": " + q.error();
  return {};
}

// Note types and decks of schema 11, JSON in the col row.
std::string read_json_layout(const SqliteDb& db, const std::string& models,
                             const std::string& decks, Collection* out) {
  std::string why = each_row(
      db, "note types",
      "SELECT CAST(key AS INTEGER), json_extract(value, '$.name'), json_extract(value, '$.type')"
      " FROM json_each(?1)",
      [&](const SqliteQuery& q) {
        // The first use of an id creates its entry; the two queries below append to the same
        // entry.
        NoteType& t = out->notetypes[q.integer(0)];
        t.id = q.integer(0);
        t.name = q.text(1);
        t.cloze = q.integer(2) == 1;
      },
      models);
  if (why.empty())
    why = each_row(
        db, "fields",
        "SELECT CAST(m.key AS INTEGER), json_extract(f.value, '$.name')"
        " FROM json_each(?1) m, json_each(m.value, '$.flds') f"
        " ORDER BY 1, json_extract(f.value, '$.ord')",
        [&](const SqliteQuery& q) { out->notetypes[q.integer(0)].fields.push_back(q.text(1)); },
        models);
  // Sorted by note type, then ord, so appending leaves each type's templates in ord order whatever
  // their order in the JSON.
  if (why.empty())
    why = each_row(
        db, "templates",
        "SELECT CAST(m.key AS INTEGER), json_extract(t.value, '$.ord'),"
        " json_extract(t.value, '$.name'), json_extract(t.value, '$.qfmt'),"
        " json_extract(t.value, '$.afmt') FROM json_each(?1) m, json_each(m.value, '$.tmpls') t"
        " ORDER BY 1, 2",
        [&](const SqliteQuery& q) {
          out->notetypes[q.integer(0)].templates.push_back(
              {static_cast<int>(q.integer(1)), q.text(2), q.text(3), q.text(4)});
        },
        models);
  if (!why.empty()) return why;
  return each_row(
      db, "decks", "SELECT CAST(key AS INTEGER), json_extract(value, '$.name') FROM json_each(?1)",
      [&](const SqliteQuery& q) { out->decks[q.integer(0)] = q.text(1); }, decks);
}

// Note types and decks of schema 18, in their own tables.
std::string read_table_layout(const SqliteDb& db, Collection* out) {
  // A row callback cannot stop the query, so a broken config is noted here and reported once the
  // queries are done. With several broken ones, the last is named.
  std::string bad;
  std::string why = each_row(db, "note types", "SELECT id, name, config FROM notetypes",
                             [&](const SqliteQuery& q) {
                               NoteType& t = out->notetypes[q.integer(0)];
                               t.id = q.integer(0);
                               t.name = q.text(1);
                               const std::string bytes = q.text(2);
                               const Protobuf config(bytes);
                               if (!config.valid()) bad = "note type " + t.name;
                               // Protobuf writers may omit a field holding its default, so a
                               // missing kind counts as 0, not cloze.
                               t.cloze = config.varint(1, 0) == 1;
                             });
  if (!why.empty()) return why;
  why = each_row(db, "fields", "SELECT ntid, name FROM fields ORDER BY ntid, ord",
                 [&](const SqliteQuery& q) {
                   // Uses find rather than operator[], so a row whose ntid matches no note type is
                   // dropped instead of creating a nameless one.
                   const auto t = out->notetypes.find(q.integer(0));
                   if (t != out->notetypes.end()) t->second.fields.push_back(q.text(1));
                 });
  if (!why.empty()) return why;
  why =
      each_row(db, "templates", "SELECT ntid, ord, name, config FROM templates ORDER BY ntid, ord",
               [&](const SqliteQuery& q) {
                 const auto t = out->notetypes.find(q.integer(0));
                 const std::string bytes = q.text(3);
                 const Protobuf config(bytes);
                 if (!config.valid())
                   bad = "a template of note type " + std::to_string(q.integer(0));
                 if (t != out->notetypes.end())
                   t->second.templates.push_back({static_cast<int>(q.integer(1)), q.text(2),
                                                  config.bytes(1), config.bytes(2)});
               });
  if (!why.empty()) return why;
  if (!bad.empty()) return "the config of " + bad + " is not a protobuf message";
  return each_row(db, "decks", "SELECT id, name FROM decks", [&](const SqliteQuery& q) {
    out->decks[q.integer(0)] = levels_joined(q.text(1));
  });
}

std::string read_notes_and_cards(const SqliteDb& db, Collection* out) {
  std::string why = each_row(
      db, "notes", "SELECT id, mid, flds, tags FROM notes ORDER BY id", [&](const SqliteQuery& q) {
        out->notes.push_back({q.integer(0), q.integer(1), split_fields(q.text(2)), q.text(3)});
      });
  if (!why.empty()) return why;
  // The columns are read by position below, so the select list and the indexes must change
  // together.
  why = each_row(db, "cards",
                 "SELECT id, nid, CASE WHEN odid != 0 THEN odid ELSE did END, ord, type, queue, "
                 "due, ivl, factor, reps, lapses, data FROM cards ORDER BY nid, ord",
                 [&](const SqliteQuery& q) {
                   PackageCard c;
                   c.id = q.integer(0);
                   c.note = q.integer(1);
                   c.deck = q.integer(2);
                   c.ord = static_cast<int>(q.integer(3));
                   c.type = static_cast<int>(q.integer(4));
                   c.queue = static_cast<int>(q.integer(5));
                   c.due = q.integer(6);
                   c.interval = q.integer(7);
                   c.factor = static_cast<int>(q.integer(8));
                   c.reps = static_cast<int>(q.integer(9));
                   c.lapses = static_cast<int>(q.integer(10));
                   c.data = q.text(11);
                   out->cards.push_back(std::move(c));
                 });
  if (!why.empty()) return why;
  // The newest review of each card, from the log (ids are milliseconds).
  std::unordered_map<int64_t, size_t> by_id;
  // Built only after the cards are all in place, as it maps ids to positions in the vector. For a
  // repeated id the first card is kept.
  for (size_t i = 0; i < out->cards.size(); ++i) by_id.emplace(out->cards[i].id, i);
  // Rows come oldest first within a card, so each overwrites the one before and the newest
  // remains. Entries for cards not in the collection are skipped. An id of 1700000000123 becomes
  // 1700000000 seconds.
  return each_row(db, "review log", "SELECT cid, id, ease FROM revlog ORDER BY cid, id",
                  [&](const SqliteQuery& q) {
                    const auto at = by_id.find(q.integer(0));
                    if (at == by_id.end()) return;
                    out->cards[at->second].last_review = q.integer(1) / 1000;
                    out->cards[at->second].last_ease = static_cast<int>(q.integer(2));
                  });
}

}  // namespace

// Clears the output first, so nothing from an earlier read survives. After a failure it may hold a
// partly read collection.
std::string read_collection(const std::string& entry, std::string bytes, Collection* out) {
  *out = Collection();
  out->entry = entry;
  SqliteDb db;
  std::string why = db.open_bytes(std::move(bytes));
  if (!why.empty()) return entry + ": " + why;
  std::string models, decks;
  int64_t version = 0;
  // With no row in col the version stays 0 and is refused below.
  why = each_row(db, "col", "SELECT ver, crt, models, decks FROM col", [&](const SqliteQuery& q) {
    version = q.integer(0);
    out->created = q.integer(1);
    models = q.text(2);
    decks = q.text(3);
  });
  if (!why.empty()) return entry + ": " + why;
  // Must come before the layout is chosen, which takes anything other than 11 to be 18.
  if (version != 11 && version != 18)
    return entry + ": schema version " + std::to_string(version) +
           " is not one this program reads (11 or 18)";
  out->schema = static_cast<int>(version);
  why = version == 11 ? read_json_layout(db, models, decks, out) : read_table_layout(db, out);
  if (why.empty()) why = read_notes_and_cards(db, out);
  return why.empty() ? why : entry + ": " + why;
}

std::string read_package(std::string_view bytes, Collection* out) {
  ZipReader zip;
  std::string why = zip.open(bytes);
  if (!why.empty()) return why;
  for (const char* name : kCollections) {
    if (!zip.has(name)) continue;
    std::string packed;
    why = zip.read(name, &packed);
    // A present entry that cannot be read ends the whole read; falling back to an older one could
    // return the stub instead of the user's cards.
    if (!why.empty()) return why;
    // Only the first name in kCollections is Zstandard-compressed, so this test depends on the
    // order of that array.
    if (std::string_view(name) == kCollections[0]) {
      std::string db;
      why = unzstd(packed, &db);
      if (!why.empty()) return std::string(name) + ": " + why;
      packed = std::move(db);
    }
    return read_collection(name, std::move(packed), out);
  }
  return "it holds no collection (collection.anki21b, collection.anki21 or collection.anki2)";
}

}  // namespace interchange
