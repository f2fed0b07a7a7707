/*
 * Builds and reads NTLM handshake messages and runs the three-step exchange over them. Outgoing
 * messages start from NewMessage's fixed header. AppendField then places each variable field after
 * that header and writes the field's length and offset descriptor, and the result goes out as
 * Base64. An incoming Type 2 is first checked as Base64 text and then bounds-checked field by
 * field, and its nonce feeds the LM and NT responses: each is the nonce DES-encrypted under three
 * 7-byte thirds of a zero-padded hash. TIdNTLMAuthentication advances its step in DecideNext and
 * sends Type 1 at step 1 and Type 3 at step 2, resetting when the challenge is missing or
 * malformed.
 */
#include "vynIdAuthenticationNTLM.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "vynIdCoderMIME.h"
#include "vynIdHash.h"
#include "vynIdHashMessageDigest.h"

namespace vyn {

namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr size_t kType1Header = 32;
// 48 bytes cover every fixed-place read ParseNTLMType2 makes, the last being the target
// information descriptor at bytes 40 to 47.
constexpr size_t kType2Minimum = 48;
// The Type 3 header ends with the flags at 60, so the first appended field gets offset 64.
constexpr size_t kType3Header = 64;
constexpr uint32_t kType1Flags = 0x0000B207;
// A Type 2 with any of these (target type domain, server or share; target information)
// speaks of a target, which then has a name.
constexpr uint32_t kNTLMFlagsNamingATarget = 0x00010000 | 0x00020000 | 0x00040000 | 0x00800000;
constexpr uint32_t kType3Flags = 0x00018205;
constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOEM = 0x00000002;
// Three DES blocks of 8 bytes each.
constexpr size_t kResponseLength = 24;

void PutLE16(TIdBytes& AMessage, size_t AAt, uint16_t AValue) {
  AMessage[AAt] = static_cast<uint8_t>(AValue);
  AMessage[AAt + 1] = static_cast<uint8_t>(AValue >> 8);
}

void PutLE32(TIdBytes& AMessage, size_t AAt, uint32_t AValue) {
  for (size_t i = 0; i < 4; ++i) AMessage[AAt + i] = static_cast<uint8_t>(AValue >> (8 * i));
}

// Reads ACount bytes (at most 4) little-endian, so the bytes 0x30, 0x00 give 48; the caller must
// keep AAt + ACount inside the message.
uint32_t GetLE(const TIdBytes& AMessage, size_t AAt, size_t ACount) {
  uint32_t value = 0;
  for (size_t i = 0; i < ACount; ++i) value |= static_cast<uint32_t>(AMessage[AAt + i]) << (8 * i);
  return value;
}

// The message's header: signature and type.
TIdBytes NewMessage(size_t AHeaderSize, uint32_t AType) {
  // Zero-filled, so any descriptor or flag slot not written later stays zero.
  TIdBytes message(AHeaderSize);
  std::copy(std::begin(kSignature), std::end(kSignature), message.begin());
  PutLE32(message, 8, AType);
  return message;
}

// A field's length as its 16-bit length words can hold it.
uint16_t FieldLength(const TIdBytes& AField, const char16_t* AName) {
  // Throws instead of truncating, since a 16-bit length would wrap: 70000 bytes would read as
  // 4464.
  if (AField.size() > 0xFFFF)
    EIdNTLMChallengeError::Toss(Format(RSNTLMFieldTooLong, {String(AName), static_cast<int64_t>(AField.size())}));
  return static_cast<uint16_t>(AField.size());
}

// Appends AField and writes its descriptor at AAt: length twice, then the offset. The
// message's size before the append is the offset, so the fields follow each other.
void AppendField(TIdBytes& AMessage, size_t AAt, const TIdBytes& AField, const char16_t* AName) {
  // The descriptor is written before the insert, so the offset is the field's own start: in a Type
  // 1 with domain "AB", the domain gets offset 32 and length 2, and the host that follows gets
  // offset 34.
  const uint16_t length = FieldLength(AField, AName);
  PutLE16(AMessage, AAt, length);
  PutLE16(AMessage, AAt + 2, length);
  PutLE32(AMessage, AAt + 4, static_cast<uint32_t>(AMessage.size()));
  AMessage.insert(AMessage.end(), AField.begin(), AField.end());
}

bool IsBase64Letter(char16_t AChar) {
  return (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z') || (AChar >= u'0' && AChar <= u'9') ||
         AChar == u'+' || AChar == u'/';
}

// The target information list: entries of id, length and value, each inside the field,
// up to the end-of-list entry (id 0). What follows that entry is not read.
void CheckTargetInfo(const TIdBytes& AInfo) {
  constexpr size_t kEntryHeader = 4;
  const size_t size = AInfo.size();
  size_t at = 0;
  // Stops when fewer than 4 bytes remain for an entry header; reaching the loop's end without an
  // id-0 entry is an error.
  while (at + kEntryHeader <= size) {
    const uint32_t id = GetLE(AInfo, at, 2);
    const size_t end = at + kEntryHeader + GetLE(AInfo, at + 2, 2);
    // Checked before the id, so even the end-of-list entry must fit: an entry at 0 with length 6
    // ends at 10 and needs a field of at least 10 bytes.
    if (end > size)
      EIdNTLMChallengeError::Toss(
          Format(RSNTLMChallengeEntryOutside, {static_cast<int64_t>(at), static_cast<int64_t>(size)}));
    if (id == 0) return;
    at = end;
  }
  EIdNTLMChallengeError::Toss(RSNTLMChallengeNoEndOfList);
}

// The nonce encrypted with the DES key made from 7 key bytes.
void EncryptWith7(const uint8_t* ASeven, const uint8_t* AIn, uint8_t* AOut) {
  const std::array<uint8_t, 8> key = NTLMDESKeyFrom7(ASeven);
  CryptoHooks().DESEncryptBlock(key.data(), AIn, AOut);
}

// The 16-byte hash and five zero bytes as the 21-byte response key.
TIdBytes ResponseFromHash(const TIdBytes& AHash, const TIdNTLMNonce& ANonce) {
  // Bytes past the hash stay zero, including the five after a 16-byte hash.
  std::array<uint8_t, 21> key{};
  std::copy_n(AHash.begin(), std::min<size_t>(AHash.size(), 16), key.begin());
  return NTLMDESResponse(key, ANonce);
}

}  // namespace

// ---- Messages ------------------------------------------------------------------------------

TIdBytes DecodeNTLMMessage(StringView AText) {
  // The MIME decoder takes anything; an answer built from garbage would only fail later
  // and less clearly, so the text is checked first.
  const size_t size = AText.size();
  // '=' is allowed only in the last two places, and once one is seen every later character must be
  // '='. So "QQ==" passes, but "Q=Q=" fails at its third character. Empty text passes here and is
  // then rejected by ParseNTLMType2 as too short.
  bool valid = size % 4 == 0;
  size_t fill = 0;
  for (size_t i = 0; valid && i < size; ++i) {
    if (AText[i] == u'=') valid = ++fill <= 2 && i + 2 >= size;
    else valid = fill == 0 && IsBase64Letter(AText[i]);
  }
  if (!valid) EIdNTLMChallengeError::Toss(RSNTLMChallengeNotBase64);
  return TIdDecoderMIME::DecodeBytes(String(AText));
}

TIdNTLMType2 ParseNTLMType2(const TIdBytes& AMessage) {
  const size_t size = AMessage.size();
  if (size < kType2Minimum)
    EIdNTLMChallengeError::Toss(Format(RSNTLMChallengeTooShort, {static_cast<int64_t>(size)}));
  if (!std::equal(std::begin(kSignature), std::end(kSignature), AMessage.begin()) || GetLE(AMessage, 8, 4) != 2)
    EIdNTLMChallengeError::Toss(RSNTLMChallengeNotType2);
  // Length and offset are widened to 64 bits so that their sum cannot wrap. A zero length yields
  // an empty field whatever the offset. Only the first of the two length words is read.
  const auto field = [&](size_t AAt, const char16_t* AName) {
    const uint64_t length = GetLE(AMessage, AAt, 2);
    const uint64_t offset = GetLE(AMessage, AAt + 4, 4);
    if (length == 0) return TIdBytes();
    if (offset + length > size)
      EIdNTLMChallengeError::Toss(
          Format(RSNTLMChallengeFieldOutside, {String(AName), static_cast<int64_t>(size)}));
    return TIdBytes(AMessage.begin() + static_cast<ptrdiff_t>(offset),
                    AMessage.begin() + static_cast<ptrdiff_t>(offset + length));
  };
  TIdNTLMType2 result;
  result.TargetName = field(12, u"target name");
  result.Flags = GetLE(AMessage, 20, 4);
  // The server nonce sits at bytes 24 to 31, inside the 48-byte minimum.
  std::copy_n(AMessage.begin() + 24, result.Nonce.size(), result.Nonce.begin());
  result.TargetInfo = field(40, u"target information");
  if (!result.TargetInfo.empty()) CheckTargetInfo(result.TargetInfo);
  // The system's NTLM mechanism reads a target name whenever the message says there is
  // a target (its information, or its type in the flags), and crashes on an empty one.
  if (result.TargetName.empty() && (!result.TargetInfo.empty() || (result.Flags & kNTLMFlagsNamingATarget) != 0))
    EIdNTLMChallengeError::Toss(RSNTLMChallengeNoTargetName);
  return result;
}

bool TakeNTLMChallenge(String& VInfo, const String& AChallengeLine) {
  // A Type 2 text already held is kept; otherwise "NTLM abc" yields "abc", and a line with only
  // the scheme word yields empty and so false.
  if (VInfo.empty()) {
    String challenge = AChallengeLine;
    SplitOffToken(challenge, u" ");
    VInfo = Trim(challenge);
  }
  return !VInfo.empty();
}

void SplitDomainUser(const String& AUsername, String& VUser, String& VDomain) {
  // Splits at the first backslash: "CORP\jo" gives domain "CORP" and user "jo", and "\jo" gives an
  // empty domain.
  const size_t slash = AUsername.find(u'\\');
  if (slash == String::npos) {
    VDomain.clear();
    VUser = AUsername;
  } else {
    VDomain = AUsername.substr(0, slash);
    VUser = AUsername.substr(slash + 1);
  }
}

String LocalComputerName() {
  char name[256] = {};
  // One byte less than the zeroed buffer is passed, so the name stays terminated even when
  // truncated.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  // "alpha.local" becomes "ALPHA"; the cut to 15 is in bytes, before decoding.
  const size_t label = std::strcspn(name, ".");
  return UpperCase(FromUtf8(std::string(name, std::min<size_t>(label, 15))));
}

String MakeNTLMType1(const String& ADomain, const String& AHost) {
  TIdBytes message = NewMessage(kType1Header, 1);
  PutLE32(message, 12, kType1Flags);
  AppendField(message, 16, BytesFromText(UpperCase(ADomain), EncodingOSDefault()), u"domain");
  AppendField(message, 24, BytesFromText(UpperCase(AHost), EncodingOSDefault()), u"host");
  return TIdEncoderMIME::EncodeBytes(message);
}

String MakeNTLMType3(const String& ADomain, const String& AHost, const String& AUser, const TIdNTLMNonce& ANonce,
                     const String& APassword, bool AUnicode) {
  // Domain, user and host share one encoding, chosen by the server's Unicode flag.
  const IIdTextEncoding& encoding = AUnicode ? EncodingUTF16LE() : EncodingOSDefault();
  TIdBytes message = NewMessage(kType3Header, 3);
  // Fields are appended in descriptor order, so their offsets increase; the empty session key gets
  // the final size as its offset.
  AppendField(message, 12, NTLMLMResponse(APassword, ANonce), u"LM response");
  AppendField(message, 20, NTLMNTResponse(APassword, ANonce), u"NT response");
  AppendField(message, 28, BytesFromText(UpperCase(ADomain), encoding), u"domain");
  AppendField(message, 36, BytesFromText(AUser, encoding), u"user");
  AppendField(message, 44, BytesFromText(UpperCase(AHost), encoding), u"host");
  AppendField(message, 52, TIdBytes(), u"session key");
  // Without Unicode, the Unicode bit is cleared and the OEM bit set, matching the encoding chosen
  // above.
  PutLE32(message, 60, AUnicode ? kType3Flags : (kType3Flags & ~kNegotiateUnicode) | kNegotiateOEM);
  return TIdEncoderMIME::EncodeBytes(message);
}

// ---- Version 1 responses -------------------------------------------------------------------

std::array<uint8_t, 8> NTLMDESKeyFrom7(const uint8_t* ASeven) {
  std::array<uint8_t, 8> key;
  key[0] = ASeven[0];
  // Each output byte takes the low bits of the previous input byte and the high bits of the
  // current one. For i = 1 that is the low bit of byte 0 on top and the top 7 bits of byte 1,
  // leaving the lowest bit for parity.
  for (int i = 1; i < 7; ++i)
    key[static_cast<size_t>(i)] = static_cast<uint8_t>(ASeven[i - 1] << (8 - i) | ASeven[i] >> i);
  key[7] = static_cast<uint8_t>(ASeven[6] << 1);
  return key;
}

TIdBytes NTLMDESResponse(const std::array<uint8_t, 21>& AKey, const TIdNTLMNonce& ANonce) {
  TIdBytes response(kResponseLength);
  // Key bytes 0-6, 7-13 and 14-20 encrypt the same nonce into response bytes 0-7, 8-15 and 16-23.
  for (size_t i = 0; i < 3; ++i) EncryptWith7(AKey.data() + 7 * i, ANonce.data(), response.data() + 8 * i);
  return response;
}

TIdBytes NTLMLMHash(const String& APassword) {
  static constexpr uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  const TIdBytes bytes = BytesFromText(UpperCase(APassword), EncodingOSDefault());
  uint8_t password[14] = {};
  // Bytes past the 14th are ignored, and shorter passwords are zero-padded to 14.
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), sizeof password), password);
  TIdBytes hash(16);
  EncryptWith7(password, kMagic, hash.data());
  EncryptWith7(password + 7, kMagic, hash.data() + 8);
  return hash;
}

