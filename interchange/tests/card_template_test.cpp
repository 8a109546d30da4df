// Card templates filled in as the flash-card tool shows its cards: fields, sections, filters,
// special fields, cloze deletions on both sides, and the answer apart from its question.

#include "interchange/card_template.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using interchange::CardFields;
using interchange::render_answer;
using interchange::render_cloze;
using interchange::render_template;
using interchange::Side;

CardFields fields(Side side = Side::kQuestion) {
  CardFields f;
  f.values = {{"Front", "Bonjour"}, {"Back", "<b>Hello</b><br>Hi"}, {"Empty", ""},
              {"Blank", " <br> "},  {"Tags", "fr greet"},           {"Deck", "Lang::French"},
              {"Subdeck", "French"}};
  f.side = side;
  return f;
}

TEST(CardTemplate, FieldsSectionsAndFilters) {
  struct Case {
    const char* tmpl;
    const char* question;
    const char* answer;  // the same template on the answer side
  } cases[] = {
      {"{{Front}}", "Bonjour", "Bonjour"},
      {"{{ Front }} / {{Nowhere}}.", "Bonjour / .", "Bonjour / ."},
      {"{{#Front}}has{{/Front}}{{^Front}}lacks{{/Front}}", "has", "has"},
      // A field of blanks and line breaks counts as empty.
      {"{{#Blank}}has{{/Blank}}{{^Blank}}lacks{{/Blank}}", "lacks", "lacks"},
      {"{{#Front}}a{{#Empty}}b{{/Empty}}c{{^Empty}}d{{/Empty}}{{/Front}}", "acd", "acd"},
      {"{{text:Back}}", "Hello<br>Hi", "Hello<br>Hi"},  // tags gone, the break kept
      {"Type: {{type:Front}}", "Type: ", "Type: Bonjour"},
      {"{{hint:Back}}", "<b>Hello</b><br>Hi", "<b>Hello</b><br>Hi"},
      {"{{furigana:Front}}", "Bonjour", "Bonjour"},  // unknown filters leave the field
      {"{{Tags}} in {{Deck}} ({{Subdeck}})", "fr greet in Lang::French (French)",
       "fr greet in Lang::French (French)"},
      {"{{front}}", "Bonjour", "Bonjour"},  // a name differing only in case
      {"open {{Front", "open {{Front", "open {{Front"},
      {"stray {{/Front}}close", "stray close", "stray close"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_template(c.tmpl, fields(Side::kQuestion)), c.question) << c.tmpl;
    EXPECT_EQ(render_template(c.tmpl, fields(Side::kAnswer)), c.answer) << c.tmpl;
  }
}

TEST(CardTemplate, ClozeDeletionsOnBothSides) {
  struct Case {
    const char* field;
    int card;
    const char* question;
    bool found;
  } cases[] = {
      {"{{c1::Paris}} is in {{c2::France}}", 1, "[...] is in France", true},
      {"{{c1::Paris}} is in {{c2::France}}", 2, "Paris is in [...]", true},
      {"{{c1::Paris::a city}} and {{c1::Lyon}}", 1, "[a city] and [...]", true},
      {"{{c1::a {{c2::b}} c}}", 1, "[...]", true},
      {"{{c1::a {{c2::b}} c}}", 2, "a [...] c", true},
      {"{{c1::one}}", 3, "one", false},
      {"no deletion {{c1:half}}", 1, "no deletion {{c1:half}}", false},
      {"{{c1::never closed", 1, "{{c1::never closed", false},
      {"{{c1::a {{c2::b}} open", 2, "{{c1::a [...] open", true},
  };
  for (const Case& c : cases) {
    bool found = false;
    EXPECT_EQ(render_cloze(c.field, c.card, Side::kQuestion, &found), c.question) << c.field;
    EXPECT_EQ(found, c.found) << c.field << " card " << c.card;
  }
  bool found = false;
  EXPECT_EQ(render_cloze("{{c1::Paris::city}} is in {{c2::France}}", 1, Side::kAnswer, &found),
            "Paris is in France");
  // Nesting stops at 32 deep: a field of a million openings is rendered in one pass.
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "{{c1::";
  EXPECT_EQ(render_cloze(deep, 2, Side::kQuestion, &found), deep);

  // Through a template: the card's deletion number comes with the fields.
  CardFields f;
  f.values = {{"Text", "{{c1::H2O}} is {{c2::water}}"}, {"Extra", "chemistry"}};
  f.cloze = 2;
  bool met = false;
  EXPECT_EQ(render_template("{{cloze:Text}}", f, &met), "H2O is [...]");
  EXPECT_TRUE(met);
  EXPECT_EQ(render_answer("{{cloze:Text}}<br>{{Extra}}", f, "H2O is [...]"),
            "H2O is water<br>chemistry");
}

TEST(CardTemplate, AnswerApartFromItsQuestion) {
  struct Case {
    const char* answer_template;
    const char* answer;
  } cases[] = {
      {"{{FrontSide}}\n\n<hr id=answer>\n\n{{Back}}", "\n\n<b>Hello</b><br>Hi"},
      {"{{FrontSide}}<HR ID=\"answer\">{{Back}}", "<b>Hello</b><br>Hi"},
      {"{{FrontSide}}<hr id='answer' class=x>{{Back}}", "<b>Hello</b><br>Hi"},
      // Without the rule: the whole answer side, its front side left out.
      {"{{FrontSide}}<hr>{{Back}}", "<hr><b>Hello</b><br>Hi"},
      {"{{Back}}", "<b>Hello</b><br>Hi"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_answer(c.answer_template, fields(), "Bonjour"), c.answer) << c.answer_template;
}

}  // namespace
