// kvconv-gui: the converter window. An optional path argument is opened as
// if chosen in the window: a folder is listed, a legacy map converted.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <clocale>
#include <cstring>
#include <iostream>

#include "formconverter.h"

namespace {

const char* const Usage =
    "Uso: kvconv-gui [PERCORSO]\n"
    "Apre la finestra del convertitore di mappe concettuali dal formato KV al\n"
    "formato KVN.\n"
    "\n"
    "  PERCORSO è una cartella, elencata come con «Seleziona cartella...», o una\n"
    "  mappa .kv, convertita come con «Converti una mappa singola».\n"
    "\n"
    "Opzioni:\n"
    "  --help     mostra questo aiuto ed esce\n"
    "  --version  mostra la versione ed esce\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered without a display.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << Usage;
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "kvconv-gui " << KVCONV_VERSION << "\n";
    return 0;
  }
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
