#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A peer's text as one log line, shown as it was sent: the characters that would break
// the line, reorder it or hide in it become visible stand-ins, so that a text is always
// exactly one line of the log, reads in the order it was sent, and carries nothing that
// a person cannot see.
//   U+0000-U+001F                 U+2400-U+241F (a line feed as ␊, a tab as ␉)
//   U+007F                        ␡ (U+2421)
//   U+0085, U+2028, U+2029        ␤ (U+2424): next line, line and paragraph separators
//   the other C1 controls (U+0080-U+009F), the noncharacters (U+FDD0-U+FDEF, and U+FFFE
//   and U+FFFF of every plane; Qt's text areas break lines at U+FDD0 and U+FDD1), and
//   every character that takes no room and draws nothing (unicode::IsInvisible: the
//   bidirectional controls, zero-width characters, tags...)
//                                 their code in brackets, such as ⟨U+202E⟩
// An invisible character is kept only where it changes how the text around it looks
// (ScriptNeeds): a variation selector after a character it forms a sequence with, a
// joiner inside an emoji sequence or beside a virama or a cursive letter, tags that spell
// a flag. Every other character is kept. `utf8` must be valid UTF-8.
std::string VisibleLogText(std::string_view utf8);
// The same, appended to `out`.
void AppendVisibleLogText(std::string& out, std::string_view utf8);
// VisibleLogText(utf8) as UTF-16, written from `out` on, where there is room for
// VisibleLogTextUtf16Length(utf8) units; returns the end.
char16_t* WriteVisibleLogTextUtf16(char16_t* out, std::string_view utf8);
// The length of VisibleLogText(utf8) in UTF-16 units, as the log will hold it, found
// without building it.
std::size_t VisibleLogTextUtf16Length(std::string_view utf8);
