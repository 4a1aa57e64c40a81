#include "formconverter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <functional>

#include "converter/runreport.h"
#include "model/codepage.h"
#include "svgpixmap.h"

// The pictures live in a static library: their resources are registered here.
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace kv::gui {

using converter::TBatchDriver;

namespace {

const char* const NoFolderText = "Nessuna cartella selezionata";
const char* const ConfirmInterruptText = "Confermi l'interruzione della conversione?";
const char* const UpdateText = "Solo mappe nuove o modificate";
const char* const SkippedFoldersText = "Cartelle non lette (le mappe che contengono non sono state convertite):";
const char* const StopAfterMapText = "Interruzione richiesta: la conversione si fermerà al termine della mappa in corso.";
const char* const StopAfterMapsText =
    "Interruzione richiesta: la conversione si fermerà al termine delle mappe in corso.";

// The driver's texts are UTF-8 in std::string and the widgets' are QString; this and ToUtf8 are
// the crossing points. The size is passed along, so the text need not end at a zero byte.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }

// Called for each TRun, so the date separators are read from the locale again at every run.
converter::TConvertOptions ConvertOptions() {
  converter::TConvertOptions options;
  options.CodePage = TCodePage::Find("1252");
  options.Separators = converter::LocaleDateSeparators();
  return options;
}

// Sized in pixels rather than points, because the controls sit at fixed pixel positions and text
// sized in points would change with the screen's resolution.
QFont TahomaFont(int pixelHeight, bool bold = false) {
  QFont font("Tahoma");
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

// A font whose cell (ascent and descent) is at most `cellHeight` pixels: the
// sized captions were laid out for that height.
QFont TahomaCellFont(int cellHeight, bool bold = false) {
  // The pixel size does not include all of the ascent and descent, so the search starts at the
  // cell height and steps down. If size 19 measures 23 pixels high, 18 is tried next; size 1 ends
  // the search whatever it measures.
  QFont font = TahomaFont(cellHeight, bold);
  while (font.pixelSize() > 1 && QFontMetrics(font).height() > cellHeight) font.setPixelSize(font.pixelSize() - 1);
  return font;
}

// The label is sized for the font inherited from its parent. A caller that then sets another font
// must call adjustSize again, or the text may be cut off. The parent owns the label, as with the
// other Make functions.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->move(x, y);
  label->adjustSize();
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(place);
  return button;
}

// The picture keeps its proportions, so it may be smaller than the label and is centred in it. If
// it cannot be rendered the pixmap is null and the label stays blank.
QLabel* MakeImage(QWidget* parent, const char* name, const char* svg, QRect place) {
  auto* image = new QLabel(parent);
  image->setObjectName(name);
  image->setGeometry(place);
  image->setAlignment(Qt::AlignCenter);
  image->setPixmap(RenderSvg(svg, place.size()));
  return image;
}

QWidget* MakePanel(QWidget* parent, const char* name, QRect place) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  panel->setGeometry(place);
  // The panels overlap, so each must paint its own background; otherwise the controls of the one
  // beneath would show through.
  panel->setAutoFillBackground(true);
  panel->setBackgroundRole(QPalette::Button);
  return panel;
}

}  // namespace

// Needs the application object, and must run before the window is built, since labels are measured
// with the font at that point. With neither an installed Tahoma nor the file, Qt substitutes
// another face.
void LoadTahoma() {
  if (QFontDatabase::families().contains("Tahoma")) return;
  // Only the regular face: the bold one of fonts-wine draws regular strokes,
  // so bold labels are the regular face emboldened.
  const char* face = "/usr/share/wine/fonts/tahoma.ttf";
  if (QFileInfo::exists(face)) QFontDatabase::addApplicationFont(face);
}

// Posts what the driver reports on the worker thread to the window, in order.
// Message boxes and the points where the window would process its messages
// wait until the window has handled everything posted before them.
class TFormConverter::TWorkerListener : public converter::TBatchListener {
 public:
  // Both references must outlive the worker thread. TRun holds the listener, and the window joins
  // the thread before it drops the TRun.
  TWorkerListener(TFormConverter& form, TRun& run) : FForm(form), FRun(run) {}

