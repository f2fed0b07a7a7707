// NTLM built by the library itself: the three-message handshake (Type 1 negotiate,
// Type 2 challenge from the server, Type 3 authenticate) with NTLM version 1 responses,
// DES through the crypto hooks and MD4 from the hashing layer. Each message travels as
// Base64 after "NTLM " in Authorization and WWW-Authenticate, all on one kept-open
// connection.
//
// The message functions work on bytes and text only, so that they can be tested
// without a socket. Every length and offset a message holds is checked: a malformed
// Type 2 raises EIdNTLMChallengeError and is never read past its end.
#pragma once

#include <array>
#include <cstdint>

#include "vynIdAuthentication.h"
#include "vynIdException.h"

namespace vyn {

// A Type 2 message that cannot be answered: not Base64, too short, not a challenge, a
// field outside the message, or target information that is not a complete list. Also a name too long for the 16-bit fields of a message.
VYN_EXCEPTION_CLASS(EIdNTLMChallengeError, EIdException);

inline constexpr char16_t RSNTLMChallengeNotBase64[] = u"NTLM challenge is not valid Base64 text";
inline constexpr char16_t RSNTLMChallengeTooShort[] = u"NTLM challenge message is too short: %d bytes, at least 48 expected";
inline constexpr char16_t RSNTLMChallengeNotType2[] = u"NTLM challenge is not an NTLMSSP challenge (Type 2) message";
inline constexpr char16_t RSNTLMChallengeFieldOutside[] = u"NTLM challenge field %s lies outside the %d-byte message";
inline constexpr char16_t RSNTLMChallengeEntryOutside[] =
    u"NTLM challenge target information entry at byte %d lies outside the %d-byte field";
inline constexpr char16_t RSNTLMChallengeNoEndOfList[] = u"NTLM challenge target information has no end-of-list entry";
inline constexpr char16_t RSNTLMChallengeNoTargetName[] =
    u"NTLM challenge has target information or a target type but no target name";
inline constexpr char16_t RSNTLMFieldTooLong[] = u"NTLM %s is too long for the message: %d bytes";
inline constexpr char16_t RSNTLMAborted[] = u"Operation aborted";

using TIdNTLMNonce = std::array<uint8_t, 8>;

// What the client reads from a server's Type 2 message: flags, the 8-byte server
// nonce, and the target name and target information fields (empty when absent).
struct TIdNTLMType2 {
  uint32_t Flags = 0;
  TIdNTLMNonce Nonce{};
  TIdBytes TargetName;
  TIdBytes TargetInfo;
};

// The bytes of a Base64 text; EIdNTLMChallengeError when the text is not Base64 (a
// length not a multiple of 4, a character outside the alphabet, fill characters other
// than one or two at the end).
TIdBytes DecodeNTLMMessage(StringView AText);
// EIdNTLMChallengeError unless AMessage is at least 48 bytes, starts with "NTLMSSP",
// a zero byte and type 2, and its target name and target information fields lie inside it.
// Target information, when present, must be a list of entries (16-bit id, 16-bit length,
// value) each inside the field and ended by the end-of-list entry, and comes with a target
// name: the client's Type 1 asks for the target, and a mechanism that is handed such a
// message must be able to trust it.
TIdNTLMType2 ParseNTLMType2(const TIdBytes& AMessage);

// The server's Type 2 text kept in VInfo: when VInfo is empty it is taken from the
// "NTLM" challenge line (its scheme word cut off). False when there is none: the scheme
// then resets and ends the request silently.
bool TakeNTLMChallenge(String& VInfo, const String& AChallengeLine);

// "DOMAIN\user" gives domain "DOMAIN" and user "user" (split at the first backslash);
// a name without a backslash is all user, with an empty domain.
void SplitDomainUser(const String& AUsername, String& VUser, String& VDomain);
// This computer's name as NTLM sends it: the host name's first label in upper case, at
// most 15 characters; empty when the platform gives none.
String LocalComputerName();

// Type 1: domain and host upper-cased in the platform's code page (UTF-8 here: the
// message's OEM form) after the 32-byte header. Base64.
String MakeNTLMType1(const String& ADomain, const String& AHost);
// Type 3: the version 1 LM and NT responses, then domain and host upper-cased and the
// user as given, after the 64-byte header: UTF-16LE when the server chose Unicode
// (AUnicode), else in the Type 1's code page, with the flags saying which. Base64.
String MakeNTLMType3(const String& ADomain, const String& AHost, const String& AUser, const TIdNTLMNonce& ANonce,
                     const String& APassword, bool AUnicode = true);

// The version 1 responses and their parts (published NTLM protocol).
// Eight key bytes from seven: 7 bits each in the high bits (parity is set when used).
std::array<uint8_t, 8> NTLMDESKeyFrom7(const uint8_t* ASeven);
// The nonce encrypted with each 7-byte third of the 21-byte key, in order: 24 bytes.
TIdBytes NTLMDESResponse(const std::array<uint8_t, 21>& AKey, const TIdNTLMNonce& ANonce);
// LMOWFv1: the upper-cased password in the platform's code page, its first 14 bytes
// (zero padded), each half a DES key for "KGS!@#$%". 16 bytes.
TIdBytes NTLMLMHash(const String& APassword);
// NTOWFv1: MD4 of the password in UTF-16LE (EIdFIPSAlgorithmNotAllowed in FIPS mode).
TIdBytes NTLMNTHash(const String& APassword);
// The 24-byte responses: the hash and 5 zero bytes as the key of NTLMDESResponse.
TIdBytes NTLMLMResponse(const String& APassword, const TIdNTLMNonce& ANonce);
TIdBytes NTLMNTResponse(const String& APassword, const TIdNTLMNonce& ANonce);

class TIdNTLMAuthentication : public TIdAuthentication {
public:
  // Starts the crypto library for DES: EIdOSSLCouldNotLoadSSLLibrary "Could not load
  // SSL library." when it cannot.
  TIdNTLMAuthentication();

  int32_t Steps() const override { return 3; }
  bool KeepAlive() const override { return true; }
  // A new name is also split into domain and user.
  void SetUsername(const String& AValue) override;
  // Step 1: the Type 1 message; step 2: the Type 3 answer to the server's Type 2 (a
  // missing challenge ends the request silently, a malformed one with
  // EIdNTLMChallengeError); otherwise no header.
  String Authentication() override;

protected:
  // 0 -> 1 with a user name (else ask the program); 1 -> 2 -> 3; after 3 fail.
  TIdAuthWhatsNext DecideNext() override;

private:
  String FNTLMInfo;  // the server's Type 2 as Base64, from step 2 until the next Type 1
  String FHost;
  String FDomain;
  String FUser;
};

}  // namespace vyn
