#include "vynIdCompressorZLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vynHexBytes.h"
#include "vynRaised.h"
#include "vynRecordingStream.h"

namespace vyn {
namespace {

using test::FromHex;
using test::Raised;
using test::TRecordingStream;

// "data: 1\n\n" sync-flushed, then "data: 2\n\n" and the end: a gzip stream as a server
// sends it to keep an event stream live.
const std::string kGZip = FromHex("1f8b08000000000002034a492c49b45230e4e202000000ffff4b01338cb8b800062d008f12000000");
const size_t kGZipFlushAt = 25;  // the end of the first event's sync flush
const std::string kZLib = FromHex("78da4a492c49b45230e4e202000000ffff4b01338cb8b80030b80474");

// Every split of the body into two writes gives the same text, and the first event is
// out as soon as its flushed bytes are in, before the rest has come.
TEST(TIdCompressorZLib, InflatingStreamGivesTheSameTextInEverySplit) {
  const struct {
    bool GZip;
    const std::string& Body;
    size_t FlushAt;
  } cases[] = {{true, kGZip, kGZipFlushAt}, {false, kZLib, 17}};
  TIdCompressorZLib zlib;
  for (const auto& c : cases) {
    for (size_t split = 0; split <= c.Body.size(); ++split) {
      SCOPED_TRACE(std::to_string(c.GZip) + " split at " + std::to_string(split));
      TRecordingStream out;
      auto inflating = zlib.CreateInflatingStream(c.GZip, out);
      ASSERT_TRUE(inflating);
      inflating->WriteBuffer(c.Body.data(), static_cast<int64_t>(split));
      if (split == c.FlushAt) {
        EXPECT_EQ(out.Text(), "data: 1\n\n");
      }
      inflating->WriteBuffer(c.Body.data() + split, static_cast<int64_t>(c.Body.size() - split));
      inflating->Finish();
      EXPECT_EQ(out.Text(), "data: 1\n\ndata: 2\n\n");
    }
  }
}

// A large body comes out whole through the bounded output block (many blocks per write).
TEST(TIdCompressorZLib, LargeBodiesRoundTripInEveryWindowForm) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "data: " + std::to_string(i * 7919 % 100003) + "\n\n";
  TIdCompressorZLib zlib;
  for (const int32_t bits : {15, 31, -15}) {
    SCOPED_TRACE(bits);
    TMemoryStream in, packed;
    in.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    in.SetPosition(0);
    zlib.CompressStream(in, packed, 6, bits, 8, 0);
    packed.SetPosition(0);
    TRecordingStream out;
    zlib.DecompressStream(packed, out, bits);
    EXPECT_EQ(out.Text(), text);
  }
}

TEST(TIdCompressorZLib, BrokenBodiesFailWithWhatIsWrong) {
  std::string badCRC = kGZip;
  badCRC[badCRC.size() - 6] ^= 1;
  const struct {
    const char* Name;
    std::string Body;
    std::string Error;
  } cases[] = {
      {"not gzip", "data: 1\n\n", "EIdException: Invalid compressed data: incorrect header check."},
      {"a block of no known type", kGZip.substr(0, kGZipFlushAt) + "\xff\xff",
       "EIdException: Invalid compressed data: invalid block type."},
      {"wrong checksum", badCRC, "EIdException: Invalid compressed data: incorrect data check."},
      {"cut short", kGZip.substr(0, kGZipFlushAt), "EIdException: The compressed data ended early."},
      {"bytes after the end", kGZip + "x", "EIdException: Data after the end of the compressed data."},
  };
  TIdCompressorZLib zlib;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingStream out;
    auto inflating = zlib.CreateInflatingStream(true, out);
    EXPECT_EQ(Raised([&] {
                inflating->WriteBuffer(c.Body.data(), static_cast<int64_t>(c.Body.size()));
                inflating->Finish();
              }),
              c.Error);
    // The whole-body form fails alike.
    TMemoryStream in;
    in.WriteBuffer(c.Body.data(), static_cast<int64_t>(c.Body.size()));
    in.SetPosition(0);
    TMemoryStream whole;
    EXPECT_EQ(Raised([&] { zlib.DecompressGZipStream(in, whole); }), c.Error);
  }
}

}  // namespace
}  // namespace vyn
