// kvconv-gui: the converter window. An optional path argument is opened as
// if chosen in the window: a folder is listed, a legacy map converted.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "formconverter.h"
#include "model/codepage.h"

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

// What the arguments ask for.
struct TCommand {
  enum { Window, Help, Version, Usage } Kind = Window;
  std::string Path;     // to open in the window; empty for none
  std::string Problem;  // why the arguments cannot be used
};

TCommand Parse(const std::vector<std::string>& args) {
  TCommand command;
  bool paths = false;  // after "--"
  for (const std::string& arg : args) {
    if (paths || arg.size() < 2 || arg[0] != '-') {
      if (command.Path.empty()) command.Path = arg;
    } else if (arg == "--") {
      paths = true;
    } else {
      command.Kind = arg == "--help"      ? TCommand::Help
                     : arg == "--version" ? TCommand::Version
                                          : TCommand::Usage;
      command.Problem = "opzione sconosciuta " + arg;
      return command;
    }
  }
  return command;
}

// Answers what is not a window: help, version, a usage error (status 2).
int Answer(const TCommand& command) {
  if (command.Kind == TCommand::Help) {
    std::cout << Usage;
  } else if (command.Kind == TCommand::Version) {
    std::cout << "kvconv-gui " << KVCONV_VERSION << "\n";
  } else {
    std::cerr << "kvconv-gui: " << kv::EscapedText(command.Problem) << "\n"
              << "Usare «kvconv-gui --help» per maggiori informazioni.\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version are answered without a display, when nothing else is
  // given; the rest once Qt has taken its own options (-platform, -style...)
  // out of the arguments.
  const TCommand early = Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (early.Kind == TCommand::Help || early.Kind == TCommand::Version) return Answer(early);
  QApplication app(argc, argv);
  std::vector<std::string> args;
  for (const QString& a : QApplication::arguments().mid(1)) args.push_back(a.toStdString());
  const TCommand command = Parse(args);
  if (command.Kind != TCommand::Window) return Answer(command);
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
  if (!command.Path.empty()) {
    const QString path = QString::fromStdString(command.Path);
    QTimer::singleShot(0, &form, [&form, path] { form.OpenPath(path); });
  }
  return QApplication::exec();
}

