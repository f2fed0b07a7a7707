// The Base64 coders: any bytes encoded and decoded again, and any text decoded.
//
// Input: one byte choosing what the rest is, then the rest as the bytes to encode and,
// read one character per byte, as the text to decode.
//
// Properties: decoding an encoding gives the bytes back; an encoding has 4 characters
// per started group of three bytes, all from the alphabet, with fill characters only at
// its end; any text decodes without failing to 3 bytes per whole group of four
// characters, less one or two for fill characters at the end of the last group.
#include "vynFuzz.h"
#include "vynIdCoderMIME.h"

using namespace vyn;
using namespace vyn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const bool lines = in.Bool();
  const TIdBytes bytes = in.Rest();

  const String text = TIdEncoderMIME::EncodeBytes(bytes);
  FUZZ_CHECK(text.size() == (bytes.size() + 2) / 3 * 4, Show(bytes));
  const size_t fills = bytes.size() % 3 == 0 ? 0 : 3 - bytes.size() % 3;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                          c == u'+' || c == u'/';
    FUZZ_CHECK(i + fills >= text.size() ? c == u'=' : alphabet, Show(bytes) + " gives " + Show(text));
  }
  FUZZ_CHECK(TIdDecoderMIME::DecodeBytes(text) == bytes, Show(bytes) + " gives " + Show(text));

  // The same bytes as text, broken into lines when asked: line breaks are not skipped.
  String input = TextFromBytes8Bit(bytes);
  if (lines && input.size() > 4) input.insert(4, u"\r\n");
  const TIdBytes decoded = TIdDecoderMIME::DecodeBytes(input);
  const size_t groups = input.size() / 4;
  size_t expected = groups * 3;
  if (groups > 0 && input[groups * 4 - 1] == u'=') expected -= input[groups * 4 - 2] == u'=' ? 2 : 1;
  FUZZ_CHECK(decoded.size() == expected, Show(input) + " gives " + Show(decoded));
  return 0;
}
