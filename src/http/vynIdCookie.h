// Cookies: one cookie (TIdCookie) read from a server's "Set-Cookie" value or a
// client's "Cookie" piece, and the collection of cookies in force (TIdCookies) that a
// cookie manager keeps. Matching follows the cookie rules of RFC 6265 in outline;
// public suffixes are refused as cookie domains, and a server cannot flood the store.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "vynClasses.h"
#include "vynDateUtils.h"
#include "vynIdURI.h"
#include "vynSyncObjs.h"

namespace vyn {

class TIdCookies;

// Limits against a server that floods cookies: a longer name plus value is dropped;
// beyond the counts the least recently sent cookies go; the "Cookie" value a request
// sends holds at most IdCookieMaxHeaderLength characters.
inline constexpr size_t IdCookieMaxNameValueLength = 4096;
inline constexpr int IdCookieMaxPerDomain = 50;
inline constexpr int IdCookieMaxCount = 3000;
inline constexpr size_t IdCookieMaxHeaderLength = 8192;

// An expiry date as servers write it in "Expires" ("Sun, 06-Nov-1994 08:49:37 GMT" and
// its looser variants), read as UTC and given in local time; 0 when it cannot be read.
// Two-digit years 70 to 99 are 19xx, 00 to 69 20xx; a year before 1601 is refused.
TDateTime CookieStrToLocalDateTime(StringView AText);

// Whether AHost lies in ADomain: equal ignoring case, or a name (not an IP address)
// ending in "." + ADomain.
bool IsDomainMatch(StringView AHost, StringView ADomain);
// Whether a request for AURIPath may carry a cookie of ACookiePath: equal ignoring
// case, or ACookiePath is a prefix that ends in "/" or is followed by "/".
bool IsPathMatch(StringView AURIPath, StringView ACookiePath);

class TIdCookie : public TPersistent {
public:
  // ACollection is the collection the cookie is made for; it becomes one of its items
  // only through TIdCookies (Add, or acceptance by a manager). Not owned.
  explicit TIdCookie(TIdCookies* ACollection = nullptr);
  TIdCookie(const TIdCookie&) = delete;
  TIdCookie& operator=(const TIdCookie&) = delete;

  // From another cookie: every field but SameSite.
  void Assign(const TPersistent* ASource) override;

  TIdCookies* Collection() const { return FCollection; }

  // Written into the server form only; never read from a "Set-Cookie" value.
  const String& SameSite() const { return FSameSite; }
  void SetSameSite(const String& AValue) { FSameSite = AValue; }
  // Lower case from the attribute, or the request host of a host-only cookie.
  const String& Domain() const { return FDomain; }
  void SetDomain(const String& AValue) { FDomain = AValue; }
  // Local time; 0 means none.
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  // Only sent to http and https URIs.
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool AValue) { FHttpOnly = AValue; }
  const String& CookieName() const { return FName; }
  void SetCookieName(const String& AValue) { FName = AValue; }
  const String& Path() const { return FPath; }
  void SetPath(const String& AValue) { FPath = AValue; }
  // Only sent over TLS.
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  // As received, quotes included.
  const String& Value() const { return FValue; }
  void SetValue(const String& AValue) { FValue = AValue; }
  TDateTime CreatedAt() const { return FCreatedAt; }
  void SetCreatedAt(TDateTime AValue) { FCreatedAt = AValue; }
  // The domain must equal the request host.
  bool HostOnly() const { return FHostOnly; }
  void SetHostOnly(bool AValue) { FHostOnly = AValue; }
  // Set whenever the cookie is sent, possibly by several threads that share the
  // collection's read lock: hence atomic.
  TDateTime LastAccessed() const { return FLastAccessed.load(std::memory_order_relaxed); }
  void SetLastAccessed(TDateTime AValue) { FLastAccessed.store(AValue, std::memory_order_relaxed); }
  // The cookie had Max-Age or Expires.
  bool Persistent() const { return FPersistent; }
  void SetPersistent(bool AValue) { FPersistent = AValue; }

  // -1 without an expiry, else the whole seconds from now until it.
  int64_t MaxAge() const;
  bool IsExpired() const;
  // name=value, as a "Cookie" header carries it.
  String ClientCookie() const { return GetClientCookie(); }
  // The server form: name=value with Path, Domain, Secure, HttpOnly, Max-Age, Expires
  // and SameSite as far as they are set.
  String CookieText() const { return GetCookieText(); }
  String ServerCookie() const { return GetCookieText(); }

  // Whether the cookie goes with a request for AURI; SecureOnly says the request is
  // sent over TLS.
  virtual bool IsAllowed(const TIdURI& AURI, bool SecureOnly) const;
  // The first name=value pair of one piece of a "Cookie" header; false when there is none.
  virtual bool ParseClientCookie(const String& ACookieText);
  // One "Set-Cookie" value received from AURI; false when the cookie is to be dropped.
  virtual bool ParseServerCookie(const String& ACookieText, const TIdURI& AURI);

protected:
  virtual String GetCookieText() const;
  virtual String GetClientCookie() const;

private:
  friend class TIdCookies;

  TIdCookies* FCollection;
  String FSameSite = u"Lax";
  String FDomain;
  TDateTime FExpires = 0;
  bool FHttpOnly = false;
  String FName;
  String FPath;
  bool FSecure = false;
  String FValue;
  TDateTime FCreatedAt;
  bool FHostOnly = false;
  std::atomic<TDateTime> FLastAccessed;
  bool FPersistent = false;
};

