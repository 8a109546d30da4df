// Damaged copies of one populated question file set, each judged twice: by the store's check
// and by the independent reading of the bytes (independent_reader.h). Every copy the reading
// calls damaged must be flagged by the check (damage, or a crash state the check names); a copy
// the reading calls sound must not be flagged. Every flagged copy whose two file headers are
// untouched is then repaired, and must come back sound with every question kept whose bytes
// the damage did not touch: the record's block (header and record) in the data file and its
// leaf entry (position and key) in the index file, byte for byte as in the original.
//
// The default run makes DRILLPAD_DAMAGE_COPIES copies (100 unless set) from seed
// DRILLPAD_DAMAGE_SEED (1 unless set); the long run under the CTest label long makes more.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "question/packed_question.h"
#include "store/byte_order.h"
#include "store/check.h"
#include "store/repair.h"
#include "store/store.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/independent_reader.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::read_file;
using filetest::TempDir;
using filetest::write_file;

std::string text(std::mt19937& rng, size_t max) {
  std::string s(std::uniform_int_distribution<size_t>(0, max)(rng), 'x');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoul(v, nullptr, 10) : fallback;
}

// The original file set: made once, several classes, deletes and rewrites behind the adds so
// there are free blocks, merged and split ones, and trees of more than one level.
struct Original {
  std::vector<uint8_t> dat, idx;
  indep::Reading reading;
  std::map<indep::Key, uint32_t> entry_at;  // where each key's leaf entry lies in the index
};

