// Takes the pictures of the window in docs/: after a folder run over a copy
// of the example maps (window.png), and during a run (window-run.png).
// Usage: gui_screenshots EXAMPLES_FOLDER OUTPUT_FOLDER (under xvfb-run).
#include <QApplication>
#include <QEventLoop>
#include <clocale>
#include <filesystem>

#include "formconverter.h"

namespace fs = std::filesystem;

namespace {

// Chooses the given folder and closes every box at once.
class TAnswers : public kv::gui::TDialogs {
 public:
  QString Folder;
  QString PickFolder(QWidget*, const QString&) override { return Folder; }
  QString PickMap(QWidget*, const QString&) override { return {}; }
  void Message(QWidget*, const QString&) override {}
  bool Confirm(QWidget*, const QString&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  if (argc != 3) return 2;
  kv::gui::LoadTahoma();
  const fs::path scratch = fs::temp_directory_path() / "kvconv-screenshots";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::copy(argv[1], scratch / "esempi", fs::copy_options::recursive);
  const QString out = QString::fromLocal8Bit(argv[2]);

  auto answers = std::make_shared<TAnswers>();
  answers->Folder = QString::fromStdString((scratch / "esempi").string());
  kv::gui::TFormConverter form(answers);
  form.show();
  QEventLoop loop;
  QObject::connect(&form, &kv::gui::TFormConverter::RunFinished, &loop, &QEventLoop::quit);

  form.BtnSourceFolderClick();
  form.BtnConvertFolderClick();
  loop.exec();
  form.grab().save(out + "/window.png");

  // The second run is pictured as its second map starts.
  bool taken = false;
  QObject::connect(&form, &kv::gui::TFormConverter::LineLogged, &form, [&](const QString& line) {
    if (taken || !line.startsWith("2/")) return;
    taken = true;
    form.repaint();
    form.grab().save(out + "/window-run.png");
  });
  form.BtnConvertFolderClick();
  loop.exec();
  fs::remove_all(scratch);
  return taken ? 0 : 1;
}
