/*
 * Turns a system error code into text and keeps its number.
 */
#include "net/SocketError.h"

TIdSocketError::TIdSocketError(const std::error_code& error)
    : std::runtime_error("Socket Error # " + std::to_string(error.value()) + "\n" +
                         error.message()),
      lastError_(error.value()) {}
