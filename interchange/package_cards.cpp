/*
 * Makes one import row of each card in the chosen deck by joining the card to its note, note type
 * and deck, rendering the two templates to HTML and turning that into plain text. A join that
 * fails leaves its reason in the row, so the card still shows up in the result. The schedule is
 * worked out apart from the texts, from the card and the collection's creation time.
 */
#include "interchange/package_cards.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "interchange/card_template.h"

namespace interchange {
namespace {

constexpr int64_t kDay = 86400;
// Due values above this are times in seconds (cards in learning), below it days.
constexpr int64_t kDueSecondsFrom = 1000000000;

char lower(char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool in_deck(const std::string& name, const std::string& wanted) {
  if (wanted.empty()) return true;
  if (name.size() < wanted.size()) return false;
  // Behind the wanted name must come nothing or "::", so "lang" takes "Lang::Verbs" but not
  // "Language".
  return same_name(std::string_view(name).substr(0, wanted.size()), wanted) &&
         (name.size() == wanted.size() || name.compare(wanted.size(), 2, "::") == 0);
}

// The number after "KEY": in a flat JSON object, or nullopt.
std::optional<double> json_number(const std::string& json, const char* key) {
  // The quotes keep a short key such as s from matching inside a longer name.
  const std::string quoted = std::string("\"") + key + "\"";
  size_t at = json.find(quoted);
  if (at == std::string::npos) return std::nullopt;
  at += quoted.size();
  while (at < json.size() && (json[at] == ' ' || json[at] == ':')) ++at;
  const char* start = json.c_str() + at;
  char* end = nullptr;
  const double v = std::strtod(start, &end);
  if (end == start) return std::nullopt;
  return v;
}

bool is_image_occlusion(const NoteType& t) {
  for (const CardTemplate& c : t.templates) {
    if (c.question.find("image-occlusion:") != std::string::npos) return true;
  }
  return false;
}

std::string last_level(const std::string& deck) {
  const size_t at = deck.rfind("::");
  return at == std::string::npos ? deck : deck.substr(at + 2);
}

// The card's question and answer into `row`, or why not.
void render_card(const PackageNote& note, const NoteType& type, const PackageCard& card,
                 const std::string& deck, PackageRows* out, ImportRow* row) {
  // A cloze note type has one template; its cards differ by their deletion number.
  const CardTemplate* tmpl = nullptr;
  for (const CardTemplate& t : type.templates) {
    // A cloze type takes its front template whatever the card's ord is; an empty list never enters
    // the loop, so front() is not called on it.
    if (type.cloze ? &t == &type.templates.front() : t.ord == card.ord) tmpl = &t;
  }
  if (tmpl == nullptr) {
    row->rejected =
        "note type \"" + type.name + "\" has no template " + std::to_string(card.ord + 1);
    return;
  }
  CardFields fields;
  for (size_t i = 0; i < type.fields.size(); ++i)
    fields.values[type.fields[i]] = i < note.fields.size() ? note.fields[i] : std::string();
  // Set after the note's own fields, so these win over a field of the same name. They are plain
  // text and must be escaped, while the note's fields are HTML already.
  fields.values["Tags"] = text_to_html(std::string(note.tags));
  fields.values["Deck"] = text_to_html(deck);
  fields.values["Subdeck"] = text_to_html(last_level(deck));
  fields.values["Type"] = text_to_html(type.name);
  fields.values["Card"] = text_to_html(tmpl->name);
  fields.cloze = type.cloze ? card.ord + 1 : 0;
  bool found = false;
  const std::string question_html = render_template(tmpl->question, fields, &found);
  if (type.cloze && !found) {
    row->rejected = "the note has no cloze deletion c" + std::to_string(card.ord + 1);
    return;
  }
  const std::string answer_html = render_answer(tmpl->answer, fields, question_html);
  take_texts(html_to_text(question_html, &out->media), html_to_text(answer_html, &out->media), row);
}

}  // namespace

std::optional<CardSchedule> card_schedule(const PackageCard& card, int64_t created) {
  if (card.type < 1 || card.type > 3) return std::nullopt;
  CardSchedule s;
  const std::optional<double> fsrs_s = json_number(card.data, "s");
  const std::optional<double> fsrs_d = json_number(card.data, "d");
  if (fsrs_s && fsrs_d && *fsrs_s > 0) {
    s.stability = *fsrs_s;
    s.difficulty = std::clamp(*fsrs_d, 1.0, 10.0);
  } else {
    // ivl is days when positive; the tool once kept learning steps as negative seconds.
    const double days = card.interval > 0 ? static_cast<double>(card.interval)
                                          : -static_cast<double>(card.interval) / kDay;
    // An interval of 30 stays 30 days and -43200 seconds become 0.5; 0 is raised to 0.1, so the
    // stability is above 0 here too.
    s.stability = std::max(days, 0.1);
    const int factor = card.factor > 0 ? card.factor : 2500;
    // A factor of 2500 gives 5, 1300 gives 10 and 2980 gives 3; results outside 1 to 10 are cut to
    // the nearer end.
    s.difficulty = std::clamp(5.0 + (2500.0 - factor) / 240.0, 1.0, 10.0);
  }
  s.due = card.due >= kDueSecondsFrom ? card.due : created + card.due * kDay;
  s.reps = static_cast<uint32_t>(std::max(card.reps, 0));
  s.lapses = static_cast<uint32_t>(std::max(card.lapses, 0));
  // The last review comes from the card's JSON data, then from its own field, and failing both is
  // set one stability before the due time, so stability and due must be filled in by now.
  if (const std::optional<double> lrt = json_number(card.data, "lrt"); lrt && *lrt > 0)
    s.last_review = static_cast<int64_t>(*lrt);
  else if (card.last_review > 0)
    s.last_review = card.last_review;
  else
    s.last_review = s.due - static_cast<int64_t>(s.stability * kDay);
  s.last_failed = card.last_ease == 1;
  return s;
}

PackageRows package_rows(const Collection& c, const std::string& deck) {
  PackageRows out;
  std::unordered_map<int64_t, const PackageNote*> notes;
  for (const PackageNote& n : c.notes) notes.emplace(n.id, &n);
  for (const PackageCard& card : c.cards) {
    const auto d = c.decks.find(card.deck);
    const std::string deck_name = d == c.decks.end() ? std::string() : d->second;
    if (!in_deck(deck_name, deck)) continue;
    PackageRow r;
    r.row.place = "note " + std::to_string(card.note) + " card " + std::to_string(card.ord + 1);
    const auto n = notes.find(card.note);
    // A missing note sets t to the end as well, so the branches below must ask for the note first,
    // to give the right reason and not follow n.
    const auto t = n == notes.end() ? c.notetypes.end() : c.notetypes.find(n->second->notetype);
    if (n == notes.end()) {
      r.row.rejected = "the card's note is missing";
    } else if (t == c.notetypes.end()) {
      r.row.rejected = "the note's type " + std::to_string(n->second->notetype) + " is missing";
    } else if (is_image_occlusion(t->second)) {
      r.row.skipped = Skip::kImageOcclusion;
      r.row.rejected = "an image occlusion card";
    } else {
      render_card(*n->second, t->second, card, deck_name, &out, &r.row);
      // Set even when render_card refused the row, so having a schedule does not mean that the row
      // can be added.
      r.schedule = card_schedule(card, c.created);
    }
    out.rows.push_back(std::move(r));
  }
  return out;
}

std::vector<std::pair<std::string, size_t>> deck_counts(const Collection& c) {
  std::map<std::string, size_t> counts;
  for (const PackageCard& card : c.cards) {
    const auto d = c.decks.find(card.deck);
    // A card whose deck is unknown counts under a name made of the id, such as "(deck 7)"; decks
    // with equal names share one count.
    ++counts[d == c.decks.end() ? std::string("(deck ") + std::to_string(card.deck) + ")"
                                : d->second];
  }
  return {counts.begin(), counts.end()};
}

}  // namespace interchange
