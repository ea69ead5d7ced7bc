#include "logview/LogFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <QDir>
#include <QStandardPaths>

namespace {

// A file this large is given back to the disk after the process has ended (~TLogFile).
constexpr std::int64_t kReleaseAfterExit = std::int64_t{1} << 30;
// Written-back bytes are let go by the system's page cache in steps of this much.
constexpr std::int64_t kWriteBackStep = std::int64_t{8} << 20;

std::string Reason(const std::string& directory, int error) {
  return directory + ": " + std::strerror(error);
}

bool InMemory(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return true;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// An unlinked file of the user's alone in `directory`, or -1 with errno set.
int OpenUnlinked(const std::string& directory) {
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  // A filesystem without unnamed files: a named one, unlinked at once.
  std::string path = directory + "/log-XXXXXX";
  const int named = mkostemp(path.data(), O_CLOEXEC);
  if (named >= 0) unlink(path.c_str());
  return named;
}

}  // namespace

std::vector<std::string> TLogFile::UsualDirectories() {
  std::vector<std::string> directories;
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (!cache.isEmpty() && QDir().mkpath(cache)) directories.push_back(cache.toStdString());
  directories.push_back(QDir::tempPath().toStdString());
  directories.emplace_back("/var/tmp");
  directories.emplace_back("/tmp");
  return directories;
}

std::unique_ptr<TLogFile> TLogFile::Open(const std::vector<std::string>& directories,
                                         std::string& error) {
  // Past a file size limit the system sends this signal, which would end the process;
  // ignored, the write fails instead and the log waits for room.
  std::signal(SIGXFSZ, SIG_IGN);
  error.clear();
  for (const std::string& directory : directories) {
    const int fd = OpenUnlinked(directory);
    if (fd < 0) {
      error += (error.empty() ? "" : "; ") + Reason(directory, errno);
      continue;
    }
    if (InMemory(fd)) {
      close(fd);
      error += (error.empty() ? "" : "; ") + directory + ": a filesystem in memory";
      continue;
    }
    return std::unique_ptr<TLogFile>(new TLogFile(fd, directory));
  }
  return nullptr;
}

TLogFile::~TLogFile() {
  if (size_ < kReleaseAfterExit) {
    close(fd_);
    return;
  }
  // A filesystem takes a quarter of a second or more for each GiB of a file it gives back
  // (ext4 on a fast disk), and the process that closes the file last waits for it: a
  // window with a log of many GiB would take seconds to close. A small child process holds
  // the file instead until this process has ended, and lets it go then.
  int gone[2];
  if (pipe2(gone, O_CLOEXEC) != 0) {
    close(fd_);
    return;
  }
  const pid_t holder = fork();
  if (holder == 0) {
    // Only the file and the pipe stay open here, not the server's connections.
    dup2(fd_, 0);
    dup2(gone[0], 1);
    close_range(2, ~0U, 0);
    char byte = 0;
    while (read(1, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(gone[0]);
  close(fd_);
  // The pipe's other end stays open until this process ends, which the child waits for.
}

std::optional<std::int64_t> TLogFile::Append(const void* data, std::size_t size,
                                             std::string& error) {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd_, bytes + done, size - done, size_ + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    error = std::strerror(n < 0 ? errno : ENOSPC);
    // What part was written is given back, so the file ends where it did.
    if (ftruncate(fd_, size_) != 0) {
      // It stays longer; the next write still goes after `size_`, over it.
    }
    return std::nullopt;
  }
  const std::int64_t at = size_;
  size_ += static_cast<std::int64_t>(size);
  if (size_ - writtenBack_ >= kWriteBackStep) WriteBack();
  return at;
}

void TLogFile::WriteBack() {
  // Dirty pages count against the process's memory until they reach the disk, and a
  // memory control group that fills with them stalls whoever asks it for memory. The step
  // sent on its way last time is waited for (it has reached the disk by now, as a rule)
  // and let go; this step is sent on its way.
  if (writtenBack_ > letGo_) {
    sync_file_range(
        fd_, letGo_, writtenBack_ - letGo_,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    posix_fadvise(fd_, letGo_, writtenBack_ - letGo_, POSIX_FADV_DONTNEED);
  }
  sync_file_range(fd_, writtenBack_, size_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
  letGo_ = writtenBack_;
  writtenBack_ = size_;
}

void TLogFile::Read(std::int64_t offset, void* out, std::size_t size) const {
  auto* bytes = static_cast<char*>(out);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pread(fd_, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      throw std::runtime_error(std::string("the log's file cannot be read: ") +
                               (n < 0 ? std::strerror(errno) : "it ends early"));
    }
  }
}
