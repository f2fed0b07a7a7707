#include "vynIdSignHooks.h"

#include "vynIdResourceStrings.h"

namespace vyn {

namespace {

[[noreturn]] void NoLibrary() { EIdException::Toss(RSOSSLCouldNotLoadSSLLibrary); }
TIdBytes NoRSA(TIdHashAlgorithm, const TIdBytes&, const TIdBytes&) { NoLibrary(); }
TIdBytes NoECDSA(const TIdBytes&, const TIdBytes&, size_t) { NoLibrary(); }

constexpr TIdSignHooks kDefaultSignHooks{NoRSA, NoECDSA};

// Constant-initialised, so that a binding's start-up code finds it ready whatever the
// order of the units' start-up.
constinit TIdSignHooks GSignHooks = kDefaultSignHooks;

}  // namespace

const TIdSignHooks& DefaultSignHooks() { return kDefaultSignHooks; }
TIdSignHooks& SignHooks() { return GSignHooks; }

}  // namespace vyn
