// The request of the SSE client window, in its folded settings: method, header lines,
// body, credentials or a bearer token, the proxy, the client certificate, time-outs and
// reconnecting; opened from and saved to request files (.http), whose variables take
// their values from the environment chosen here.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "vynEventSource.h"
#include "vynRequestFile.h"
#include "vynRequestResolve.h"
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

  static constexpr int PanelWidth = 492;
  static constexpr int PanelHeight = 318;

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
  // "None", then the environments of the files beside the opened request file.
  QComboBox* cmbEnvironment;

  // The request as it is to be sent: its variables replaced with the chosen
  // environment's values, its file lines read. Raises EvynRequestSetting for a header
  // line without a colon, EvynRequestFileError naming the line (or the control, for a
  // part changed since the file was opened) for what cannot be sent, and for a WebSocket
  // request, which the window cannot hold.
  TvynResolvedRequest Resolve() const;
  // Sets ARequest (from Resolve) on AClient and ASource for AURL, its URL without the
  // credentials written into it (AURLCredentials), which count unless the panel gives a
  // user. Raises EvynRequestSetting naming the control for a method, header line or proxy
  // it cannot use.
  void Apply(const TvynResolvedRequest& ARequest, const String& AURL, const TvynURLCredentials& AURLCredentials,
             TvynHeaderLinesClient& AClient, TvynEventSource& ASource);
  // The TLS options the panel sets (a change needs a new TLS handler).
  String CertFile() const;
  String KeyFile() const;

  // Fills the controls and the URL from the request file AFileName (the one chosen when
  // it holds several) and the environments from the files beside it; the error's
  // message when it cannot, empty on success (nothing changes then).
  QString OpenRequestFile(const QString& AFileName);
  // Writes the request to AFileName, whose folder its file lines are then read from;
  // refuses to replace a file of several requests. The error's message, empty on success.
  QString SaveRequestFile(const QString& AFileName);
  // The request as the file holds it: the controls, and the parts of the opened
  // request that have none (name, variables, option tags, response handlers).
  TvynRequestFileEntry Entry() const;
  // AEntry's Variables are all those that apply to it (VariablesFor).
  void SetEntry(const TvynRequestFileEntry& AEntry);

private:
  void AuthChanged();
  void btnOpenClick();
  void btnSaveClick();

  // The request's method, URL, headers (the sign-in controls' aside) and body as the
  // controls hold them, with the opened request's other parts, and where each was read
  // while it is unchanged.
  TvynRequestFileEntry ControlsEntry() const;

  QLineEdit* FURL;
  TMemoryStream FBody;  // the body of the running request
  TvynRequestFileEntry FOpened;  // as last opened or set, with where its parts were read
  String FDirectory;             // of the opened file: the folder its file lines are read from
  TvynRequestEnvironments FEnvironments;
};

}  // namespace vyn
