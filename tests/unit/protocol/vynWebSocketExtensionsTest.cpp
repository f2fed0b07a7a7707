/*
 * Tests the parsing of extension header text and both ends of the compression negotiation.
 * WSDeflateOfferText builds a client offer from a TvynWSDeflateOffer, WSDeflateAnswer answers
 * offers on the server, and WSDeflateAccept checks the server's answer against the offer on the
 * client. Describe flattens results to short strings, so table-driven cases compare in one
 * EXPECT_EQ. The last test chains all three: each generated offer text goes to the server and its
 * answer text back to the client, and the parameters the two ends settle on must fit together.
 */
#include "vynWebSocketExtensions.h"

#include <gtest/gtest.h>

#include <string>

namespace vyn {
namespace {

// Gives an optional "frame " for deflate-frame, then the client and server no-context-takeover
// flags as two digits, then the client and server window bits. "01 12 10" means the client keeps
// its context, the server does not, the client window is 12 bits and the server window 10. An
// empty optional gives "none".
std::string Describe(const std::optional<TvynWSDeflateParams>& AParams) {
  if (!AParams) return "none";
  return (AParams->PerFrame ? "frame " : "") + std::to_string(AParams->ClientNoContextTakeover) +
         std::to_string(AParams->ServerNoContextTakeover) + " " +
         std::to_string(AParams->ClientMaxWindowBits) + " " + std::to_string(AParams->ServerMaxWindowBits);
}

// Parses the server's answer and checks it against AOffer; an EvynWSExtensionError becomes "error:
// " plus its message, so refusals compare like results.
std::string Accept(const TvynWSDeflateOffer& AOffer, StringView AAnswer) {
  try {
    return Describe(WSDeflateAccept(AOffer, WSParseExtensions(AAnswer)));
  } catch (const EvynWSExtensionError& e) {
    return "error: " + ToUtf8(e.Message());
  }
}

TEST(WebSocketExtensions, ParsesTheHeaderGrammar) {
  // Extensions are separated by commas and parameters by semicolons, with spaces allowed around
  // both; a quoted value such as "10" comes back without its quotes.
  const auto list = WSParseExtensions(u"foo, permessage-deflate ; client_max_window_bits=\"10\";server_no_context_takeover");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, u"foo");
  EXPECT_TRUE(list[0].Params.empty());
  ASSERT_EQ(list[1].Params.size(), 2u);
  EXPECT_EQ(list[1].Params[0].second, u"10");
  EXPECT_EQ(list[1].Params[1].first, u"server_no_context_takeover");
  // Blank text gives an empty list, not an error.
  EXPECT_TRUE(WSParseExtensions(u"  ").empty());
  // Refused: a trailing comma or semicolon, a missing or empty value, a quoted value with a space,
  // a space inside a name, and an empty name.
  for (StringView bad : {u"a,", u"a;", u"a;b=", u"a;b=\"\"", u"a;b=\"x y\"", u"a b", u"=a"}) {
    SCOPED_TRACE(ToUtf8(bad));
    EXPECT_THROW(WSParseExtensions(bad), EvynWSExtensionError);
  }
}

TEST(WebSocketExtensions, OffersPermessageDeflateAndDeflateFrame) {
  // The defaults offer permessage-deflate alone, with a bare client_max_window_bits.
  EXPECT_EQ(WSDeflateOfferText({}), u"permessage-deflate; client_max_window_bits");
  // The fields are client and server no-context-takeover, client and server window bits, then the
  // deflate-frame and permessage-deflate switches. A client window of 0 is offered without a
  // value; a server window of 0 is not offered.
  EXPECT_EQ(WSDeflateOfferText({true, true, 12, 10}),
            u"permessage-deflate; client_no_context_takeover; server_no_context_takeover; "
            u"client_max_window_bits=12; server_max_window_bits=10");
  // deflate-frame asks the server with the server's parameters under its own names.
  EXPECT_EQ(WSDeflateOfferText({true, true, 12, 10, true}),
            u"permessage-deflate; client_no_context_takeover; server_no_context_takeover; client_max_window_bits=12; "
            u"server_max_window_bits=10, deflate-frame; no_context_takeover; max_window_bits=10, "
            u"x-webkit-deflate-frame; no_context_takeover; max_window_bits=10");
  // Only the server's fields go into a deflate-frame offer, so with server takeover allowed and no
  // server window, both spellings go out bare.
  EXPECT_EQ(WSDeflateOfferText({true, false, 12, 0, true, false}), u"deflate-frame, x-webkit-deflate-frame");
  // With both switches off, the offer text is empty.
  EXPECT_EQ(WSDeflateOfferText({true, true, 12, 10, false, false}), u"");
}

TEST(WebSocketExtensions, AcceptsWhatTheOfferAllowsAndRefusesTheRest) {
  // plain is the default offer; asking asks for server no-takeover with a 12-bit client and a
  // 10-bit server window; frame adds deflate-frame, askingFrame has both, and frameOnly offers
  // deflate-frame without permessage-deflate.
  const TvynWSDeflateOffer plain;
  const TvynWSDeflateOffer asking{false, true, 12, 10};
  const TvynWSDeflateOffer frame{false, false, 0, 0, true};
  const TvynWSDeflateOffer askingFrame{false, true, 12, 10, true};
  const TvynWSDeflateOffer frameOnly{false, false, 0, 0, true, false};
  struct TCase {
    const TvynWSDeflateOffer& Offer;
    const char16_t* Answer;
    const char* Expected;
  };
  // Unset windows read as 15, and names match in any case. A permessage-deflate answer may lower a
  // window below the offer but not raise it. For deflate-frame, the answer's parameters apply to
  // the client, as "frame 10 10 15" shows. Only one compression may be accepted. Each parameter
  // may appear once; flags take no value; windows must be 8 to 15 without leading zeros; and
  // whatever the offer asked of the server must be in the answer.
  const TCase cases[] = {
      {plain, u"", "none"},
      {plain, u"x-other", "none"},
      {plain, u"permessage-deflate", "00 15 15"},
      {plain, u"Permessage-Deflate; client_no_context_takeover; server_no_context_takeover", "11 15 15"},
      {plain, u"permessage-deflate; client_max_window_bits=9; server_max_window_bits=\"8\"", "00 9 8"},
      {asking, u"permessage-deflate; server_no_context_takeover; server_max_window_bits=10", "01 12 10"},
      {asking, u"permessage-deflate; server_no_context_takeover; server_max_window_bits=9; client_max_window_bits=8",
       "01 8 9"},
      // Extensions not offered are passed over here (the handshake refuses them).
      {plain, u"deflate-frame", "none"},
      {frameOnly, u"permessage-deflate", "none"},
      {frame, u"deflate-frame", "frame 00 15 15"},
      {frameOnly, u"X-WebKit-Deflate-Frame; no_context_takeover; max_window_bits=10", "frame 10 10 15"},
      // What the server does is not said: its frames are read with the largest window,
      // kept. A larger client window allowed is not taken.
      {askingFrame, u"x-webkit-deflate-frame; max_window_bits=15", "frame 00 12 15"},
      {askingFrame, u"deflate-frame; max_window_bits=9", "frame 00 9 15"},
      {frame, u"permessage-deflate; server_no_context_takeover", "01 15 15"},
      {plain, u"permessage-deflate, permessage-deflate",
       "error: The server accepted permessage-deflate after permessage-deflate; only one compression can be used."},
      {frame, u"deflate-frame, permessage-deflate",
       "error: The server accepted permessage-deflate after deflate-frame; only one compression can be used."},
      {frame, u"deflate-frame; server_no_context_takeover",
       "error: The server answered deflate-frame with the unknown parameter \"server_no_context_takeover\"."},
      {frame, u"deflate-frame; no_context_takeover; no_context_takeover",
       "error: The server answered deflate-frame with \"no_context_takeover\" twice."},
      {frame, u"deflate-frame; no_context_takeover=1",
       "error: The server answered deflate-frame with no_context_takeover=\"1\"; it takes no value."},
      {frame, u"x-webkit-deflate-frame; max_window_bits=7",
       "error: The server answered x-webkit-deflate-frame with max_window_bits=\"7\"; a window of 8 to 15 bits."},
      {plain, u"permessage-deflate; mystery",
       "error: The server answered permessage-deflate with the unknown parameter \"mystery\"."},
      {plain, u"permessage-deflate; server_no_context_takeover; server_no_context_takeover",
       "error: The server answered permessage-deflate with \"server_no_context_takeover\" twice."},
      {plain, u"permessage-deflate; client_no_context_takeover=1",
       "error: The server answered permessage-deflate with client_no_context_takeover=\"1\"; it takes no value."},
      {plain, u"permessage-deflate; server_max_window_bits",
       "error: The server answered permessage-deflate with server_max_window_bits=\"\"; a window of 8 to 15 bits."},
      {plain, u"permessage-deflate; server_max_window_bits=16",
       "error: The server answered permessage-deflate with server_max_window_bits=\"16\"; a window of 8 to 15 bits."},
      {plain, u"permessage-deflate; client_max_window_bits=09",
       "error: The server answered permessage-deflate with client_max_window_bits=\"09\"; a window of 8 to 15 bits."},
      {asking, u"permessage-deflate; server_no_context_takeover; server_max_window_bits=11",
       "error: The server answered permessage-deflate with server_max_window_bits=\"11\"; larger than offered."},
      {asking, u"permessage-deflate; server_no_context_takeover; server_max_window_bits=10; client_max_window_bits=13",
       "error: The server answered permessage-deflate with client_max_window_bits=\"13\"; larger than offered."},
      {asking, u"permessage-deflate; server_max_window_bits=10",
       "error: The server accepted permessage-deflate without the server_no_context_takeover asked for."},
      {asking, u"permessage-deflate; server_no_context_takeover",
       "error: The server accepted permessage-deflate without the server_max_window_bits asked for."},
  };
  // Each answer string is parsed fresh and checked against its offer; the answer text is printed
  // on failure.
  for (const TCase& c : cases) EXPECT_EQ(Accept(c.Offer, c.Answer), c.Expected) << ToUtf8(c.Answer);
}

// Gives the server's chosen parameters and the header text it would send, joined by " | ", or
// "none" when no offer was taken.
std::string Answer(StringView AOffers, const TvynWSDeflateServerOptions& AOptions) {
  const auto answer = WSDeflateAnswer(WSParseExtensions(AOffers), AOptions);
  return answer ? Describe(answer->Params) + " | " + ToUtf8(answer->Text) : "none";
}

TEST(WebSocketExtensions, ServerAnswersTheFirstOfferItCanAccept) {
  // plain uses the default options; small caps the server window at 12 bits and adds
  // server_no_context_takeover to every answer; noFrame does not allow deflate-frame.
  const TvynWSDeflateServerOptions plain;
  const TvynWSDeflateServerOptions small{12, true};
  const TvynWSDeflateServerOptions noFrame{15, false, false};
  struct TCase {
    const TvynWSDeflateServerOptions& Options;
    const char16_t* Offers;
    const char* Expected;
  };
  // Offers are tried in order, and the first acceptable permessage-deflate offer wins; a bad offer
  // is skipped, not reported. The answer names client_max_window_bits only when the offer gave a
  // value, and lowers a server window to the server's own cap (14 to 12). deflate-frame is
  // answered with its lower-case bare name, and only when no permessage-deflate offer can be
  // taken; its parameters then bind the server side, as "frame 01 15 10" shows.
  const TCase cases[] = {
      {plain, u"", "none"},
      {plain, u"permessage-deflate", "00 15 15 | permessage-deflate"},
      {plain, u"x-other, permessage-deflate; client_max_window_bits", "00 15 15 | permessage-deflate"},
      {plain, u"permessage-deflate; client_max_window_bits=\"10\"",
       "00 10 15 | permessage-deflate; client_max_window_bits=10"},
      {plain, u"permessage-deflate; server_max_window_bits=9", "00 15 9 | permessage-deflate; server_max_window_bits=9"},
      {plain, u"Permessage-Deflate; Server_No_Context_Takeover; client_no_context_takeover",
       "11 15 15 | permessage-deflate; client_no_context_takeover; server_no_context_takeover"},
      {small, u"permessage-deflate", "01 15 12 | permessage-deflate; server_no_context_takeover; server_max_window_bits=12"},
      {small, u"permessage-deflate; server_max_window_bits=14",
       "01 15 12 | permessage-deflate; server_no_context_takeover; server_max_window_bits=12"},
      {small, u"permessage-deflate; server_max_window_bits=8; client_max_window_bits=8",
       "01 8 8 | permessage-deflate; server_no_context_takeover; client_max_window_bits=8; server_max_window_bits=8"},
      // Offers the server must decline, each alone and then before one it accepts.
      {plain, u"permessage-deflate; mystery", "none"},
      {plain, u"permessage-deflate; server_no_context_takeover; server_no_context_takeover", "none"},
      {plain, u"permessage-deflate; client_no_context_takeover=1", "none"},
      {plain, u"permessage-deflate; server_max_window_bits", "none"},
      {plain, u"permessage-deflate; server_max_window_bits=16", "none"},
      {plain, u"permessage-deflate; client_max_window_bits=09", "none"},
      {plain, u"permessage-deflate; client_max_window_bits=7", "none"},
      {plain, u"permessage-deflate; mystery, permessage-deflate; server_max_window_bits=16, "
              u"permessage-deflate; client_max_window_bits=11, permessage-deflate",
       "00 11 15 | permessage-deflate; client_max_window_bits=11"},
      // deflate-frame only when no permessage-deflate offer can be taken, and allowed.
      {plain, u"X-WebKit-Deflate-Frame", "frame 00 15 15 | x-webkit-deflate-frame"},
      {plain, u"deflate-frame; no_context_takeover; max_window_bits=10", "frame 01 15 10 | deflate-frame"},
      {small, u"deflate-frame; max_window_bits=14", "frame 01 15 12 | deflate-frame"},
      {plain, u"deflate-frame, permessage-deflate", "00 15 15 | permessage-deflate"},
      {plain, u"permessage-deflate; mystery, x-webkit-deflate-frame", "frame 00 15 15 | x-webkit-deflate-frame"},
      {noFrame, u"deflate-frame", "none"},
      {plain, u"deflate-frame; max_window_bits=16, deflate-frame; mystery, deflate-frame; no_context_takeover=1, "
              u"deflate-frame; client_no_context_takeover, deflate-frame; max_window_bits, "
              u"x-webkit-deflate-frame; max_window_bits=9",
       "frame 00 15 9 | x-webkit-deflate-frame"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Answer(c.Offers, c.Options), c.Expected) << ToUtf8(c.Offers);
}

// Both sides of the negotiation agree: whatever a client offers, the server's answer
// passes the client's checks, keeps to what was asked of the server, and each end
// compresses as the other reads. permessage-deflate settles the same parameters on both
// ends; with deflate-frame each reads with the largest window, kept.
TEST(WebSocketExtensions, EveryOfferIsAnsweredAsTheClientAccepts) {
  // Two server settings × 16 flag sets × 4 client windows × 4 server windows give 512 offers; 0
  // bits leaves that window out of the offer.
  for (const TvynWSDeflateServerOptions options : {TvynWSDeflateServerOptions{}, TvynWSDeflateServerOptions{9, true}})
    for (int flags = 0; flags < 16; ++flags)
      for (int clientBits : {0, 8, 12, 15})
        for (int serverBits : {0, 8, 10, 15}) {
          // Bits 0 and 1 ask for client and server no-context-takeover, bit 2 adds deflate-frame,
          // and bit 3 drops permessage-deflate.
          const TvynWSDeflateOffer offer{(flags & 1) != 0, (flags & 2) != 0, clientBits, serverBits, (flags & 4) != 0,
                                         (flags & 8) == 0};
          const String text = WSDeflateOfferText(offer);
          SCOPED_TRACE(ToUtf8(text));
          const auto answer = WSDeflateAnswer(WSParseExtensions(text), options);
          // With both kinds switched off, the offer text is empty and the server answers nothing.
          if (!offer.PerMessage && !offer.PerFrame) {
            EXPECT_FALSE(answer);
            continue;
          }
          ASSERT_TRUE(answer);
          std::optional<TvynWSDeflateParams> accepted;
          try {
            // The client checks the server's own answer text as it would arrive in the handshake;
            // a refusal fails the test with both texts shown.
            accepted = WSDeflateAccept(offer, WSParseExtensions(answer->Text));
          } catch (const EvynWSExtensionError& e) {
            FAIL() << ToUtf8(answer->Text) << ": " << ToUtf8(e.Message());
          }
          ASSERT_TRUE(accepted);
          const TvynWSDeflateParams& client = *accepted;
          const TvynWSDeflateParams& server = answer->Params;
          // deflate-frame is settled on only when permessage-deflate was not offered.
          EXPECT_EQ(server.PerFrame, !offer.PerMessage);
          if (!server.PerFrame) {
            // For permessage-deflate, both ends must hold identical parameters.
            EXPECT_EQ(Describe(accepted), Describe(server)) << ToUtf8(answer->Text);
          }
          // The server keeps to what the offer asked of it: no-context-takeover when asked, and a
          // window no larger than the one asked for, or 15 when none was.
          EXPECT_TRUE(server.ServerNoContextTakeover || !offer.ServerNoContextTakeover);
          EXPECT_LE(server.ServerMaxWindowBits, offer.ServerMaxWindowBits ? offer.ServerMaxWindowBits : 15);
          EXPECT_LE(client.ClientMaxWindowBits, offer.ClientMaxWindowBits ? offer.ClientMaxWindowBits : 15);
          // A reader that starts each unit afresh needs a writer that does; a window no
          // larger than the reader expects.
          EXPECT_TRUE(server.ServerNoContextTakeover || !client.ServerNoContextTakeover);
          EXPECT_TRUE(client.ClientNoContextTakeover || !server.ClientNoContextTakeover);
          // The compressing end's window may not exceed the one the reading end expects: the
          // server writes with its ServerMaxWindowBits, and the client reads with its own copy.
          EXPECT_LE(server.ServerMaxWindowBits, client.ServerMaxWindowBits);
          EXPECT_LE(client.ClientMaxWindowBits, server.ClientMaxWindowBits);
        }
}

}  // namespace
}  // namespace vyn
