#include "FRequestPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>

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

// The plain form of Basic credentials that request files use, "user:password" or "user
// password"; the encoded form has neither separator and is sent as it is.
bool SplitPlainCredentials(const String& AValue, String& VUser, String& VPassword) {
  const size_t split = AValue.find_first_of(u": ");
  if (split == String::npos) return false;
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
  // A label names its control for a screen reader.
  auto label = [this](const char* AText, QWidget* ABuddy) {
    auto* label = new QLabel(QString::fromUtf8(AText), this);
    label->setBuddy(ABuddy);
    return label;
  };

  cmbMethod = new QComboBox(this);
  cmbMethod->setEditable(true);
  cmbMethod->addItems({QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("PATCH"),
                       QStringLiteral("DELETE")});
  btnOpen = new QPushButton(QStringLiteral("Open..."), this);
  btnSave = new QPushButton(QStringLiteral("Save..."), this);
  chkSavePassword = new QCheckBox(QStringLiteral("Save the password too"), this);
  grid->addWidget(label("Method:", cmbMethod), 0, 0);
  grid->addWidget(cmbMethod, 0, 1);
  grid->addWidget(btnOpen, 0, 2);
  grid->addWidget(btnSave, 0, 3);
  grid->addWidget(chkSavePassword, 0, 4, 1, 2);

  txtHeaders = new QPlainTextEdit(this);
  txtHeaders->setPlaceholderText(QStringLiteral("Name: value, one a line; they replace the request's own"));
  txtBody = new QPlainTextEdit(this);
  txtBody->setPlaceholderText(QStringLiteral("Request body (UTF-8), sent as it is"));
  for (QPlainTextEdit* edit : {txtHeaders, txtBody}) {
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setTabChangesFocus(true);
    // Four lines, in the window's font at any scale.
    edit->setFixedHeight(4 * edit->fontMetrics().lineSpacing() + 2 * edit->frameWidth() + 4);
  }
  grid->addWidget(label("Headers:", txtHeaders), 1, 0, Qt::AlignTop);
  grid->addWidget(txtHeaders, 1, 1, 1, 5);
  grid->addWidget(label("Body:", txtBody), 2, 0, Qt::AlignTop);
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
  grid->addWidget(label("Sign in:", cmbAuth), 3, 0);
  grid->addWidget(cmbAuth, 3, 1);
  grid->addWidget(txtUser, 3, 2, 1, 2);
  grid->addWidget(txtPassword, 3, 4, 1, 2);
  grid->addWidget(txtToken, 4, 1, 1, 5);

  cmbProxy = new QComboBox(this);
  cmbProxy->addItems({QStringLiteral("Environment"), QStringLiteral("None"), QStringLiteral("This URL:")});
  txtProxy = new QLineEdit(this);
  txtProxy->setPlaceholderText(QStringLiteral("http://host:port, socks5://user:password@host:port, ..."));
  grid->addWidget(label("Proxy:", cmbProxy), 5, 0);
  grid->addWidget(cmbProxy, 5, 1);
  grid->addWidget(txtProxy, 5, 2, 1, 4);

  txtCertFile = new QLineEdit(this);
  txtCertFile->setPlaceholderText(QStringLiteral("client certificate (PEM)"));
  txtKeyFile = new QLineEdit(this);
  txtKeyFile->setPlaceholderText(QStringLiteral("its key (PEM)"));
  grid->addWidget(label("Client:", txtCertFile), 6, 0);
  grid->addWidget(txtCertFile, 6, 1, 1, 3);
  grid->addWidget(txtKeyFile, 6, 4, 1, 2);

  spnConnectTimeout = TimeoutBox(this, QStringLiteral("system's"));
  spnReadTimeout = TimeoutBox(this, QStringLiteral("none"));
  chkReconnect = new QCheckBox(QStringLiteral("Reconnect"), this);
  chkReconnect->setToolTip(
      QStringLiteral("When the stream ends or breaks, connect again after the server's retry time, with the last event id"));
  grid->addWidget(label("Connect in:", spnConnectTimeout), 7, 0);
  grid->addWidget(spnConnectTimeout, 7, 1);
  grid->addWidget(label("Silent for:", spnReadTimeout), 7, 2);
  grid->addWidget(spnReadTimeout, 7, 3);
  grid->addWidget(chkReconnect, 7, 4, 1, 2);
  grid->setRowStretch(8, 1);
  txtUser->setAccessibleName(QStringLiteral("User"));
  txtPassword->setAccessibleName(QStringLiteral("Password"));
  txtToken->setAccessibleName(QStringLiteral("Bearer token"));
  txtProxy->setAccessibleName(QStringLiteral("Proxy URL"));
  txtKeyFile->setAccessibleName(QStringLiteral("Client key"));
  txtCertFile->setAccessibleDescription(txtCertFile->placeholderText());
  txtHeaders->setAccessibleDescription(txtHeaders->placeholderText());
  txtBody->setAccessibleDescription(txtBody->placeholderText());
  btnOpen->setAccessibleDescription(QStringLiteral("Opens a request file (Ctrl+O)"));
  btnSave->setAccessibleDescription(QStringLiteral("Saves the request to a file (Ctrl+S)"));
  spnConnectTimeout->setAccessibleDescription(QStringLiteral("Milliseconds to connect in; 0: the system's time"));
  spnReadTimeout->setAccessibleDescription(QStringLiteral("Milliseconds the server may stay silent; 0: no limit"));
  chkReconnect->setAccessibleDescription(chkReconnect->toolTip());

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

void TRequestPanel::Apply(const String& AURL, const TvynURLCredentials& AURLCredentials, TvynHeaderLinesClient& AClient,
                          TvynEventSource& ASource) {
  const String method = Trim(Text(cmbMethod->currentText()));
  if (!IsHTTPToken(method)) EvynRequestSetting::Toss(u"The method '" + method + u"' is not a method name");
  AClient.ClearHeaders();
  // One character per byte, as header lines are written: a value reaches the server as
  // its UTF-8 bytes.
  for (const QString& line : txtHeaders->toPlainText().split(u'\n')) {
    if (line.trimmed().isEmpty()) continue;
    const QByteArray bytes = line.toUtf8();
    AClient.AddHeader(TextFromBytes8Bit(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())),
                      u"A line of the headers");
  }
  TvynURLCredentials credentials = AURLCredentials;
  if (cmbAuth->currentIndex() == auUser) {
    credentials = {true, Text(txtUser->text()), true, Text(txtPassword->text())};
  } else if (cmbAuth->currentIndex() == auBearer) {
    AClient.AddImpliedHeader(u"Authorization", u"Bearer " + Trim(Text(txtToken->text())));
  }
  UseCredentials(AClient, credentials);
  UseProxy(AClient, static_cast<TvynProxyChoice>(cmbProxy->currentIndex()), Trim(Text(txtProxy->text())), AURL);
  AClient.TLSOptions()->SetCertFile(CertFile());
  AClient.TLSOptions()->SetKeyFile(KeyFile());
  AClient.SetConnectTimeout(spnConnectTimeout->value());
  AClient.SetReadTimeout(spnReadTimeout->value());

  const QByteArray body = txtBody->toPlainText().toUtf8();
  FBody.Clear();
  FBody.WriteBuffer(body.constData(), body.size());
  FBody.SetPosition(0);
  TvynEventSourceRequest& request = ASource.Request();
  // A press starts afresh: only a reconnection resumes after the last id.
  ASource.SetLastEventId(String());
  request.Method = method;
  request.Body = body.isEmpty() ? nullptr : &FBody;
  ASource.Options().Reconnect = chkReconnect->isChecked();
}

