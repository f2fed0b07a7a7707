// Authentication schemes: the base every scheme derives from, the process-wide
// registry from scheme names to scheme classes, the Basic scheme, and the store of
// completed authentications.
#pragma once

#include <memory>
#include <typeinfo>
#include <vector>

#include "vynIdComponent.h"
#include "vynIdHeaderList.h"
#include "vynIdURI.h"

namespace vyn {

// What the engine is to do after a scheme has read a challenge.
enum TIdAuthWhatsNext {
  wnAskTheProgram,  // credentials are missing: ask the application
  wnDoRequest,      // send the request again with the header Authentication now yields
  wnFail            // give up
};

// One authentication scheme's state for one request (or one proxy). The engine drives
// it: it sets the credentials and AuthParams from a 401/407 answer, calls Next until the
// answer is wnDoRequest or wnFail, calls SetRequest before each request is written and
// Authentication while building its headers, and Reset when it gives up. The header
// records own the object they are given.
class TIdAuthentication : public TPersistent {
public:
  TIdAuthentication();

  // The challenge lines of the last 401/407 answer, one per offered scheme ("Basic
  // realm=..."). Setting copies every line of AValue unchanged.
  TIdHeaderList& AuthParams() { return FAuthParams; }
  const TIdHeaderList& AuthParams() const { return FAuthParams; }
  void SetAuthParams(const TStrings& AValue);
  // Named values of this authentication: "Username", "Password", "Authorization", and
  // "Host", the host of the server (or proxy) answered, set before each request.
  TIdHeaderList& Params() { return FParams; }
  const TIdHeaderList& Params() const { return FParams; }
  String Username() const { return FParams.GetValue(u"Username"); }
  virtual void SetUsername(const String& AValue) { FParams.SetValue(u"Username", AValue); }
  String Password() const { return FParams.GetValue(u"Password"); }
  virtual void SetPassword(const String& AValue) { FParams.SetValue(u"Password", AValue); }

  // The number of handshake steps the scheme needs, and those taken so far.
  virtual int32_t Steps() const { return 0; }
  int32_t CurrentStep() const { return FCurrentStep; }

  // Reads AuthParams and the credentials, updates the scheme's state and answers.
  TIdAuthWhatsNext Next() { return DecideNext(); }
  // Back to the first step; schemes with a handshake drop its state too.
  virtual void Reset() { FCurrentStep = 0; }
  // The method and request URI of the request about to be written.
  virtual void SetRequest(const String& AMethod, const String& AUri);
  // The complete header value for the current step (scheme word, a blank and the
  // credentials), or empty when no header is to be sent.
  virtual String Authentication() = 0;
  // Whether the connection must stay open between the scheme's steps.
  virtual bool KeepAlive() const { return false; }

protected:
  virtual TIdAuthWhatsNext DecideNext() = 0;
  // The first AuthParams line that starts with AName (ignoring case; "Basic" also
  // matches "BasicX ..."), or empty.
  String FindChallenge(const String& AName) const;
  // The parameters of the FindChallenge(AName) line after its scheme word, as
  // ParseChallengeParams gives them.
  void ReadChallengeParams(const String& AName, TStrings& AParams) const;

