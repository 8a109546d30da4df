/*
 * Rebuilds a killed writer's operations from its journal: a B line opens an entry, and the next E
 * line completes it, so an entry left without returned was cut off.
 */
#include "stress/crash_journal.h"

#include <fstream>
#include <sstream>

namespace stress {

std::vector<Entry> read_journal(const std::string& path, int writer,
                                std::vector<std::string>* faults) {
  std::vector<Entry> out;
  // A file that cannot be opened yields no entries and no fault.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Keeps a result such as "E 12" cut to "E 1" from being taken as 1.
    if (in.eof()) break;  // the last line, cut before its newline
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "B") {
      Entry e;
      unsigned v = 0, l = 0;
      ls >> e.op >> e.key.first >> e.key.second >> v >> l;
      e.v = Version{writer, e.key.second, v, l};
      out.push_back(e);
    } else if (tag == "E" && !out.empty()) {
      // E lines carry no key, so order alone pairs them with the newest entry.
      out.back().returned = true;
      ls >> out.back().result;
    } else if (tag == "F") {
      faults->push_back("crash child " + std::to_string(writer) +
                        " could not find a question it had: " + line);
    }
  }
  return out;
}

}  // namespace stress