// A plain list of cookies, none owned.
class TIdCookieList : public TObject {
public:
  int Count() const { return static_cast<int>(FCookies.size()); }
  // EListError "List index out of bounds (%d)" outside the list.
  TIdCookie* GetCookie(int AIndex) const;
  void SetCookie(int AIndex, TIdCookie* ACookie);
  // -1 when ACookie is not in the list.
  int IndexOfCookie(const TIdCookie* ACookie) const;
  void Add(TIdCookie* ACookie) { FCookies.push_back(ACookie); }
  void Delete(int AIndex);
  void Clear() { FCookies.clear(); }

  std::vector<TIdCookie*>::const_iterator begin() const { return FCookies.begin(); }
  std::vector<TIdCookie*>::const_iterator end() const { return FCookies.end(); }

private:
  std::vector<TIdCookie*> FCookies;
};

enum TIdCookieAccess { caRead, caReadWrite };

// The cookies a manager owns. Items are owned by the collection; the cookies in force
// are those of CookieList, in the order they were accepted. Every change takes the
// write lock, every reading the read lock; the writing thread may take either again,
// so that a change can call the others. Safe to share between threads.
class TIdCookies : public TPersistent {
public:
  explicit TIdCookies(TPersistent* AOwner = nullptr);
  ~TIdCookies() override;
  TIdCookies(const TIdCookies&) = delete;
  TIdCookies& operator=(const TIdCookies&) = delete;

  TPersistent* GetOwner() const override { return FOwner; }

  // A new empty item, not yet in force.
  TIdCookie& Add();
  // Items in collection order, in force or not. Reading them while other threads
  // change the collection needs LockCookieList.
  int Count() const { return static_cast<int>(FItems.size()); }
  TIdCookie& Items(int AIndex) const;

  // Puts ACookie, an item of this collection, in force. With AReplaceOld an old cookie
  // of the same name, domain and path goes (its CreatedAt stays with the new one),
  // except that a non-http AURI cannot replace an HttpOnly cookie, nor a plain-http
  // one a Secure cookie. An expired cookie is not put in force (so it only deletes its
  // twin). Then the per-domain and overall limits are kept. False when ACookie did not
  // go in force; it then stays an item for the caller to free (Delete).
  bool AddCookie(TIdCookie& ACookie, const TIdURI* AURI, bool AReplaceOld);
  // Takes ACookie, made for this collection and not yet an item, and puts it in force
  // as AddCookie does, in one step under the write lock; the cookie, or none when it
  // was refused (it is then freed).
  TIdCookie* AdoptCookie(std::unique_ptr<TIdCookie> ACookie, const TIdURI* AURI, bool AReplaceOld);
  // A "Set-Cookie" value from AURI; the cookie in force, or none when it was dropped.
  TIdCookie* AddServerCookie(const String& ACookie, const TIdURI& AURI);
  void AddServerCookies(const TStrings& ACookies, const TIdURI& AURI);
  // One piece of a "Cookie" header, in force without replacement or expiry test; none
  // when the piece holds no pair.
  TIdCookie* AddClientCookie(const String& ACookie);
  // A whole "Cookie" value: each non-empty piece between ";".
  void AddClientCookies(const String& ACookies);
  void AddClientCookies(const TStrings& ACookies);
  // Copies of ASource's cookies in force, without replacement or expiry tests.
  void AddCookies(const TIdCookies* ASource);
  // From none or another TIdCookies: Clear, then AddCookies.
  void Assign(const TPersistent* ASource) override;
  // Frees every item.
  void Clear();
  // Frees the item, taking it out of force first.
  void Delete(TIdCookie& ACookie);
  // Frees every expired cookie in force.
  void PurgeExpiredCookies();

  // The first item at or after FirstIndex whose name (and domain) equal the given ones
  // ignoring case, or -1.
  int GetCookieIndex(const String& AName, int FirstIndex = 0) const;
  int GetCookieIndex(const String& AName, const String& ADomain, int FirstIndex = 0) const;
  TIdCookie* GetCookieByNameAndDomain(const String& AName, const String& ADomain) const;

  // Takes the lock and gives the cookies in force; every call needs its Unlock with the
  // same access on the same thread.
  TIdCookieList& LockCookieList(TIdCookieAccess AAccessType) const;
  void UnlockCookieList(TIdCookieAccess AAccessType) const;

private:
  // The cookie in force that ACookie would replace, or none. Under the lock.
  TIdCookie* FindTwin(const TIdCookie& ACookie) const;
  // Frees cookies in force until the limits hold again; AKeep is never chosen.
  void KeepLimits(const TIdCookie& AKeep);
  // The index of the first item at or after AFirst named AName (and in ADomain, when
  // given), or -1. Under the lock.
  int FindItem(const String& AName, const String* ADomain, int AFirst) const;
  // Copies of ASource's cookies in force, made for this collection (under ASource's
  // read lock only).
  std::vector<std::unique_ptr<TIdCookie>> CopiesOf(const TIdCookies& ASource);
  // Puts the cookies in force as they are: no replacement, no expiry test.
  void TakeCookies(std::vector<std::unique_ptr<TIdCookie>> ACookies);
  // Frees an item: out of force, out of the collection. Under the write lock.
  void FreeItem(TIdCookie* ACookie);

  TPersistent* FOwner;
  std::vector<std::unique_ptr<TIdCookie>> FItems;
  std::unique_ptr<TIdCookieList> FCookieList;
  std::unique_ptr<TMultiReadExclusiveWriteSynchronizer> FRWLock;
};

}  // namespace vyn
