// The request of the SSE client window, in its folded settings: method, header lines,
// body, credentials or a bearer token, the proxy, the client certificate, time-outs and
// reconnecting; opened from and saved to request files (.http).
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "vynEventSource.h"
#include "vynRequestFile.h"
#include "vynRequestHeaders.h"
#include "vynRequestSetup.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace vyn {

// Which request of a file that holds several to take: their names (or request lines);
// the index chosen, or -1 for none. Tests replace the dialog.
using TRequestChooser = std::function<int(QWidget* AParent, const QStringList& ARequests)>;
TRequestChooser& RequestChooser();

class TRequestPanel : public QWidget {
public:
  enum TAuth { auNone, auUser, auBearer };
  enum TProxy { prEnvironment, prNone, prURL };  // in TvynProxyChoice's order

  // AURL: the window's URL field, which the request's URL goes to and comes from.
  TRequestPanel(QLineEdit* AURL, QWidget* AParent);

  QComboBox* cmbMethod;
  QPlainTextEdit* txtHeaders;  // "Name: value", one a line
  QPlainTextEdit* txtBody;
  QComboBox* cmbAuth;          // TAuth
  QLineEdit* txtUser;
  QLineEdit* txtPassword;
  QLineEdit* txtToken;
  QComboBox* cmbProxy;         // TProxy
  QLineEdit* txtProxy;
  QLineEdit* txtCertFile;
  QLineEdit* txtKeyFile;
  QSpinBox* spnConnectTimeout;  // milliseconds, 0: the system's
  QSpinBox* spnReadTimeout;     // milliseconds, 0: none
  QCheckBox* chkReconnect;
  QPushButton* btnOpen;
  QPushButton* btnSave;
  // Without it a saved file holds the user name but not the password.
  QCheckBox* chkSavePassword;

  // Sets the request on AClient and ASource for AURL, whose own credentials
  // (AURLCredentials) count unless the panel gives a user. Raises EvynRequestSetting
  // naming the control for a method, header line or proxy it cannot use.
  void Apply(const String& AURL, const TvynURLCredentials& AURLCredentials, TvynHeaderLinesClient& AClient,
             TvynEventSource& ASource);
  // The TLS options the panel sets (a change needs a new TLS handler).
  String CertFile() const;
  String KeyFile() const;

  // Fills the controls and the URL from the request file AFileName (the one chosen when
  // it holds several); the error's message when it cannot, empty on success.
  QString OpenRequestFile(const QString& AFileName);
  // Writes the request to AFileName; the error's message, empty on success.
  QString SaveRequestFile(const QString& AFileName);
  // The request as the file holds it.
  TvynRequestFileEntry Entry() const;
  void SetEntry(const TvynRequestFileEntry& AEntry);

private:
  void AuthChanged();
  void btnOpenClick();
  void btnSaveClick();

  QLineEdit* FURL;
  TMemoryStream FBody;  // the body of the running request
};

}  // namespace vyn
