// The event source against scripted loopback peers and tinyproxy: resuming with the last
// id after the retry interval, the answers that end a stream, Retry-After, the idle watch
// over a silent TLS handshake, and Close from another thread in every state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynEventSource.h"
#include "vynHTTP.h"
#include "vynHTTP_JWT_Client.h"
#include "vynScriptedPeer.h"
#include "vynStackUse.h"
#include "vynThreads.h"
#include "vynTinyproxy.h"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;


// What a run reported, in order.
struct TRecord {
  std::vector<std::string> Events;  // "id/type/data"
  std::vector<TvynEventSourceError> Errors;
  std::vector<TClock::time_point> ErrorTimes;
  int Opens = 0;

  void Attach(TvynEventSource& ASource) {
    ASource.OnOpen = [this](const TIdHTTPResponse&) { ++Opens; };
    ASource.OnEvent = [this](const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point) {
      Events.push_back(ToUtf8(AEvent.LastEventId + u"/" + AEvent.EventType + u"/" + AEvent.Data));
    };
    ASource.OnError = [this](const TvynEventSourceError& AError) {
      Errors.push_back(AError);
      ErrorTimes.push_back(TClock::now());
    };
  }
};

std::string SecondRequest(const std::string& AReceived) {
  return AReceived.substr(AReceived.find("\r\n\r\n") + 4);
}

// A stream's connections go without Nagle, on the source's own component and on one the
// application gives it; a component of its own keeps the default.
TEST(EventSource, ConnectionsGoWithoutNagle) {
  TvynHTTP1Client application;
  EXPECT_TRUE(application.UseNagle());
  for (TvynIdHTTP* given : {static_cast<TvynIdHTTP*>(nullptr), static_cast<TvynIdHTTP*>(&application)}) {
    SCOPED_TRACE(given ? "the application's component" : "its own component");
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write(kStreamHead).Write(Chunk("data: x\n\n")).Write("0\r\n\r\n").Close();
    peer.Start();
    TvynEventSource source(given);
    source.Request().URL = FromUtf8(peer.URL());
    int noDelay = -1;
    source.OnEvent = [&](const TvynEventStreamEvent&, TvynEventSourceClock::time_point) {
      noDelay = source.Client().Socket()->Binding()->GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY);
      source.Close();
    };
    source.Run();
    EXPECT_EQ(noDelay, 1);
    EXPECT_TRUE(peer.Join());
  }
  EXPECT_TRUE(TvynHTTP1Client().UseNagle());
}