  void Log(const std::string& line) override {
    Post([form = &FForm, text = FromUtf8(line)] { form->AppendLog(text); });
  }
  // The run goes on (and ends) once the box is closed. A folder run's box
  // comes at its end: the report of the run is written first, and the box
  // names it.
  void Message(const std::string& text) override {
    std::string box = text;
    if (FForm.FRunKind == TRunKind::Folder) box += "\n\n" + WriteReport();
    Sync([form = &FForm, box = FromUtf8(box)] { form->ShowRunMessage(box); });
  }
  // The log is all the window keeps of a run: what a package lacks goes there.
  void Reported(const converter::TMapRecord& map) override {
    for (const std::string& w : map.Report.Warnings) Log("Avviso: " + EscapedText(w));
  }
  void Progress(int position, int maximum) override {
    Post([form = &FForm, position, maximum] { form->SetProgress(position, maximum); });
  }
  void FolderSkipped(const std::string& folder, const std::string& reason) override {
    Post([form = &FForm, line = FromUtf8(EscapedText(folder + ": " + reason))] { form->FSkippedFolders << line; });
  }
  void ProcessMessages() override;
  // Writes the report of the folder run beside its packages' folder, named
  // after it, where no file of the user's is; what the box says of it.
  std::string WriteReport();

  // Queues `fn` for the window's thread and returns at once; calls posted by one thread run in the
  // order posted. Calls still queued when the window is destroyed are discarded by Qt, so `fn`
  // must not be counted on for cleanup.
  template <class F>
  void Post(F&& fn) {
    QMetaObject::invokeMethod(&FForm, std::forward<F>(fn), Qt::QueuedConnection);
  }
  // Waits until the window has handled everything posted before, and then
  // `first` (when given).
  void Sync(std::function<void()> first = nullptr);

 private:
  TFormConverter& FForm;
  TRun& FRun;
};

class TFormConverter::TRun {
 public:
  explicit TRun(TFormConverter& form) : Listener(form, *this), Driver(Listener, ConvertOptions(), form.FJobs, form.FWorkerLimits) {
    if (!form.FWorkerProgram.empty()) Driver.SetWorkerProgram(form.FWorkerProgram);
  }

  // Lets a worker waiting in Sync go on without the window.
  void Detach() {
    {
      // Changed under the mutex so that a worker between testing its condition and going to sleep
      // cannot miss it.
      std::lock_guard lock(Mutex);
      Detached = true;
    }
    Acked.notify_all();
  }

  // Declared before Driver, which refers to it: it is therefore built first and destroyed last.
  TWorkerListener Listener;
  TBatchDriver Driver;
  // Must be joined before the TRun is destroyed, because destroying a joinable std::thread ends
  // the program. EndRun and the window's destructor both do so.
  std::thread Thread;
  std::mutex Mutex;
  std::condition_variable Acked;
  uint64_t PostedSyncs = 0;  // worker side
  uint64_t AckedSyncs = 0;   // under Mutex
  bool Detached = false;     // under Mutex
};

// Each call takes the next number and posts a lambda that acknowledges it. With two calls
// acknowledged, the third waits until AckedSyncs reaches 3; the queue's order means everything
// posted earlier has then been handled. Never call this on the window's thread: it would wait for
// an acknowledgement that only that thread can give.
void TFormConverter::TWorkerListener::Sync(std::function<void()> first) {
  const uint64_t seq = ++FRun.PostedSyncs;
  Post([run = &FRun, seq, first = std::move(first)] {
    // Runs before the acknowledgement and outside the mutex, so a message box may stay open here
    // while the worker waits and Detach can still take the lock.
    if (first) first();
    {
      std::lock_guard lock(run->Mutex);
      run->AckedSyncs = std::max(run->AckedSyncs, seq);
    }
    run->Acked.notify_all();
  });
  std::unique_lock lock(FRun.Mutex);
  // The condition is tested before sleeping, so an acknowledgement that came before this line is
  // not lost.
  FRun.Acked.wait(lock, [&] { return FRun.Detached || FRun.AckedSyncs >= seq; });
}

