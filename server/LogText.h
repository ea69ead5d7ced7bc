#pragma once

#include <string>
#include <string_view>

// A peer's text as one log line, shown as it was sent: the characters that would break
// the line, reorder it or hide in it become visible stand-ins, so that a text is always
// exactly one line of the log and reads in the order it was sent.
//   U+0000-U+001F                 U+2400-U+241F (a line feed as ␊, a tab as ␉)
//   U+007F                        ␡ (U+2421)
//   U+0085, U+2028, U+2029        ␤ (U+2424): next line, line and paragraph separators
//   the other C1 controls (U+0080-U+009F), the bidirectional controls (U+061C, U+200E,
//   U+200F, U+202A-U+202E, U+2066-U+2069) and the noncharacters (U+FDD0-U+FDEF, and
//   U+FFFE and U+FFFF of every plane; Qt's text areas break lines at U+FDD0 and U+FDD1)
//                                 their code in brackets, such as ⟨U+202E⟩
// Every other character is kept, those that scripts need included (joiners, variation
// selectors, combining marks). `utf8` must be valid UTF-8.
std::string VisibleLogText(std::string_view utf8);
// The same, appended to `out`.
void AppendVisibleLogText(std::string& out, std::string_view utf8);
