#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A file of the log's text that the system can page out and read back: opened unlinked
// (nothing is left behind, even when the process is killed), readable by its user alone,
// on a disk and never on a filesystem in memory, which would hold it in memory after all.
// It only grows: what is written is never written again.
class TLogFile {
 public:
  // In the first of `directories` that is on a disk and lets a file be made there;
  // null, with the reasons in `error`, when none does.
  static std::unique_ptr<TLogFile> Open(const std::vector<std::string>& directories,
                                        std::string& error);
  // The user's cache directory, then the temporary directories.
  static std::vector<std::string> UsualDirectories();
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Writes `size` bytes after the end; where they went. Nothing, and the file as it was,
  // when the file cannot grow (a full disk, a quota, a file size limit); `error` says why.
  std::optional<std::int64_t> Append(const void* data, std::size_t size, std::string& error);
  // Reads what Append wrote; throws std::runtime_error when the system cannot.
  void Read(std::int64_t offset, void* out, std::size_t size) const;
  std::int64_t Size() const { return size_; }
  const std::string& Directory() const { return directory_; }

 private:
  TLogFile(int fd, std::string directory) : fd_(fd), directory_(std::move(directory)) {}
  // Starts writing the newest bytes to disk and lets the system drop older ones it has
  // written from memory, so that a flood does not fill memory with dirty pages.
  void WriteBack();

  const int fd_;
  const std::string directory_;
  std::int64_t size_ = 0;
  std::int64_t writtenBack_ = 0;  // bytes before this are on their way to disk
  std::int64_t letGo_ = 0;        // and bytes before this were let go from memory
};
