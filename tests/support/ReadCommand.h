#pragma once

#include <string>

#include "common/CommandInfo.h"
#include "net/CommandRun.h"
#include "net/IOHandler.h"

// The next message on `io`, read as the server reads it, as one record.
inline TCommandInfo ReadCommand(TIdIOHandler& io) {
  static TWorkTurns turns(1);
  const TCommandRun run(io, 1, turns);
  const TTextPieces texts = run.Texts();
  std::string fields[3];
  for (std::size_t i = 0; i < texts.Count(); ++i) {
    for (const std::string_view piece : texts.Text(i)) fields[i] += piece;
  }
  return {fields[0], fields[1], fields[2]};
}
