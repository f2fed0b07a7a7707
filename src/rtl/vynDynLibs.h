// Run-time library loading (the platform's dlopen family).
#pragma once

#include "vynSystem.h"

namespace vyn {

using TLibHandle = void*;

// Loads a shared library by file name or path; nullptr when it cannot be loaded
// (the reason is in DynLibError). Symbols are resolved at once and kept local.
TLibHandle LoadDynLibrary(const String& AFileName);
void* GetDynProc(TLibHandle ALib, const char* AName);  // nullptr when missing
// Looks AName up into VEntry, typed as the entry; false when missing.
template <class T>
bool GetDynProc(TLibHandle ALib, const char* AName, T& VEntry) {
  VEntry = reinterpret_cast<T>(GetDynProc(ALib, AName));
  return VEntry != nullptr;
}
// The file the environment variable AVariable names when set and not empty, else
// ADefault: lets a run point a library loaded at run time at another file.
String DynLibraryFile(const char* AVariable, const String& ADefault);
void FreeDynLibrary(TLibHandle ALib);
// The loader's text for the last failure of this thread, empty when none.
String DynLibError();

}  // namespace vyn