// A dropped stream is asked for again after the server's retry interval with the last
// id; the answer to that ends it for good, each in its own way.
TEST(EventSource, ResumesWithTheLastIdAndEndsOnTheAnswersThatSayNoMore) {
  const struct {
    const char* Answer;
    TvynEventSourceEndReason Reason;
    const char* Message;
  } cases[] = {
      {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", eseNoContent, ""},
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", eseHTTPError, "HTTP/1.1 401 Unauthorized (http://"},
      {"HTTP/1.1 500 Broken\x1b[2J\r\nContent-Length: 0\r\n\r\n", eseHTTPError, "HTTP/1.1 500 Broken\\x1B[2J (http://"},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\n<html>", eseNotEventStream,
       "not connecting again: the answer was text/html, not text/event-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    TClock::time_point closed, accepted;
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write(kStreamHead)
        .Write(Chunk("retry: 300\nid: 5\nevent: add\ndata: a\ndata: b\n\nid: 6\ndata: cut off"))
        .Write("0\r\n\r\n")
        .Do([&] { closed = TClock::now(); })
        .AcceptNext()
        .Do([&] { accepted = TClock::now(); })
        .ReadUntil("\r\n\r\n")
        .Write(c.Answer)
        .Close();
    peer.Start();
    TvynEventSource source;
    source.Request().URL = FromUtf8(peer.URL());
    TRecord record;
    record.Attach(source);
    const TvynEventSourceEnd end = source.Run();
    ASSERT_TRUE(peer.Join());
    EXPECT_EQ(end.Reason, c.Reason);
    EXPECT_EQ(ToUtf8(end.Message).find(c.Message), 0u) << ToUtf8(end.Message);
    EXPECT_EQ(record.Events, std::vector<std::string>{"5/add/a\nb"});
    EXPECT_EQ(record.Opens, 1);
    EXPECT_GE(accepted - closed, 280ms);
    ASSERT_FALSE(record.Errors.empty());
    EXPECT_TRUE(record.Errors[0].WillRetry);
    EXPECT_EQ(record.Errors[0].RetryInMs, 300);
    EXPECT_FALSE(record.Errors[0].Error);  // the server ended the stream
    const std::string second = SecondRequest(peer.Received());
    EXPECT_NE(second.find("\r\nLast-Event-ID: 5\r\n"), std::string::npos) << second;
    const std::string first = peer.Received().substr(0, peer.Received().size() - second.size());
    EXPECT_EQ(first.find("Last-Event-ID"), std::string::npos) << first;
    EXPECT_EQ(source.State(), essClosed);
  }
}

// 429 and 503 are asked again after their Retry-After when the source is told to, and no
// later than the longest wait the source allows, however far ahead the server asks.
TEST(EventSource, RetryAfterOnBusyAnswers) {
  const struct {
    const char* Status;
    const char* RetryAfter;
    int64_t MaxBackoffMs;
    int64_t Wait;
  } cases[] = {
      {"429 Too Many Requests", "1", 60000, 1000},
      {"503 Busy", "1", 60000, 1000},
      {"503 Busy", "Fri, 01 Jan 2400 00:00:00 GMT", 400, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Status) + ", Retry-After: " + c.RetryAfter);
    TClock::time_point answered, accepted;
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write(std::string("HTTP/1.1 ") + c.Status + "\r\nRetry-After: " + c.RetryAfter +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        .Do([&] { answered = TClock::now(); })
        .AcceptNext()
        .Do([&] { accepted = TClock::now(); })
        .ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
        .Close();
    peer.Start();
    TvynEventSource source;
    source.Request().URL = FromUtf8(peer.URL());
    source.Options().RetryMs = 100;
    source.Options().MaxBackoffMs = c.MaxBackoffMs;
    source.Options().RetryBusy = true;
    TRecord record;
    record.Attach(source);
    EXPECT_EQ(source.Run().Reason, eseNoContent);
    ASSERT_TRUE(peer.Join());
    EXPECT_GE(accepted - answered, std::chrono::milliseconds(c.Wait - 50));
    ASSERT_EQ(record.Errors.size(), 1u);
    EXPECT_EQ(record.Errors[0].RetryInMs, c.Wait);
  }
  // Without it, the busy answer ends the stream.
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 503 Busy\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n").Close();
  peer.Start();
  TvynEventSource source;
  source.Request().URL = FromUtf8(peer.URL());
  EXPECT_EQ(source.Run().Reason, eseHTTPError);
  EXPECT_TRUE(peer.Join());
}

// Only a 200 with text/event-stream is a stream: no other answer opens the source or
// dispatches the events its body may hold, and none is asked for again.
TEST(EventSource, OnlyA200EventStreamDispatchesEvents) {
  const struct {
    const char* Answer;
    bool Reconnect;
    TvynEventSourceEndReason Reason;
    const char* Message;
  } cases[] = {
      {"200 OK\r\nContent-Type: text/plain", true, eseNotEventStream,
       "not connecting again: the answer was text/plain, not text/event-stream"},
      {"201 Created\r\nContent-Type: text/event-stream", true, eseNotEventStream,
       "not connecting again: the answer was HTTP/1.1 201 Created, not 200 OK"},
      {"206 Partial Content\r\nContent-Type: text/event-stream", false, eseEnded, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write(std::string("HTTP/1.1 ") + c.Answer + "\r\nConnection: close\r\n\r\nid: 1\ndata: x\n\n")
        .Close();
    peer.Start();
    TvynEventSource source;
    source.Request().URL = FromUtf8(peer.URL());
    source.Options().Reconnect = c.Reconnect;
    source.Options().MaxRetries = 0;
    TRecord record;
    record.Attach(source);
    std::string blocks;
    source.OnBlock = [&](TIdBytesView ABytes, bool&) { blocks.append(ABytes.begin(), ABytes.end()); };
    const TvynEventSourceEnd end = source.Run();
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(end.Reason, c.Reason);
    EXPECT_EQ(ToUtf8(end.Message), c.Message);
    EXPECT_TRUE(record.Events.empty());
    EXPECT_EQ(record.Opens, 0);
    EXPECT_TRUE(source.LastEventId().empty());
    EXPECT_EQ(blocks, "id: 1\ndata: x\n\n");  // the body itself still reaches OnBlock
  }
}

// A URL no attempt can fetch ends the source at once, without a try.
TEST(EventSource, AURLThatCanNeverBeFetchedFailsAtOnce) {
  for (const char* url : {"ftp://127.0.0.1/sse", "127.0.0.1/sse"}) {
    SCOPED_TRACE(url);
    TvynEventSource source;
    source.Request().URL = FromUtf8(url);
    source.Options().MaxRetries = 0;  // not for ever, were it retried
    TRecord record;
    record.Attach(source);
    const TvynEventSourceEnd end = source.Run();
    EXPECT_EQ(end.Reason, eseFailed);
    EXPECT_EQ(ToUtf8(end.Message).find("Unknown Protocol"), 0u) << ToUtf8(end.Message);
    ASSERT_EQ(record.Errors.size(), 1u);
    EXPECT_FALSE(record.Errors[0].WillRetry);
  }
}

// A server that accepts and says nothing: the idle watch counts the TLS handshake, so
// every attempt ends after the allowed silence, not after the handshake's own time-out.
TEST(EventSource, IdleWatchCoversASilentTLSHandshake) {
  TScriptedPeer peer;
  peer.Pause(3000).AcceptNext().Pause(3000);
  peer.Start();
  TvynEventSource source;
  source.Request().URL = FromUtf8(peer.URL("/sse", "https"));
  source.Options().IdleTimeoutMs = 300;
  source.Options().RetryMs = 50;
  source.Options().MaxRetries = 1;
  TRecord record;
  record.Attach(source);
  const TClock::time_point start = TClock::now();
  const TvynEventSourceEnd end = source.Run();
  const auto took = TClock::now() - start;
  EXPECT_EQ(end.Reason, eseGaveUp);
  EXPECT_EQ(ToUtf8(end.Message),
            "gave up after 1 attempts without an event: no data for 0.300 s: the connection looks dead");
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 2500ms);
  ASSERT_EQ(record.Errors.size(), 2u);
  EXPECT_TRUE(record.Errors[0].WillRetry);
  peer.Stop();
}

// Close from another thread ends the run quickly whatever it is doing.
TEST(EventSource, CloseFromAnotherThreadEndsEveryState) {
  const struct {
    const char* Name;
    const char* Scheme;
    bool Streams;          // the peer answers with an open stream
    TvynEventSourceState State;
  } cases[] = {
      {"waiting for the answer", "http", false, essConnecting},
      {"TLS handshake", "https", false, essConnecting},
      {"open", "http", true, essOpen},
      {"waiting to reconnect", "http", true, essWaiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    if (c.Streams) {
      peer.ReadUntil("\r\n\r\n").Write(kStreamHead).Write(Chunk("retry: 60000\ndata: 1\n\n"));
      if (c.State == essWaiting) peer.Write("0\r\n\r\n").Close();
    }
    peer.Pause(5000).StepTimeout(6000);
    peer.Start();
    TvynEventSource source;
    source.Request().URL = FromUtf8(peer.URL("/sse", c.Scheme));
    std::future<TvynEventSourceEnd> run = std::async(std::launch::async, [&] { return source.Run(); });
    const TClock::time_point until = TClock::now() + 3s;
    while (source.State() != c.State && TClock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(source.State(), c.State);
    std::this_thread::sleep_for(100ms);  // into the wait
    const TClock::time_point closed = TClock::now();
    source.Close();
    ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
    // Well inside the peer's 5 s pause; a sanitizer build on a busy machine needs more.
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(TClock::now() - closed, 1000ms);
#else
    EXPECT_LT(TClock::now() - closed, 500ms);
#endif
    EXPECT_EQ(run.get().Reason, eseClosed);
    peer.Stop();
  }
}

// A handler may delete its own source, on the source's thread or the caller's, whichever
// handler it is and with the idle watch's thread running: the run ends as after Close, and
// no handler is called after that one.
TEST(EventSource, AHandlerMayDeleteItsOwnSource) {
  enum THandler { hOpen, hBlock, hEvent, hComment, hNotice, hError, hEnd };
  const struct {
    const char* Name;
    THandler DeletesIn;
    bool OwnThread;  // Open, else Run
    bool IdleWatch;
  } cases[] = {
      {"OnOpen of Open", hOpen, true, false},      {"OnBlock of Open", hBlock, true, false},
      {"OnEvent of Open", hEvent, true, true},     {"OnComment of Open", hComment, true, false},
      {"OnNotice of Open", hNotice, true, false},  {"OnError of Open", hError, true, true},
      {"OnEnd of Open", hEnd, true, true},         {"OnOpen of Run", hOpen, false, false},
      {"OnEvent of Run", hEvent, false, true},     {"OnError of Run", hError, false, false},
      {"OnEnd of Run", hEnd, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every handler has its turn: a stream with a comment, an unknown field and an event,
    // ended by the server (OnError, reconnecting), then a 204 (OnEnd).
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write(kStreamHead)
        .Write(Chunk(": c\nretry: 10\nbogus: x\ndata: 1\n\n"))
        .Write("0\r\n\r\n")
        .AcceptNext()
        .ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
        .Close();
    peer.Start();
    auto* source = new TvynEventSource;
    source->Request().URL = FromUtf8(peer.URL());
    if (c.IdleWatch) source->Options().IdleTimeoutMs = 5000;
    std::atomic<bool> gone{false};
    std::atomic<int> after{0};  // handlers called after the deletion
    std::promise<void> deleted;
    auto at = [&](THandler AHandler) {
      if (gone) ++after;
      if (AHandler != c.DeletesIn || gone) return;
      gone = true;
      delete source;
      deleted.set_value();
    };
    source->OnOpen = [&](const TIdHTTPResponse&) { at(hOpen); };
    source->OnBlock = [&](TIdBytesView, bool&) { at(hBlock); };
    source->OnEvent = [&](const TvynEventStreamEvent&, TvynEventSourceClock::time_point) { at(hEvent); };
    source->OnComment = [&](TIdBytesView) { at(hComment); };
    source->OnNotice = [&](TvynEventStreamNotice, int64_t, TIdBytesView) { at(hNotice); };
    source->OnError = [&](const TvynEventSourceError&) { at(hError); };
    source->OnEnd = [&](const TvynEventSourceEnd&) { at(hEnd); };
    if (c.OwnThread) {
      source->Open();
    } else {
      EXPECT_EQ(source->Run().Reason, c.DeletesIn == hEnd ? eseNoContent : eseClosed);
    }
    ASSERT_EQ(deleted.get_future().wait_for(5s), std::future_status::ready);
    peer.Stop();
    EXPECT_EQ(after, 0);
  }
}

// OnEnd may open its source again, and delete it at the end of that run.
TEST(EventSource, OnEndMayOpenItsSourceAgain) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("id: 1\ndata: a\n\n"))
      .Write("0\r\n\r\n")
      .AcceptNext()
      .ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("data: b\n\n"))
      .Write("0\r\n\r\n")
      .Close();
  peer.Start();
  auto* source = new TvynEventSource;
  source->Request().URL = FromUtf8(peer.URL());
  source->Options().Reconnect = false;
  std::vector<std::string> events;
  int ends = 0;
  std::promise<void> deleted;
  source->OnEvent = [&](const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point) {
    events.push_back(ToUtf8(AEvent.Data));
  };
  source->OnEnd = [&](const TvynEventSourceEnd& AEnd) {
    EXPECT_EQ(AEnd.Reason, eseEnded);
    if (++ends == 1) return source->Open();
    delete source;
    deleted.set_value();
  };
  source->Open();
  ASSERT_EQ(deleted.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(events, (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(peer.Received().find("\r\nLast-Event-ID: 1\r\n"), std::string::npos) << peer.Received();
}

// The handlers run on a thread with a main thread's stack, or the one the options give:
// a handler with a megabyte of locals works.
TEST(EventSource, HandlersHaveTheStackAskedFor) {
  const struct {
    size_t Asked;     // Options().StackSize
    size_t AtLeast;
  } cases[] = {{0, kDefaultThreadStackSize}, {size_t(12) << 20, size_t(12) << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked);
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write(kStreamHead).Write(Chunk("data: x\n\n")).Write("0\r\n\r\n").Close();
    peer.Start();
    TvynEventSource source;
    source.Request().URL = FromUtf8(peer.URL());
    source.Options().Reconnect = false;
    source.Options().StackSize = c.Asked;
    size_t stack = 0;
    int used = -1;
    std::promise<void> ended;
    source.OnEvent = [&](const TvynEventStreamEvent&, TvynEventSourceClock::time_point) {
      stack = test::OwnStackSize();
      used = test::UseStack<1 << 20>();
    };
    source.OnEnd = [&](const TvynEventSourceEnd&) { ended.set_value(); };
    source.Open();
    ASSERT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(peer.Join());
    EXPECT_GE(stack, c.AtLeast);
    EXPECT_EQ(used, 0);
  }
}

// Close before the run (a Ctrl-C that came early) ends it at its start; the next run streams.
TEST(EventSource, CloseBeforeRunEndsThatRunOnly) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n").Close();
  peer.Start();
  TvynEventSource source;
  source.Request().URL = FromUtf8(peer.URL());
  source.Close();
  EXPECT_EQ(source.Run().Reason, eseClosed);
  EXPECT_EQ(source.Run().Reason, eseNoContent);
  EXPECT_TRUE(peer.Join());
}

// Every attempt runs the whole request again, here the proxy's CONNECT with its
// credentials, and resumes after the last id.
TEST(EventSource, ReconnectsThroughTinyproxy) {
  TTinyproxy tinyproxy;
  ASSERT_TRUE(tinyproxy.Start());
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("retry: 100\nid: 7\ndata: x\n\n"))
      .Write("0\r\n\r\n")
      .AcceptNext()
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
      .Close();
  peer.Start();
  TvynEventSource source;
  source.Request().URL = FromUtf8(peer.URL());
  TvynHTTPProxy_Options& proxy = *source.Client().Proxy();
  proxy.SetEnabled(true);
  proxy.SetHost(u"127.0.0.1");
  proxy.SetPort(tinyproxy.Port());
  proxy.SetUsername(u"alice");
  proxy.SetPassword(u"s3cret");
  TRecord record;
  record.Attach(source);
  EXPECT_EQ(source.Run().Reason, eseNoContent);
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(record.Events, std::vector<std::string>{"7/message/x"});
  EXPECT_NE(SecondRequest(peer.Received()).find("\r\nLast-Event-ID: 7\r\n"), std::string::npos) << peer.Received();
}

// The values of the header AName in each request of AReceived, in order.
std::vector<std::string> HeaderInEachRequest(const std::string& AReceived, const std::string& AName) {
  std::vector<std::string> values;
  const std::string key = "\r\n" + AName + ": ";
  for (size_t at = AReceived.find(key); at != std::string::npos; at = AReceived.find(key, at + 1)) {
    const size_t start = at + key.size();
    values.push_back(AReceived.substr(start, AReceived.find("\r\n", start) - start));
  }
  return values;
}

// The requests in AReceived, each up to its blank line (requests without a body).
std::vector<std::string> Requests(const std::string& AReceived) {
  std::vector<std::string> requests;
  for (size_t from = 0, end; (end = AReceived.find("\r\n\r\n", from)) != std::string::npos; from = end + 4)
    requests.push_back(AReceived.substr(from, end + 4 - from));
  return requests;
}

// The last event id goes back as its UTF-8 bytes, stays with the events of the next
// stream until an id field changes it, and is no longer sent once the server emptied it.
TEST(EventSource, TheLastEventIdLivesUntilAnIdFieldChangesIt) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("retry: 50\nid: \xC3\xA9-1\ndata: a\n\n"))
      .Write("0\r\n\r\n")
      .AcceptNext()
      .ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("data: b\n\nid\ndata: c\n\n"))
      .Write("0\r\n\r\n")
      .AcceptNext()
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
      .Close();
  peer.Start();
  TvynEventSource source;
  source.Request().URL = FromUtf8(peer.URL());
  TRecord record;
  record.Attach(source);
  EXPECT_EQ(source.Run().Reason, eseNoContent);
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(record.Events, (std::vector<std::string>{"\xC3\xA9-1/message/a", "\xC3\xA9-1/message/b", "/message/c"}));
  const std::vector<std::string> requests = Requests(peer.Received());
  ASSERT_EQ(requests.size(), 3u) << peer.Received();
  EXPECT_EQ(requests[0].find("Last-Event-ID"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("\r\nLast-Event-ID: \xC3\xA9-1\r\n"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[2].find("Last-Event-ID"), std::string::npos) << requests[2];
}

// A stream asked for with a body goes in HTTP/1.1 like any other, on the application's
// component, whose options stay as they were.
TEST(EventSource, APostGoesInHTTP11) {
  const std::string body = "{\"q\":1}";
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Read(static_cast<int>(body.size()))
      .Write(kStreamHead)
      .Write(Chunk("data: x\n\n"))
      .Write("0\r\n\r\n")
      .Close();
  peer.Start();
  TvynHTTP1Client client;
  TvynEventSource source(&client);
  TStringStream stream(FromUtf8(body));
  source.Request().Method = u"POST";
  source.Request().URL = FromUtf8(peer.URL());
  source.Request().Body = &stream;
  source.Options().Reconnect = false;
  EXPECT_EQ(source.Run().Reason, eseEnded);
  ASSERT_TRUE(peer.Join());
  EXPECT_TRUE(peer.Received().starts_with("POST /sse HTTP/1.1\r\n")) << peer.Received();
  EXPECT_TRUE(peer.Received().ends_with("\r\n\r\n" + body)) << peer.Received();
  EXPECT_FALSE(client.HTTPOptions().Contains(hoKeepOrigProtocol));
}

// Every attempt asks the token source again: a token past its time is signed anew.
TEST(EventSource, ReconnectionSignsARenewedToken) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("retry: 1100\nid: 1\ndata: x\n\n"))
      .Write("0\r\n\r\n")
      .AcceptNext()
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
      .Close();
  peer.Start();
  TvynHTTPComponentClient_JWT jwt;
  jwt.JWTOptions()->Header()->Setalg(jwtHS256);
  jwt.JWTOptions()->Algorithms()->HS()->SetSecret(u"secret");
  jwt.JWTOptions()->SetRefreshTokenAfter(1);
  TvynEventSource source;
  source.Client().Authentication()->Token()->SetJWT(&jwt);
  source.Request().URL = FromUtf8(peer.URL());
  EXPECT_EQ(source.Run().Reason, eseNoContent);
  ASSERT_TRUE(peer.Join());
  source.Client().Authentication()->Token()->SetJWT(nullptr);
  const std::vector<std::string> tokens = HeaderInEachRequest(peer.Received(), "Authorization");
  ASSERT_EQ(tokens.size(), 2u) << peer.Received();
  EXPECT_TRUE(tokens[0].starts_with("Bearer ")) << tokens[0];
  EXPECT_TRUE(tokens[1].starts_with("Bearer ")) << tokens[1];
  EXPECT_NE(tokens[0], tokens[1]);
}

