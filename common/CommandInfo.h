#pragma once

#include <string>

// The command that the client sends and the server logs. Texts are UTF-8.
struct TCommandInfo {
  std::string CommandName;
  std::string ClientIP;
  std::string Params;

  friend bool operator==(const TCommandInfo&, const TCommandInfo&) = default;
};
