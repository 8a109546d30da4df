// A deck's HTML fields as text: line breaks and blocks, entities, what is dropped and what is
// kept as text, quotes inside tags, and inputs whose every byte starts something, which the
// converter must get through in one pass.

#include "interchange/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using interchange::html_to_text;
using interchange::HtmlCounts;

TEST(HtmlText, TagsEntitiesAndMedia) {
  struct Case {
    std::string html;
    std::string text;
    size_t sounds = 0;
    size_t images = 0;
  } cases[] = {
      {"plain", "plain"},
      {"one<br>two<br/>three<BR />four", "one\ntwo\nthree\nfour"},
      // Block tags make one line break however many meet, and none at the ends.
      {"<div>one</div><div>two</div>", "one\ntwo"},
      {"<ul><li>a</li><li>b</li></ul><h2>c</h2><blockquote>d</blockquote><pre>e</pre>",
       "a\nb\nc\nd\ne"},
      {"<table><tr><td>1</td></tr><tr><td>2</td></tr></table>x<hr>y", "1\n2\nx\ny"},
      {"<p>one</p>\n<p>two</p>", "one\n\ntwo"},                // the newline between is text
      {"one<div><br></div><div>three</div>", "one\n\nthree"},  // the editor's blank line
      {"end<br><br>", "end"},
      {"<br><div></div>  \n start", "start"},  // blank lines at the start go, lines are trimmed
      {"  a  <br>\tb\t", "a\nb"},
      {"<b>bold</b> and <span style=\"x\">span</span><!-- note -->", "bold and span"},
      {"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&#39; e&nbsp;f", "a <b> & \"c\" 'd' e f"},
      {"&#233;&#xE9;&#X1F600;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
      // Named entities beyond the five of XML, in their exact case.
      {"&eacute;t&eacute; &ndash; &hellip; &alpha;&Omega; &AElig;&yuml;",
       "\xC3\xA9t\xC3\xA9 \xE2\x80\x93 \xE2\x80\xA6 \xCE\xB1\xCE\xA9 \xC3\x86\xC3\xBF"},
      {"&Eacute; &EACUTE;", "\xC3\x89 &EACUTE;"},
      // Unknown or impossible entities, and a '<' that opens no tag, stay as written.
      {"&bogus; &#0; &#xD800; &#x110000; & alone", "&bogus; &#0; &#xD800; &#x110000; & alone"},
      {"1 < 2 and 3 <4", "1 < 2 and 3 <4"},
      // Quotes inside a tag are attribute values: their '>' ends nothing.
      {"<a href='>'>link</a>", "link"},
      {"<span title=\"a > b\" data-x='\"'>t</span>", "t"},
      {"<style>p > b { color: red }</style>shown<script>if (a<b) x();</script>", "shown"},
      {"<STYLE>never closed", ""},
      {"Hear [sound:a.mp3]it", "Hear it", 1},
      {"<img alt=\"A &amp; B\" src=\"x.png\"> and <IMG src=c.jpg>",
       "[image: A & B] and [image: c.jpg]", 0, 2},
      {"<img src='only.png'/>", "[image: only.png]", 0, 1},
      {"[sound:never closed", "[sound:never closed"},
      {"<b never closed", "<b never closed"},
  };
  for (const Case& c : cases) {
    HtmlCounts counts;
    EXPECT_EQ(html_to_text(c.html, &counts), c.text) << c.html;
    EXPECT_EQ(counts.sounds, c.sounds) << c.html;
    EXPECT_EQ(counts.images, c.images) << c.html;
  }
}

// Fields of 4 MiB made of one byte that starts an entity, a tag, a comment or a sound: each
// would search to the end of the field again and again if the scan were not linear. The test
// checks the result only; the time is the benchmark's business, but a quadratic scan would not
// finish within the test's timeout.
TEST(HtmlText, LongFieldsOfOpeningBytes) {
  const size_t n = size_t{4} << 20;
  struct Case {
    std::string unit;
    size_t kept;  // bytes of output per unit
  } cases[] = {{"&", 1}, {"<a", 2}, {"<!--", 4}, {"[sound:", 7}, {"<a '", 4}, {"<hr", 3}};
  for (const Case& c : cases) {
    std::string html;
    while (html.size() < n) html += c.unit;
    HtmlCounts counts;
    const std::string text = html_to_text(html, &counts);
    EXPECT_EQ(text.size(), html.size() / c.unit.size() * c.kept) << c.unit;
  }
}

TEST(HtmlText, TextToHtmlReadsBack) {
  for (const char* text : {"a < b & c > d", "two\nlines", "say \"hi\"", "&amp; stays"}) {
    HtmlCounts counts;
    EXPECT_EQ(html_to_text(interchange::text_to_html(text), &counts), text);
  }
}

}  // namespace
