#include "vynIdAuthentication.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "vynIdAuthenticationDigest.h"
#include "vynIdAuthenticationNTLM.h"
#include "vynIdAuthenticationSSPI.h"
#include "vynIdCharsets.h"
#include "vynIdCoderMIME.h"

namespace vyn {

// ---- TIdAuthentication -----------------------------------------------------------------

TIdAuthentication::TIdAuthentication() { FParams.SetCaseSensitive(false); }

void TIdAuthentication::SetAuthParams(const TStrings& AValue) { CopyHeaderLines(AValue, FAuthParams); }

void TIdAuthentication::SetRequest(const String&, const String&) {}

String TIdAuthentication::FindChallenge(const String& AName) const {
  for (int i = 0; i < FAuthParams.Count(); ++i) {
    String line = FAuthParams.Get(i);
    if (TextHasPrefix(line, AName)) return line;
  }
  return {};
}

void TIdAuthentication::ReadChallengeParams(const String& AName, TStrings& AParams) const {
  String remainder = FindChallenge(AName);
  SplitOffToken(remainder, u" ");
  ParseChallengeParams(remainder, AParams);
}

void ParseChallengeParams(StringView AText, TStrings& AParams) {
  // One pass over the text, so that a long list of parameters costs its length.
  const size_t size = AText.size();
  const auto skipBlanks = [&](size_t APos) {
    while (APos < size && AText[APos] <= u' ') ++APos;
    return APos;
  };
  const auto commaAt = [&](size_t APos) { return std::min(AText.find(u',', APos), size); };
  size_t pos = skipBlanks(0);
  while (pos < size) {
    const size_t eq = std::min(AText.find(u'=', pos), size);
    const String name = Trim(AText.substr(pos, eq - pos));
    pos = skipBlanks(std::min(eq + 1, size));
    String value;
    if (pos < size && AText[pos] == u'"') {
      for (++pos; pos < size && AText[pos] != u'"'; ++pos) {
        if (AText[pos] == u'\\') ++pos;  // the escaped character is kept, whatever it is
        if (pos < size) value += AText[pos];
      }
      pos = std::min(commaAt(std::min(pos + 1, size)) + 1, size);
    } else {
      const size_t comma = commaAt(pos);
      value = Trim(AText.substr(pos, comma - pos));
      pos = std::min(comma + 1, size);
    }
    AParams.Add(name + u"=" + value);
    pos = skipBlanks(pos);
  }
}

// ---- TIdAuthenticationClass ------------------------------------------------------------

String TIdAuthenticationClass::ClassName() const { return FType ? ClassNameOf(*FType) : String(); }

// ---- Scheme registry -------------------------------------------------------------------

namespace {

// Constant-initialized, so registrations made by other units' start-up find it ready.
std::unique_ptr<std::vector<TIdAuthSchemeEntry>> GAuthSchemeList;
// Whether the security interface serves NTLM and Negotiate.
bool GSSPIRegistered = false;
// Whether the security interface is still to be asked. Loading it means loading the
// system's GSSAPI and its mechanisms, some milliseconds: the first challenge asks, not the
// start of every program. Readers that see it cleared read the list without a lock.
std::atomic<bool> GSSPIPending{false};
std::mutex GSSPILock;

std::vector<TIdAuthSchemeEntry>::iterator FindEntry(const String& AName) {
  return std::find_if(GAuthSchemeList->begin(), GAuthSchemeList->end(),
                      [&](const TIdAuthSchemeEntry& e) { return TextEqualsIgnoreCase(e.Name, AName); });
}

void AddScheme(const String& AName, const TIdAuthenticationClass& AClass) {
  if (!GAuthSchemeList) GAuthSchemeList = std::make_unique<std::vector<TIdAuthSchemeEntry>>();
  const auto entry = FindEntry(AName);
  if (entry != GAuthSchemeList->end()) {
    entry->Class = AClass;
  } else {
    GAuthSchemeList->push_back({AName, AClass});
  }
}

// The security interface's class replaces the own NTLM, and Negotiate follows it.
void RegisterPendingSchemes() {
  if (!GSSPIPending.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(GSSPILock);
  if (!GSSPIPending.load(std::memory_order_relaxed)) return;
  GSSPIRegistered = SSPINTLMWanted();
  if (GSSPIRegistered && GAuthSchemeList) {
    const auto sspi = TIdAuthenticationClass::Of<TIdSSPINTLMAuthentication>();
    AddScheme(u"NTLM", sspi);
    const auto ntlm = FindEntry(u"NTLM");
    GAuthSchemeList->insert(ntlm == GAuthSchemeList->end() ? ntlm : ntlm + 1, {u"Negotiate", sspi});
  }
  GSSPIPending.store(false, std::memory_order_release);
}

}  // namespace

void RegisterAuthScheme(const String& AName, const TIdAuthenticationClass& AClass) {
  RegisterPendingSchemes();
  AddScheme(AName, AClass);
}

void UnregisterAuthScheme(const String& AName) {
  RegisterPendingSchemes();
  if (!GAuthSchemeList) return;
  const auto entry = FindEntry(AName);
  if (entry != GAuthSchemeList->end()) GAuthSchemeList->erase(entry);
}

TIdAuthenticationClass FindAuthScheme(const String& AName) {
  RegisterPendingSchemes();
  if (!GAuthSchemeList) return {};
  const auto entry = FindEntry(AName);
  return entry != GAuthSchemeList->end() ? entry->Class : TIdAuthenticationClass();
}

const std::vector<TIdAuthSchemeEntry>* AuthSchemeList() {
  RegisterPendingSchemes();
  return GAuthSchemeList.get();
}

TIdAuthenticationClass FindAuthSchemeForChallenges(const TStrings& AChallenges) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    String line = AChallenges.Get(i);
    if (const auto found = FindAuthScheme(SplitOffToken(line, u" "))) return found;
  }
  return {};
}

