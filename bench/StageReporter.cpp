#include "StageReporter.h"

#include <cstdio>
#include <ostream>

void StageReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    if (run.error_occurred)
      continue;
    const std::string &name = run.run_name.function_name;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // A single run stands for itself; with repetitions the median wins
    // because it arrives after the individual runs.
    if (run.run_type == Run::RT_Iteration || median)
      times_[name] = run.GetAdjustedRealTime();
  }
}

void StageReporter::print_ratios(const std::string &title, const std::string &stage,
                                 const std::string &baseline_stage) {
  bool header = false;
  for (const auto &[name, time] : times_) {
    if (name.rfind(stage + "/", 0) != 0)
      continue;
    const std::string key = name.substr(stage.size() + 1);
    const auto baseline = times_.find(baseline_stage + "/" + key);
    if (baseline == times_.end() || baseline->second <= 0)
      continue;
    if (!header) {
      GetOutputStream() << "\n" << title << "\n";
      header = true;
    }
    char line[160];
    std::snprintf(line, sizeof line, "  %-22s %10.3f / %10.3f = %.3f\n", key.c_str(), time,
                  baseline->second, time / baseline->second);
    GetOutputStream() << line;
  }
}

void StageReporter::Finalize() {
  ConsoleReporter::Finalize();
  print_ratios("detector / plain OpenCV operations (goal <= 1.15):", "detector", "plain_ops");
  print_ratios("record stage on the caller, worker-thread writer / synchronous writer:",
               "record_async", "record_sync");
  GetOutputStream().flush();
}