void make_original(Original& o) {
  TempDir dir;
  const std::string base = dir.file("derira");
  question::QuestionFileDef def(base);
  Store s;
  ASSERT_EQ(question::init_store(s), kOk);
  ASSERT_EQ(s.isam_create_files(def.def()), kOk);
  ASSERT_EQ(s.isam_close_files(def.def()), kOk);
  ASSERT_EQ(s.isam_open_files(def.def()), kOk);
  const int data_no = def.def().data_file_no;
  std::mt19937 rng(13);
  const std::vector<std::string> classes = {"BIO", "CHEM", "HIST", "MATH", "GEO101"};
  std::vector<std::pair<std::string, int32_t>> live;
  std::map<std::string, int32_t> next;
  const auto add = [&](const std::string& cls) {
    const int32_t n = ++next[cls];
    const auto r = rectest::packed(cls.c_str(), n, text(rng, 300), text(rng, 120));
    ASSERT_EQ(s.isam_add_vrecord(data_no, r.data(), static_cast<int32_t>(r.size())), kOk);
    live.push_back({cls, n});
  };
  const auto find = [&](const std::pair<std::string, int32_t>& q) {
    uint8_t key[12] = {};
    std::memcpy(key, q.first.data(), q.first.size());
    put_be32(key + 8, static_cast<uint32_t>(q.second));
    uint8_t fixed[12];
    ASSERT_EQ(s.isam_first_in_set(data_no + 1, key, fixed, 12), kOk);
  };
  for (int i = 0; i < 420; ++i) add(classes[rng() % classes.size()]);
  for (int i = 0; i < 90; ++i) {
    const size_t at = rng() % live.size();
    find(live[at]);
    ASSERT_EQ(s.isam_delete_vrecord(data_no), kOk);
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (int i = 0; i < 90; ++i) {
    const auto& q = live[rng() % live.size()];
    find(q);
    const auto r = rectest::packed(q.first.c_str(), q.second, text(rng, 400), text(rng, 200));
    ASSERT_EQ(s.isam_rewrite_vrecord(data_no, r.data(), static_cast<int32_t>(r.size())), kOk);
  }
  for (int i = 0; i < 40; ++i) add(classes[rng() % classes.size()]);
  ASSERT_EQ(s.isam_close_files(def.def()), kOk);
  o.dat = read_file(base + ".dat");
  o.idx = read_file(base + ".idx");
  o.reading = indep::read_file_set(o.dat, o.idx);
  // Leaf entries, along the leaf chain from first_leaf.
  for (uint32_t at = get_le32(o.idx.data() + 72); at != 0; at = get_le32(o.idx.data() + at)) {
    const uint8_t* n = o.idx.data() + at;
    for (uint16_t i = 0; i < get_le16(n + 8); ++i) {
      indep::Key k;
      std::memcpy(k.data(), n + 18 + i * 16 + 4, 12);
      o.entry_at[k] = at + 18 + i * 16u;
    }
  }
}

// Made once and shared by every test of the run.
const Original& original() {
  static Original o;
  static const bool made = (make_original(o), true);
  (void)made;
  return o;
}

struct Copy {
  std::vector<uint8_t> dat, idx;
  std::string how;
};

// Block and node places of the original data file, for the damage that aims at them.
struct Places {
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // position, block_total
  std::vector<uint32_t> space_nodes, index_nodes;
};

Places places(const Original& o) {
  Places p;
  for (uint32_t at = 256; at + 10 <= o.dat.size();) {
    const uint32_t total = get_le32(o.dat.data() + at + 2);
    p.blocks.push_back({at, total});
    if (get_le16(o.dat.data() + at) == 0xFBBF) p.space_nodes.push_back(at + 10);
    at += total;
  }
  for (uint32_t at = 1024; at + 512 <= o.idx.size(); at += 512) p.index_nodes.push_back(at);
  return p;
}

// One to three seeded changes: flipped bytes, zeroed runs, a node copied over another, a cut,
// a changed header field, two neighbouring blocks swapped, a changed byte in a record, a node
// changed and sealed again, garbage.
// `kinds` below 9 leaves the later kinds out: some copies of CopiesThatOnceWentWrong were made
// before the resealed node was added, and their seeds make the same copies only without it.
Copy damage(const Original& o, const Places& p, uint32_t seed, unsigned kinds = 9) {
  std::mt19937 rng(seed);
  Copy c{o.dat, o.idx, ""};
  const int changes = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < changes; ++i) {
    const bool in_dat = rng() % 2 == 0;
    std::vector<uint8_t>& f = in_dat ? c.dat : c.idx;
    const std::string name = in_dat ? "dat" : "idx";
    if (f.size() < 2) continue;
    const auto at = [&](size_t from) { return from + rng() % (f.size() - from); };
    unsigned kind = static_cast<unsigned>(rng() % kinds);
    if (kinds < 9 && kind == 7) kind = 8;  // garbage was the eighth kind then
    switch (kind) {
      case 0: {
        const size_t a = at(0);
        f[a] ^= static_cast<uint8_t>(1 + rng() % 255);
        c.how += " flip " + name + "@" + std::to_string(a);
        break;
      }
      case 1: {
        const size_t a = at(0);
        const size_t n = std::min<size_t>(1 + rng() % 64, f.size() - a);
        std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(a), n, 0);
        c.how += " zero " + name + "@" + std::to_string(a) + "+" + std::to_string(n);
        break;
      }
      case 2: {
        const std::vector<uint32_t>& nodes = in_dat ? p.space_nodes : p.index_nodes;
        if (nodes.size() < 2) break;
        const uint32_t from = nodes[rng() % nodes.size()], to = nodes[rng() % nodes.size()];
        const size_t size = in_dat ? 256 : 512;
        std::memmove(f.data() + to, f.data() + from, size);
        c.how += " node " + name + "@" + std::to_string(from) + "->" + std::to_string(to);
        break;
      }
      case 3: {
        const size_t to = f.size() / 2 + rng() % (f.size() - f.size() / 2);
        f.resize(to);
        c.how += " cut " + name + "@" + std::to_string(to);
        break;
      }
      case 4: {
        const size_t a = rng() % 128;
        f[a] ^= static_cast<uint8_t>(1 + rng() % 255);
        c.how += " header " + name + "@" + std::to_string(a);
        break;
      }
      case 5: {
        const size_t b = rng() % (p.blocks.size() - 1);
        const auto [a1, t1] = p.blocks[b];
        const auto [a2, t2] = p.blocks[b + 1];
        if (a2 + t2 > c.dat.size()) break;
        std::vector<uint8_t> first(c.dat.begin() + a1, c.dat.begin() + a2);
        std::vector<uint8_t> second(c.dat.begin() + a2, c.dat.begin() + a2 + t2);
        std::copy(second.begin(), second.end(), c.dat.begin() + a1);
        std::copy(first.begin(), first.end(), c.dat.begin() + a1 + t2);
        c.how += " swap dat@" + std::to_string(a1) + "," + std::to_string(a2);
        (void)t1;
        break;
      }
      case 6: {
        const auto [a, t] = p.blocks[rng() % p.blocks.size()];
        if (a + t > c.dat.size() || t <= 10) break;
        const size_t off = a + 10 + rng() % (t - 10);
        c.dat[off] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : 'A' + rng() % 26);
        c.how += " record dat@" + std::to_string(off);
        break;
      }
      case 7: {
        // A node changed and sealed again: damage written whole, which the seal cannot show.
        const std::vector<uint32_t>& nodes = in_dat ? p.space_nodes : p.index_nodes;
        const size_t size = in_dat ? 256 : 512;
        if (nodes.empty()) break;
        const uint32_t node = nodes[rng() % nodes.size()];
        if (node + size > f.size()) break;
        size_t off = rng() % (size - 4);
        if (off >= 12) off += 4;
        f[node + off] ^= static_cast<uint8_t>(1 + rng() % 255);
        put_le32(f.data() + node + 12, indep::node_checksum(f.data() + node, size));
        c.how += " resealed " + name + "@" + std::to_string(node + off);
        break;
      }
      default: {
        const size_t a = at(0);
        const size_t n = std::min<size_t>(16, f.size() - a);
        for (size_t k = 0; k < n; ++k) f[a + k] = static_cast<uint8_t>(rng());
        c.how += " garbage " + name + "@" + std::to_string(a);
        break;
      }
    }
  }
  return c;
}

