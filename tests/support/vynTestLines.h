// The lines of a string list as a vector, for comparing a whole list in one assertion.
#pragma once

#include <vector>

#include "vynClasses.h"

namespace vyn::test {

inline std::vector<String> Lines(const TStrings& AList) {
  std::vector<String> out;
  for (int i = 0; i < AList.Count(); ++i) out.push_back(AList[i]);
  return out;
}

}  // namespace vyn::test