std::string TFormConverter::TWorkerListener::WriteReport() {
  const converter::TRunRecord& record = FRun.Driver.Record();
  if (record.Folders.empty()) return {};
  const std::string file = converter::RunReportPath(record.Folders.back());
  if (const TResult<> written = converter::WriteRunReport(file, record, converter::LocaleDateSeparators()); !written)
    return "Rapporto della conversione non scritto: " + EscapedText(written.Why());
  return "Rapporto della conversione: " + EscapedText(file);
}

void TFormConverter::TWorkerListener::ProcessMessages() {
  Sync();
  // A cancel answered before the run cleared its flag still counts.
  if (FForm.FCancelRequested.load()) FRun.Driver.RequestCancel();
}

TFormConverter::TFormConverter(std::shared_ptr<TDialogs> dialogs, QWidget* parent)
    : QWidget(parent), FDialogs(dialogs ? std::move(dialogs) : std::make_shared<TQtDialogs>()) {
  // Comes before the first RenderSvg of a ":/icons" path. The function stands outside the
  // namespace because Q_INIT_RESOURCE cannot be used inside one.
  InitIconResources();
  setObjectName("FormConverter");
  setWindowTitle("Convertore mappe");
  setWindowIcon(QIcon(RenderSvg(":/icons/kvconv-gui.svg", QSize(256, 256))));
  // Set before BuildControls: the children inherit it, and their adjustSize calls measure with it.
  setFont(TahomaFont(11));
  resize(ClientWidth, ClientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // On an available area of 1920 by 1080 at the origin the centre is (959, 539), and taking off
    // half the window, (292, 231), puts its corner at (667, 308).
    move(area.center() - QPoint(ClientWidth / 2, ClientHeight / 2));
  }
  setAcceptDrops(true);
  BuildControls();
  // PanelConvert is created last and so lies on top until this call raises PanelSelect.
  ShowPanel(0);
}

// The order matters. The cancel is requested first, so the driver can stop early; Detach then
// frees a worker waiting in Sync, which this thread can no longer acknowledge. Without it the join
// could wait forever.
TFormConverter::~TFormConverter() {
  if (FRun) {
    FCancelRequested = true;
    FRun->Driver.RequestCancel();
    FRun->Detach();
    FRun->Thread.join();
  }
  // The override pointer belongs to the application and would outlast the window.
  if (FPointer != TPointer::Default) SetPointer(TPointer::Default);
}