bool same_bytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from,
                size_t n) {
  return from + n <= a.size() && from + n <= b.size() &&
         std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                    a.begin() + static_cast<std::ptrdiff_t>(from + n),
                    b.begin() + static_cast<std::ptrdiff_t>(from));
}

std::string first_lines(const std::vector<std::string>& lines, size_t n) {
  std::string out;
  for (size_t i = 0; i < lines.size() && i < n; ++i) out += "\n    " + lines[i];
  return out;
}

std::vector<std::string> findings_text(const CheckReport& r) {
  std::vector<std::string> out;
  for (const CheckFinding& f : r.findings)
    out.push_back(std::string(check_kind_name(f.kind)) + " " + f.file + "@" +
                  std::to_string(f.position) + ": " + f.what);
  return out;
}

struct Tally {
  unsigned copies = 0, both_sound = 0, both_flag = 0, missed = 0, extra = 0;
  unsigned repaired = 0, repair_failed = 0, questions_kept = 0, questions_lost = 0;
  unsigned headers_hit = 0, header_repaired = 0, header_not_repaired = 0;
  std::vector<std::string> problems;
};

// Judges one copy as the corpus does; the result's problems say what went wrong.
void judge(const Original& o, const Copy& c, uint32_t seed, Tally& t) {
  ++t.copies;
  const std::string tag = "seed " + std::to_string(seed) + ":" + c.how;
  TempDir dir;
  const std::string base = dir.file("derira");
  write_file(base + ".dat", c.dat);
  write_file(base + ".idx", c.idx);
  const indep::Reading reading = indep::read_file_set(c.dat, c.idx);
  const CheckReport before = question::check_question_files(base, *default_env());
  const bool flagged = !before.findings.empty();
  if (!reading.sound() && !flagged) {
    ++t.missed;
    t.problems.push_back(
        tag + "\n  check finds nothing; the reading finds:" + first_lines(reading.faults, 4));
  } else if (reading.sound() && flagged) {
    ++t.extra;
    t.problems.push_back(tag + "\n  the reading finds nothing; check finds:" +
                         first_lines(findings_text(before), 4));
  } else {
    ++(reading.sound() ? t.both_sound : t.both_flag);
  }
  if (!flagged && reading.sound()) return;
  const bool headers_kept = same_bytes(c.dat, o.dat, 0, 128) && same_bytes(c.idx, o.idx, 0, 128);
  if (!headers_kept) ++t.headers_hit;

  question::QuestionFileDef def(base);
  std::vector<std::vector<uint8_t>> saved;
  RepairResult result;
  const Error e = repair_file_set(
      def.def(), *default_env(), question::packed_record_fault,
      [&](const uint8_t* r, size_t n) {
        saved.emplace_back(r, r + n);
        return true;
      },
      &result);
  const CheckReport after = question::check_question_files(base, *default_env());
  const std::vector<uint8_t> dat = read_file(base + ".dat"), idx = read_file(base + ".idx");
  const indep::Reading again = indep::read_file_set(dat, idx);
  if (!headers_kept) {
    // Not held to it, only counted: a damaged header may name other files altogether.
    ++(e == kOk && after.findings.empty() && again.sound() ? t.header_repaired
                                                           : t.header_not_repaired);
    return;
  }
  if (e != kOk || !after.findings.empty() || !again.sound()) {
    ++t.repair_failed;
    const bool untouched = e != kOk && dat == c.dat && idx == c.idx;
    t.problems.push_back(tag + "\n  repair: error " + std::to_string(e) + " " + result.refused +
                         (untouched ? " (files left as they were)" : "") +
                         "; check after:" + first_lines(findings_text(after), 3) +
                         "; reading after:" + first_lines(again.faults, 3) +
                         "; reading before:" + first_lines(reading.faults, 3) +
                         "; check before:" + first_lines(findings_text(before), 3));
    return;
  }
  ++t.repaired;
  unsigned lost = 0;
  std::string first_lost;
  for (const auto& [key, record] : o.reading.questions) {
    const uint32_t block = o.reading.record_at.at(key);
    const uint32_t entry = o.entry_at.at(key);
    if (!same_bytes(c.dat, o.dat, block, 10 + record.size()) ||
        !same_bytes(c.idx, o.idx, entry, 16))
      continue;
    const auto it = again.questions.find(key);
    if (it != again.questions.end() && it->second == record) {
      ++t.questions_kept;
    } else {
      if (lost++ == 0)
        first_lost =
            "the record at " + std::to_string(block) + " " +
            (it == again.questions.end() ? "has no entry"
                                         : "differs at " + std::to_string(again.record_at.at(key)));
    }
  }
  if (lost != 0) {
    t.questions_lost += lost;
    t.problems.push_back(tag + "\n  repair lost " + std::to_string(lost) +
                         " untouched questions, first " + first_lost +
                         "; reading before:" + first_lines(reading.faults, 3));
  }
}

