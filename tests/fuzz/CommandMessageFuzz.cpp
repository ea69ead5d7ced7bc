// The message parser, as the server reads with it: runs of messages from an I/O handler
// whose stream hands out the input in pieces of random sizes, and the parser alone on the
// whole input and on the same bytes split at every point. Every record must match what a
// plain second reading of the same bytes finds, and each must stop exactly where that
// reading says the bytes stop being a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/CommandMessage.h"
#include "common/CommandParser.h"
#include "net/ByteStream.h"
#include "net/CommandRun.h"
#include "net/IOHandler.h"
#include "net/SocketError.h"

namespace {

class TPiecewiseStream final : public TIdByteStream {
 public:
  TPiecewiseStream(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size), random_(Seed(data, size)) {}

  std::size_t ReadSome(std::uint8_t* destination, std::size_t capacity) override {
    if (offset_ == size_) return 0;
    // Mostly small pieces, now and then a large one.
    const std::size_t limit = random_() % 8 == 0 ? 65536 : 16;
    const std::size_t piece = std::min({1 + random_() % limit, capacity, size_ - offset_});
    std::memcpy(destination, data_ + offset_, piece);
    offset_ += piece;
    return piece;
  }
  void WriteAll(const std::uint8_t*, std::size_t) override { std::abort(); }
  void Shutdown() noexcept override {}
  void Close() noexcept override {}
  bool IsOpen() const noexcept override { return true; }
  bool PeerHasClosed() noexcept override { return offset_ == size_; }

 private:
  static std::uint32_t Seed(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  std::minstd_rand random_;
};

// Decodes code points one by one and checks each against RFC 3629's limits.
bool ReferenceUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t point;
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF) return false;
    if (point >= 0xD800 && point <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

// The records in `data`, in order, up to the first byte that is not part of a whole,
// valid message.
std::vector<TCommandInfo> ReferenceRecords(const std::uint8_t* data, std::size_t size) {
  std::vector<TCommandInfo> records;
  std::size_t at = 0;
  const auto text = [&]() -> std::optional<std::string> {
    if (size - at < 4) return std::nullopt;
    const std::uint64_t count =
        (std::uint64_t{data[at]} << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
    if (count > 1048576 || size - at - 4 < count) return std::nullopt;
    std::string result(reinterpret_cast<const char*>(data + at + 4), count);
    if (!ReferenceUtf8(result)) return std::nullopt;
    at += 4 + count;
    return result;
  };
  for (;;) {
    TCommandInfo record;
    auto name = text();
    if (!name) break;
    auto ip = text();
    if (!ip) break;
    auto params = text();
    if (!params) break;
    records.push_back({std::move(*name), std::move(*ip), std::move(*params)});
  }
  return records;
}

// The records the parser finds in `data` fed in two calls split at `split`, each call
// going on until it has taken all its bytes or found no message.
std::vector<TCommandInfo> ParsedRecords(std::string_view data, std::size_t split) {
  std::vector<TCommandInfo> records;
  TCommandParser parser;
  TCommandInfo record;
  std::string* const fields[] = {&record.CommandName, &record.ClientIP, &record.Params};
  for (std::string_view part : {data.substr(0, split), data.substr(split)}) {
    while (!part.empty()) {
      const TCommandParser::TStep step =
          parser.Parse(part, [&](const TCommandParser::TPiece& p) { *fields[p.field] += p.bytes; });
      if (step.taken > part.size()) std::abort();
      part.remove_prefix(step.taken);
      if (step.result == TCommandParser::TResult::kMalformed) return records;
      if (step.result == TCommandParser::TResult::kWhole) {
        records.push_back(std::move(record));
        record = {};
      } else if (!part.empty()) {
        std::abort();  // "more" must mean every byte was taken
      }
    }
  }
  return records;
}

// The records TCommandRun reads from a piecewise stream, runs of at most `most` messages.
std::vector<TCommandInfo> RunRecords(const std::uint8_t* data, std::size_t size) {
  std::vector<TCommandInfo> records;
  TIdIOHandler handler(std::make_unique<TPiecewiseStream>(data, size));
  TWorkTurns turns(1);
  for (std::size_t most = 1;; most = most % 7 + 1) {
    try {
      const TCommandRun run(handler, most, turns);
      const TTextPieces texts = run.Texts();
      if (texts.Count() == 0 || texts.Count() % 3 != 0 || texts.Count() > 3 * most) std::abort();
      for (std::size_t i = 0; i < texts.Count(); i += 3) {
        TCommandInfo record;
        std::string* const fields[] = {&record.CommandName, &record.ClientIP, &record.Params};
        for (std::size_t k = 0; k < 3; ++k) {
          for (const std::string_view piece : texts.Text(i + k)) *fields[k] += piece;
        }
        records.push_back(std::move(record));
      }
    } catch (const TCommandFormatError&) {
      return records;
    } catch (const TIdConnClosedGracefully&) {
      return records;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<TCommandInfo> expected = ReferenceRecords(data, size);
  if (RunRecords(data, size) != expected) std::abort();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Split at every point for short inputs, at a spread of points for longer ones.
  const std::size_t step = size <= 256 ? 1 : size / 61 + 1;
  for (std::size_t split = 0; split <= size; split += step) {
    if (ParsedRecords(bytes, split) != expected) std::abort();
  }
  if (ParsedRecords(bytes, size) != expected) std::abort();
  return 0;
}
