// drillpad-admin repair: the store's repair (store/repair.h) of the question file set, with the
// question layer's part: each record is judged by the question layout, and every record the
// repair drops is first appended, unpacked, to the TSV file BASE.unindexed.tsv beside the files
// (CLASS<TAB>NUMBER<TAB>QUESTION<TAB>ANSWER, escaped as export writes them), so that it can be
// imported again.
//
// run_repair() prints one line per kind of fix ("WHAT: N"), then "repaired" or "nothing to
// repair"; on failure it says why on `err`. Exit statuses: 0 the file set is sound, 1 a store
// error or a repair refused (nothing was written), 2 the repair wrote but check still finds
// damage.
#pragma once

#include <cstdio>
#include <string>

namespace admin {

// The TSV file that run_repair() appends dropped records to, for the file set `base`.
std::string unindexed_file(const std::string& base);

int run_repair(const std::string& base, std::FILE* out, std::FILE* err);

}  // namespace admin
