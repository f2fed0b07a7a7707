// Where the tests find the programs they run and the files they read: paths under the
// build folder and the source folder the tests were built from. The two folders are
// compiled into one small source file of their own, so that every other test source is
// the same whatever folder the tree was checked out to, and a compiler cache shared by
// several checkouts finds its objects.
#pragma once

#include <string>
#include <string_view>

namespace vyn::test {

// ARelative under the build folder (a program's path as the build made it).
std::string BuiltFile(std::string_view ARelative);
// ARelative under the source folder.
std::string SourceFile(std::string_view ARelative);

}  // namespace vyn::test
