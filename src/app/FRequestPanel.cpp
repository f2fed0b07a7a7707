#include "FRequestPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <algorithm>

#include "FSSEClient.h"

namespace vyn {

TRequestChooser& RequestChooser() {
  static TRequestChooser chooser = [](QWidget* AParent, const QStringList& ARequests) {
    bool ok = false;
    const QString item = QInputDialog::getItem(AParent, QStringLiteral("Open request"),
                                               QStringLiteral("The file holds several requests:"), ARequests, 0, false, &ok);
    return ok ? static_cast<int>(ARequests.indexOf(item)) : -1;
  };
  return chooser;
}

namespace {

String Text(const QString& AText) { return AText.toStdU16String(); }
QString Text(const String& AText) { return QString::fromStdU16String(AText); }

// The plain form of Basic credentials the window saves, "user:password". The encoded form
// has no colon and is sent as it is; "user password" is sent as Base64 before any
// challenge, as other clients of request files send it.
bool SplitPlainCredentials(const String& AValue, String& VUser, String& VPassword) {
  const size_t split = AValue.find_first_of(u": ");
  if (split == String::npos || AValue[split] != u':') return false;
  VUser = AValue.substr(0, split);
  VPassword = Trim(StringView(AValue).substr(split + 1));
  return true;
}

QSpinBox* TimeoutBox(QWidget* AParent, const QString& ANone) {
  auto* box = new QSpinBox(AParent);
  box->setRange(0, 24 * 3600 * 1000);
  box->setSingleStep(1000);
  box->setSuffix(QStringLiteral(" ms"));
  box->setSpecialValueText(ANone);
  return box;
}

}  // namespace

TRequestPanel::TRequestPanel(QLineEdit* AURL, QWidget* AParent) : QWidget(AParent), FURL(AURL) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  auto label = [this](const char* AText) { return new QLabel(QString::fromUtf8(AText), this); };

  cmbMethod = new QComboBox(this);
  cmbMethod->setEditable(true);
  cmbMethod->addItems({QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("PATCH"),
                       QStringLiteral("DELETE")});
  btnOpen = new QPushButton(QStringLiteral("Open..."), this);
  btnSave = new QPushButton(QStringLiteral("Save..."), this);
  chkSavePassword = new QCheckBox(QStringLiteral("Save the password too"), this);
  grid->addWidget(label("Method:"), 0, 0);
  grid->addWidget(cmbMethod, 0, 1);
  grid->addWidget(btnOpen, 0, 2);
  grid->addWidget(btnSave, 0, 3);
  grid->addWidget(chkSavePassword, 0, 4, 1, 2);

  txtHeaders = new QPlainTextEdit(this);
  txtHeaders->setPlaceholderText(QStringLiteral("Name: value, one a line; they replace the request's own"));
  txtBody = new QPlainTextEdit(this);
  txtBody->setPlaceholderText(QStringLiteral("Request body (UTF-8); {{name}} is a variable, a line '< ./file' that file"));
  for (QPlainTextEdit* edit : {txtHeaders, txtBody}) {
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(60);
  }
  grid->addWidget(label("Headers:"), 1, 0, Qt::AlignTop);
  grid->addWidget(txtHeaders, 1, 1, 1, 5);
  grid->addWidget(label("Body:"), 2, 0, Qt::AlignTop);
  grid->addWidget(txtBody, 2, 1, 1, 5);

  cmbAuth = new QComboBox(this);
  cmbAuth->addItems({QStringLiteral("None"), QStringLiteral("User and password"), QStringLiteral("Bearer token")});
  txtUser = new QLineEdit(this);
  txtUser->setPlaceholderText(QStringLiteral("user"));
  txtPassword = new QLineEdit(this);
  txtPassword->setPlaceholderText(QStringLiteral("password"));
  txtPassword->setEchoMode(QLineEdit::Password);
  txtToken = new QLineEdit(this);
  txtToken->setPlaceholderText(QStringLiteral("token, sent as Authorization: Bearer"));
  grid->addWidget(label("Sign in:"), 3, 0);
  grid->addWidget(cmbAuth, 3, 1);
  grid->addWidget(txtUser, 3, 2, 1, 2);
  grid->addWidget(txtPassword, 3, 4, 1, 2);
  grid->addWidget(txtToken, 4, 1, 1, 5);

  cmbProxy = new QComboBox(this);
  cmbProxy->addItems({QStringLiteral("Environment"), QStringLiteral("None"), QStringLiteral("This URL:")});
  txtProxy = new QLineEdit(this);
  txtProxy->setPlaceholderText(QStringLiteral("http://host:port, socks5://user:password@host:port, ..."));
  grid->addWidget(label("Proxy:"), 5, 0);
  grid->addWidget(cmbProxy, 5, 1);
  grid->addWidget(txtProxy, 5, 2, 1, 4);