// A refused connection names the host and port, and is retried.
TEST(EventSource, RefusedConnectionIsDescribedAndRetried) {
  uint16_t port = 0;
  {
    TScriptedPeer closed;
    port = closed.Port();
  }
  TvynEventSource source;
  source.Request().URL = FromUtf8("http://127.0.0.1:" + std::to_string(port) + "/sse");
  source.Options().RetryMs = 20;
  source.Options().MaxRetries = 2;
  TRecord record;
  record.Attach(source);
  const TvynEventSourceEnd end = source.Run();
  EXPECT_EQ(end.Reason, eseGaveUp);
  ASSERT_EQ(record.Errors.size(), 3u);
  EXPECT_EQ(ToUtf8(record.Errors[0].Message),
            "cannot connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused (Socket Error # 10061)");
  EXPECT_TRUE(record.Errors[1].WillRetry);
  EXPECT_FALSE(record.Errors[2].WillRetry);
}

// The example program on AURL, with no proxy settings in its environment but AEnvironment.
TChildProcess Example(const std::string& AURL, const std::vector<std::string>& AEnvironment = {}) {
  std::vector<std::string> args = {"env"};
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    args.insert(args.end(), {"-u", name});
  args.insert(args.end(), AEnvironment.begin(), AEnvironment.end());
  args.insert(args.end(), {VYN_EVENTSOURCE_EXAMPLE, AURL});
  return TChildProcess(args);
}

