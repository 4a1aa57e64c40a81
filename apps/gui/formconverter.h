// The converter window: choose a folder or a map, convert, watch the log.
#pragma once

#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "converter/batch.h"
#include "dialogs.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kv::gui {

// The screen's pointer shapes the window uses.
enum class TPointer { Default, Hourglass, Arrow };

class TFormConverter : public QWidget {
  Q_OBJECT

 public:
  // Without dialogs the window uses the system's.
  explicit TFormConverter(std::shared_ptr<TDialogs> dialogs = nullptr, QWidget* parent = nullptr);
  ~TFormConverter() override;

  static constexpr int ClientWidth = 584;
  static constexpr int ClientHeight = 462;

  // Panel 0 lists and starts, panel 1 shows a run's progress.
  void ShowPanel(int n);
  int FrontPanel() const { return FFrontPanel; }
  bool Running() const { return FRun != nullptr; }
  TPointer Pointer() const { return FPointer; }
  // Folder runs convert on this many workers (at first one per processor);
  // the next run takes a new number.
  void SetJobs(int jobs) { FJobs = std::max(jobs, 1); }
  int Jobs() const { return FJobs; }
  // The runs' workers run this program (the installed worker unless told
  // otherwise); the next run takes it.
  void SetWorkerProgram(std::string program) { FWorkerProgram = std::move(program); }
  // The bounds of a map's CPU time and a worker's memory (the defaults
  // unless told otherwise); the next run takes them.
  void SetWorkerLimits(const converter::workerprotocol::TWorkerLimits& limits) { FWorkerLimits = limits; }

  // A folder is chosen and listed, a legacy map converted; anything else is
  // refused. False when nothing was done.
  bool OpenPath(const QString& path);

  // The buttons' handlers.
  void BtnSourceFolderClick();
  void BtnConvertFolderClick();
  void BtnConvertMapClick();
  void BtnCancelConvertClick();

 Q_SIGNALS:
  // A line was appended to the log.
  void LineLogged(const QString& line);
  // A run has ended and panel 0 is in front again.
  void RunFinished();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class TRun;
  class TWorkerListener;
  enum class TRunKind { SingleMap, Folder };

  void BuildControls();
  void SetPointer(TPointer pointer);
  void SetSourceFolder(const QString& folder);
  void ListMaps();
  void ConvertSingleMap();
  void ConvertFile(const QString& file);
  void ConvertFolder();
  void StartRun(TRunKind kind, const std::string& path);
  void AppendLog(const QString& line);
  void SetProgress(int position, int maximum);
  void ShowRunMessage(const QString& text);
  void EndRun();
  bool AskToInterrupt();
  QString DroppedPath(const QDropEvent* event) const;

  std::shared_ptr<TDialogs> FDialogs;
  TPointer FPointer = TPointer::Default;
  int FFrontPanel = 0;

  QWidget* PanelTop = nullptr;
  QLabel* ImageKV = nullptr;
  QLabel* ImageArrow = nullptr;
  QLabel* ImageKVN = nullptr;
  QLabel* lblTitle1 = nullptr;
  QLabel* lblTitle2 = nullptr;
  QWidget* PanelSelect = nullptr;
  QLabel* lblSourceFolderTitle = nullptr;
  QPushButton* BtnSourceFolder = nullptr;
  QLabel* lblSourceFolder = nullptr;
  QPushButton* BtnConvertFolder = nullptr;
  QLabel* LabelWhereTitle = nullptr;
  QLabel* Label1 = nullptr;
  // Folder runs leave maps whose packages are up to date as they are.
  QCheckBox* chkUpdate = nullptr;
  QPushButton* BtnConvertMap = nullptr;
  QLabel* lblWhere2Title = nullptr;
  QPlainTextEdit* Log = nullptr;
  QWidget* PanelConvert = nullptr;
  QLabel* lblProgressTitle = nullptr;
  QProgressBar* progressBar = nullptr;
  QPushButton* BtnCancelConvert = nullptr;

  // The run in progress: its driver works on a thread of its own.
  std::unique_ptr<TRun> FRun;
  TRunKind FRunKind = TRunKind::Folder;
  std::atomic<bool> FCancelRequested{false};
  int FJobs = converter::TBatchDriver::DefaultJobs();
  std::string FWorkerProgram;  // empty for the installed one
  converter::workerprotocol::TWorkerLimits FWorkerLimits;
  bool FCloseAfterRun = false;
  QStringList FSkippedFolders;  // of the run in progress: "folder: reason"

  friend class TFormConverterTest;
};

// Makes the Tahoma-metric faces of fonts-wine known to the application
// when fontconfig does not offer Tahoma itself.
void LoadTahoma();

}  // namespace kv::gui