  txtCertFile = new QLineEdit(this);
  txtCertFile->setPlaceholderText(QStringLiteral("client certificate (PEM)"));
  txtKeyFile = new QLineEdit(this);
  txtKeyFile->setPlaceholderText(QStringLiteral("its key (PEM)"));
  grid->addWidget(label("Client:"), 6, 0);
  grid->addWidget(txtCertFile, 6, 1, 1, 3);
  grid->addWidget(txtKeyFile, 6, 4, 1, 2);

  spnConnectTimeout = TimeoutBox(this, QStringLiteral("system's"));
  spnReadTimeout = TimeoutBox(this, QStringLiteral("none"));
  chkReconnect = new QCheckBox(QStringLiteral("Reconnect"), this);
  chkReconnect->setToolTip(
      QStringLiteral("When the stream ends or breaks, connect again after the server's retry time, with the last event id"));
  grid->addWidget(label("Connect in:"), 7, 0);
  grid->addWidget(spnConnectTimeout, 7, 1);
  grid->addWidget(label("Silent for:"), 7, 2);
  grid->addWidget(spnReadTimeout, 7, 3);
  grid->addWidget(chkReconnect, 7, 4, 1, 2);
  cmbEnvironment = new QComboBox(this);
  cmbEnvironment->addItem(QStringLiteral("None"));
  cmbEnvironment->setToolTip(QStringLiteral("Whose values {{name}} takes: the environments of http-client.env.json and "
                                            "http-client.private.env.json beside the opened request file"));
  grid->addWidget(label("Environment:"), 8, 0);
  grid->addWidget(cmbEnvironment, 8, 1, 1, 2);
  grid->setRowStretch(9, 1);
  resize(PanelWidth, PanelHeight);

  connect(cmbAuth, &QComboBox::currentIndexChanged, this, [this] { AuthChanged(); });
  connect(cmbProxy, &QComboBox::currentIndexChanged, this, [this] { txtProxy->setEnabled(cmbProxy->currentIndex() == prURL); });
  connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  AuthChanged();
  txtProxy->setEnabled(false);
}

void TRequestPanel::AuthChanged() {
  const int auth = cmbAuth->currentIndex();
  txtUser->setEnabled(auth == auUser);
  txtPassword->setEnabled(auth == auUser);
  txtToken->setEnabled(auth == auBearer);
}

String TRequestPanel::CertFile() const { return Text(txtCertFile->text()); }
String TRequestPanel::KeyFile() const { return Text(txtKeyFile->text()); }

void TRequestPanel::Apply(const TvynResolvedRequest& ARequest, const String& AURL, const TvynURLCredentials& AURLCredentials,
                          TvynHeaderLinesClient& AClient, TvynEventSource& ASource) {
  const String method = Trim(ARequest.Method);
  if (!IsHTTPToken(method)) EvynRequestSetting::Toss(u"The method '" + method + u"' is not a method name");
  AClient.ClearHeaders();
  // One character per byte, as header lines are written: a value reaches the server as
  // its UTF-8 bytes.
  for (const TvynRequestFileHeader& header : ARequest.Headers) {
    const std::string bytes = ToUtf8(header.Name + u": " + header.Value);
    AClient.AddHeader(TextFromBytes8Bit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), u"A line of the headers");
  }
  TvynURLCredentials credentials = AURLCredentials;
  if (cmbAuth->currentIndex() == auUser) {
    credentials = {true, Text(txtUser->text()), true, Text(txtPassword->text())};
  } else if (cmbAuth->currentIndex() == auBearer) {
    AClient.AddImpliedHeader(u"Authorization", u"Bearer " + Trim(Text(txtToken->text())));
  } else if (ARequest.HasCredentials) {
    credentials = {true, ARequest.User, true, ARequest.Password};
  }
  UseCredentials(AClient, credentials);
  UseProxy(AClient, static_cast<TvynProxyChoice>(cmbProxy->currentIndex()), Trim(Text(txtProxy->text())), AURL);
  AClient.TLSOptions()->SetCertFile(CertFile());
  AClient.TLSOptions()->SetKeyFile(KeyFile());
  AClient.SetConnectTimeout(spnConnectTimeout->value());
  AClient.SetReadTimeout(spnReadTimeout->value());

  FBody.Clear();
  FBody.WriteBuffer(ARequest.Body.data(), static_cast<int64_t>(ARequest.Body.size()));
  FBody.SetPosition(0);
  TvynEventSourceRequest& request = ASource.Request();
  // A press starts afresh: only a reconnection resumes after the last id.
  ASource.SetLastEventId(String());
  request.Method = method;
  request.Body = ARequest.Body.empty() ? nullptr : &FBody;
  ASource.Options().Reconnect = chkReconnect->isChecked();
}