void InitializeAuthSchemes() {
  AddScheme(u"Basic", TIdAuthenticationClass::Of<TIdBasicAuthentication>());
  GIdCreateBasicAuthentication = []() -> std::unique_ptr<TIdAuthentication> {
    return std::make_unique<TIdBasicAuthentication>();
  };
  AddScheme(u"NTLM", TIdAuthenticationClass::Of<TIdNTLMAuthentication>());
  AddScheme(u"Digest", TIdAuthenticationClass::Of<TIdDigestAuthentication>());
  GSSPIPending.store(true, std::memory_order_release);
}

void FinalizeAuthSchemes() {
  {
    // Not asked yet: nothing of it to remove, and no reason to load it now.
    std::lock_guard<std::mutex> guard(GSSPILock);
    GSSPIPending.store(false, std::memory_order_release);
  }
  UnregisterAuthScheme(u"Digest");
  if (GSSPIRegistered) {
    UnregisterAuthScheme(u"NTLM");
    UnregisterAuthScheme(u"Negotiate");
    GSSPIRegistered = false;
  }
  UnregisterAuthScheme(u"NTLM");
  // Basic is not removed by name: freeing the list ends it.
  GAuthSchemeList.reset();
}

namespace {

// Runs the start-up registrations once per process, and their removal at exit.
struct TIdAuthSchemesLifetime {
  TIdAuthSchemesLifetime() { InitializeAuthSchemes(); }
  ~TIdAuthSchemesLifetime() { FinalizeAuthSchemes(); }
} GAuthSchemesLifetime;

}  // namespace

// ---- Basic -----------------------------------------------------------------------------

TIdAuthWhatsNext TIdBasicAuthentication::DecideNext() {
  TStringList params;
  ReadChallengeParams(u"Basic", params);
  FRealm = params.Values(u"realm");
  FCharset.clear();
  for (const char16_t* name : {u"charset", u"accept-charset", u"encoding", u"enc"}) {
    const String value = params.Values(name);
    if (!value.empty()) {
      FCharset = value;
      break;
    }
  }
  if (FCurrentStep != 0) return wnFail;
  return Username().empty() ? wnAskTheProgram : wnDoRequest;
}

String TIdBasicAuthentication::Authentication() {
  const String credentials = Username() + u":" + Password();
  // A character set that lacks a character would replace it, and the server would see
  // other credentials: then, and for an unknown name (read as 8-bit), UTF-8.
  IIdTextEncoding encoding = EncodingUTF8();
  if (!FCharset.empty()) {
    IIdTextEncoding named = EncodingForCharset(FCharset);
    if (named != Encoding8Bit() && TextFromBytes(BytesFromText(credentials, named), named) == credentials)
      encoding = std::move(named);
  }
  return u"Basic " + TIdEncoderMIME::EncodeString(credentials, encoding);
}

// ---- Completed authentications ---------------------------------------------------------

TIdAuthenticationItem::TIdAuthenticationItem() = default;

void TIdAuthenticationItem::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TIdAuthenticationItem*>(ASource)) {
    SetURL(source->FURL);
    SetParams(source->FParams);
    return;
  }
  TPersistent::Assign(ASource);
}

// Every field, so that even a URI without protocol or host (whose text cannot be
// built) copies.
void TIdAuthenticationItem::SetURL(const TIdURI& AValue) { FURL = AValue; }

void TIdAuthenticationItem::SetParams(const TStrings& AValue) { FParams.Assign(&AValue); }

TIdAuthenticationItem& TIdAuthenticationCollection::Add() {
  FItems.push_back(std::make_unique<TIdAuthenticationItem>());
  return *FItems.back();
}

TIdAuthenticationItem& TIdAuthenticationCollection::GetAuthItem(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) EListError::Toss(Format(u"List index out of bounds (%d)", {AIndex}));
  return *FItems[static_cast<size_t>(AIndex)];
}

void TIdAuthenticationCollection::SetAuthItem(int AIndex, const TIdAuthenticationItem& AValue) {
  GetAuthItem(AIndex).Assign(&AValue);
}

void TIdAuthenticationManager::AddAuthentication(const TIdAuthentication& AAuthentication, const TIdURI& AURL) {
  TIdAuthenticationItem& item = FAuthentications.Add();
  item.SetURL(AURL);
  item.SetParams(AAuthentication.Params());
}

}  // namespace vyn
