/*
 * Supplies the clock conversions, sample statistics, memory and CPU readings and the output format
 * for the benchmarks. Memory comes from Linux's /proc, CPU time from the system's own counters.
 * The readings are running totals or current levels, so a caller takes one before and one after
 * and subtracts.
 */
#include "bench/Measure.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

double Seconds(TClock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

double Milliseconds(TClock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank, without interpolation: the median of 5 samples is ceil(2.5) = 3, the third
  // smallest, and of 4 the second. The clamp makes a fraction of 0 give the smallest.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * samples.size()));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double Median(const std::vector<double>& samples) { return Percentile(samples, 0.5); }

std::size_t ResidentBytes() {
  // Hands free heap pages back to the system first, so that memory already freed is not counted.
  malloc_trim(0);
  return ResidentBytesNow();
}

std::size_t AnonymousBytes() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) * 1024;
  }
  return 0;
}

std::size_t ResidentBytesNow() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  // Both fields are in pages, hence the multiplication by the page size.
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void PrintFigure(const std::string& name, double value, const std::string& unit,
                 const std::string& note) {
  std::printf("%-40s %14.3f %-10s %s\n", name.c_str(), value, unit.c_str(), note.c_str());
  std::fflush(stdout);
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
