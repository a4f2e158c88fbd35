// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Library messages may span lines; the user gets one.
inline std::string one_line(std::string text) {
  for (char &c : text) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}
