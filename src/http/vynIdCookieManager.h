// The cookie manager: the component that keeps the cookies servers set (in its
// TIdCookies collection) and adds the matching ones to each request. An engine uses
// one: its own, made on the first answer, or one the application gives it, which
// several engines may share from different threads.
#pragma once

#include <functional>
#include <memory>

#include "vynIdComponent.h"
#include "vynIdCookie.h"
#include "vynIdHeaderList.h"

namespace vyn {

using TOnCookieManagerEvent = std::function<void(TObject* ASender, TIdCookies& ACookieCollection)>;
// VAccept comes in true; false drops the cookie.
using TOnNewCookieEvent = std::function<void(TObject* ASender, TIdCookie& ACookie, bool& VAccept)>;

class TIdCookieManager : public TIdBaseComponent {
public:
  // AOnCreate becomes OnCreate before the collection is made, so that it sees it.
  explicit TIdCookieManager(TComponent* AOwner = nullptr, TOnCookieManagerEvent AOnCreate = nullptr);
  // Purges the expired cookies and raises OnDestroy before the collection goes.
  ~TIdCookieManager() override;

  // A "Set-Cookie" value received from AURL: kept when it parses, OnNewCookie agrees and
  // the collection accepts it (replacing its twin).
  void AddServerCookie(const String& ACookie, const TIdURI& AURL);
  void AddServerCookies(const TStrings& ACookies, const TIdURI& AURL);
  // Appends one "Cookie" line for a request to AURL to Headers, when any cookie goes
  // with it: expired cookies are purged first; longer paths come first, then older
  // cookies; what would make the value longer than IdCookieMaxHeaderLength is left out.
  // SecureOnly says the request goes over TLS.
  void GenerateClientCookies(const TIdURI& AURL, bool SecureOnly, TIdHeaderList& Headers);
  // A copy of ACookie, kept when it has a domain, OnNewCookie agrees and the collection
  // accepts it (replacing its twin).
  void CopyCookie(const TIdCookie& ACookie);
  // The cookies in force of ASource (nothing for none or this manager).
  void AddCookies(const TIdCookieManager* ASource);

  // Owned.
  TIdCookies& CookieCollection() const { return *FCookieCollection; }

  TOnCookieManagerEvent OnCreate;
  TOnCookieManagerEvent OnDestroy;
  // Runs on the thread whose engine received the cookie.
  TOnNewCookieEvent OnNewCookie;

protected:
  virtual void RaiseCreateEvent();
  virtual void RaiseDestroyEvent();
  // OnNewCookie's answer; true without a handler.
  virtual bool AcceptNewCookie(TIdCookie& ACookie);

private:
  std::unique_ptr<TIdCookies> FCookieCollection;
};

}  // namespace vyn