  int32_t FCurrentStep = 0;
  String FCharset;  // for the credentials' bytes; empty until a challenge names one

private:
  TIdHeaderList FAuthParams{QuoteHTTP};
  TIdHeaderList FParams{QuoteHTTP};
};

// Splits the parameters of a challenge ('realm="a \"b\"", charset=UTF-8') into name=value
// lines, appended to AParams in the order given. A value in double quotes runs to the
// next quote that no backslash escapes, loses its backslashes and ends its parameter
// (the rest up to the next comma is dropped); any other value runs to the next comma.
// Names and unquoted values are trimmed.
void ParseChallengeParams(StringView AText, TStrings& AParams);

// A scheme class as the registry keeps it: its identity and how to make an instance.
class TIdAuthenticationClass {
public:
  TIdAuthenticationClass() = default;
  template <class T>
  static TIdAuthenticationClass Of() {
    TIdAuthenticationClass c;
    c.FType = &typeid(T);
    c.FCreate = []() -> std::unique_ptr<TIdAuthentication> { return std::make_unique<T>(); };
    return c;
  }
  explicit operator bool() const { return FCreate != nullptr; }
  // The class's name ("TIdBasicAuthentication"), empty for none.
  String ClassName() const;
  // A new instance; none for the empty class.
  std::unique_ptr<TIdAuthentication> Create() const { return FCreate ? FCreate() : nullptr; }
  friend bool operator==(const TIdAuthenticationClass& A, const TIdAuthenticationClass& B) {
    return A.FType == B.FType || (A.FType && B.FType && *A.FType == *B.FType);
  }

private:
  const std::type_info* FType = nullptr;
  std::unique_ptr<TIdAuthentication> (*FCreate)() = nullptr;
};

// ---- Scheme registry ---------------------------------------------------------------
//
// One process-wide list of (scheme name, class) pairs in the order of registration,
// names compared ignoring case. Start-up registers the library's schemes in this order:
// Basic; NTLM (replaced by the platform security interface's class, which also adds
// Negotiate after it, when that interface loads); Digest. Whether the interface loads is
// found out on the first use of the registry, not at start-up, since loading it costs
// every program some milliseconds. Shutdown removes them in reverse order and frees the
// list. Registration and removal happen only then or from one thread; lookups take no
// lock once the interface has been asked.

struct TIdAuthSchemeEntry {
  String Name;
  TIdAuthenticationClass Class;
};

// Replaces the class of an entry of that name, else appends one; creates the list.
void RegisterAuthScheme(const String& AName, const TIdAuthenticationClass& AClass);
// Removes the entry of that name; nothing when there is none or no list.
void UnregisterAuthScheme(const String& AName);
// The class registered under AName, or the empty class.
TIdAuthenticationClass FindAuthScheme(const String& AName);
// The list itself, in registration order; null before the first registration and
// after shutdown.
const std::vector<TIdAuthSchemeEntry>* AuthSchemeList();
// The class for a 401/407 answer: the first challenge line, in the order received,
// whose first word (up to the first blank) is registered. The server's order decides
// between several offered schemes, not the registry's.
TIdAuthenticationClass FindAuthSchemeForChallenges(const TStrings& AChallenges);

// The library's start-up registrations and their removal at shutdown. They run once per
// process through a static object of this unit; tests call them to check both ends.
void InitializeAuthSchemes();
void FinalizeAuthSchemes();

// ---- Basic -------------------------------------------------------------------------

// Creates the Basic scheme object that records use to send credentials before any
// challenge (BasicAuthentication set and no Authentication object). Start-up
// installs it; while it is unset, no such header is made.
using TIdCreateAuthentication = std::unique_ptr<TIdAuthentication> (*)();
inline TIdCreateAuthentication GIdCreateBasicAuthentication = nullptr;

class TIdBasicAuthentication : public TIdAuthentication {
public:
  int32_t Steps() const override { return 1; }
  // "Basic " and the Base64 text of user name, ":" and password in UTF-8, or in the
  // challenge's character set when that is known and holds them unchanged.
  String Authentication() override;
  // The realm of the last Basic challenge.
  const String& Realm() const { return FRealm; }

protected:
  // Reads realm and character set ("charset", "accept-charset", "encoding", "enc", else
  // none) from the Basic challenge; asks for credentials when there is no user
  // name. One step only: a later call after a step was taken fails.
  TIdAuthWhatsNext DecideNext() override;

private:
  String FRealm;
};

// ---- Completed authentications -----------------------------------------------------

class TIdAuthenticationItem : public TPersistent {
public:
  TIdAuthenticationItem();
  void Assign(const TPersistent* ASource) override;

  TIdURI& URL() { return FURL; }
  // Copies all of AValue, user information and bookmark included.
  void SetURL(const TIdURI& AValue);
  TStrings& Params() { return FParams; }
  // Copies the lines of AValue.
  void SetParams(const TStrings& AValue);

private:
  TIdURI FURL;
  TStringList FParams;
};

class TIdAuthenticationCollection : public TPersistent {
public:
  // A new empty item at the end, owned by the collection.
  TIdAuthenticationItem& Add();
  int Count() const { return static_cast<int>(FItems.size()); }
  // EListError "List index out of bounds (%d)" for an index outside the collection.
  TIdAuthenticationItem& GetAuthItem(int AIndex) const;
  // Copies AValue into the item at AIndex.
  void SetAuthItem(int AIndex, const TIdAuthenticationItem& AValue);
  TIdAuthenticationItem& operator[](int AIndex) const { return GetAuthItem(AIndex); }

private:
  std::vector<std::unique_ptr<TIdAuthenticationItem>> FItems;
};

// Keeps the parameters of each completed authentication with its URL, for the
// application; the library only adds to it.
class TIdAuthenticationManager : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Appends an item holding AURL's full text and a copy of AAuthentication's Params.
  virtual void AddAuthentication(const TIdAuthentication& AAuthentication, const TIdURI& AURL);
  TIdAuthenticationCollection& Authentications() { return FAuthentications; }

private:
  TIdAuthenticationCollection FAuthentications;
};

}  // namespace vyn
