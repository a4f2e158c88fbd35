// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

// The console table, followed by the comparisons the stage figures are read
// for: the detector against its OpenCV operations run alone, and the record
// stage's cost on the caller with the worker-thread writer against the
// synchronous one, and our writer against OpenCV's (time, quality, size).
// Benchmarks are named "stage/source/WxH"; pairs are matched
// on "source/WxH".
class StageReporter final : public benchmark::ConsoleReporter {
public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run> &runs) override;
  void Finalize() override;

private:
  void print_ratios(const std::string &title, const std::string &stage,
                    const std::string &baseline_stage);
  void print_writer_comparison();

  // Wall time per iteration, by benchmark name; the median when repeated.
  std::map<std::string, double> times_;
  // The user counters of the same runs.
  std::map<std::string, std::map<std::string, double>> counters_;
};