// The example program goes through the proxy its environment names, unless no_proxy
// names the host.
TEST(EventSource, ExampleTakesTheEnvironmentsProxy) {
  const char kNoContent[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
  for (const bool excepted : {false, true}) {
    SCOPED_TRACE(excepted ? "no_proxy names the host" : "http_proxy");
    TScriptedPeer origin, proxy;
    origin.ReadUntil("\r\n\r\n").Write(kNoContent).Close();
    proxy.ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 200 Connection established\r\n\r\n")
        .ReadUntil("\r\n\r\n")
        .Write(kNoContent)
        .Close();
    origin.Start();
    proxy.Start();
    std::vector<std::string> environment = {"http_proxy=http://127.0.0.1:" + std::to_string(proxy.Port())};
    if (excepted) environment.push_back("no_proxy=example.test,127.0.0.1");
    TChildProcess example = Example(origin.URL(), environment);
    EXPECT_EQ(example.WaitForExit(5000), 0) << example.Stderr();
    TScriptedPeer& used = excepted ? origin : proxy;
    TScriptedPeer& unused = excepted ? proxy : origin;
    EXPECT_TRUE(used.Join());
    unused.Stop();
    EXPECT_FALSE(unused.Accepted());
    if (!excepted) {
      EXPECT_TRUE(proxy.Received().starts_with("CONNECT 127.0.0.1:" + std::to_string(origin.Port()) + " HTTP/"))
          << proxy.Received();
    }
  }
}

// The example program resumes after the last id when the server drops the stream.
TEST(EventSource, ExampleResumesWithTheLastEventId) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("retry: 200\nid: 1\ndata: a\ndata: b\n\n"))
      .AcceptNext()  // the stream is cut inside its body
      .ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("id: 2\nevent: e\ndata: c\n\n"))
      .Write("0\r\n\r\n")
      .AcceptNext()
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
      .Close();
  peer.Start();
  TChildProcess example = Example(peer.URL());
  EXPECT_EQ(example.WaitForExit(5000), 0) << example.Stderr();
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(example.Stdout(), "1\tmessage\ta\\nb\n2\te\tc\n");
  EXPECT_EQ(example.Stderr(), "# reconnecting in 200 ms\n# reconnecting in 200 ms\n");
  const std::string received = peer.Received();
  EXPECT_NE(received.find("\r\nLast-Event-ID: 1\r\n"), std::string::npos) << received;
  EXPECT_NE(received.find("\r\nLast-Event-ID: 2\r\n"), std::string::npos) << received;
}

}  // namespace
}  // namespace vyn::test
