#pragma once
// Text comparison shared by the window layer's parts.

#include <string_view>

// Whole texts equal with ASCII letter case ignored, as the Windows calls
// compare list items and profile section and key names.
inline bool SWELL_EqualNoCase(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
  {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
