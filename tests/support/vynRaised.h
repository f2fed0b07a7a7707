// What an action raises, as "Class: message", or "(none)": one assertion then checks the
// error's class and its exact text.
#pragma once

#include <functional>
#include <string>

#include "vynSysUtils.h"

namespace vyn::test {

inline std::string Raised(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return ToUtf8(e.ClassName()) + ": " + ToUtf8(e.Message());
  }
  return "(none)";
}

}  // namespace vyn::test