TvynRequestFileEntry TRequestPanel::ControlsEntry() const {
  TvynRequestFileEntry entry = FOpened;
  entry.Method = Trim(Text(cmbMethod->currentText()));
  entry.URL = Text(FURL->text());
  entry.Body = Text(txtBody->toPlainText());
  entry.Headers.clear();
  for (const QString& line : txtHeaders->toPlainText().split(u'\n')) {
    if (line.trimmed().isEmpty()) continue;
    const qsizetype colon = line.indexOf(u':');
    entry.Headers.push_back({Text(line.left(colon).trimmed()), colon < 0 ? String() : Text(line.mid(colon + 1).trimmed())});
  }
  // Where a part was read holds while it is as it was read.
  if (entry.URL != FOpened.URL) entry.Line = 0;
  if (entry.Body != FOpened.Body) entry.BodyLine = 0;
  for (TvynRequestFileHeader& header : entry.Headers) {
    const auto read = std::find(FOpened.Headers.begin(), FOpened.Headers.end(), header);
    header.Line = read == FOpened.Headers.end() ? 0 : read->Line;
  }
  return entry;
}

TvynResolvedRequest TRequestPanel::Resolve() const {
  for (const QString& line : txtHeaders->toPlainText().split(u'\n'))
    if (!line.trimmed().isEmpty() && !line.contains(u':'))
      EvynRequestSetting::Toss(u"A line of the headers takes 'Name: value', not '" + Text(line) + u"'");
  const TvynRequestFileEntry entry = ControlsEntry();
  if (entry.IsWebSocket())
    EvynRequestFileError::Toss(u"This is a WebSocket request (WEBSOCKET " + entry.URL +
                               u"): the window sends HTTP requests only and cannot hold a WebSocket conversation");
  const String environment = cmbEnvironment->currentIndex() > 0 ? Text(cmbEnvironment->currentText()) : String();
  return ResolveRequest(entry, TvynRequestVariables(entry.Variables, FEnvironments.Values(environment), environment), FDirectory);
}

TvynRequestFileEntry TRequestPanel::Entry() const {
  TvynRequestFileEntry entry = ControlsEntry();
  // A password written into the URL stays out of the file as well, unless allowed.
  if (!chkSavePassword->isChecked()) {
    String rest = entry.URL;
    if (const TvynURLCredentials inURL = TakeURLCredentials(rest); inURL.HasPassword) {
      const size_t host = rest.find(u"://") + 3;
      entry.URL = rest.insert(host, TIdURI::ParamsEncode(inURL.User) + u"@");
    }
  }
  if (cmbAuth->currentIndex() == auBearer) entry.Headers.push_back({u"Authorization", u"Bearer " + Text(txtToken->text().trimmed())});
  if (cmbAuth->currentIndex() == auUser)
    entry.Headers.push_back({u"Authorization", u"Basic " + Text(txtUser->text()) + u":" +
                                                   (chkSavePassword->isChecked() ? Text(txtPassword->text()) : String())});
  return entry;
}

void TRequestPanel::SetEntry(const TvynRequestFileEntry& AEntry) {
  FOpened = AEntry;
  cmbMethod->setCurrentText(Text(AEntry.Method));
  FURL->setText(Text(AEntry.URL));
  cmbAuth->setCurrentIndex(auNone);
  txtUser->clear();
  txtPassword->clear();
  txtToken->clear();
  QStringList lines;
  for (const TvynRequestFileHeader& header : AEntry.Headers) {
    // The Authorization forms the controls have go to them; a value with variables stays a
    // header line, whose variables are replaced when it is sent.
    if (TextEqualsIgnoreCase(header.Name, u"Authorization") && cmbAuth->currentIndex() == auNone &&
        header.Value.find(u"{{") == String::npos) {
      String value = header.Value;
      const String scheme = SplitOffToken(value, u" ");
      value = Trim(value);
      String user, password;
      if (TextEqualsIgnoreCase(scheme, u"Bearer") && !value.empty()) {
        cmbAuth->setCurrentIndex(auBearer);
        txtToken->setText(Text(value));
        continue;
      }
      if (TextEqualsIgnoreCase(scheme, u"Basic") && SplitPlainCredentials(value, user, password)) {
        // "user:" is a file saved without the password, which is then typed here.
        cmbAuth->setCurrentIndex(auUser);
        txtUser->setText(Text(user));
        txtPassword->setText(Text(password));
        continue;
      }
    }
    lines << Text(header.Name + u": " + header.Value);
  }
  txtHeaders->setPlainText(lines.join(u'\n'));
  txtBody->setPlainText(Text(AEntry.Body));
  // The headers that went to the sign-in controls are not among the controls' headers.
  FOpened.Headers.erase(std::remove_if(FOpened.Headers.begin(), FOpened.Headers.end(),
                                       [&](const TvynRequestFileHeader& AHeader) {
                                         return !lines.contains(Text(AHeader.Name + u": " + AHeader.Value));
                                       }),
                        FOpened.Headers.end());
}

