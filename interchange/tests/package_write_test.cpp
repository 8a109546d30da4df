// The package written for the way back out, read with plain SQL rather than our reader: the
// layout every version of the flash-card tool imports (schema 11, one Basic note type, a deck
// per class, one new card per note, the note checksum), then read back by our own reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/anki_package.h"
#include "interchange/package_cards.h"
#include "interchange/package_writer.h"
#include "interchange/sqlite_db.h"
#include "interchange/zip_archive.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using interchange::SqliteQuery;

// Returns the first column of the first row, or "(no row)" when the query yields none, so an empty
// result can't pass for an empty string. A bad statement is recorded with its SQL and the test
// goes on, because a fatal ASSERT can't be used in a function that returns a value.
std::string one(const interchange::SqliteDb& db, const char* sql) {
  SqliteQuery q(db, sql);
  EXPECT_EQ(q.prepare_error(), "") << sql;
  return q.step() ? q.text(0) : "(no row)";
}

TEST(PackageWrite, ChecksumIsTheSha1Prefix) {
  // FIPS 180 test vectors: SHA-1("abc") = a9993e36..., SHA-1("") = da39a3ee...
  EXPECT_EQ(interchange::field_checksum("abc"), 0xa9993e36);
  EXPECT_EQ(interchange::field_checksum(""), 0xda39a3ee);
  // These 56 bytes leave no room for SHA-1's padding in one 64-byte block, so the digest has to
  // run over two blocks.
  EXPECT_EQ(interchange::field_checksum("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            0x84983e44);
}

TEST(PackageWrite, TheLayoutEveryVersionImports) {
  // Two notes share a class, so three notes must give two class decks. The first one holds markup
  // and a line break to exercise the escaping in both directions.
  const std::vector<interchange::ExportNote> notes = {
      {"BIO", "What is <DNA>?", "two\nlines & more", "g1"},
      {"BIO", "Cell?", "unit", "g2"},
      {"CHEM", "H2O?", "water", "g3"},
  };
  test_support::TempDir dir;
  const std::string path = dir.file("out.apkg");
  ASSERT_EQ(interchange::write_package(path, notes, 1767225600), "");
  // The archive's bytes must stay alive while `zip` is in use, since the reader points into them
  // instead of copying; they are parsed again by read_package below.
  const std::string bytes = test_support::read_file(path);

  interchange::ZipReader zip;
  ASSERT_EQ(zip.open(bytes), "");
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"collection.anki2", "media"}));
  std::string media, collection;
  ASSERT_EQ(zip.read("media", &media), "");
  EXPECT_EQ(media, "{}");
  ASSERT_EQ(zip.read("collection.anki2", &collection), "");
  interchange::SqliteDb db;
  ASSERT_EQ(db.open_bytes(collection), "");
  EXPECT_EQ(one(db, "SELECT ver || ' ' || crt FROM col"), "11 1767225600");
  EXPECT_EQ(one(db, "SELECT count(*) FROM json_each((SELECT models FROM col))"), "1");
  EXPECT_EQ(one(db,
                "SELECT json_extract(value, '$.name') || ' ' || json_extract(value, '$.type')"
                " || ' ' || json_extract(value, '$.flds[0].name') || ' '"
                " || json_extract(value, '$.flds[1].name') || ' '"
                " || json_extract(value, '$.tmpls[0].qfmt')"
                " FROM json_each((SELECT models FROM col))"),
            "Basic 0 Front Back {{Front}}");
  // The "Default" deck comes first although no note names it, then one deck per class in the order
  // of first use.
  EXPECT_EQ(one(db,
                "SELECT group_concat(json_extract(value, '$.name'), ',')"
                " FROM json_each((SELECT decks FROM col))"),
            "Default,BIO,CHEM");
  // The byte 0x1f separates the two fields. The escape ends there only because 't' is no hex
  // digit; a back starting with a to f would be swallowed into it.
  EXPECT_EQ(one(db, "SELECT flds FROM notes ORDER BY id LIMIT 1"),
            "What is &lt;DNA&gt;?\x1ftwo<br>lines &amp; more");
  // The checksum is taken over the question as given, with its plain '<' and '>', not over the
  // escaped text stored in flds.
  EXPECT_EQ(one(db, "SELECT group_concat(guid || ':' || csum, ' ') FROM notes"),
            "g1:" + std::to_string(interchange::field_checksum("What is <DNA>?")) +
                " g2:" + std::to_string(interchange::field_checksum("Cell?")) +
                " g3:" + std::to_string(interchange::field_checksum("H2O?")));
  // One new card per note, in its class's deck.
  EXPECT_EQ(one(db,
                "SELECT count(*) || ' ' || sum(type) || ' ' || sum(queue) || ' ' ||"
                " count(DISTINCT did) FROM cards"),
            "3 0 0 2");

  // Reading back must undo the escaping and keep the order of the notes, as rows are compared with
  // the input by index.
  interchange::Collection c;
  ASSERT_EQ(interchange::read_package(bytes, &c), "");
  const interchange::PackageRows rows = interchange::package_rows(c, "");
  ASSERT_EQ(rows.rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows.rows[i].row.question, notes[i].question);
    EXPECT_EQ(rows.rows[i].row.answer, notes[i].answer);
  }
}

}  // namespace
