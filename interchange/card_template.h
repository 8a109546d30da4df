// A card template of the flash-card tool filled with a note's fields, as the tool shows the
// card: pure functions from template and fields to HTML (interchange/html_text.h makes text of
// it). Linear in the template's and the fields' length.
//
// The template language:
//   {{Field}}                 the field's HTML; a name no field has gives nothing
//   {{#Field}}...{{/Field}}   the part when the field is not empty (its text holds more than
//                             blanks), {{^Field}}...{{/Field}} when it is; sections nest
//   {{filter:...:Field}}      filters, the one nearest the field first: text: the field as
//                             plain text, cloze: the deletions (below), type: nothing on the
//                             question side and the field on the answer side, hint: the field;
//                             any other filter leaves the field as it is
//   special fields            FrontSide (the question side, on the answer side), Tags, Deck,
//                             Subdeck, Type (the note type's name), Card (the template's name)
// A "{{" without its "}}" is text.
//
// Cloze deletions are {{cN::TEXT}} or {{cN::TEXT::HINT}} inside a field, N from 1; they nest.
// On the question side of card N the deletions numbered N show as "[...]" (or "[HINT]") and
// the others as their text; on the answer side every deletion shows its text. Deletions nest up
// to 32 deep; past that "{{cN::" is text, as is a deletion never closed.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace interchange {

enum class Side { kQuestion, kAnswer };

struct CardFields {
  std::map<std::string, std::string> values;  // field and special field names to their HTML
  Side side = Side::kQuestion;
  int cloze = 0;  // the card's deletion number, from 1, for cloze note types; 0 otherwise
};

// The template filled in. `*cloze_found` (may be null) is set when a cloze: filter met a
// deletion of number `fields.cloze`.
std::string render_template(std::string_view tmpl, const CardFields& fields,
                            bool* cloze_found = nullptr);

// The field's deletions as that side of card `n` shows them.
std::string render_cloze(std::string_view field, int n, Side side, bool* found);

// The answer as the card shows it apart from its question: the rendered answer side's part
// after its <hr id=answer> rule, else the answer side rendered with an empty FrontSide.
std::string render_answer(std::string_view answer_template, CardFields fields,
                          const std::string& question_html, bool* cloze_found = nullptr);

}  // namespace interchange