TvynRequestFileEntry TRequestPanel::Entry() const {
  TvynRequestFileEntry entry;
  entry.Method = Trim(Text(cmbMethod->currentText()));
  String url = Text(FURL->text());
  // A password written into the URL stays out of the file as well, unless allowed.
  if (!chkSavePassword->isChecked()) {
    String rest = url;
    if (const TvynURLCredentials inURL = TakeURLCredentials(rest); inURL.HasPassword) {
      const size_t host = rest.find(u"://") + 3;
      url = rest.insert(host, TIdURI::ParamsEncode(inURL.User) + u"@");
    }
  }
  entry.URL = url;
  for (const QString& line : txtHeaders->toPlainText().split(u'\n')) {
    if (line.trimmed().isEmpty()) continue;
    const qsizetype colon = line.indexOf(u':');
    entry.Headers.push_back({Text(line.left(colon).trimmed()), colon < 0 ? String() : Text(line.mid(colon + 1).trimmed())});
  }
  if (cmbAuth->currentIndex() == auBearer) entry.Headers.push_back({u"Authorization", u"Bearer " + Text(txtToken->text().trimmed())});
  if (cmbAuth->currentIndex() == auUser)
    entry.Headers.push_back({u"Authorization", u"Basic " + Text(txtUser->text()) + u":" +
                                                   (chkSavePassword->isChecked() ? Text(txtPassword->text()) : String())});
  entry.Body = Text(txtBody->toPlainText());
  return entry;
}

void TRequestPanel::SetEntry(const TvynRequestFileEntry& AEntry) {
  cmbMethod->setCurrentText(Text(AEntry.Method));
  FURL->setText(Text(AEntry.URL));
  cmbAuth->setCurrentIndex(auNone);
  txtUser->clear();
  txtPassword->clear();
  txtToken->clear();
  QStringList lines;
  for (const TvynRequestFileHeader& header : AEntry.Headers) {
    // The Authorization forms the controls have go to them.
    if (TextEqualsIgnoreCase(header.Name, u"Authorization") && cmbAuth->currentIndex() == auNone) {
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
}

QString TRequestPanel::OpenRequestFile(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("Cannot open %1: %2").arg(AFileName, file.errorString());
  // One byte more than a request file may hold tells a larger file without reading it all.
  const QByteArray bytes = file.read(static_cast<qint64>(MaxRequestFileBytes) + 1);
  std::vector<TvynRequestFileEntry> entries;
  try {
    entries = ParseRequestFile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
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
  SetEntry(entries[static_cast<size_t>(chosen)]);
  return QString();
}

QString TRequestPanel::SaveRequestFile(const QString& AFileName) {
  std::string text;
  try {
    text = FormatRequestFile({Entry()});
  } catch (const Exception& e) {
    return Text(e.Message());
  }
  // Written whole or not at all: an earlier file of that name stays until the new one is complete.
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.commit())
    return QStringLiteral("Cannot write %1: %2").arg(AFileName, file.errorString());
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