TIdBytes NTLMNTHash(const String& APassword) {
  // Checked before any hashing, so FIPS mode fails without computing a partial result.
  CheckMD4Permitted();
  return TIdHashMessageDigest4().HashBytes(BytesFromText(APassword, EncodingUTF16LE()));
}

TIdBytes NTLMLMResponse(const String& APassword, const TIdNTLMNonce& ANonce) {
  return ResponseFromHash(NTLMLMHash(APassword), ANonce);
}

TIdBytes NTLMNTResponse(const String& APassword, const TIdNTLMNonce& ANonce) {
  return ResponseFromHash(NTLMNTHash(APassword), ANonce);
}

// ---- TIdNTLMAuthentication -----------------------------------------------------------------

TIdNTLMAuthentication::TIdNTLMAuthentication() { CryptoHooks().DESStart(); }

void TIdNTLMAuthentication::SetUsername(const String& AValue) {
  // An unchanged name returns before the base setter, so FUser and FDomain are not split again.
  if (AValue == Username()) return;
  TIdAuthentication::SetUsername(AValue);
  SplitDomainUser(AValue, FUser, FDomain);
}

TIdAuthWhatsNext TIdNTLMAuthentication::DecideNext() {
  switch (FCurrentStep) {
    case 0:
      if (Username().empty()) return wnAskTheProgram;
      FCurrentStep = 1;
      return wnDoRequest;
    case 1:
    case 2:
      ++FCurrentStep;
      return wnDoRequest;
    // A call after the Type 3 step resets the scheme and reports failure instead of starting a new
    // handshake.
    case 3:
      Reset();
      return wnFail;
    default:
      return wnDoRequest;
  }
}

String TIdNTLMAuthentication::Authentication() {
  switch (FCurrentStep) {
    case 1:
      FHost = LocalComputerName();
      // Cleared so that step 2 takes the challenge from the server's newest line, not one from an
      // earlier handshake.
      FNTLMInfo.clear();
      return u"NTLM " + MakeNTLMType1(FDomain, FHost);
    case 2: {
      if (!TakeNTLMChallenge(FNTLMInfo, FindChallenge(u"NTLM"))) {
        Reset();
        EIdSilentException::Toss(RSNTLMAborted);
      }
      TIdNTLMType2 challenge;
      // Resets before rethrowing, as the missing-challenge case does, so that a malformed Type 2
      // also leaves the scheme reset.
      try {
        challenge = ParseNTLMType2(DecodeNTLMMessage(FNTLMInfo));
      } catch (const EIdNTLMChallengeError&) {
        Reset();
        throw;
      }
      // The server's Unicode flag decides whether Type 3 text goes as UTF-16LE or in the
      // platform's code page.
      return u"NTLM " + MakeNTLMType3(FDomain, FHost, FUser, challenge.Nonce, Password(),
                                      (challenge.Flags & kNegotiateUnicode) != 0);
    }
    default:
      return {};
  }
}

}  // namespace vyn
