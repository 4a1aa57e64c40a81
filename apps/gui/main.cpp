// kvconv-gui: the converter window. An optional path argument is opened as
// if chosen in the window: a folder is listed, a legacy map converted.
#include <QApplication>
#include <QTimer>
#include <clocale>

#include "formconverter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Dates follow the user's locale; numbers never do.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName("kvconv-gui");
  QGuiApplication::setDesktopFileName("kvconv-gui");
  kv::gui::LoadTahoma();

  kv::gui::TFormConverter form;
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    const QString path = args.at(1);
    QTimer::singleShot(0, &form, [&form, path] { form.OpenPath(path); });
  }
  return QApplication::exec();
}
