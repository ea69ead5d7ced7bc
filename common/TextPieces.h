#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Texts held in pieces where they were received: each text is its pieces joined, the
// pieces from the end of the text before it up to `ends` of its own; with no `ends`, each
// text is one piece, as the texts of whole messages read in place are.
struct TTextPieces {
  std::span<const std::string_view> pieces;
  std::span<const std::size_t> ends;  // for each text, one past its last piece

  std::size_t Count() const noexcept { return ends.empty() ? pieces.size() : ends.size(); }
  std::span<const std::string_view> Text(std::size_t i) const noexcept {
    if (ends.empty()) return pieces.subspan(i, 1);
    const std::size_t from = i == 0 ? 0 : ends[i - 1];
    return pieces.subspan(from, ends[i] - from);
  }
};