QString TRequestPanel::OpenRequestFile(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("Cannot open %1: %2").arg(AFileName, file.errorString());
  // One byte more than a request file may hold tells a larger file without reading it all.
  const QByteArray bytes = file.read(static_cast<qint64>(MaxRequestFileBytes) + 1);
  const String directory = Text(QFileInfo(AFileName).absolutePath());
  std::vector<TvynRequestFileEntry> entries;
  TvynRequestEnvironments environments;
  try {
    entries = ParseRequestFile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    environments.ReadDirectory(directory);
  } catch (const Exception& e) {
    return AFileName + QStringLiteral(": ") + Text(e.Message());
  }
  int chosen = 0;
  if (entries.size() > 1) {
    QStringList names;
    for (const TvynRequestFileEntry& entry : entries)
      names << Text(entry.Name.empty() ? entry.Method + u" " + entry.URL : entry.Name);
    chosen = RequestChooser()(this, names);
    if (chosen < 0 || chosen >= static_cast<int>(entries.size())) return QString();  // nothing chosen, nothing changed
  }
  TvynRequestFileEntry entry = entries[static_cast<size_t>(chosen)];
  if (entry.IsWebSocket())
    return AFileName + QStringLiteral(": Line %1: a WebSocket request (WEBSOCKET %2): the window sends HTTP requests only "
                                      "and cannot hold a WebSocket conversation")
                           .arg(entry.Line)
                           .arg(Text(entry.URL));
  entry.Variables = VariablesFor(entries, static_cast<size_t>(chosen));
  SetEntry(entry);
  FDirectory = directory;
  // The environment chosen before stays chosen when these files have it too; else the first.
  const QString before = cmbEnvironment->currentText();
  FEnvironments = std::move(environments);
  cmbEnvironment->clear();
  cmbEnvironment->addItem(QStringLiteral("None"));
  for (const String& name : FEnvironments.Names()) cmbEnvironment->addItem(Text(name));
  const int kept = cmbEnvironment->findText(before);
  cmbEnvironment->setCurrentIndex(kept > 0 ? kept : std::min(1, cmbEnvironment->count() - 1));
  return QString();
}

QString TRequestPanel::SaveRequestFile(const QString& AFileName) {
  std::string text;
  try {
    text = FormatRequestFile({Entry()});
  } catch (const Exception& e) {
    return Text(e.Message());
  }
  // A file of several requests would keep only this one. Whether it is one is all the
  // reading tells here: a file that is no request file is replaced as asked.
  if (QFile existing(AFileName); existing.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = existing.read(static_cast<qint64>(MaxRequestFileBytes) + 1);
    size_t requests = 0;
    try {
      requests = ParseRequestFile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))).size();
    } catch (const EvynRequestFileError&) {
    }
    if (requests > 1)
      return QStringLiteral("%1 holds %2 requests, which saving this one would replace: save it under another name")
          .arg(AFileName)
          .arg(requests);
  }
  // Written whole or not at all: an earlier file of that name stays until the new one is complete.
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.commit())
    return QStringLiteral("Cannot write %1: %2").arg(AFileName, file.errorString());
  // The request's file lines are read beside the file it is now in.
  FDirectory = Text(QFileInfo(AFileName).absolutePath());
  return QString();
}

void TRequestPanel::btnOpenClick() {
  const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Open request"), QString(),
                                                    QStringLiteral("Requests (*.http *.rest);;All files (*)"));
  if (name.isEmpty()) return;
  if (const QString error = OpenRequestFile(name); !error.isEmpty()) ErrorReport()(this, error);
}

void TRequestPanel::btnSaveClick() {
  const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save request"), QString(),
                                                    QStringLiteral("Requests (*.http)"));
  if (name.isEmpty()) return;
  if (const QString error = SaveRequestFile(name); !error.isEmpty()) ErrorReport()(this, error);
}

}  // namespace vyn
