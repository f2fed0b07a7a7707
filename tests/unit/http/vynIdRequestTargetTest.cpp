// What a URL from a server's answer becomes before it is requested: its text from
// header bytes, and the URL without user information.
#include "vynIdRequestTarget.h"

#include <gtest/gtest.h>

namespace vyn {
namespace {

// A header value arrives one character per byte: UTF-8 becomes its text, any other byte
// above 0x7F its escape, so the request made from it carries the same bytes.
TEST(RequestTarget, TextFromHeaderBytesKeepsEveryByte) {
  const struct {
    String In, Out;
  } cases[] = {
      {u"/plain?x=1%20", u"/plain?x=1%20"},
      {u"/\u00C3\u00A9t\u00C3\u00A9", u"/\u00E9t\u00E9"},
      {u"/\u00E2\u0082\u00AC", u"/\u20AC"},
      {u"/\u00F0\u009F\u0098\u0080", u"/\U0001F600"},
      {u"/caf\u00E9", u"/caf%E9"},                       // a Latin-1 byte
      {u"/\u00C3\u00A9\u00FF", u"/%C3%A9%FF"},           // one stray byte: every byte as it came
      {u"/\u00C0\u00AF", u"/%C0%AF"},                    // an overlong "/"
      {u"/\u00ED\u00A0\u0080", u"/%ED%A0%80"},           // a surrogate
      {u"/\u00F4\u0090\u0080\u0080", u"/%F4%90%80%80"},  // beyond U+10FFFF
      {u"/\u00E2\u0082", u"/%E2%82"},                    // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(URLFromHeaderBytes(c.In), c.Out) << ToUtf8(c.In);
}

TEST(RequestTarget, UserInformationIsTakenOutOfTheAuthorityOnly) {
  const struct {
    String In, Out;
  } cases[] = {
      {u"http://mallory:evil@h:81/p?q#f", u"http://h:81/p?q#f"},
      {u"https://u@h/", u"https://h/"},
      {u"//u:p@h/x", u"//h/x"},
      {u"http://a@b@h/", u"http://h/"},             // the last "@" ends it
      {u"http://h/p@q?r=s@t", u"http://h/p@q?r=s@t"},  // an "@" after the authority stays
      {u"http://h?x=u@v", u"http://h?x=u@v"},
      {u"/rel@tive", u"/rel@tive"},
      {u"mailto:a@b", u"mailto:a@b"},
      {u"http://@h/", u"http://h/"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(URLWithoutUserInfo(c.In), c.Out) << ToUtf8(c.In);
}

}  // namespace
}  // namespace vyn