void TFormConverter::BuildControls() {
  PanelTop = MakePanel(this, "PanelTop", {0, 0, 584, 81});
  ImageKV = MakeImage(PanelTop, "ImageKV", ":/icons/kv.svg", {8, 8, 64, 64});
  ImageArrow = MakeImage(PanelTop, "ImageArrow", ":/icons/arrow.svg", {78, 17, 83, 40});
  ImageKVN = MakeImage(PanelTop, "ImageKVN", ":/icons/kvn.svg", {167, 11, 64, 64});
  // The labels are reached through pointers to the members, so one loop creates both titles; `y`
  // also tells them apart for the left edge, 237 for the first and 240 for the second.
  for (auto [label, name, text, y] : {std::tuple{&lblTitle1, "lblTitle1", "Convertitore Korvelo", 11},
                                      std::tuple{&lblTitle2, "lblTitle2", "dal formato KV al formato KVN", 34}}) {
    *label = new QLabel(text, PanelTop);
    (*label)->setObjectName(name);
    (*label)->setGeometry(y == 11 ? 237 : 240, y, 329, 23);
    (*label)->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    (*label)->setFont(TahomaCellFont(19));
  }

  PanelSelect = MakePanel(this, "PanelSelect", {0, 81, 584, 381});
  lblSourceFolderTitle = MakeLabel(PanelSelect, "lblSourceFolderTitle", "Cartella delle mappe KV da convertire", 8, 6);
  lblSourceFolderTitle->setFont(TahomaFont(11, true));
  lblSourceFolderTitle->adjustSize();
  BtnSourceFolder = MakeButton(PanelSelect, "BtnSourceFolder", "Seleziona cartella...", {8, 25, 160, 25});
  lblSourceFolder = MakeLabel(PanelSelect, "lblSourceFolder", NoFolderText, 174, 30);
  BtnConvertFolder = MakeButton(PanelSelect, "BtnConvertFolder", "Converti tutte le mappe", {8, 58, 160, 25});
  // Stays disabled until ListMaps has been given a folder. Until then lblSourceFolder holds the
  // placeholder text, which a folder run would take as its path.
  BtnConvertFolder->setEnabled(false);
  LabelWhereTitle = MakeLabel(PanelSelect, "LabelWhereTitle",
                              "nella cartella [nome originale]_KVN a fianco della cartella selezionata", 174, 63);
  Label1 = MakeLabel(PanelSelect, "Label1", "OPPURE", 64, 89);
  // Below the folder run's own line, beside "OPPURE", clear of the
  // single-map button below.
  chkUpdate = new QCheckBox(UpdateText, PanelSelect);
  chkUpdate->setObjectName("chkUpdate");
  chkUpdate->move(174, 86);
  chkUpdate->adjustSize();
  BtnConvertMap = MakeButton(PanelSelect, "BtnConvertMap", "Converti una mappa singola", {8, 108, 160, 25});
  lblWhere2Title = MakeLabel(PanelSelect, "lblWhere2Title", "come file KVN accanto alla mappa selezionata", 174, 113);
  Log = new QPlainTextEdit(PanelSelect);
  Log->setObjectName("Log");
  Log->setGeometry(0, 139, 584, 260);
  Log->setReadOnly(true);
  Log->setLineWrapMode(QPlainTextEdit::NoWrap);
  Log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  // Shares its top edge with PanelSelect but is only 140 pixels high. Raised, it covers the
  // buttons and leaves the log, which starts at 139, in view during a run.
  PanelConvert = MakePanel(this, "PanelConvert", {0, 81, 584, 140});
  lblProgressTitle = new QLabel("Avanzamento della conversione", PanelConvert);
  lblProgressTitle->setObjectName("lblProgressTitle");
  lblProgressTitle->setGeometry(182, 25, 236, 18);
  lblProgressTitle->setFont(TahomaCellFont(18, true));
  // Wider than its designed box in the faces at hand: it grows about its centre.
  lblProgressTitle->setAlignment(Qt::AlignCenter);
  // The centre stays at 182 + 118 = 300. A caption 260 pixels wide starts at 300 - 130 = 170 and
  // ends at 430.
  if (const int wide = lblProgressTitle->sizeHint().width(); wide > 236)
    lblProgressTitle->setGeometry(182 + 118 - wide / 2, 25, wide, 18);
  progressBar = new QProgressBar(PanelConvert);
  progressBar->setObjectName("progressBar");
  progressBar->setGeometry(8, 56, 561, 17);
  progressBar->setTextVisible(false);
  BtnCancelConvert = MakeButton(PanelConvert, "BtnCancelConvert", "Annulla", {253, 100, 75, 25});

  connect(BtnSourceFolder, &QPushButton::clicked, this, &TFormConverter::BtnSourceFolderClick);
  connect(BtnConvertFolder, &QPushButton::clicked, this, &TFormConverter::BtnConvertFolderClick);
  connect(BtnConvertMap, &QPushButton::clicked, this, &TFormConverter::BtnConvertMapClick);
  connect(BtnCancelConvert, &QPushButton::clicked, this, &TFormConverter::BtnCancelConvertClick);
}

// Sizes are worked out from the designed ones, not the current ones, so repeated resizing adds no
// drift: a window 684 wide has dw = 100 and a progress bar of 661. Qt holds back the resize event
// of a hidden widget until it is shown, so the constructor's resize does not reach the controls
// before they exist.
void TFormConverter::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Anchors: the titles, panels, log and progress bar follow the window's edges.
  const int dw = width() - ClientWidth, dh = height() - ClientHeight;
  PanelTop->resize(584 + dw, 81);
  lblTitle1->resize(329 + dw, 23);
  lblTitle2->resize(329 + dw, 23);
  PanelSelect->resize(584 + dw, 381 + dh);
  Log->resize(584 + dw, 260 + dh);
  PanelConvert->resize(584 + dw, 140);
  progressBar->resize(561 + dw, 17);
}

// Changes the stacking order and hides nothing. A number other than 0 or 1 leaves the panels and
// FFrontPanel as they were.
void TFormConverter::ShowPanel(int n) {
  if (n == 0)
    PanelSelect->raise();
  else if (n == 1)
    PanelConvert->raise();
  else
    return;
  FFrontPanel = n;
}

