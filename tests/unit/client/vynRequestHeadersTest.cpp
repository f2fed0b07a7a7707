#include "vynRequestHeaders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <string>

#include "vynRaised.h"

namespace vyn {
namespace {

// The message of the EvynRequestSetting AAction raises, or what else it raised.
String Setting(const std::function<void()>& AAction) {
  const std::string raised = test::Raised(AAction);
  const std::string prefix = "EvynRequestSetting: ";
  return FromUtf8(raised.starts_with(prefix) ? raised.substr(prefix.size()) : raised);
}

TEST(RequestHeaders, ProxyURLsAndTheirFaults) {
  const struct {
    String URL;
    TwsProxy Type;
    String Host;
    int Port;
    String User, Password;
    String Error;  // empty: accepted
  } cases[] = {
      {u"127.0.0.1:3128", pxyHTTP, u"127.0.0.1", 3128, u"", u"", u""},
      {u"HTTP://u%40x:p%3Aw@proxy.test:8080/ignored", pxyHTTP, u"proxy.test", 8080, u"u@x", u"p:w", u""},
      {u"socks5h://[::1]:1081", pxySocks5, u"::1", 1081, u"", u"", u""},
      {u"socks4a://host", pxySocks4A, u"host", 1080, u"", u"", u""},
      {u"socks4://h:1", pxySocks4, u"h", 1, u"", u"", u""},
      {u"https://127.0.0.1:3128", {}, u"", 0, u"", u"", u"P takes http://, socks4://, socks4a://, socks5:// or socks5h://, not 'https://127.0.0.1:3128'"},
      {u"socks5://:1080", {}, u"", 0, u"", u"", u"P needs a host, not 'socks5://:1080'"},
      {u"socks5://127.0.0.1:70000", {}, u"", 0, u"", u"", u"P needs a port up to 65535, not 'socks5://127.0.0.1:70000'"},
      {u"127.0.0.1:port", {}, u"", 0, u"", u"", u"P needs a port, not 'port'"},
      {u"127.0.0.1:0", {}, u"", 0, u"", u"", u"P needs a port, not '0'"},
      {u"127.0.0.1:", {}, u"", 0, u"", u"", u"P needs a port, not ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.URL));
    TvynHTTP1Client client;
    // Credentials of an earlier proxy do not stay.
    client.Proxy()->SetUsername(u"old");
    client.Proxy()->SetPassword(u"old");
    if (!c.Error.empty()) {
      EXPECT_EQ(Setting([&] { SetProxyURL(client, c.URL, u"P"); }), c.Error);
      EXPECT_FALSE(client.Proxy()->Enabled());
      continue;
    }
    SetProxyURL(client, c.URL, u"P");
    const TvynHTTPProxy_Options& proxy = *client.Proxy();
    EXPECT_TRUE(proxy.Enabled());
    EXPECT_EQ(proxy.ProxyType(), c.Type);
    EXPECT_EQ(proxy.Host(), c.Host);
    EXPECT_EQ(proxy.Port(), c.Port);
    EXPECT_EQ(proxy.Username(), c.User);
    EXPECT_EQ(proxy.Password(), c.Password);
  }
}

TEST(RequestHeaders, NoProxyNamesHostsAndTheirDomains) {
  const struct {
    String List, Host;
    bool Matches;
  } cases[] = {
      {u"", u"host", false},
      {u"*", u"anything.test", true},
      {u"example.com", u"example.com", true},
      {u"example.com", u"API.Example.COM", true},
      {u".example.com", u"api.example.com", true},
      {u".example.com", u"example.com", true},
      {u"example.com", u"badexample.com", false},
      {u"example.com:8080", u"example.com", true},
      {u"a.test, b.test  c.test", u"c.test", true},
      {u"a.test,,b.test", u"b.test", true},
      {u"127.0.0.1", u"127.0.0.1", true},
      {u"127.0.0.1", u"127.0.0.10", false},
      {u"::1", u"[::1]", true},
      {u"[::1]:8080", u"::1", true},
      {u"localhost", u"127.0.0.1", false},  // names are not resolved
      {u"*.test", u"a.test", false},        // only a lone "*" is a wildcard
  };
  for (const auto& c : cases)
    EXPECT_EQ(NoProxyMatches(c.List, c.Host), c.Matches) << ToUtf8(c.List) << " / " << ToUtf8(c.Host);
}

// Sets the proxy variables for one test and restores them after it.
class ProxyEnvironment : public testing::Test {
protected:
  static constexpr const char* Names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy",
                                          "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  void SetUp() override {
    for (const char* name : Names) {
      if (const char* value = getenv(name)) FSaved[name] = value;
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : Names) unsetenv(name);
    for (const auto& [name, value] : FSaved) setenv(name.c_str(), value.c_str(), 1);
  }
  std::map<std::string, std::string> FSaved;
};

TEST_F(ProxyEnvironment, TheSchemesVariableThenAllProxyUnlessNoProxyNamesTheHost) {
  EXPECT_EQ(ProxyFromEnvironment(u"https://a.test/").URL, u"");
  setenv("all_proxy", "socks5://127.0.0.1:1", 1);
  EXPECT_EQ(ProxyFromEnvironment(u"http://a.test/").Variable, u"all_proxy");
  setenv("HTTPS_PROXY", "127.0.0.1:2", 1);
  setenv("HTTP_PROXY", "127.0.0.1:9", 1);  // never read: a CGI program's request header
  setenv("http_proxy", "127.0.0.1:3", 1);
  EXPECT_EQ(ProxyFromEnvironment(u"https://a.test/").URL, u"127.0.0.1:2");
  EXPECT_EQ(ProxyFromEnvironment(u"HTTP://a.test/").URL, u"127.0.0.1:3");
  setenv("https_proxy", "127.0.0.1:4", 1);
  EXPECT_EQ(ProxyFromEnvironment(u"https://a.test/").URL, u"127.0.0.1:4");
  setenv("NO_PROXY", "b.test", 1);
  EXPECT_EQ(ProxyFromEnvironment(u"https://x.b.test:8443/").URL, u"");
  setenv("no_proxy", "c.test", 1);  // the lower-case one counts
  EXPECT_EQ(ProxyFromEnvironment(u"https://x.b.test/").URL, u"127.0.0.1:4");
  EXPECT_EQ(ProxyFromEnvironment(u"https://c.test/").URL, u"");

  // The choice on a client: a bad variable is named; "none" and the environment's
  // nothing turn an earlier proxy off.
  TvynHTTP1Client client;
  setenv("https_proxy", "ftp://127.0.0.1:5", 1);
  EXPECT_EQ(Setting([&] { UseProxy(client, pcEnvironment, u"", u"https://a.test/"); }),
            u"The proxy of https_proxy takes http://, socks4://, socks4a://, socks5:// or socks5h://, not "
            u"'ftp://127.0.0.1:5'");
  UseProxy(client, pcURL, u"127.0.0.1:6", u"https://a.test/");
  EXPECT_TRUE(client.Proxy()->Enabled());
  UseProxy(client, pcEnvironment, u"", u"https://c.test/");
  EXPECT_FALSE(client.Proxy()->Enabled());
  UseProxy(client, pcURL, u"127.0.0.1:6", u"https://a.test/");
  UseProxy(client, pcNone, u"127.0.0.1:6", u"https://a.test/");
  EXPECT_FALSE(client.Proxy()->Enabled());
}

TEST(RequestHeaders, HeaderLinesReplaceTheRecordsFieldsAtEveryRequest) {
  TvynHeaderLinesClient client;
  EXPECT_EQ(Setting([&] { client.AddHeader(u"no colon", u"H"); }),
            u"H takes 'Name: value', not 'no colon'");
  EXPECT_EQ(Setting([&] { client.AddHeader(u" : v"); }),
            u"A header line takes 'Name: value', not ' : v'");
  client.AddHeader(u"X-One:  1 ");
  client.AddHeader(u"x-empty:");
  client.AddHeader(u"accept: text/plain");
  client.AddImpliedHeader(u"Accept", u"application/json");  // given already
  client.AddImpliedHeader(u"Content-Type", u"application/json");
  EXPECT_EQ(client.Request().CustomHeaders().Text(), u"X-One: 1\r\nContent-Type: application/json\r\n");
  client.ClearHeaders();
  EXPECT_EQ(client.Request().CustomHeaders().Count(), 0);
  client.AddImpliedHeader(u"Accept", u"application/json");
  EXPECT_EQ(client.Request().CustomHeaders().Count(), 0);  // a field of the record
}

}  // namespace
}  // namespace vyn
