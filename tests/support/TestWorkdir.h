// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

// A fresh temporary folder holding the nine assets, made the working
// directory for the test's lifetime (the program reads assets and writes
// "records" relative to it). Restores the previous directory and removes the
// folder on destruction.
class TestWorkdir {
public:
  TestWorkdir();
  ~TestWorkdir();
  TestWorkdir(const TestWorkdir &) = delete;
  TestWorkdir &operator=(const TestWorkdir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path records() const { return path_ / "records"; }

private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};
