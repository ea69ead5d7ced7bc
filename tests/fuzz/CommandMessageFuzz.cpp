// The message reader on an I/O handler whose stream hands out the input in pieces of
// random sizes. Every record it returns must match what a plain second reading of the
// same bytes finds, and it must stop exactly where that reading says the bytes stop
// being a message.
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
#include "net/ByteStream.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<TCommandInfo> expected = ReferenceRecords(data, size);
  TIdIOHandler handler(std::make_unique<TPiecewiseStream>(data, size));
  std::size_t read = 0;
  for (;;) {
    TCommandInfo record;
    try {
      record = ReadCommandMessage(handler);
    } catch (const TCommandFormatError&) {
      break;
    } catch (const TIdConnClosedGracefully&) {
      break;
    }
    if (read >= expected.size() || !(record == expected[read])) std::abort();
    ++read;
  }
  if (read != expected.size()) std::abort();
  return 0;
}
