// The program: one SSE client window, run until it is closed.
//   sse-client [--ca FILE] [URL | REQUEST.http]
//   FILE: the CA file the window's settings start with; URL: the URL the window starts
//   with; REQUEST.http: the request file whose request the window starts with (the one
//   chosen when it holds several). Nothing is sent before "Get SSE".
#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QString>
#include <cstdio>
#include <cstring>

#include "FSSEClient.h"

namespace {

int Usage() {
  std::fputs("usage: sse-client [--ca FILE] [URL | REQUEST.http]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The window keeps the splits the user dragged under these names (QSettings).
  QApplication::setOrganizationName(QStringLiteral("vyn"));
  QApplication::setApplicationName(QStringLiteral("SSE Client"));
  // The window is laid out for Tahoma; Debian ships a compatible face with Wine's fonts
  // (package fonts-wine), outside the system's font folders.
  if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
  vyn::TForm16 form;
  // The toolkit has taken its own arguments out of argv.
  QString request;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ca") == 0 && i + 1 < argc) {
      form.txtCAFile->setText(QString::fromLocal8Bit(argv[++i]));
    } else if (argv[i][0] != '-' && request.isEmpty()) {
      request = QString::fromLocal8Bit(argv[i]);
    } else {
      return Usage();
    }
  }
  // A URL names its scheme; anything else is a request file.
  if (request.contains(QStringLiteral("://"))) {
    form.txtURL->setText(request);
  } else if (!request.isEmpty()) {
    if (const QString error = form.pnlRequest->OpenRequestFile(request); !error.isEmpty()) {
      std::fprintf(stderr, "sse-client: %s\n", error.toLocal8Bit().constData());
      return 2;
    }
  }
  form.show();
  return QApplication::exec();
}