void run_corpus(uint32_t first_seed, unsigned copies, Tally& t) {
  const Original& o = original();
  const Places p = places(o);
  for (unsigned i = 0; i < copies; ++i) {
    const uint32_t seed = first_seed + i;
    judge(o, damage(o, p, seed), seed, t);
  }
}

TEST(DamageCorpus, TheOriginalIsSoundAndPopulated) {
  const Original& o = original();
  ASSERT_TRUE(o.reading.sound()) << first_lines(o.reading.faults, 10);
  EXPECT_GT(o.reading.questions.size(), 300u);
  EXPECT_EQ(o.entry_at.size(), o.reading.questions.size());
  EXPECT_GT(get_le32(o.dat.data() + 24), 19u) << "free-space index of one leaf only";
  EXPECT_EQ(o.idx[get_le32(o.idx.data() + 28) + 17], 0) << "question index of one level";
}

// Copies on which check, repair or the reading once went wrong, one or two per fault.
TEST(DamageCorpus, CopiesThatOnceWentWrong) {
  const struct Case {
    uint32_t seed;
    unsigned kinds;  // of damage(): 8 for the copies found before the resealed node was added
    const char* fault;
  } cases[] = {
      {46, 8, "check: a changed byte of the index file's header area (128-511)"},
      {95, 8, "check: a record whose class code is followed by other bytes than NUL"},
      {52, 8, "repair refused a data file cut inside its chain of blocks"},
      {1046, 8, "repair refused a zeroed block header"},
      {1019, 8, "repair lost the blocks behind a block whose block_total was changed"},
      {2571, 8, "repair lost the blocks behind a block whose block_total was changed"},
      {1734, 8, "check: file_mode of the data file changed"},
      {1053, 8, "check: record_length of the index file changed"},
      {1251, 8, "repair refused a broken resource anchor in the index file"},
      {1300, 8, "repair could not open a file set whose index anchor lost its marker"},
      {1339, 8, "repair refused a broken resource anchor in the data file"},
      {101089, 8, "check: key_type with bits the store does not refuse"},
      {101483, 8, "check: name_limit below 255"},
      {101072, 8, "check: serial_counter of the index file changed"},
      {302317, 9, "check: a free-space leaf's high key lowered below its parent entry's key"},
      {302712, 9, "repair kept a damaged record that took an untouched question's key"},
      {400784, 9, "check: the definition directory's name changed"},
      {404180, 9, "check: the data file anchor's name byte changed"},
      {404541, 9, "the reading itself: a non-leaf entry naming position 0"},
      {603086, 9, "repair could not open a file set whose data anchor's total was garbage"},
      {603300, 9, "repair kept only the entries of an index leaf failing its seal"},
      {701245, 9, "repair asked only the leaves a broken tree reaches which record a key names"},
      {703231, 9, "repair could not open a file set whose definition directory was moved"},
      {101778, 9, "repair skipped a record between two broken block headers close together"},
  };
  const Original& o = original();
  const Places p = places(o);
  for (const Case& c : cases) {
    Tally t;
    judge(o, damage(o, p, c.seed, c.kinds), c.seed, t);
    EXPECT_TRUE(t.problems.empty()) << c.fault << "\n" << first_lines(t.problems, 1);
  }
}

