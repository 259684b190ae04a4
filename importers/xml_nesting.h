#pragma once
// How deeply an XML text nests its elements, measured before the text reaches
// rapidxml: its parser recurses once per element level, so a hostile file of
// a few hundred kilobytes could otherwise run the thread out of stack.

#include <cstdint>

namespace vorn {

// The deepest element nesting of the first `length` bytes of text (stopping at
// a NUL), counted by the same lexical rules rapidxml parses with: comments,
// CDATA sections, processing instructions and the DOCTYPE are skipped, an
// element's name runs to white space, '/', '>' or '?' (a stray quote is part
// of it), attribute values are quoted after their '=' and may hold '<' and
// '>', "<.../>" opens nothing and "</name>" closes one level. Counting ends
// where rapidxml would stop with an error, since it nests no further. Stops
// once the depth passes `limit` and returns that depth. The result never
// understates how deep rapidxml would recurse.
uint32_t xml_nesting_depth(const char* text, uint32_t length, uint32_t limit);

}  // namespace vorn
