/*
 * Joins a relative path to the build or source folder the macros compile in.
 */
#include "vynBuildTree.h"

namespace vyn::test {

std::string BuiltFile(std::string_view ARelative) {
  return std::string(VYN_BUILD_DIR "/").append(ARelative);
}

std::string SourceFile(std::string_view ARelative) {
  return std::string(VYN_SOURCE_DIR "/").append(ARelative);
}

}  // namespace vyn::test
