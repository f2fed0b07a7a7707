// The program: one SSE client window, run until it is closed.
//   sse-client [--ca FILE]   FILE: the CA file the window's settings start with
#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QString>
#include <cstdio>
#include <cstring>

#include "FSSEClient.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("SSE Client"));
  // The window is laid out for Tahoma; Debian ships a compatible face with Wine's fonts
  // (package fonts-wine), outside the system's font folders.
  if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
  vyn::TForm16 form;
  // The toolkit has taken its own arguments out of argv.
  if (argc == 3 && std::strcmp(argv[1], "--ca") == 0) {
    form.txtCAFile->setText(QString::fromLocal8Bit(argv[2]));
  } else if (argc > 1) {
    std::fputs("usage: sse-client [--ca FILE]\n", stderr);
    return 2;
  }
  form.show();
  return QApplication::exec();
}
