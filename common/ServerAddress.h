#pragma once

#include <cstdint>

// Where the server listens (every local address, IPv4 and IPv6) and where the client
// finds it: fixed in both programs, read from nowhere.
inline constexpr std::uint16_t kServerPort = 7788;
inline constexpr char kServerHost[] = "127.0.0.1";
