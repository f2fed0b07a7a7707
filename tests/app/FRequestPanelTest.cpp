// The request controls of the SSE client window, through the widgets on the offscreen
// platform, against scripted loopback peers, nginx, squid and openssl s_server: what the
// server sees of the method, header lines, body and credentials, proxies by URL and from
// the environment, time-outs, reconnecting, and requests opened from and saved to files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <map>
#include <string>

#include "FSSEClient.h"
#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynNginx.h"
#include "vynOpenSSLPeer.h"
#include "vynScriptedPeer.h"
#include "vynSquid.h"
#include "WindowTestSupport.h"


namespace vyn {
namespace {

using test::Chunk;
using test::ProcessUntil;
using test::TScriptedPeer;

const char* const StreamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";


QString Local(uint16_t APort, const char* APath = "/sse") {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(APort).arg(QString::fromLatin1(APath));
}


// Sets environment variables for one test and restores them after it.
class TEnvironment {
public:
  void Set(const char* AName, const std::string& AValue) {
    if (!FSaved.contains(AName)) FSaved[AName] = getenv(AName) ? std::optional<std::string>(getenv(AName)) : std::nullopt;
    setenv(AName, AValue.c_str(), 1);
  }
  void Unset(const char* AName) {
    if (!FSaved.contains(AName)) FSaved[AName] = getenv(AName) ? std::optional<std::string>(getenv(AName)) : std::nullopt;
    unsetenv(AName);
  }
  ~TEnvironment() {
    for (const auto& [name, value] : FSaved) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

class RequestPanelTest : public test::WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    // No proxy of the machine's own between the tests and their peers.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      Environment.Unset(name);
    Form.btnSettings->click();
  }
  QString LogText() const { return Form.Log->toPlainText(); }