TEST(DamageCorpus, TheReadingsSealIsCrc32c) {
  const char digits[] = "123456789";
  EXPECT_EQ(indep::crc32c(reinterpret_cast<const uint8_t*>(digits), 9), 0xE3069283u);
}

TEST(DamageCorpus, CheckAndTheReadingAgreeAndRepairKeepsWhatWasNotHit) {
  const uint32_t seed = static_cast<uint32_t>(env_number("DRILLPAD_DAMAGE_SEED", 1));
  const unsigned copies = static_cast<unsigned>(env_number("DRILLPAD_DAMAGE_COPIES", 100));
  Tally t;
  run_corpus(seed, copies, t);
  std::printf(
      "%u copies from seed %u: %u sound to both, %u flagged by both, %u missed by check, "
      "%u flagged by check alone; repaired %u, failed %u; untouched questions kept %u, lost %u; "
      "%u with a header hit, of which repair made %u sound and not %u\n",
      t.copies, seed, t.both_sound, t.both_flag, t.missed, t.extra, t.repaired, t.repair_failed,
      t.questions_kept, t.questions_lost, t.headers_hit, t.header_repaired, t.header_not_repaired);
  for (const std::string& p : t.problems) ADD_FAILURE() << p;
}

}  // namespace
}  // namespace store
