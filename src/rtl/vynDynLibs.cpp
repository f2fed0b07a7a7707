/*
 * Wraps dlopen, dlsym and dlclose and keeps the loader's error text per thread, so that
 * DynLibError reports this thread's last failure. dlerror is cleared before each call so that an
 * old message is not taken for a new one.
 */
#include "vynDynLibs.h"

#include <dlfcn.h>

#include <cstdlib>

namespace vyn {

namespace {
thread_local std::string tLastError;

void Remember() {
  const char* e = dlerror();
  tLastError = e ? e : "";
}
}  // namespace

TLibHandle LoadDynLibrary(const String& AFileName) {
  dlerror();
  TLibHandle h = dlopen(ToUtf8(AFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) Remember();
  return h;
}

void* GetDynProc(TLibHandle ALib, const char* AName) {
  if (!ALib) return nullptr;
  dlerror();
  void* p = dlsym(ALib, AName);
  if (!p) Remember();
  return p;
}

void FreeDynLibrary(TLibHandle ALib) {
  if (ALib) dlclose(ALib);
}

String DynLibraryFile(const char* AVariable, const String& ADefault) {
  const char* file = std::getenv(AVariable);
  // A variable that is set but empty counts as unset.
  return file && *file ? FromUtf8(file) : ADefault;
}

String DynLibError() { return FromUtf8(tLastError); }

}  // namespace vyn