// Qt keeps override pointers on a stack. Emptying it first leaves at most one entry, so calls need
// not be paired and Default simply means an empty stack.
void TFormConverter::SetPointer(TPointer pointer) {
  // Set for the whole application, as the screen's pointer.
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  if (pointer == TPointer::Hourglass) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  if (pointer == TPointer::Arrow) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  FPointer = pointer;
}

void TFormConverter::AppendLog(const QString& line) {
  Log->appendPlainText(line);
  Q_EMIT LineLogged(line);
}

void TFormConverter::SetProgress(int position, int maximum) {
  // A bar without a range would show a busy indicator.
  progressBar->setRange(0, std::max(maximum, 1));
  // Set after the range, since QProgressBar ignores a value outside its current range.
  progressBar->setValue(position);
}

// The label is also where the chosen folder is kept: ListMaps and ConvertFolder read their path
// from its text, so nothing else may be written to it.
void TFormConverter::SetSourceFolder(const QString& folder) {
  lblSourceFolder->setText(folder);
  lblSourceFolder->adjustSize();
}

void TFormConverter::BtnSourceFolderClick() {
  const QString folder = FDialogs->PickFolder(this, lblSourceFolder->text());
  if (folder.isEmpty()) return;
  SetSourceFolder(QDir::toNativeSeparators(QDir::cleanPath(folder)));
  ListMaps();
}

// Works on the window's thread with a short-lived driver, so lines go straight to AppendLog and
// the window does not respond until the listing ends. FRun stays null throughout.
void TFormConverter::ListMaps() {
  SetPointer(TPointer::Hourglass);
  BtnConvertFolder->setEnabled(true);
  struct TLogListener : converter::TBatchListener {
    TFormConverter* Form;
    void Log(const std::string& line) override { Form->AppendLog(FromUtf8(line)); }
    void Message(const std::string&) override {}
  } listener;
  listener.Form = this;
  TBatchDriver(listener, {}).ListMaps(ToUtf8(lblSourceFolder->text()));
  SetPointer(TPointer::Default);
}

void TFormConverter::BtnConvertMapClick() { ConvertSingleMap(); }

void TFormConverter::ConvertSingleMap() {
  SetProgress(0, 1);
  const QString file = FDialogs->PickMap(this, lblSourceFolder->text());
  if (file.isEmpty()) return;
  ConvertFile(file);
}

void TFormConverter::ConvertFile(const QString& file) {
  // Repeated here because OpenPath arrives without passing through ConvertSingleMap.
  SetProgress(0, 1);
  SetPointer(TPointer::Hourglass);
  ShowPanel(1);
  StartRun(TRunKind::SingleMap, ToUtf8(file));
}

void TFormConverter::BtnConvertFolderClick() { ConvertFolder(); }

void TFormConverter::ConvertFolder() {
  SetPointer(TPointer::Hourglass);
  FCancelRequested = false;
  ShowPanel(1);
  StartRun(TRunKind::Folder, ToUtf8(lblSourceFolder->text()));
}

// Callers must make sure no run is in progress: replacing a TRun whose thread is still joinable
// would end the program.
void TFormConverter::StartRun(TRunKind kind, const std::string& path) {
  FRunKind = kind;
  FSkippedFolders.clear();
  FRun = std::make_unique<TRun>(*this);
  TRun* run = FRun.get();
  // The checkbox is read here, on the window's thread and before the worker exists; a single map
  // is converted whatever it says.
  run->Driver.SetUpdate(kind == TRunKind::Folder && chkUpdate->isChecked());
  run->Thread = std::thread([this, run, kind, path] {
    if (kind == TRunKind::SingleMap)
      run->Driver.ConvertSingleMap(path);
    else
      run->Driver.ConvertFolder(path);
    // Posted last, so the log lines and boxes of the run are handled before EndRun. Being queued,
    // it cannot run until StartRun has returned, even if the conversion ends at once.
    run->Listener.Post([this] { EndRun(); });
  });
}

