/*
 * Checks how a parsed request becomes what is sent. ResolveRequest replaces {{name}} from file
 * variables, from the chosen environment of http-client.env.json and http-client.private.env.json,
 * and from dynamic values. It also reads files named by "<" body lines and expands shorthand, such
 * as a path with a Host header or Basic user:password. Each test works in its own folder: Put
 * writes neighbour files there, and Resolve parses a text, reads the folder's environments and
 * resolves the first request. Faults are raised as EvynRequestFileError naming the line, and parts
 * that are not acted on come back as notices.
 */
#include "vynRequestResolve.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "vynRaised.h"
#include "vynTrafficLog.h"

namespace vyn {

// gtest uses this overload to print a header as "Name: value" in failure messages when header
// vectors differ.
void PrintTo(const TvynRequestFileHeader& AHeader, std::ostream* AOut) { *AOut << ToUtf8(AHeader.Name + u": " + AHeader.Value); }

namespace {

// Same rule as the request file helper: only the EvynRequestFileError prefix is cut, so another
// exception type shows its full text.
std::string Error(const std::function<void()>& AAction) {
  const std::string raised = test::Raised(AAction);
  const std::string prefix = "EvynRequestFileError: ";
  return raised.starts_with(prefix) ? raised.substr(prefix.size()) : raised;
}

// A folder with a request file's neighbours.
class RequestResolve : public testing::Test {
protected:
  // Writes ABytes unchanged in binary mode, replacing an earlier file of that name; later tests
  // rewrite http-client.env.json this way.
  void Put(const std::string& AName, const std::string& ABytes) { std::ofstream(Folder.File(AName), std::ios::binary) << ABytes; }
  // The folder path is the path of the file name "x" with its last two characters, the separator
  // and the "x", cut off; that file need not exist.
  String Directory() const {
    const std::string file = Folder.File("x");
    return FromUtf8(file.substr(0, file.size() - 2));
  }
  // The first request of AText, resolved in environment AEnvironment of the folder.
  TvynResolvedRequest Resolve(const std::string& AText, const String& AEnvironment = String()) {
    // Environments are read afresh on each call, so files Put since the last call are seen. An
    // empty AEnvironment means no environment is chosen, as the error texts below show.
    const std::vector<TvynRequestFileEntry> entries = ParseRequestFile(AText);
    TvynRequestEnvironments environments;
    environments.ReadDirectory(Directory());
    return ResolveRequest(entries[0], TvynRequestVariables(VariablesFor(entries, 0), environments.Values(AEnvironment), AEnvironment),
                          Directory());
  }

