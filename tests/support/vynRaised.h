// What an action raises, as "Class: message", or "(none)": one assertion then checks the
// error's class and its exact text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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

// The message alone when AAction raises an AClass; anything else as Raised gives it.
inline std::string RaisedMessage(std::string_view AClass, const std::function<void()>& AAction) {
  const std::string raised = Raised(AAction);
  const std::string prefix = std::string(AClass) + ": ";
  return raised.starts_with(prefix) ? raised.substr(prefix.size()) : raised;
}

}  // namespace vyn::test
