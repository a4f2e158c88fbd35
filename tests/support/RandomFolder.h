// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <random>
#include <set>
#include <string>
#include <vector>

// The names of a random folder: up to `most_names` names, each one to five
// of `pieces` run together, drawn from `random`.
std::set<std::string> random_folder(std::mt19937 &random, const std::vector<std::string> &pieces,
                                    int most_names);