  TEnvironment Environment;
  TRequestPanel& Panel = *Form.pnlRequest;
};

TEST_F(RequestPanelTest, TheFoldedSettingsHoldTheRequestControls) {
  EXPECT_EQ(Form.size(), QSize(543, 449 + TForm16::SettingsHeight));
  EXPECT_TRUE(Form.pnlSettings->geometry().contains(Panel.geometry().translated(Form.pnlSettings->pos())));
  for (QWidget* control : std::initializer_list<QWidget*>{Panel.cmbMethod, Panel.txtHeaders, Panel.txtBody, Panel.cmbAuth,
                                                          Panel.txtUser, Panel.txtToken, Panel.cmbProxy, Panel.txtProxy,
                                                          Panel.txtKeyFile, Panel.spnReadTimeout, Panel.chkReconnect,
                                                          Panel.btnSave, Panel.chkSavePassword, Panel.cmbEnvironment}) {
    EXPECT_TRUE(Panel.rect().contains(control->geometry())) << control->metaObject()->className();
    EXPECT_GT(control->height(), 0);
  }
  EXPECT_EQ(Panel.cmbMethod->currentText(), "GET");
  EXPECT_EQ(Panel.cmbAuth->currentIndex(), TRequestPanel::auNone);
  EXPECT_EQ(Panel.cmbProxy->currentIndex(), TRequestPanel::prEnvironment);
  EXPECT_FALSE(Panel.chkReconnect->isChecked());
  EXPECT_FALSE(Panel.chkSavePassword->isChecked());
  EXPECT_FALSE(Panel.txtPassword->isEnabled());
  Panel.cmbAuth->setCurrentIndex(TRequestPanel::auUser);
  EXPECT_TRUE(Panel.txtPassword->isEnabled());
  EXPECT_FALSE(Panel.txtToken->isEnabled());
}

// The peer sees exactly the method, the header lines (one replacing the request's own
// Accept) and the UTF-8 body, with the bearer token.
TEST_F(RequestPanelTest, PostWithJsonBodyHeadersAndBearerToken) {
  const std::string body = "{\"name\": \"caf\xC3\xA9\"}";
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Read(static_cast<int>(body.size())).Write(StreamHead).Write("data: ok\n\n").Close();
  peer.Start();
  Panel.cmbMethod->setCurrentText("POST");
  Panel.txtHeaders->setPlainText("Content-Type: application/json\n\nX-Trace:  7 \naccept: application/x-ndjson");
  Panel.txtBody->setPlainText(QString::fromUtf8(body.c_str()));
  Panel.cmbAuth->setCurrentIndex(TRequestPanel::auBearer);
  Panel.txtToken->setText(" t0k.en ");
  ASSERT_TRUE(Stream(Local(peer.Port())));
  EXPECT_TRUE(peer.Join());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
  const std::string sent = peer.Received();
  EXPECT_TRUE(sent.starts_with("POST /sse HTTP/1.1\r\n")) << sent;
  for (const std::string& line : std::vector<std::string>{"Content-Type: application/json", "X-Trace: 7", "Accept: application/x-ndjson",
                                 "Authorization: Bearer t0k.en", "Content-Length: " + std::to_string(body.size())})
    EXPECT_NE(sent.find("\r\n" + line + "\r\n"), std::string::npos) << line << " in " << sent;
  EXPECT_EQ(sent.find("text/event-stream"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\n" + body)) << sent;
  EXPECT_EQ(LogText(), "data: ok\n\n");

  // A line that is no header is refused before anything is sent, naming it.
  Panel.txtHeaders->setPlainText("X-Good: 1\nno colon");
  TScriptedPeer silent;
  silent.Start();
  Form.txtURL->setText(Local(silent.Port()));
  Form.btnGetSSE->click();
  EXPECT_FALSE(Form.Streaming());
  EXPECT_EQ(Errors, QStringList{"A line of the headers takes 'Name: value', not 'no colon'"});
  silent.Stop();
  EXPECT_FALSE(silent.Accepted());
}

// User and password answer nginx's Basic challenge; a wrong password is told as such.
TEST_F(RequestPanelTest, UserAndPasswordAnswerTheServersChallenge) {
  test::TNginx nginx;
  nginx.WriteFile("secure/events", "data: signed in\n\n");
  nginx.WriteFile("htpasswd", "alice:{PLAIN}s3cret\n");
  nginx.AddServerConfig("location /secure/ { auth_basic \"vyn\"; auth_basic_user_file " + nginx.Root() + "/htpasswd; }");
  ASSERT_TRUE(nginx.Start());
  Panel.cmbAuth->setCurrentIndex(TRequestPanel::auUser);
  Panel.txtUser->setText("alice");
  Panel.txtPassword->setText("s3cret");
  // The panel's user counts over the URL's.
  ASSERT_TRUE(Stream(Local(nginx.Port(), "/secure/events").replace("//", "//bob:x@")));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
  EXPECT_EQ(LogText(), "data: signed in\n\n");

  Panel.txtPassword->setText("wrong");
  ASSERT_TRUE(Stream(Local(nginx.Port(), "/secure/events")));
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_NE(Errors[0].indexOf("did not accept the user name and password"), -1) << Errors[0].toStdString();
}

// A proxy URL sends the stream through squid, which asks for its own credentials; the
// environment's proxy is taken unless no_proxy names the host.
TEST_F(RequestPanelTest, ProxyByURLAndFromTheEnvironment) {
  test::TSquid squid(false);
  ASSERT_TRUE(squid.Start());
  const std::string proxy = "http://alice:s3cret@127.0.0.1:" + std::to_string(squid.Port());
  auto serve = [](TScriptedPeer& APeer, const char* AData) {
    APeer.ReadUntil("\r\n\r\n").Write(StreamHead).Write(AData).Close();
    APeer.Start();
  };
  {
    TScriptedPeer peer;
    serve(peer, "data: via url\n\n");
    Panel.cmbProxy->setCurrentIndex(TRequestPanel::prURL);
    Panel.txtProxy->setText(QString::fromStdString(proxy));
    ASSERT_TRUE(Stream(Local(peer.Port())));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
    EXPECT_EQ(LogText(), "data: via url\n\n");
    EXPECT_NE(squid.AccessLog().find("CONNECT 127.0.0.1:" + std::to_string(peer.Port())), std::string::npos)
        << squid.AccessLog();
  }
  // https_proxy for an https URL, over TLS to openssl s_server through the tunnel.
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  Panel.cmbProxy->setCurrentIndex(TRequestPanel::prEnvironment);
  Form.chkInsecure->setChecked(true);
  Environment.Set("https_proxy", proxy);
  Environment.Set("http_proxy", "http://127.0.0.1:1");  // not for https
  for (const bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "no_proxy names the host" : "through https_proxy");
    Errors.clear();
    if (bypass) Environment.Set("no_proxy", "example.test, 127.0.0.1");
    test::TOpenSSLServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.Process().Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: tls\n\n"));
    const std::string target = "CONNECT 127.0.0.1:" + std::to_string(server.Port());
    Form.txtURL->setText(QStringLiteral("https://127.0.0.1:%1/sse").arg(server.Port()));
    Form.btnGetSSE->click();
    ASSERT_TRUE(ProcessUntil([&] { return LogText().contains("data: tls"); }, 20000)) << server.Process().Output();
    Form.btnCancel->click();
    ASSERT_TRUE(ProcessUntil([&] { return !Form.Streaming(); }));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
    EXPECT_EQ(squid.AccessLog().find(target) != std::string::npos, !bypass) << squid.AccessLog();
  }
  // A proxy variable the window cannot use is told, naming it.
  Environment.Unset("no_proxy");
  Environment.Set("https_proxy", "ftp://127.0.0.1:21");
  Errors.clear();
  Form.txtURL->setText("https://127.0.0.1:1/sse");
  Form.btnGetSSE->click();
  EXPECT_EQ(Errors, QStringList{"The proxy of https_proxy takes http://, socks4://, socks4a://, socks5:// or socks5h://, "
                                "not 'ftp://127.0.0.1:21'"});
}

// A client certificate from the settings reaches a server that asks for one.
TEST_F(RequestPanelTest, ClientCertificateIsPresented) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  test::TOpenSSLServer server({"-Verify", "1", "-CAfile", certs.CACert});
  ASSERT_TRUE(server.Ready());
  ASSERT_TRUE(server.Process().Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: known\n\n"));
  Form.txtCAFile->setText(QString::fromStdString(certs.CACert));
  Panel.txtCertFile->setText(QString::fromStdString(certs.ClientCert));
  Panel.txtKeyFile->setText(QString::fromStdString(certs.ClientKey));
  Form.txtURL->setText(QStringLiteral("https://localhost:%1/sse").arg(server.Port()));
  Form.btnGetSSE->click();
  ASSERT_TRUE(ProcessUntil([&] { return LogText().contains("data: known") || !Form.Streaming(); }, 20000));
  Form.btnCancel->click();
  ASSERT_TRUE(ProcessUntil([&] { return !Form.Streaming(); }));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
  EXPECT_EQ(LogText(), "data: known\n\n");
  EXPECT_EQ(Form.GetHTTPClient()->TLSOptions()->CertFile(), String(QString::fromStdString(certs.ClientCert).toStdU16String()));
}

// A server silent for longer than the read time-out fails the stream; the connect
// time-out reaches the client.
TEST_F(RequestPanelTest, TimeOuts) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(StreamHead).Write("data: 1\n\n").Pause(3000).Close();
  peer.Start();
  Panel.spnReadTimeout->setValue(300);
  Panel.spnConnectTimeout->setValue(2500);
  const uint64_t start = TickCount64();
  ASSERT_TRUE(Stream(Local(peer.Port())));
  EXPECT_LT(TicksSince(start), 2900u);
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_NE(Errors[0].indexOf("Read timed out."), -1) << Errors[0].toStdString();
  EXPECT_EQ(LogText().split(u'\n').first(), "data: 1");
  EXPECT_EQ(Form.GetHTTPClient()->ConnectTimeout(), 2500);
  EXPECT_EQ(Form.GetHTTPClient()->ReadTimeout(), 300);
  peer.Stop();
}

// With reconnecting on, a stream the server closes is asked again with the last id; a
// new press starts afresh.
TEST_F(RequestPanelTest, ReconnectSendsTheLastEventId) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(StreamHead).Write("retry: 50\nid: 7\ndata: first\n\n");
  peer.AcceptNext().ReadUntil("\r\n\r\n").Write(StreamHead).Write("data: second\n\n");
  peer.Pause(200).Close();
  peer.Start();
  Panel.chkReconnect->setChecked(true);
  Form.txtURL->setText(Local(peer.Port()));
  Form.btnGetSSE->click();
  ASSERT_TRUE(ProcessUntil([&] { return LogText().contains("data: second"); }, 20000))
      << LogText().toStdString() << Form.lblStatus->text().toStdString() << peer.Received();
  Form.btnCancel->click();
  ASSERT_TRUE(ProcessUntil([&] { return !Form.Streaming(); }));
  peer.Stop();
  const std::string sent = peer.Received();
  const size_t again = sent.find("GET /sse", 1);
  ASSERT_NE(again, std::string::npos) << sent;
  EXPECT_EQ(sent.substr(0, again).find("Last-Event-ID"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nLast-Event-ID: 7\r\n", again), std::string::npos) << sent;
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();

  TScriptedPeer next;
  Panel.chkReconnect->setChecked(false);
  next.ReadUntil("\r\n\r\n").Write(StreamHead).Write("data: third\n\n").Close();
  next.Start();
  ASSERT_TRUE(Stream(Local(next.Port())));
  EXPECT_TRUE(next.Join());
  EXPECT_EQ(next.Received().find("Last-Event-ID"), std::string::npos) << next.Received();
}

// A request file fills the controls (the request chosen of several); "Get SSE" sends
// exactly that request; saving writes what opening reads back, the password only when
// allowed.
TEST_F(RequestPanelTest, RequestFilesOpenSendAndSave) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TScriptedPeer peer;
  const std::string body = "{\"from\": \"file\"}";
  peer.ReadUntil("\r\n\r\n").Read(static_cast<int>(body.size())).Write(StreamHead).Write("data: filed\n\n").Close();
  peer.Start();
  const QString file = dir.filePath("requests.http");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(("# streams\n###\nGET http://127.0.0.1:1/other\n\n### the stream\nPUT " + Local(peer.Port()).toStdString() +
               " HTTP/1.1\r\nContent-Type: application/json\r\nAuthorization: Bearer abc\r\n\r\n" + body + "\r\n\r\n")
                  .c_str());
  }
  QStringList offered;
  RequestChooser() = [&](QWidget*, const QStringList& ARequests) {
    offered = ARequests;
    return 1;
  };
  EXPECT_EQ(Panel.OpenRequestFile(file), "");
  EXPECT_EQ(offered, (QStringList{"GET http://127.0.0.1:1/other", "the stream"}));
  EXPECT_EQ(Panel.cmbMethod->currentText(), "PUT");
  EXPECT_EQ(Form.txtURL->text(), Local(peer.Port()));
  EXPECT_EQ(Panel.txtHeaders->toPlainText(), "Content-Type: application/json");
  EXPECT_EQ(Panel.cmbAuth->currentIndex(), TRequestPanel::auBearer);
  EXPECT_EQ(Panel.txtToken->text(), "abc");
  EXPECT_EQ(Panel.txtBody->toPlainText().toStdString(), body);
  EXPECT_FALSE(peer.Accepted());  // nothing is sent before "Get SSE"
  Form.btnGetSSE->click();
  ASSERT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
  const std::string sent = peer.Received();
  EXPECT_TRUE(sent.starts_with("PUT /sse HTTP/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("\r\nAuthorization: Bearer abc\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\n" + body)) << sent;
  EXPECT_EQ(LogText(), "data: filed\n\n");

  // Saved with user and password: the password only when allowed.
  Panel.cmbAuth->setCurrentIndex(TRequestPanel::auUser);
  Panel.txtUser->setText("alice");
  Panel.txtPassword->setText("s3cret");
  Form.txtURL->setText("http://bob:hidden@127.0.0.1:8090/sse");
  const QString saved = dir.filePath("saved.http");
  for (const bool withPassword : {false, true}) {
    SCOPED_TRACE(withPassword ? "with the password" : "without the password");
    Panel.chkSavePassword->setChecked(withPassword);
    ASSERT_EQ(Panel.SaveRequestFile(saved), "");
    QFile in(saved);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray text = in.readAll();
    EXPECT_EQ(text.contains("s3cret"), withPassword) << text.toStdString();
    EXPECT_EQ(text.contains("hidden"), withPassword) << text.toStdString();
    const TvynRequestFileEntry entry = Panel.Entry();
    TForm16 other;
    other.pnlRequest->chkSavePassword->setChecked(withPassword);
    ASSERT_EQ(other.pnlRequest->OpenRequestFile(saved), "");
    EXPECT_EQ(other.pnlRequest->Entry(), entry);
    EXPECT_EQ(other.pnlRequest->txtUser->text(), "alice");
    EXPECT_EQ(other.pnlRequest->txtPassword->text(), withPassword ? "s3cret" : "");
    EXPECT_EQ(other.txtURL->text(), withPassword ? "http://bob:hidden@127.0.0.1:8090/sse" : "http://bob@127.0.0.1:8090/sse");
  }

  // A file that is no request is told with its line; the controls stay as they were.
  const QString bad = dir.filePath("bad.http");
  {
    QFile out(bad);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("POST http://127.0.0.1:1/\nContent-Type: text/plain\nhello\n");
  }
  EXPECT_EQ(Panel.OpenRequestFile(bad), bad + ": Line 3: a header line is 'Name: value', not 'hello' (a blank line goes "
                                               "between the headers and the body)");
  EXPECT_EQ(Panel.cmbMethod->currentText(), "PUT");
  EXPECT_EQ(Panel.OpenRequestFile(dir.filePath("missing.http")).left(12), "Cannot open ");
}

// Writes files into ADir, "PORT" in them replaced with APort.
void PutFiles(const QTemporaryDir& ADir, const std::map<std::string, std::string>& AFiles, uint16_t APort) {
  for (const auto& [name, text] : AFiles) {
    QFile out(ADir.filePath(QString::fromStdString(name)));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QString::fromStdString(text).replace("PORT", QString::number(APort)).toUtf8());
  }
}

// Request files as other clients write them, with variables, environments, body files
// and handlers: the peer gets exactly the request they describe, and nothing of what is
// not run; a saved request opens as it was.
TEST_F(RequestPanelTest, RequestFilesOfOtherClientsSendWhatTheySay) {
  const std::map<std::string, std::string> neighbours = {
      {"http-client.env.json",
       "{\"$shared\": {\"path\": \"/none\"},\n \"dev\": {\"host\": \"127.0.0.1:PORT\", \"token\": \"public\", \"name\": \"dev\"},\n"
       " \"prod\": {\"host\": \"127.0.0.1:1\", \"name\": \"production\"}}"},
      {"http-client.private.env.json", "{\"dev\": {\"token\": \"s3cret\"}}"},
      {"body.json", "{\"from\": \"file\"}\n"},
      {"template.txt", "hello {{user}} in {{name}}"}};
  const struct {
    const char* Name;
    std::string Request;
    QString Environment;  // empty: the one chosen on opening, the first
    std::string RequestLine;
    std::vector<std::string> Headers;
    std::string Body;
    QString Notices;
  } cases[] = {
      {"variables, the environment's private value, the URL on indented lines, a body file, a handler",
       "@path = /stream\n### Stream\n# @name stream\nPOST http://{{host}}{{path}}\n    ?q={{ $randomInt 7 8 }}\n    &r=1\n"
       "Authorization: Bearer {{token}}\n// a comment between header lines\nContent-Type: application/json\n\n< ./body.json\n\n"
       "> {%\n  client.global.set(\"id\", response.body.id);\n%}\n>> ./saved.json\n",
       "", "POST /stream?q=7&r=1 HTTP/1.1", {"Authorization: Bearer s3cret", "Content-Type: application/json"}, "{\"from\": \"file\"}\n",
       "Line 13: the response handler script is not run\nLine 16: the response is not written to ./saved.json"},
      {"a path with its Host, the Basic shorthand, a template file, another environment",
       "@user = alice\nPOST /events\nHost: {{host}}\nAuthorization: Basic {{user}} pa55\nX-Env: {{name}}\n\n<@ ./template.txt\n", "dev",
       "POST /events HTTP/1.1", {"Authorization: Basic YWxpY2U6cGE1NQ==", "X-Env: dev"}, "hello alice in dev", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Read(static_cast<int>(c.Body.size()))
        .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n")
        .Write("data: ok\n\n")
        .Close();
    peer.Start();
    std::map<std::string, std::string> files = neighbours;
    files["requests.http"] = c.Request;
    PutFiles(dir, files, peer.Port());
    ASSERT_EQ(Panel.OpenRequestFile(dir.filePath("requests.http")), "");
    EXPECT_EQ(Panel.cmbEnvironment->count(), 3);  // None, dev, prod
    EXPECT_EQ(Panel.cmbEnvironment->currentText(), "dev");
    if (!c.Environment.isEmpty()) Panel.cmbEnvironment->setCurrentText(c.Environment);
    EXPECT_FALSE(peer.Accepted());
    Form.btnGetSSE->click();
    ASSERT_TRUE(ProcessUntil([this] { return !Form.Streaming(); }));
    EXPECT_TRUE(peer.Join());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(", ").toStdString();
    const std::string sent = peer.Received();
    EXPECT_TRUE(sent.starts_with(c.RequestLine + "\r\n")) << sent;
    for (const std::string& line : c.Headers) EXPECT_NE(sent.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << sent;
    EXPECT_TRUE(sent.ends_with("\r\n\r\n" + c.Body)) << sent;
    EXPECT_EQ(sent.find("{{"), std::string::npos) << sent;
    EXPECT_EQ(Form.EventsView->Notices->toPlainText(), c.Notices);
    EXPECT_EQ(LogText(), "data: ok\n\n");

    // Saved beside it, the request opens as it was, and its variables, files and
    // handlers are written as they were read.
    const QString saved = dir.filePath("saved.http");
    const TvynRequestFileEntry entry = Panel.Entry();
    ASSERT_EQ(Panel.SaveRequestFile(saved), "");
    TForm16 other;
    ASSERT_EQ(other.pnlRequest->OpenRequestFile(saved), "");
    EXPECT_EQ(other.pnlRequest->Entry(), entry);
    QFile in(saved);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const std::string text = in.readAll().toStdString();
    for (const char* kept : {"@", "{{", "< ./", "<@ ./", "> {%"})
      EXPECT_EQ(text.find(kept) != std::string::npos, c.Request.find(kept) != std::string::npos) << kept << "\n" << text;
  }
}

// What cannot be sent is told, naming the line, before anything is sent; a WebSocket
// request and a broken environment file are refused on opening, the controls unchanged.
TEST_F(RequestPanelTest, RequestFilesThatCannotBeSentAreRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TScriptedPeer peer;
  peer.Start();
  PutFiles(dir,
           {{"undefined.http", "@a = 1\nGET http://127.0.0.1:PORT/{{a}}\nX-B: {{b}}\n"},
            {"socket.http", "###\nGET http://127.0.0.1:PORT/\n### chat\nWEBSOCKET ws://127.0.0.1:PORT/ws\n\nhello\n=== wait-for-server\n"},
            {"missing.http", "POST http://127.0.0.1:PORT/\n\n< ./missing.json\n"}},
           peer.Port());
  ASSERT_EQ(Panel.OpenRequestFile(dir.filePath("undefined.http")), "");
  EXPECT_EQ(Panel.cmbEnvironment->count(), 1);
  Form.btnGetSSE->click();
  EXPECT_EQ(Errors, QStringList{"Line 3: the variable 'b' is not defined (in the file, and no environment is chosen)"});
  // Changed since it was opened, the part is named instead of its line.
  Panel.txtHeaders->setPlainText("X-B: {{c}}");
  Errors.clear();
  Form.btnGetSSE->click();
  EXPECT_EQ(Errors, QStringList{"The header X-B: the variable 'c' is not defined (in the file, and no environment is chosen)"});
  ASSERT_EQ(Panel.OpenRequestFile(dir.filePath("missing.http")), "");
  Errors.clear();
  Form.btnGetSSE->click();
  EXPECT_EQ(Errors, QStringList{"Line 3: Cannot read " + dir.path() + "/./missing.json: No such file or directory"});
  EXPECT_FALSE(Form.Streaming());

  RequestChooser() = [](QWidget*, const QStringList&) { return 1; };
  const QString socket = dir.filePath("socket.http");
  EXPECT_EQ(Panel.OpenRequestFile(socket),
            socket + ": Line 4: a WebSocket request (WEBSOCKET ws://127.0.0.1:" + QString::number(peer.Port()) +
                "/ws): the window sends HTTP requests only and cannot hold a WebSocket conversation");
  // Saving over a file of several requests would lose the others.
  QFile before(socket);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray kept = before.readAll();
  EXPECT_EQ(Panel.SaveRequestFile(socket), socket + " holds 2 requests, which saving this one would replace: save it under another name");
  QFile after(socket);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), kept);
  PutFiles(dir, {{"http-client.env.json", "{\"dev\": {\"host\": \"x\"}"}}, peer.Port());
  EXPECT_EQ(Panel.OpenRequestFile(dir.filePath("undefined.http")),
            dir.filePath("undefined.http") + ": http-client.env.json: it is not a JSON object of environments ({\"dev\": {\"host\": \"...\"}})");
  EXPECT_EQ(Panel.txtBody->toPlainText(), "< ./missing.json");
  EXPECT_FALSE(peer.Accepted());
}

// sse-client REQUEST.http opens the window with the request and sends nothing; a file
// it cannot use ends it with the reason.
TEST(RequestCommandLine, RequestFileOrURLAndTheirFaults) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TScriptedPeer peer;
  peer.Start();
  const std::string good = dir.filePath("good.http").toStdString();
  const std::string bad = dir.filePath("bad.http").toStdString();
  for (const auto& [name, text] : {std::pair{good, "POST " + Local(peer.Port()).toStdString() + "\n\nbody\n"},
                                   std::pair{bad, std::string("GET http://127.0.0.1:1/\nno colon\n")}}) {
    QFile out(QString::fromStdString(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.c_str());
  }
  const struct {
    std::vector<std::string> Args;
    std::string Error;
  } refused[] = {
      {{bad}, "sse-client: " + bad + ": Line 2: a header line is 'Name: value', not 'no colon'"},
      {{dir.filePath("missing.http").toStdString()}, "sse-client: Cannot open "},
      {{good, "http://127.0.0.1:1/"}, "usage: sse-client [--ca FILE] [URL | REQUEST.http]"},
      {{"--ca"}, "usage: sse-client"},
  };
  for (const auto& r : refused) {
    test::TChildProcess client(VYN_SSE_CLIENT, r.Args);
    EXPECT_EQ(client.WaitForExit(20000), 2) << r.Error;
    EXPECT_NE(client.Stderr().find(r.Error), std::string::npos) << client.Stderr();
  }
  for (const std::string& request : {good, Local(peer.Port()).toStdString()}) {
    test::TChildProcess client(VYN_SSE_CLIENT, {"--ca", "/dev/null", request});
    EXPECT_EQ(client.WaitForExit(1500), -1) << client.Stderr();  // the window runs
  }
  EXPECT_FALSE(peer.Accepted());
}

}  // namespace
}  // namespace vyn