  // Holds the paths of the files Put writes.
  test::TLogFolder Folder;
};

TEST_F(RequestResolve, ReplacesVariablesReadsFilesAndTurnsShorthands) {
  // $shared gives values to every environment, and dev overrides its port. The private file adds a
  // password for dev and overrides dev's host; prod has only a host.
  Put("http-client.env.json",
      "{\"$shared\": {\"scheme\": \"http\", \"port\": 80},\n"
      " \"dev\": {\"host\": \"dev.test\", \"port\": 8080, \"user\": \"al\\u00e9\", \"flag\": true},\n"
      " \"prod\": {\"host\": \"prod.test\"}}");
  Put("http-client.private.env.json", "{\"dev\": {\"password\": \"s3cr3t\", \"host\": \"private.test\"}}");
  Put("body.json", "{\"raw\": \"{{host}}\"}\n");
  Put("template.json", "{\"host\": \"{{host}}\"}");
  // In the first case host becomes private.test (private file over public), port becomes 8080 (dev
  // over $shared's 80), and the boolean flag becomes "true". The continued URL line adds the
  // query, and a "<" file is sent as read with its {{host}} untouched. "<@" replaces variables in
  // the file it reads, and a file variable wins over any environment value.
  const struct {
    const char* Name;
    std::string Text;
    String Environment;
    String URL;
    std::vector<TvynRequestFileHeader> Headers;
    std::string Body;
  } cases[] = {
      {"environment over $shared, the private file over the public one, a file variable over both",
       "@path = /api/{{ flag }}\n@base = {{scheme}}://{{host}}:{{port}}\nPOST {{base}}{{path}}\n    ?q={{user}}\n"
       "Authorization: Basic {{user}} {{password}}\nX-Id: {{port}}\n\n< ./body.json",
       u"dev", u"http://private.test:8080/api/true?q=al\u00e9",
       {{u"Authorization", u"Basic YWzDqTpzM2NyM3Q="}, {u"X-Id", u"8080"}}, "{\"raw\": \"{{host}}\"}\n"},
      {"a file line with variables replaced among other lines", "@host = file.test\nPOST http://{{host}}/\n\nfirst\n<@ ./template.json\nlast",
       u"prod", u"http://file.test/", {}, "first\n{\"host\": \"file.test\"}\nlast"},
      {"a path without a Host header stays for the caller's check", "GET /x\n", u"", u"/x", {}, ""},
      {"a path with a Host header, Basic user:password", "GET /x?y=1\nHost: {{host}}\nAuthorization: Basic a:b\n", u"prod",
       u"http://prod.test/x?y=1", {{u"Host", u"prod.test"}, {u"Authorization", u"Basic YTpi"}}, ""},
      {"an absolute file path, braces that hold no name", "POST http://h.test/\n\n< " + Folder.File("body.json") + "\n{{ a b }} {{}}",
       u"", u"http://h.test/", {}, "{\"raw\": \"{{host}}\"}\n\n{{ a b }} {{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TvynResolvedRequest request = Resolve(c.Text, c.Environment);
    EXPECT_EQ(ToUtf8(request.URL), ToUtf8(c.URL));
    EXPECT_EQ(request.Headers, c.Headers);
    EXPECT_EQ(request.Body, c.Body);
    // No case here uses Digest, so no credentials are held apart.
    EXPECT_FALSE(request.HasCredentials);
  }

  // Digest credentials answer the challenge instead of being sent.
  const TvynResolvedRequest digest = Resolve("GET http://h.test/\nAuthorization: Digest {{user}} {{password}}\nX: 1\n", u"dev");
  // The user comes from dev and the password from the private file. The Digest header itself
  // leaves Headers, so only X remains.
  EXPECT_TRUE(digest.HasCredentials);
  EXPECT_EQ(ToUtf8(digest.User), "al\xC3\xA9");
  EXPECT_EQ(digest.Password, u"s3cr3t");
  EXPECT_EQ(digest.Headers, (std::vector<TvynRequestFileHeader>{{u"X", u"1"}}));

  TvynRequestEnvironments environments;
  environments.ReadDirectory(Directory());
  // The names come from the environments of the public file; "$shared" is not among them.
  EXPECT_EQ(environments.Names(), (std::vector<String>{u"dev", u"prod"}));
}

// $uuid must match a version 4 UUID, with "4" and one of 8, 9, a, b where the regex demands them.
// $random.uuid is only required to be non-blank and different. $isoTimestamp carries milliseconds
// and "Z", and "$randomInt 5 7" gives only 5 or 6, so MAX is never returned.
TEST_F(RequestResolve, DynamicValues) {
  const TvynResolvedRequest request =
      Resolve("POST http://h.test/\n\n{{$uuid}} {{$random.uuid}}\n{{$timestamp}}\n{{$isoTimestamp}}\n{{$randomInt}} {{ $randomInt 5 7 }}");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(request.Body, parts,
                               std::regex("([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}) (\\S+)\n"
                                          "([0-9]+)\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z\n"
                                          "([0-9]+) ([0-9]+)")))
      << request.Body;
  EXPECT_NE(parts[1], parts[2]);
  // $timestamp is whole seconds within 5 of the test's own clock.
  EXPECT_NEAR(std::stod(parts[3]), static_cast<double>(time(nullptr)), 5);
  EXPECT_LT(std::stoi(parts[4]), 1000);
  EXPECT_TRUE(parts[5] == "5" || parts[5] == "6") << parts[5];
}

// Nothing is sent of a request that cannot be made: the error names the line.
TEST_F(RequestResolve, RefusesWhatCannotBeSentNamingTheLine) {
  // "nl" holds a line break and "blank" a space; the checks run after replacement, so these values
  // are what make the header and URL fail.
  Put("http-client.env.json", "{\"dev\": {\"nl\": \"a\\nb\", \"blank\": \"a b\"}}");
  const struct {
    std::string Text;
    String Environment;
    std::string Error;
  } cases[] = {
      {"GET http://{{host}}/\n", u"dev", "Line 1: the variable 'host' is not defined (neither in the file nor in the environment 'dev')"},
      {"GET http://h.test/\nX: 1\nY: {{host}}\n", u"", "Line 3: the variable 'host' is not defined (in the file, and no environment is chosen)"},
      {"@a = {{b}}\n@b = x{{a}}\nGET http://h.test/{{a}}\n", u"", "Line 2: the variable 'a' refers to itself through its value"},
      {"@a = {{missing}}\nGET http://h.test/{{a}}\n", u"", "Line 1: the variable 'missing' is not defined (in the file, and no environment is chosen)"},
      {"GET http://h.test/\n\n{{login.response.body.token}}\n", u"",
       "Line 3: {{login.response.body.token}} is a value of an earlier response, which needs response handlers: they are not run here"},
      {"GET http://h.test/{{$guid}}\n", u"", "Line 1: {{$guid}} is no dynamic value this client knows ($uuid, $timestamp, $isoTimestamp, $randomInt)"},
      {"GET http://h.test/{{$randomInt 9 1}}\n", u"", "Line 1: {{$randomInt 9 1}} is $randomInt MIN MAX, MIN below MAX"},
      {"GET http://h.test/\nX: {{nl}}\n", u"dev",
       "Line 2: the value of the header X holds a line break or control character once its variables are replaced"},
      {"GET http://h.test/{{blank}}\n", u"dev",
       "Line 1: the URL 'http://h.test/a b' holds blanks or control characters once its variables are replaced"},
      {"GET /x\nHost: a b\n", u"", "Line 1: the URL 'http://a b/x' holds blanks or control characters once its variables are replaced"},
      {"POST http://h.test/\n\n\nfirst\n< ./missing.json\n", u"", "Line 5: Cannot read " + ToUtf8(Directory()) + "/./missing.json: No such file or directory"},
      {"POST http://h.test/\n\n< /dev/zero\n", u"", "Line 3: Cannot read /dev/zero: it is not a file"},
  };
  for (const auto& c : cases) EXPECT_EQ(Error([&] { Resolve(c.Text, c.Environment); }), c.Error) << c.Text;

  // A request that has no file reads none beside it; parts are named without lines.
  TvynRequestFileEntry typed{u"", u"POST", u"http://h.test/", {{u"X", u"{{x}}"}}, u"a\n< ./body.json"};
  EXPECT_EQ(Error([&] { ResolveRequest(typed, TvynRequestVariables({}), String()); }),
            "The header X: the variable 'x' is not defined (in the file, and no environment is chosen)");
  typed.Headers.clear();
  EXPECT_EQ(Error([&] { ResolveRequest(typed, TvynRequestVariables({}), String()); }),
            "Body line 2: '< ./body.json' names a file beside the request file, and the request has no file: save it first");

  // Broken environment files: unbalanced braces, an array, a "#" comment, an environment that is
  // not an object, and bad UTF-8. Each message names the file, and only the UTF-8 case names a
  // line.
  const struct {
    std::string Bytes;
    std::string Error;
  } environments[] = {
      {"{\"dev\": {\"a\": 1}", "http-client.env.json: it is not a JSON object of environments ({\"dev\": {\"host\": \"...\"}})"},
      {"[{\"a\": 1}]", "http-client.env.json: it is not a JSON object of environments ({\"dev\": {\"host\": \"...\"}})"},
      {"{\"dev\": {\"a\": 1}, # a comment\n \"b\": 2}", "http-client.env.json: it is not a JSON object of environments ({\"dev\": {\"host\": \"...\"}})"},
      {"{\"dev\": \"x\"}", "http-client.env.json: the environment 'dev' is not an object of variables"},
      {"{\"dev\": {\"a\": \"\xC3\x28\"}}", "http-client.env.json: line 1 is not UTF-8 text"},
  };
  for (const auto& e : environments) {
    Put("http-client.env.json", e.Bytes);
    // Each case overwrites the environment file, and ReadDirectory raises the error itself, before
    // any request is resolved.
    EXPECT_EQ(Error([&] { TvynRequestEnvironments().ReadDirectory(Directory()); }), e.Error) << e.Bytes;
  }
}

TEST_F(RequestResolve, WhatIsNotSentIsToldInNotices) {
  const TvynResolvedRequest request = Resolve(
      "# @no-redirect\n// @timeout 5\nGET http://h.test/\n> {%\n client.global.set(\"a\", 1);\n%}\n> ./check.js\n>> out.json\n>>! again.json\n<> previous.json\n");
  EXPECT_EQ(request.Notices, (std::vector<String>{u"Line 1: the option @no-redirect is not applied", u"Line 2: the option @timeout 5 is not applied",
                                                  u"Line 4: the response handler script is not run", u"Line 7: the response handler ./check.js is not run",
                                                  u"Line 8: the response is not written to out.json", u"Line 9: the response is not written to again.json",
                                                  u"Line 10: the response is not compared with previous.json"}));
  // Handler lines are not body text, so the body stays empty.
  EXPECT_TRUE(request.Body.empty());

  Put("third.bin", std::string("\x00\x01\xFF", 3));
  // Messages become bytes. The first has one wait before "hello", the file message is its raw
  // bytes, zero and 0xFF included, and the trailing wait has empty data. "$randomInt 1 2" can only
  // give 1.
  const TvynResolvedRequest socket = Resolve("WEBSOCKET ws://h.test/{{$randomInt 1 2}}\n\n=== wait-for-server\nhello\n===\n< ./third.bin\n=== wait-for-server\n");
  EXPECT_EQ(ToUtf8(socket.URL), "ws://h.test/1");
  ASSERT_EQ(socket.Messages.size(), 3u);
  EXPECT_EQ(socket.Messages[0].WaitForServer, 1);
  EXPECT_EQ(socket.Messages[0].Data, "hello");
  EXPECT_EQ(socket.Messages[1].Data, std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(socket.Messages[2].WaitForServer, 1);
  EXPECT_EQ(socket.Messages[2].Data, "");
}

}  // namespace
}  // namespace vyn
