#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration duration);
double Milliseconds(TClock::duration duration);

// The value below which `fraction` of the samples lie (nearest rank); 0.5 is the median.
double Percentile(std::vector<double> samples, double fraction);
double Median(const std::vector<double>& samples);

// Resident memory of this process, after handing freed heap back to the system so that
// memory released by earlier runs does not hide what a run adds.
std::size_t ResidentBytes();
// The part of ResidentBytes that is the process's own (heap, stacks, anonymous maps): not
// files, which the system can page out and read back.
std::size_t AnonymousBytes();
// Resident memory of this process as the system reports it now, nothing handed back.
std::size_t ResidentBytesNow();

// Processor time this process has used so far, all its threads, user and system.
double ProcessCpuSeconds();
// Processor time the calling thread has used so far.
double ThreadCpuSeconds();

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

// One figure per line: name, value, unit, and a note such as the baseline it is against.
void PrintFigure(const std::string& name, double value, const std::string& unit,
                 const std::string& note = {});
