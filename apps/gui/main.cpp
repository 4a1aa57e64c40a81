// kvconv-gui: the converter window. An optional path argument is opened as
// if chosen in the window: a folder is listed, a legacy map converted.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <clocale>

#include "formconverter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Dates follow the user's locale; numbers never do.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName("kvconv-gui");
  QGuiApplication::setDesktopFileName("kvconv-gui");
  kv::gui::LoadTahoma();
  // The window speaks Italian, and so do Qt's own pickers and buttons.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Italian), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);

  kv::gui::TFormConverter form;
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    const QString path = args.at(1);
    QTimer::singleShot(0, &form, [&form, path] { form.OpenPath(path); });
  }
  return QApplication::exec();
}
