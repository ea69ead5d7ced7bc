#include <gtest/gtest.h>

#include "server/LogText.h"

TEST(VisibleLogText, ShowsLineBreaksAndControlsAsStandIns) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"命令1", "命令1"},
      {"", ""},
      {"a\nb", "a␊b"},
      {"a\r\n客户端连接:1.2.3.4", "a␍␊客户端连接:1.2.3.4"},
      {"\t", "␉"},
      {std::string(1, '\0') + "\x1F", "␀␟"},
      {"del\x7F", "del␡"},
      {"next\xC2\x85line", "next␤line"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", "line␤para␤"},
      // Characters that share lead bytes with the ones above stay as they are.
      {"\xC2\xA0é→–\\", "\xC2\xA0é→–\\"},
      {"␊ stays ␊", "␊ stays ␊"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(VisibleLogText(text), shown) << text;
  }
}