void TFormConverter::ShowRunMessage(const QString& text) {
  // The user has already asked to close, so no box holds that up. Sync still acknowledges the
  // call, and the worker goes on.
  if (FCloseAfterRun) return;
  if (FRunKind == TRunKind::SingleMap) SetPointer(TPointer::Default);
  // The log keeps to what it says of a run; the box adds the folders that
  // could not be searched.
  QString box = text;
  // Complete at this point for what was reported before the message, because Sync runs this after
  // the calls posted earlier.
  if (!FSkippedFolders.isEmpty())
    box += "\n\n" + QString(SkippedFoldersText) + "\n" + FSkippedFolders.join("\n");
  FDialogs->Message(this, box);
}

// The worker posts this as its last act, so the join is brief. FRun is cleared before the signal
// and before close(): receivers then see Running() false, and closeEvent accepts instead of
// ignoring.
void TFormConverter::EndRun() {
  FRun->Thread.join();
  FRun.reset();
  ShowPanel(0);
  SetPointer(TPointer::Default);
  Q_EMIT RunFinished();
  if (FCloseAfterRun) close();
}

// Confirm handles events while it is open, so EndRun may run inside it and destroy the TRun. FRun
// must be tested again afterwards, and no pointer to it kept across the question.
bool TFormConverter::AskToInterrupt() {
  SetPointer(TPointer::Arrow);
  // No map starts while the question is open.
  if (FRun) FRun->Driver.Hold();
  const bool yes = FDialogs->Confirm(this, ConfirmInterruptText);
  // Nothing to release in this case: the held driver went with its run.
  if (!Running()) {
    // The run ended while the question was open.
    SetPointer(TPointer::Default);
    return yes;
  }
  if (yes) {
    FCancelRequested = true;
    FRun->Driver.RequestCancel();
    // The plural is for folder runs with several workers. A single map gets the singular even when
    // Jobs() is 8.
    AppendLog(FRunKind == TRunKind::Folder && FRun->Driver.Jobs() > 1 ? StopAfterMapsText : StopAfterMapText);
  }
  SetPointer(TPointer::Hourglass);
  // Comes after RequestCancel, so that held workers find the cancel already made when they go on.
  FRun->Driver.Release();
  return yes;
}

void TFormConverter::BtnCancelConvertClick() { AskToInterrupt(); }

void TFormConverter::closeEvent(QCloseEvent* event) {
  // A second attempt to close, while the first waits for the run to end, is ignored without asking
  // again. EndRun calls close() when the run is over.
  if (!Running() || FCloseAfterRun) {
    if (Running())
      event->ignore();
    else
      event->accept();
    return;
  }
  // The window closes once the current map is finished.
  if (AskToInterrupt() && Running()) FCloseAfterRun = true;
  if (Running())
    event->ignore();
  else
    event->accept();
}

bool TFormConverter::OpenPath(const QString& path) {
  if (Running()) return false;
  const QFileInfo info(path);
  // The path is made absolute and tidied before it is shown: "/maps/old/../a.kv" becomes
  // "/maps/a.kv".
  const QString absolute = QDir::toNativeSeparators(QDir::cleanPath(info.absoluteFilePath()));
  // Tested before the name, so a folder called "x.kv" is listed and not converted.
  if (info.isDir()) {
    SetSourceFolder(absolute);
    ListMaps();
    return true;
  }
  if (info.isFile() && TBatchDriver::IsMapFileName(ToUtf8(info.fileName()))) {
    ConvertFile(absolute);
    return true;
  }
  return false;
}

// Gives the path of a drop the window can take, or an empty text. It must be exactly one local
// item, a folder or a map file, and no run may be in progress; two maps dropped together are
// refused.
QString TFormConverter::DroppedPath(const QDropEvent* event) const {
  const QMimeData* data = event->mimeData();
  if (Running() || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) return {};
  const QFileInfo info(url.toLocalFile());
  if (info.isDir() || (info.isFile() && TBatchDriver::IsMapFileName(ToUtf8(info.fileName()))))
    return info.absoluteFilePath();
  return {};
}

void TFormConverter::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedPath(event).isEmpty()) event->acceptProposedAction();
}

void TFormConverter::dropEvent(QDropEvent* event) {
  // Checked again at the drop, since a run may have started after the drag entered the window.
  const QString path = DroppedPath(event);
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  OpenPath(path);
}

}  // namespace kv::gui
