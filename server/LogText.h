#pragma once

#include <string>
#include <string_view>

// A peer's text as one log line: characters that would break the line or are invisible
// controls become visible stand-ins (U+0000-U+001F as U+2400-U+241F, U+007F as U+2421,
// U+0085, U+2028 and U+2029 as U+2424), so that no peer can forge a line of the log.
// Every other character is kept. `utf8` must be valid UTF-8.
std::string VisibleLogText(std::string_view utf8);
// The same, appended to `out`.
void AppendVisibleLogText(std::string& out, std::string_view utf8);
