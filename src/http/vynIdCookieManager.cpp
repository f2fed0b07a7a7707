/*
 * Implements the cookie manager. A server cookie is parsed into a cookie of its own, judged by
 * OnNewCookie, and only then adopted by the owned TIdCookies collection, which handles replacement
 * and limits under its write lock. GenerateClientCookies purges expired cookies, then reads the
 * cookies in force under the read lock, picks the allowed ones, orders them and packs them up to
 * the header length limit. The create and destroy events give handlers the collection itself.
 */
#include "vynIdCookieManager.h"

#include <algorithm>

#include "vynIdGlobal.h"

namespace vyn {

TIdCookieManager::TIdCookieManager(TComponent* AOwner, TOnCookieManagerEvent AOnCreate)
    : TIdBaseComponent(AOwner), OnCreate(std::move(AOnCreate)), FCookieCollection(std::make_unique<TIdCookies>(this)) {
  RaiseCreateEvent();
}

TIdCookieManager::~TIdCookieManager() {
  // Purging first means an OnDestroy handler sees only unexpired cookies.
  FCookieCollection->PurgeExpiredCookies();
  RaiseDestroyEvent();
}

void TIdCookieManager::RaiseCreateEvent() {
  if (OnCreate) OnCreate(this, *FCookieCollection);
}

void TIdCookieManager::RaiseDestroyEvent() {
  if (OnDestroy) OnDestroy(this, *FCookieCollection);
}

bool TIdCookieManager::AcceptNewCookie(TIdCookie& ACookie) {
  // Starts true, so a handler that leaves VAccept untouched keeps the cookie.
  bool accept = true;
  if (OnNewCookie) OnNewCookie(this, ACookie, accept);
  return accept;
}

void TIdCookieManager::AddServerCookie(const String& ACookie, const TIdURI& AURL) {
  // The cookie is made and judged apart; only an accepted one joins the collection.
  auto cookie = std::make_unique<TIdCookie>(FCookieCollection.get());
  if (cookie->ParseServerCookie(ACookie, AURL) && AcceptNewCookie(*cookie))
    FCookieCollection->AdoptCookie(std::move(cookie), &AURL, true);
}

void TIdCookieManager::AddServerCookies(const TStrings& ACookies, const TIdURI& AURL) {
  for (int i = 0; i < ACookies.Count(); ++i) AddServerCookie(ACookies.Get(i), AURL);
}

void TIdCookieManager::CopyCookie(const TIdCookie& ACookie) {
  auto cookie = std::make_unique<TIdCookie>(FCookieCollection.get());
  cookie->Assign(&ACookie);
  // A copy without a domain is dropped without asking OnNewCookie.
  if (!cookie->Domain().empty() && AcceptNewCookie(*cookie))
    FCookieCollection->AdoptCookie(std::move(cookie), nullptr, true);
}

void TIdCookieManager::AddCookies(const TIdCookieManager* ASource) {
  // Skipping this manager keeps its cookies from being added to their own collection a second
  // time.
  if (ASource && ASource != this) FCookieCollection->AddCookies(ASource->FCookieCollection.get());
}

void TIdCookieManager::GenerateClientCookies(const TIdURI& AURL, bool SecureOnly, TIdHeaderList& Headers) {
  FCookieCollection->PurgeExpiredCookies();
  TIdCookieList& list = FCookieCollection->LockCookieList(caRead);
  // Releases the read lock on every exit, the early return and exceptions included.
  TScopeExit unlock([&] { FCookieCollection->UnlockCookieList(caRead); });
  std::vector<TIdCookie*> chosen;
  for (TIdCookie* cookie : list)
    if (cookie->IsAllowed(AURL, SecureOnly)) chosen.push_back(cookie);
  if (chosen.empty()) return;
  // The list is in the order of acceptance, so equal paths and times stay in it.
  std::stable_sort(chosen.begin(), chosen.end(), [](const TIdCookie* A, const TIdCookie* B) {
    // Longer path first: "/a/b" (4) precedes "/" (1); for equal lengths, the older CreatedAt goes
    // first.
    if (A->Path().size() != B->Path().size()) return A->Path().size() > B->Path().size();
    return A->CreatedAt() < B->CreatedAt();
  });
  const TDateTime now = Now();
  String value;
  for (TIdCookie* cookie : chosen) {
    const String pair = cookie->ClientCookie();
    // Counts the "; " put before every pair but the first. With 8190 characters taken, "a=b" needs
    // 8190+2+3 = 8195 > 8192 and is skipped, yet a later shorter pair may still fit.
    const size_t separator = value.empty() ? 0 : 2;
    // A server can set more than a request can carry: what does not fit stays home.
    if (value.size() + separator + pair.size() > IdCookieMaxHeaderLength) continue;
    if (separator) value += u"; ";
    value += pair;
    // Only cookies actually sent are stamped, and the stamp decides which cookies go first when
    // the store overflows its limits.
    cookie->SetLastAccessed(now);
  }
  Headers.AddValue(u"Cookie", value);
}

}  // namespace vyn
