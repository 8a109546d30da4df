// A field of a flash-card deck, written in HTML, as the plain text a question keeps. A pure
// function, linear in the length of its input: every search it makes for the end of a tag, an
// entity, a comment or a sound reference either succeeds, and the scan goes on behind what it
// found, or fails once, and nothing after that point is searched for that kind again.
//
// - <br> is a line break; the block elements div, p, li, h1-h6, tr, blockquote, pre and hr
//   (opening or closing) make one line break however many meet, and none before the first text.
// - Other tags and comments are dropped; quotes inside a tag are attribute values, so a '>' in
//   them does not end the tag. A '<' not followed by a letter, '/' or '!' is text, and so is a
//   tag that never closes, with everything behind it.
// - <style> and <script> are dropped with their content.
// - Entities are decoded: &amp; &lt; &gt; &quot; &apos;, &nbsp; (a plain blank), the named ones of
//   HTML for Latin-1, typography, arrows, mathematics and Greek, &#NN; and
//   &#xHH;; an unknown or impossible one stays as written.
// - [sound:FILE] is dropped and counted; <img> becomes "[image: ALT]", or "[image: FILE]" when
//   it has no alt text, and is counted.
// - Every line is trimmed of blanks and tabs; blank lines at the start and the end go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace interchange {

struct HtmlCounts {
  size_t sounds = 0;  // [sound:...] references dropped
  size_t images = 0;  // <img> tags kept as "[image: ...]"
};

std::string html_to_text(std::string_view html, HtmlCounts* counts);

// `text` written as HTML that html_to_text turns back into it (line breaks as <br>, & < > and
// quotes as entities), for a plain text placed into a template or written into a package.
std::string text_to_html(std::string_view text);

}  // namespace interchange
