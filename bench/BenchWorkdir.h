// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

// A working folder holding the application's pictures, entered for the
// bench's lifetime and removed afterwards.
class BenchWorkdir {
public:
  BenchWorkdir();
  ~BenchWorkdir();
  BenchWorkdir(const BenchWorkdir &) = delete;
  BenchWorkdir &operator=(const BenchWorkdir &) = delete;
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};
