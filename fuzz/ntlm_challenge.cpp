// NTLM Type 2 (challenge) reading: any bytes as a message, any text as its Base64 form,
// and the own NTLM scheme answering a challenge line made of either.
//
// Input: a mode byte (even: the rest is the message's bytes, sent Base64-encoded; odd:
// the rest is the Base64 text itself, one character per byte).
//
// Properties: the text is refused exactly when it is not Base64 with at most two fill
// characters at its end, and otherwise decodes to 3 bytes per group less the fill
// characters. A message is refused exactly when it is shorter than 48 bytes, is not
// "NTLMSSP", a zero byte and type 2, has a non-empty target name or target
// information field reaching past its end (computed without wrapping), or has target
// information that is not a list of entries inside it up to an end-of-list entry, or
// that comes without a target name, or names a target type or target information in
// its flags (0x00870000) without a target name; otherwise the nonce is bytes 24 to 31 and each
// field is exactly its slice. Every refusal is
// EIdNTLMChallengeError. The scheme answers with a Type 3 (LM and NT responses of 24
// bytes) exactly when the message is accepted, and otherwise raises the same error and
// goes back to its first step.
#include "vynFuzz.h"
#include "vynFuzzNTLM.h"
#include "vynIdAuthenticationNTLM.h"
#include "vynIdCoderMIME.h"
#include "vynIdHash.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

uint64_t LE(const TIdBytes& AMessage, size_t AAt, size_t ACount) {
  uint64_t value = 0;
  for (size_t i = 0; i < ACount; ++i) value |= uint64_t{AMessage[AAt + i]} << (8 * i);
  return value;
}

// The field at AAt, or false when it reaches past the message.
bool ModelField(const TIdBytes& AMessage, size_t AAt, TIdBytes& AField) {
  const uint64_t length = LE(AMessage, AAt, 2), offset = LE(AMessage, AAt + 4, 4);
  AField.clear();
  if (length == 0) return true;
  if (offset + length > AMessage.size()) return false;
  AField.assign(AMessage.begin() + static_cast<ptrdiff_t>(offset),
                AMessage.begin() + static_cast<ptrdiff_t>(offset + length));
  return true;
}

// Whether target information is a list of (id, length, value) entries, each inside it,
// that reaches an entry of id 0.
bool ModelTargetInfo(const TIdBytes& AInfo) {
  for (size_t at = 0; at + 4 <= AInfo.size();) {
    const size_t next = at + 4 + LE(AInfo, at + 2, 2);
    if (next > AInfo.size()) return false;
    if (LE(AInfo, at, 2) == 0) return true;
    at = next;
  }
  return false;
}

bool ModelBase64(const String& AText, size_t& AFill) {
  static const String alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (AText.size() % 4 != 0) return false;
  AFill = AText.size() - std::min(AText.size(), AText.find_last_not_of(u'=') + 1);
  if (AFill > 2) return false;
  for (size_t i = 0; i < AText.size() - AFill; ++i)
    if (alphabet.find(AText[i]) == String::npos) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const bool asText = in.Bool();
  const TIdBytes rest = in.Rest();
  const String text = asText ? TextFromBytes8Bit(rest) : TIdEncoderMIME::EncodeBytes(rest);

  size_t fill = 0;
  const bool base64 = ModelBase64(text, fill);
  TIdBytes message;
  try {
    message = DecodeNTLMMessage(text);
    FUZZ_CHECK(base64, "decoded [" + Show(text) + "]");
    FUZZ_CHECK(message.size() == text.size() / 4 * 3 - fill, "length of [" + Show(text) + "]");
  } catch (const EIdNTLMChallengeError& e) {
    FUZZ_CHECK(!base64, "refused [" + Show(text) + "]: " + Show(e.Message()));
    return 0;
  }

  TIdBytes name, info;
  const bool accepted = message.size() >= 48 && std::equal(message.begin(), message.begin() + 8, "NTLMSSP") &&
                        LE(message, 8, 4) == 2 && ModelField(message, 12, name) && ModelField(message, 40, info) &&
                        (info.empty() || ModelTargetInfo(info)) &&
                        (!name.empty() || (info.empty() && (LE(message, 20, 4) & 0x00870000) == 0));
  try {
    const TIdNTLMType2 type2 = ParseNTLMType2(message);
    FUZZ_CHECK(accepted, "accepted " + Show(message));
    FUZZ_CHECK(std::equal(type2.Nonce.begin(), type2.Nonce.end(), message.begin() + 24), Show(message));
    FUZZ_CHECK(type2.TargetName == name && type2.TargetInfo == info && type2.Flags == LE(message, 20, 4),
               Show(message));
  } catch (const EIdNTLMChallengeError&) {
    FUZZ_CHECK(!accepted, "refused " + Show(message));
  }

  // The scheme needs the crypto library for DES; without it the parts above stand alone.
  // It trims the challenge and ends silently on an empty one: such texts are left out.
  if (text.empty() || Trim(text) != text || !CryptoHooks().StartLibrary()) return 0;
  TIdNTLMAuthentication ntlm;
  NTLMToSecondStep(ntlm, u"NTLM " + text);
  try {
    const String header = ntlm.Authentication();
    FUZZ_CHECK(accepted && header.starts_with(u"NTLM "), Show(header));
    const TIdBytes type3 = TIdDecoderMIME::DecodeBytes(header.substr(5));
    FUZZ_CHECK(type3.size() >= 64 + 48 && LE(type3, 12, 2) == 24 && LE(type3, 20, 2) == 24, Show(type3));
  } catch (const EIdNTLMChallengeError&) {
    FUZZ_CHECK(!accepted && ntlm.CurrentStep() == 0, "scheme refused " + Show(message));
  }
  return 0;
}
