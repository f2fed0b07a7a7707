#include "vynIdURI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "vynIdGlobalProtocols.h"
#include "vynIdTextEncoding.h"

namespace vyn {
namespace {

// Every field of a parsed URI in one line, so a failing case shows them all.
struct Parts {
  String Protocol, Username, Password, Host, Port, Path, Document, Params, Bookmark;
  bool IPv6 = false;
};

String Describe(const Parts& p) {
  return u"proto=" + p.Protocol + u" user=" + p.Username + u" pass=" + p.Password + u" host=" + p.Host +
         u" port=" + p.Port + u" path=" + p.Path + u" doc=" + p.Document + u" params=" + p.Params +
         u" bookmark=" + p.Bookmark + (p.IPv6 ? u" v6" : u" v4");
}

Parts PartsOf(const TIdURI& u) {
  return {u.Protocol(), u.Username(), u.Password(), u.Host(),     u.Port(),
          u.Path(),     u.Document(), u.Params(),   u.Bookmark(), u.IPVersion() == Id_IPv6};
}

template <class F>
void ExpectURIError(F AAction, const String& AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "no exception";
  } catch (const EIdURIException& e) {
    EXPECT_EQ(e.Message(), AMessage);
  }
}

TEST(URI, SplitsEveryPart) {
  struct Case {
    String Text;
    Parts Want;
  };
  const Case cases[] = {
      {u"http://user:pass@www.example.com:8080/a/b/doc.html?x=1&y=2#sec",
       {u"http", u"user", u"pass", u"www.example.com", u"8080", u"/a/b/", u"doc.html", u"x=1&y=2", u"sec"}},
      // scheme and host keep their case; the port is text
      {u"HTTPS://Host.Example:0443/", {u"HTTPS", u"", u"", u"Host.Example", u"0443", u"/", u"", u"", u""}},
      {u"http://h", {u"http", u"", u"", u"h", u"", u"/", u"", u"", u""}},
      {u"http://h:", {u"http", u"", u"", u"h", u"", u"/", u"", u"", u""}},
      {u"http://h?x=1#b", {u"http", u"", u"", u"h", u"", u"/", u"", u"x=1", u"b"}},
      {u"http://h#top", {u"http", u"", u"", u"h", u"", u"/", u"", u"", u"top"}},
      {u"http://h/a?", {u"http", u"", u"", u"h", u"", u"/", u"a", u"", u""}},
      // user information: up to the last "@"; the password after the first ":"
      {u"http://user@h/", {u"http", u"user", u"", u"h", u"", u"/", u"", u"", u""}},
      {u"http://u:p@ss:w@h/", {u"http", u"u", u"p@ss:w", u"h", u"", u"/", u"", u"", u""}},
      {u"http://:secret@h/", {u"http", u"", u"", u"h", u"", u"/", u"", u"", u""}},
      // IPv6 literals lose their brackets
      {u"http://[::1]:8080/p/q", {u"http", u"", u"", u"::1", u"8080", u"/p/", u"q", u"", u"", true}},
      {u"https://u:p@[fe80::1%25eth0]/", {u"https", u"u", u"p", u"fe80::1%25eth0", u"", u"/", u"", u"", u"", true}},
      {u"http://[2001:db8::7]?q", {u"http", u"", u"", u"2001:db8::7", u"", u"/", u"", u"q", u"", true}},
      // scheme-relative
      {u"//cdn.example:81/lib/x.js", {u"", u"", u"", u"cdn.example", u"81", u"/lib/", u"x.js", u"", u""}},
      // relative forms
      {u"doc", {u"", u"", u"", u"", u"", u"", u"doc", u"", u""}},
      {u"a/b", {u"", u"", u"", u"", u"", u"a/", u"b", u"", u""}},
      {u"/abs/dir/doc?q#f", {u"", u"", u"", u"", u"", u"/abs/dir/", u"doc", u"q", u"f"}},
      {u"../up/doc", {u"", u"", u"", u"", u"", u"../up/", u"doc", u"", u""}},
      {u"?only=query", {u"", u"", u"", u"", u"", u"", u"", u"only=query", u""}},
      {u"#only-frag", {u"", u"", u"", u"", u"", u"", u"", u"", u"only-frag"}},
      {u"", {}},
      // query and bookmark
      {u"http://h/a?b#c#d", {u"http", u"", u"", u"h", u"", u"/", u"a", u"b", u"c#d"}},
      {u"http://h/a?b?c", {u"http", u"", u"", u"h", u"", u"/", u"a", u"b?c", u""}},
      // a "?" in the bookmark belongs to it: nothing of it is sent as the query
      {u"http://h/p/d#sec?x=1", {u"http", u"", u"", u"h", u"", u"/p/", u"d", u"", u"sec?x=1"}},
      // a URL inside the query of a relative one does not make it absolute
      {u"/login?next=http://other/x", {u"", u"", u"", u"", u"", u"/", u"login", u"next=http://other/x", u""}},
      {u"step2?u=https://o/p#f", {u"", u"", u"", u"", u"", u"", u"step2", u"u=https://o/p", u"f"}},
      {u"http://h/r?next=http://o/y", {u"http", u"", u"", u"h", u"", u"/", u"r", u"next=http://o/y", u""}},
      // backslashes before the query become slashes
      {u"http://h\\a\\b?x=\\y", {u"http", u"", u"", u"h", u"", u"/a/", u"b", u"x=\\y", u""}},
      // odd inputs: no failure, fields as the separators fall
      {u"http://[::1/x", {u"http", u"", u"", u"[", u":1", u"/", u"x", u"", u""}},
      {u"http://]h[:80/", {u"http", u"", u"", u"]h[", u"80", u"/", u"", u"", u""}},
      {u"http://h//a//b", {u"http", u"", u"", u"h", u"", u"//a//", u"b", u"", u""}},
      {u"://h/", {u"", u"", u"", u"h", u"", u"/", u"", u"", u""}},
      {u"http://", {u"http", u"", u"", u"", u"", u"/", u"", u"", u""}},
      {u"mailto:a@b", {u"", u"", u"", u"", u"", u"", u"mailto:a@b", u"", u""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    TIdURI u(c.Text);
    EXPECT_EQ(Describe(PartsOf(u)), Describe(c.Want));
  }
}

// The scheme is what comes before the first ":" that no "/", "?" or "#" precedes,
// well-formed name or not; the URI's Protocol is the same reading.
TEST(URI, SchemeIsReadOnceWhereItEndsInAColon) {
  const struct {
    String In, Scheme, Protocol;
  } cases[] = {
      {u"http://h/", u"http", u"http"},
      {u"HTTPS://h/", u"HTTPS", u"HTTPS"},
      {u"file:///etc/passwd", u"file", u"file"},
      {u"svn+ssh://h/", u"svn+ssh", u"svn+ssh"},
      {u"+ftp://h/", u"+ftp", u"+ftp"},
      {u"+https://h/", u"+https", u"+https"},
      {u"http:x://h/", u"http", u""},  // not "http:x", taken for a URL of host h
      {u"mailto:a@b", u"mailto", u""},
      {u"a.b-c:x", u"a.b-c", u""},
      {u"1a:b", u"1a", u""},
      {u"a b:c", u"a b", u""},
      {u"/a:b", u"", u""},
      {u"/x?next=http://other/", u"", u""},
      {u"\\a:b", u"", u""},
      {u"//h:80/", u"", u""},
      {u"?x=y:z", u"", u""},
      {u"#f:g", u"", u""},
      {u"", u"", u""},
      {u"noscheme", u"", u""},
      {u":x", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URIScheme(c.In), c.Scheme) << ToUtf8(c.In);
    EXPECT_EQ(TIdURI(c.In).Protocol(), c.Protocol) << ToUtf8(c.In);
  }
}

TEST(URI, SettingReplacesEveryField) {
  TIdURI u(u"https://u:p@[::1]:8443/a/b?q#f");
  u.SetURI(u"doc");
  EXPECT_EQ(Describe(PartsOf(u)), Describe({u"", u"", u"", u"", u"", u"", u"doc", u"", u""}));
}

TEST(URI, BuildsTheTextBack) {
  struct Case {
    String Text, Plain, Full;
  };
  const Case cases[] = {
      {u"http://user:pass@www.example.com:8080/a/b/doc.html?x=1&y=2#sec",
       u"http://www.example.com:8080/a/b/doc.html?x=1&y=2",
       u"http://user:pass@www.example.com:8080/a/b/doc.html?x=1&y=2#sec"},
      {u"http://user@h/", u"http://h/", u"http://user@h/"},
      // the default port of http, https and ftp is left out, compared as text
      {u"https://h:443/x", u"https://h/x", u"https://h/x"},
      {u"HTTPS://h:443/", u"HTTPS://h/", u"HTTPS://h/"},
      {u"https://h:8443/x", u"https://h:8443/x", u"https://h:8443/x"},
      {u"http://h:80/", u"http://h/", u"http://h/"},
      {u"http://h:080/", u"http://h:080/", u"http://h:080/"},
      {u"http://h:443/", u"http://h:443/", u"http://h:443/"},
      {u"ftp://h:21/f", u"ftp://h/f", u"ftp://h/f"},
      {u"ws://h:80/", u"ws://h:80/", u"ws://h:80/"},
      // IPv6 literals get their brackets back
      {u"http://[::1]:8080/p/q", u"http://[::1]:8080/p/q", u"http://[::1]:8080/p/q"},
      {u"https://[2001:db8::1]:443", u"https://[2001:db8::1]/", u"https://[2001:db8::1]/"},
      {u"http://h", u"http://h/", u"http://h/"},
      {u"http://h#f", u"http://h/", u"http://h/#f"},
      {u"http://h\\a\\b", u"http://h/a/b", u"http://h/a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    TIdURI u(c.Text);
    EXPECT_EQ(u.URI(), c.Plain);
    EXPECT_EQ(u.GetFullURI({ofAuthInfo, ofBookmark}), c.Full);
    EXPECT_EQ(TIdURI(c.Full).GetFullURI({ofAuthInfo, ofBookmark}), c.Full);  // stable
  }
}

TEST(URI, OptionalFieldsAreIndependent) {
  TIdURI u(u"http://u:p@h/d?q#f");
  EXPECT_EQ(u.GetFullURI({}), u"http://h/d?q");
  EXPECT_EQ(u.GetFullURI({ofAuthInfo}), u"http://u:p@h/d?q");
  EXPECT_EQ(u.GetFullURI({ofBookmark}), u"http://h/d?q#f");
}

TEST(URI, BuildsFromFieldsSetOneByOne) {
  TIdURI u;
  u.SetProtocol(u"http");
  u.SetHost(u"::1");
  u.SetIPVersion(Id_IPv6);
  u.SetPort(u"80");
  u.SetPath(u"/s/");
  u.SetDocument(u"sse.php");
  u.SetParams(u"a=1");
  u.SetUsername(u"u");
  u.SetBookmark(u"b");
  EXPECT_EQ(u.URI(), u"http://[::1]/s/sse.php?a=1");
  EXPECT_EQ(u.GetFullURI(), u"http://u@[::1]/s/sse.php?a=1#b");
}

TEST(URI, BuildingWithoutProtocolOrHostFails) {
  ExpectURIError([] { TIdURI(u"/a/b").URI(); }, u"Protocol field is empty");
  ExpectURIError([] { TIdURI(u"//h/a").URI(); }, u"Protocol field is empty");
  ExpectURIError([] { TIdURI(u"http:///a").URI(); }, u"Host field is empty");
  ExpectURIError([] { TIdURI().GetFullURI({}); }, u"Protocol field is empty");
  // the fields survive the failed read
  TIdURI u(u"/a/b?q");
  EXPECT_THROW(u.URI(), EIdURIException);
  EXPECT_EQ(u.GetPathAndParams(), u"/a/b?q");
}

TEST(URI, PathAndParamsIsTheRequestTarget) {
  EXPECT_EQ(TIdURI(u"http://h").GetPathAndParams(), u"/");
  EXPECT_EQ(TIdURI(u"http://h?x").GetPathAndParams(), u"/?x");
  EXPECT_EQ(TIdURI(u"http://u:p@h:81/a/b?c=d#e").GetPathAndParams(), u"/a/b?c=d");
  EXPECT_EQ(TIdURI(u"http://h/p/d#sec?x=1").GetPathAndParams(), u"/p/d");
  EXPECT_EQ(TIdURI(u"rel/doc").GetPathAndParams(), u"rel/doc");
}

TEST(URI, NormalizePathTurnsBackslashesOnlyInThePath) {
  struct Case {
    String In, Out;
  };
  const Case cases[] = {
      {u"http://h\\a\\b?x\\y#z\\w", u"http://h/a/b?x\\y#z\\w"},
      {u"\\a\\b", u"/a/b"},
      {u"a\\b#c\\d", u"a/b#c\\d"},
      // the colon of a query is not the end of a scheme
      {u"a\\b?t=10:00\\x", u"a/b?t=10:00\\x"},
      {u"\\a:b\\c", u"/a:b/c"},
      // the two slashes after the scheme are left as written
      {u"http:\\\\h\\a", u"http:\\\\h/a"},
      {u"x:\\a\\b", u"x:/a/b"},
      {u"", u""},
      {u":", u":"},
      {u"a:\\", u"a:/"},
  };
  for (const auto& c : cases) {
    String s = c.In;
    TIdURI::NormalizePath(s);
    EXPECT_EQ(s, c.Out) << ToUtf8(c.In);
  }
}

// What the engine does with a new URL: the new path merged onto the current one, the
// new document and query, the new host when there is one.
TEST(URI, RelativeReferencesResolveAgainstTheCurrentURI) {
  struct Case {
    String Ref, Host, Path, Document, Params;
  };
  const String base = u"http://h/a/b/doc?old=1";
  const Case cases[] = {
      {u"c", u"h", u"/a/b/", u"c", u""},
      {u"../c", u"h", u"/a/", u"c", u""},
      {u"../../c?x=1#f", u"h", u"/", u"c", u"x=1"},
      {u"../../../../c", u"h", u"/", u"c", u""},
      {u"..\\c", u"h", u"/a/", u"c", u""},
      {u"./c", u"h", u"/a/b/./", u"c", u""},
      {u"x/../y/z", u"h", u"/a/b/y/", u"z", u""},
      {u"..foo/x", u"h", u"/a/b/..foo/", u"x", u""},
      {u"/abs/p", u"h", u"/abs/", u"p", u""},
      {u"//other/p/q", u"other", u"/p/", u"q", u""},
      {u"http://o:81/z/", u"o", u"/z/", u"", u""},
      {u"?q=2", u"h", u"/a/b/", u"", u"q=2"},
      {u"#frag", u"h", u"/a/b/", u"", u""},
      {u"", u"h", u"/a/b/", u"", u""},
      // a redirect back to a login page carrying the original URL stays on this host
      {u"/login?next=http://evil.example/x", u"h", u"/", u"login", u"next=http://evil.example/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Ref));
    TIdURI current(base);
    const TIdURI next(c.Ref);
    current.SetPath(MergePath(current.Path(), next.Path(), u"/"));
    current.SetDocument(next.Document());
    current.SetParams(next.Params());
    if (!next.Host().empty()) current.SetHost(next.Host());
    EXPECT_EQ(current.Host(), c.Host);
    EXPECT_EQ(current.Path(), c.Path);
    EXPECT_EQ(current.Document(), c.Document);
    EXPECT_EQ(current.Params(), c.Params);
  }
}

TEST(URI, EncodersEscapeWhatMayNotAppearRaw) {
  struct Case {
    String In, Path, Query;
  };
  const Case cases[] = {
      {u"a b+c", u"a%20b%2Bc", u"a%20b+c"},
      {u"&=/:?@;,$!'()~-._", u"&=/:?@;,$!'()~-._", u"&=/:?@;,$!'()~-._"},
      {u"*<>#\"{}|\\^[]`", u"%2A%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60", u"%2A%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60"},
      // existing escapes stay, a lone or broken one is escaped
      {u"%41%c3%A9", u"%41%c3%A9", u"%41%c3%A9"},
      {u"100%", u"100%25", u"100%25"},
      {u"%4", u"%254", u"%254"},
      {u"%zz", u"%25zz", u"%25zz"},
      {u"%%41", u"%25%41", u"%25%41"},
      // control characters, DEL included
      {u"\t\r\n\x7F", u"%09%0D%0A%7F", u"%09%0D%0A%7F"},
      {String(1, u'\0'), u"%00", u"%00"},
      // UTF-8 of non-ASCII; a surrogate pair is one character, a lone half U+FFFD
      {u"\u00E9", u"%C3%A9", u"%C3%A9"},
      {u"\u20AC", u"%E2%82%AC", u"%E2%82%AC"},
      {u"\U0001F600", u"%F0%9F%98%80", u"%F0%9F%98%80"},
      {u"\xD83Dx", u"%EF%BF%BDx", u"%EF%BF%BDx"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.In));
    EXPECT_EQ(TIdURI::PathEncode(c.In), c.Path);
    EXPECT_EQ(TIdURI::ParamsEncode(c.In), c.Query);
    // encoding twice changes nothing
    EXPECT_EQ(TIdURI::PathEncode(c.Path), c.Path);
    EXPECT_EQ(TIdURI::ParamsEncode(c.Query), c.Query);
  }
}

TEST(URI, EncodersUseTheGivenByteEncoding) {
  EXPECT_EQ(TIdURI::PathEncode(u"\u00E9", Encoding8Bit()), u"%E9");
  EXPECT_EQ(TIdURI::ParamsEncode(u"\u00E9", EncodingASCII()), u"%3F");
  EXPECT_EQ(TIdURI::ParamsEncode(u"\u00E9 ", EncodingUTF8()), u"%C3%A9%20");
}

TEST(URI, URLEncodeEncodesPathAndQueryAndDropsTheRest) {
  EXPECT_EQ(TIdURI::URLEncode(u"http://u:p@h:8080/a b/c d+.txt?q=a b&r=+#frag"),
            u"http://h:8080/a%20b/c%20d%2B.txt?q=a%20b&r=+");
  EXPECT_EQ(TIdURI::URLEncode(u"https://h/\u00E9t\u00E9?x=\u20AC"), u"https://h/%C3%A9t%C3%A9?x=%E2%82%AC");
  EXPECT_EQ(TIdURI::URLEncode(u"http://[::1]:81/%41 b"), u"http://[::1]:81/%41%20b");
  EXPECT_EQ(TIdURI::URLEncode(u"http://h/\u00E9", Encoding8Bit()), u"http://h/%E9");
  ExpectURIError([] { TIdURI::URLEncode(u"/rel/doc"); }, u"Protocol field is empty");
  ExpectURIError([] { TIdURI::URLEncode(u""); }, u"Protocol field is empty");
}

TEST(URI, URLDecodeDecodesEscapesAndKeepsEverythingElse) {
  struct Case {
    String In, Out;
  };
  const Case cases[] = {
      {u"a%20b", u"a b"},
      {u"a+b", u"a+b"},
      {u"%C3%A9t%c3%a9", u"\u00E9t\u00E9"},
      {u"%u00E9", u"\u00E9"},
      {u"%U00e9x", u"\u00E9x"},
      {u"%u20AC%E2%82%AC", u"\u20AC\u20AC"},
      {u"%uD83D%uDE00", u"\U0001F600"},
      {u"%F0%9F%98%80", u"\U0001F600"},
      // raw text comes back as it was
      {u"caf\u00E9 \u20AC \U0001F600", u"caf\u00E9 \u20AC \U0001F600"},
      // malformed escapes are kept as written, nothing is dropped or read past the end
      {u"%zz", u"%zz"},
      {u"100%", u"100%"},
      {u"%", u"%"},
      {u"%4", u"%4"},
      {u"a%2", u"a%2"},
      {u"%%41", u"%A"},
      {u"50%off", u"50%off"},
      {u"%u", u"%u"},
      {u"%u12", u"%u12"},
      {u"%u12G4", u"%u12G4"},
      {u"%u+1234", u"%u+1234"},
      {u"%-1", u"%-1"},
      {u"% 1", u"% 1"},
      // bytes that are not UTF-8, and a lone surrogate, decode as U+FFFD
      {u"%C3x", u"\uFFFDx"},
      {u"%FF", u"\uFFFD"},
      {u"%uD83Dx", u"\uFFFDx"},
      {u"%uD83D%u0041", u"\uFFFDA"},
      {u"%00", String(1, u'\0')},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TIdURI::URLDecode(c.In), c.Out) << ToUtf8(c.In);
  }
}

TEST(URI, URLDecodeUsesTheGivenByteEncoding) {
  EXPECT_EQ(TIdURI::URLDecode(u"%E9%u00E9\u00E9", Encoding8Bit()), u"\u00E9\u00E9\u00E9");
  EXPECT_EQ(TIdURI::URLDecode(u"%E9", EncodingASCII()), u"\uFFFD");
  // bytes carried one per character stay bytes with the 8-bit encoding
  EXPECT_EQ(TIdURI::URLDecode(u"\u00C3\u00A9%20", Encoding8Bit()), u"\u00C3\u00A9 ");
}

TEST(URI, EncodeThenDecodeGivesTheTextBack) {
  const String texts[] = {u"a b+c&d=e/f?g#h%i", u"\u00E9\u20AC\U0001F600", u"100% \"sure\" <yes>", u"\t\x7F~"};
  for (const auto& t : texts) {
    EXPECT_EQ(TIdURI::URLDecode(TIdURI::PathEncode(t)), t) << ToUtf8(t);
    EXPECT_EQ(TIdURI::URLDecode(TIdURI::ParamsEncode(t)), t) << ToUtf8(t);
  }
}

// Every prefix of texts full of escapes, each in a buffer of exactly its size, so that
// the sanitizer build catches any read past the end of a truncated escape.
TEST(URI, CodersStayInsideTruncatedInput) {
  const String texts[] = {u"%uD83D%uDE00%C3%A9%zz%4", u"a%u00e9%U20aC%%41%", u"\U0001F600%F0%9F%98%80"};
  for (const auto& t : texts) {
    for (size_t n = 0; n <= t.size(); ++n) {
      const auto buf = std::make_unique<char16_t[]>(n);
      std::copy_n(t.data(), n, buf.get());
      const StringView prefix(buf.get(), n);
      SCOPED_TRACE(ToUtf8(prefix));
      String decoded, path, query;
      EXPECT_NO_THROW(decoded = TIdURI::URLDecode(prefix));
      EXPECT_NO_THROW(path = TIdURI::PathEncode(prefix));
      EXPECT_NO_THROW(query = TIdURI::ParamsEncode(prefix));
      // a cut escape is kept as text, so decoding what was encoded gives the prefix back
      EXPECT_EQ(TIdURI::URLDecode(TIdURI::PathEncode(decoded)), decoded);
    }
  }
}

}  // namespace
}  // namespace vyn
