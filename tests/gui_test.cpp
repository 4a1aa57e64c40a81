// The converter window driven like a user, with the pickers and boxes
// replaced by scripted answers.
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <deque>
#include <functional>
#include <set>

#include "base/sanitizer.h"
#include "formconverter.h"
#include "model/codepage.h"
#include "testutil.h"

using kv::gui::TFormConverter;
using kv::gui::TPointer;
using kvtest::TempDir;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(TPointer)

namespace {

const QString kRule(30, '-');
const QString kStopAfterMap = "Interruzione richiesta: la conversione si fermerà al termine della mappa in corso.";
const QString kStopAfterMaps = "Interruzione richiesta: la conversione si fermerà al termine delle mappe in corso.";
const int kRunWait = 120000;  // generous: only a hung run reaches it

// One box or picker the window showed, and the window's state meanwhile:
// as the box opened and as it closed.
struct TShown {
  QString Kind;  // "folder", "map", "message", "confirm"
  QString Text;  // the start folder of a picker, the text of a box
  TPointer Pointer;
  int Panel;
  int Probe = 0;  // what the test's probe measured as the box opened
  TPointer PointerAtClose = TPointer::Default;
  int PanelAtClose = 0;
  int ProbeAtClose = 0;
  QStringList LogWhileOpen;  // the lines logged while the box was open
};

class TScriptedDialogs : public kv::gui::TDialogs {
 public:
  std::deque<QString> Folders, Maps;
  std::deque<bool> Answers;
  std::vector<TShown> Shown;
  TFormConverter* Form = nullptr;
  // How long a question or a message box stays open, as a person takes time
  // to read it; meanwhile the window goes on handling its events, as under
  // a real box.
  int QuestionMs = 0, MessageMs = 0;
  std::function<int()> Probe = [] { return 0; };

  QString PickFolder(QWidget*, const QString& start) override { return Take("folder", start, Folders); }
  QString PickMap(QWidget*, const QString& start) override { return Take("map", start, Maps); }
  void Message(QWidget*, const QString& text) override { StayOpen(Record("message", text), MessageMs); }
  bool Confirm(QWidget*, const QString& text) override {
    StayOpen(Record("confirm", text), QuestionMs);
    const bool yes = Answers.front();
    Answers.pop_front();
    return yes;
  }
  QStringList Texts(const QString& kind) const {
    QStringList out;
    for (const TShown& s : Shown)
      if (s.Kind == kind) out << s.Text;
    return out;
  }

 private:
  QStringList Log() const {
    return Form->findChild<QPlainTextEdit*>("Log")->toPlainText().split('\n', Qt::SkipEmptyParts);
  }
  size_t Record(const QString& kind, const QString& text) {
    TShown shown;
    shown.Kind = kind;
    shown.Text = text;
    shown.Pointer = Form->Pointer();
    shown.Panel = Form->FrontPanel();
    shown.Probe = Probe();
    Shown.push_back(shown);
    return Shown.size() - 1;
  }
  void StayOpen(size_t shown, int ms) {
    const qsizetype lines = Log().size();
    if (ms > 0) {
      QEventLoop open;
      QTimer::singleShot(ms, &open, &QEventLoop::quit);
      open.exec();
    }
    TShown& s = Shown[shown];
    s.PointerAtClose = Form->Pointer();
    s.PanelAtClose = Form->FrontPanel();
    s.ProbeAtClose = Probe();
    s.LogWhileOpen = Log().mid(lines);
  }
  QString Take(const QString& kind, const QString& start, std::deque<QString>& answers) {
    Record(kind, start);
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The report of a run of the folder `root`: beside the packages' folder,
// named after it.
std::string ReportOf(const std::string& root) { return root + "_KVN-rapporto.html"; }

// A folder run's final box: its text, and the report of the run (its name
// escaped, as every name the window shows).
QString WithReport(const QString& text, const std::string& root) {
  return text + "\n\nRapporto della conversione: " + Q(kv::EscapedText(ReportOf(root)));
}

// Folders nested so deep below `root` that the path of the deepest ones is
// longer than a path may be: no one, not even root, can open them by it.
// Made and removed through their parents' descriptors.
constexpr int kDeepLevels = 22;
const std::string kDeepName(200, 'd');

void DeepFolders(int parent, int levels, bool make) {
  if (levels == 0) return;
  if (make) ::mkdirat(parent, kDeepName.c_str(), 0755);
  const int fd = ::openat(parent, kDeepName.c_str(), O_DIRECTORY);
  if (fd >= 0) {
    DeepFolders(fd, levels - 1, make);
    ::close(fd);
  }
  if (!make) ::unlinkat(parent, kDeepName.c_str(), AT_REMOVEDIR);
}

void DeepFolders(const std::string& root, bool make) {
  const int fd = ::open(root.c_str(), O_DIRECTORY);
  DeepFolders(fd, kDeepLevels, make);
  ::close(fd);
}

}  // namespace

class GuiTest : public QObject {
  Q_OBJECT

 private:
  std::shared_ptr<TScriptedDialogs> FDialogs;
  std::unique_ptr<TFormConverter> FForm;

  template <class T>
  T* Child(const char* name) {
    T* w = FForm->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
  QStringList LogLines() { return Child<QPlainTextEdit>("Log")->toPlainText().split('\n', Qt::SkipEmptyParts); }
  void Click(const char* button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
  bool WaitForRun(const std::function<void()>& start) {
    QSignalSpy finished(FForm.get(), &TFormConverter::RunFinished);
    start();
    return finished.count() > 0 || finished.wait(kRunWait);
  }
  // Chooses the folder through the folder picker.
  void ChooseFolder(const std::string& folder) {
    FDialogs->Folders.push_back(Q(folder));
    Click("BtnSourceFolder");
  }
  static void MakeMaps(const std::string& root, int count, const std::set<int>& broken) {
    for (int i = 1; i <= count; ++i)
      kvtest::WriteMapFile(root + "/m" + (i < 10 ? "0" : "") + std::to_string(i) + ".kv", !broken.count(i));
  }

 private Q_SLOTS:
  void initTestCase() {
    std::setlocale(LC_NUMERIC, "C");
    kv::gui::LoadTahoma();
  }
  void init() {
    FDialogs = std::make_shared<TScriptedDialogs>();
    FForm = std::make_unique<TFormConverter>(FDialogs);
    FDialogs->Form = FForm.get();
    FForm->show();
  }
  void cleanup() { FForm.reset(); }

  void startState() {
    QCOMPARE(FForm->windowTitle(), QString("Convertore mappe"));
    QCOMPARE(FForm->size(), QSize(584, 462));
    QCOMPARE(FForm->FrontPanel(), 0);
    QVERIFY(!Child<QPushButton>("BtnConvertFolder")->isEnabled());
    QCOMPARE(Child<QLabel>("lblSourceFolder")->text(), QString("Nessuna cartella selezionata"));
    QVERIFY(Child<QPlainTextEdit>("Log")->isReadOnly());
    QCOMPARE(FForm->font().pixelSize(), 11);
    if (QFileInfo::exists("/usr/share/wine/fonts/tahoma.ttf")) QCOMPARE(QFontInfo(FForm->font()).family(), QString("Tahoma"));
    // The sized captions' fonts fill their designed cell heights.
    for (auto [name, cell] : {std::pair{"lblTitle1", 19}, {"lblTitle2", 19}, {"lblProgressTitle", 18}}) {
      const QFontMetrics metrics(Child<QLabel>(name)->font());
      QVERIFY(metrics.height() <= cell);
      QVERIFY(metrics.height() > cell - 3);
    }
    QVERIFY(Child<QLabel>("lblProgressTitle")->font().bold());
    QVERIFY(!Child<QLabel>("ImageKV")->pixmap().isNull());
    QVERIFY(!Child<QLabel>("ImageArrow")->pixmap().isNull());
    QVERIFY(!Child<QLabel>("ImageKVN")->pixmap().isNull());
    QVERIFY(!FForm->windowIcon().isNull());
  }

  void layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    const std::tuple<const char*, QRect, const char*> rows[] = {
        {"PanelTop", {0, 0, 584, 81}, ""},
        {"ImageKV", {8, 8, 64, 64}, ""},
        {"ImageArrow", {78, 17, 83, 40}, ""},
        {"ImageKVN", {167, 11, 64, 64}, ""},
        {"lblTitle1", {237, 11, 329, 23}, "Convertitore Korvelo"},
        {"lblTitle2", {240, 34, 329, 23}, "dal formato KV al formato KVN"},
        {"PanelSelect", {0, 81, 584, 381}, ""},
        {"lblSourceFolderTitle", {8, 6, -1, -1}, "Cartella delle mappe KV da convertire"},
        {"BtnSourceFolder", {8, 25, 160, 25}, "Seleziona cartella..."},
        {"lblSourceFolder", {174, 30, -1, -1}, "Nessuna cartella selezionata"},
        {"BtnConvertFolder", {8, 58, 160, 25}, "Converti tutte le mappe"},
        {"LabelWhereTitle", {174, 63, -1, -1}, "nella cartella [nome originale]_KVN a fianco della cartella selezionata"},
        {"Label1", {64, 89, -1, -1}, "OPPURE"},
        {"BtnConvertMap", {8, 108, 160, 25}, "Converti una mappa singola"},
        {"lblWhere2Title", {174, 113, -1, -1}, "come file KVN accanto alla mappa selezionata"},
        {"Log", {0, 139, 584, 260}, ""},
        {"PanelConvert", {0, 81, 584, 140}, ""},
        
        {"progressBar", {8, 56, 561, 17}, ""},
        {"BtnCancelConvert", {253, 100, 75, 25}, "Annulla"},
    };
    for (const auto& [name, place, text] : rows) QTest::newRow(name) << name << place << text;
  }
  void layout() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    const QWidget* w = FForm->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->pos(), place.topLeft());
    if (place.width() > 0) QCOMPARE(w->size(), place.size());
    if (const auto* label = qobject_cast<const QLabel*>(w); label && !text.isEmpty()) QCOMPARE(label->text(), text);
    if (const auto* button = qobject_cast<const QPushButton*>(w)) QCOMPARE(button->text(), text);
  }

  // The progress title keeps its designed centre and shows its whole text.
  void progressTitle() {
    const QLabel* title = Child<QLabel>("lblProgressTitle");
    QCOMPARE(title->text(), QString("Avanzamento della conversione"));
    QCOMPARE(title->geometry().center().x(), QRect(182, 25, 236, 18).center().x());
    QCOMPARE(title->y(), 25);
    QVERIFY(title->width() >= std::max(236, title->sizeHint().width()));
  }

  // Anchored controls follow the window's edges.
  void anchors() {
    FForm->resize(684, 512);
    QCOMPARE(Child<QWidget>("Log")->geometry(), QRect(0, 139, 684, 310));
    QCOMPARE(Child<QWidget>("progressBar")->geometry(), QRect(8, 56, 661, 17));
    QCOMPARE(Child<QWidget>("PanelConvert")->geometry(), QRect(0, 81, 684, 140));
    QCOMPARE(Child<QWidget>("lblTitle2")->geometry(), QRect(240, 34, 429, 23));
  }

  void chooseFolderTwice() {
    TempDir dir;
    const std::string root = dir / "maps";
    for (const char* name : {"a.kv", "B2.KV", "b.kvn", "c.kv.bak", "sub/d.kv"}) kvtest::WriteMapFile(root + "/" + name);
    ChooseFolder(root);
    FDialogs->Folders.push_back("");  // cancelled: nothing changes
    Click("BtnSourceFolder");
    ChooseFolder(root);
    const QStringList listing = {kRule,
                                 "Sotto la cartella selezionata: " + Q(root),
                                 "sono state trovate 3 mappe da convertire",
                                 "(nella cartella selezionata e nelle sottocartelle)",
                                 kRule,
                                 "Mappa: /a.kv",
                                 "Mappa: /B2.KV",
                                 "Mappa: /sub/d.kv",
                                 kRule};
    QCOMPARE(LogLines(), listing + listing);
    QCOMPARE(FDialogs->Texts("folder"), QStringList({"Nessuna cartella selezionata", Q(root), Q(root)}));
    QCOMPARE(Child<QLabel>("lblSourceFolder")->text(), Q(root));
    QVERIFY(Child<QPushButton>("BtnConvertFolder")->isEnabled());
    QCOMPARE(FForm->Pointer(), TPointer::Default);
  }

  // The same log on one worker and on several.
  void folderRun_data() {
    QTest::addColumn<int>("maps");
    QTest::addColumn<QList<int>>("broken");
    QTest::addColumn<int>("jobs");
    QTest::newRow("two failing of four") << 4 << QList<int>{2, 4} << 1;
    QTest::newRow("all fine") << 2 << QList<int>{} << 1;
    QTest::newRow("empty folder") << 0 << QList<int>{} << 1;
    QTest::newRow("three failing of nine, three workers") << 9 << QList<int>{1, 5, 9} << 3;
    QTest::newRow("all fine, two workers") << 2 << QList<int>{} << 2;
  }
  void folderRun() {
    QFETCH(int, maps);
    QFETCH(QList<int>, broken);
    QFETCH(int, jobs);
    FForm->SetJobs(jobs);
    TempDir dir;
    const std::string root = dir / "maps";
    fs::create_directories(root);
    MakeMaps(root, maps, {broken.begin(), broken.end()});
    ChooseFolder(root);
    const int listed = static_cast<int>(LogLines().size());
    // The bar's position as each map starts.
    QList<int> positions;
    connect(FForm.get(), &TFormConverter::LineLogged, this, [&](const QString& line) {
      if (line.startsWith("Conversione della mappa ")) {
        positions << Child<QProgressBar>("progressBar")->value();
        QCOMPARE(FForm->FrontPanel(), 1);
        QCOMPARE(FForm->Pointer(), TPointer::Hourglass);
      }
    });
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));

    QStringList expected = {"Inizio conversione..."};
    for (int i = 1; i <= maps; ++i) {
      const QString rel = QString("/m%1.kv").arg(i, 2, 10, QChar('0'));
      expected << QString("%1/%2 ----------------------------------").arg(i).arg(maps)
               << "Conversione della mappa " + rel;
      if (broken.contains(i))
        expected << "ERRORE nella conversione: \"File KV non trovato: " + Q(root) + rel + "\" nel file: " + rel + "n";
      else
        expected << "Conversione effettuata correttamente: " + rel + "n";
    }
    const QString summary = QString("Conversione terminata con %1 errore/i.").arg(broken.size());
    expected << kRule << summary << kRule;
    QCOMPARE(LogLines().mid(listed), expected);
    QCOMPARE(FDialogs->Texts("message"), QStringList{WithReport(summary, root)});
    // The box comes before the pointer and panel switch back.
    QCOMPARE(FDialogs->Shown.back().Pointer, TPointer::Hourglass);
    QCOMPARE(FDialogs->Shown.back().Panel, 1);
    QCOMPARE(FForm->FrontPanel(), 0);
    QCOMPARE(FForm->Pointer(), TPointer::Default);
    QVERIFY(!QGuiApplication::overrideCursor());
    QList<int> firsts;
    for (int i = 0; i < maps; ++i) firsts << i;
    QCOMPARE(positions, firsts);
    QCOMPARE(Child<QProgressBar>("progressBar")->value(), maps);
    for (int i = 1; i <= maps; ++i) {
      const std::string package = root + "_KVN/m" + (i < 10 ? "0" : "") + std::to_string(i) + ".kvn";
      QCOMPARE(fs::exists(package), !broken.contains(i));
    }
  }

  // A map that crashes its worker fails as any map: the window stays up,
  // logs the failure in its place, finishes the run and starts the next, on
  // one worker as on two.
  // A map that crashes its worker, one that loops for ever, one that eats
  // memory: the window stays up, logs the failure with its reason and
  // finishes the run, the other maps converted.
  void crashingMap_data() {
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    const QString segv = "la conversione si è interrotta: segnale 11 (SIGSEGV)";
    QTest::newRow("crash, one worker") << 1 << "segv" << segv;
    QTest::newRow("crash, two workers") << 2 << "segv" << segv;
    QTest::newRow("endless loop") << 2 << "spin" << "la conversione si è interrotta: oltre il limite di 2 s di calcolo";
    QTest::newRow("memory hog") << 2 << "hog" << "la conversione si è interrotta: memoria esaurita: limite di 1024 MB";
  }
  void crashingMap() {
    QFETCH(int, jobs);
    QFETCH(QString, fault);
    QFETCH(QString, reason);
#ifdef KV_SANITIZER_MEMORY
    if (fault == "hog") QSKIP("no bound of the address space under a sanitizer");
#endif
    FForm->SetJobs(jobs);
    FForm->SetWorkerProgram(TEST_WORKER);
    kv::converter::workerprotocol::TWorkerLimits limits;
    limits.CpuSecondsPerMap = 2;
    limits.MemoryBytes = uint64_t{1} << 30;
    FForm->SetWorkerLimits(limits);
    const QString bad = "/m02-" + fault + ".kv";
    TempDir dir;
    const std::string root = dir / "maps";
    kvtest::EmptyMap drawn;
    drawn.objects = {kvtest::RedSquare(0, 0, 1000)};
    for (const QString& name : {QString("/m01.kv"), bad, QString("/m03.kv")})
      kvtest::WriteFile(root + name.toStdString(), drawn.Build().data);
    ChooseFolder(root);
    const int listed = static_cast<int>(LogLines().size());
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    const QString summary = "Conversione terminata con 1 errore/i.";
    const QStringList expected = {
        "Inizio conversione...",
        "1/3 ----------------------------------",
        "Conversione della mappa /m01.kv",
        "Conversione effettuata correttamente: /m01.kvn",
        "2/3 ----------------------------------",
        "Conversione della mappa " + bad,
        "ERRORE nella conversione: \"" + reason + "\" nel file: " + bad + "n",
        "3/3 ----------------------------------",
        "Conversione della mappa /m03.kv",
        "Conversione effettuata correttamente: /m03.kvn",
        kRule,
        summary,
        kRule};
    QCOMPARE(LogLines().mid(listed), expected);
    QCOMPARE(FDialogs->Texts("message"), QStringList{WithReport(summary, root)});
    QVERIFY(FForm->isVisible());
    QVERIFY(!FForm->Running());
    QCOMPARE(FForm->FrontPanel(), 0);
    QVERIFY(fs::exists(root + "_KVN/m01.kvn"));
    QVERIFY(!fs::exists(root + "_KVN" + bad.toStdString() + "n"));
    QVERIFY(fs::exists(root + "_KVN/m03.kvn"));
    // The next run goes as the first.
    const int before = static_cast<int>(LogLines().size());
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    QCOMPARE(LogLines().mid(before), expected);
  }

  void cancel_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<TPointer>("pointerAfterAnswer");
    QTest::newRow("yes") << true << TPointer::Hourglass;
    QTest::newRow("no") << false << TPointer::Hourglass;
  }
  // The cancel button is pressed while map 3 of 10 is converted, on one
  // worker, which converts one map at a time.
  void cancel() {
    QFETCH(bool, yes);
    QFETCH(TPointer, pointerAfterAnswer);
    FForm->SetJobs(1);
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 10, {});
    ChooseFolder(root);
    FDialogs->Answers.push_back(yes);
    TPointer afterAnswer = TPointer::Default;
    connect(FForm.get(), &TFormConverter::LineLogged, this, [&](const QString& line) {
      if (line != "Conversione della mappa /m03.kv") return;
      Click("BtnCancelConvert");
      afterAnswer = FForm->Pointer();
    });
    const int listed = static_cast<int>(LogLines().size());
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));

    QCOMPARE(FDialogs->Texts("confirm"), QStringList{"Confermi l'interruzione della conversione?"});
    QCOMPARE(FDialogs->Shown[1].Pointer, TPointer::Arrow);
    QCOMPARE(afterAnswer, pointerAfterAnswer);
    const QStringList log = LogLines().mid(listed);
    if (yes) {
      // Map 3 is finished, map 4 never started.
      QCOMPARE(log.mid(log.size() - 4),
               QStringList({"Conversione effettuata correttamente: /m03.kvn", kRule,
                            "Conversione INTERROTTA dall'utente!", kRule}));
      // The stop is said at once, after the line of the map in progress.
      QCOMPARE(log.mid(8, 2), QStringList({"Conversione della mappa /m03.kv", kStopAfterMap}));
      QCOMPARE(log.size(), 1 + 3 * 3 + 1 + 3);
      // The box and the report, not the log, say what the run left.
      QCOMPARE(FDialogs->Texts("message"),
               QStringList{WithReport("Conversione INTERROTTA dall'utente!\nMappe non avviate: 7", root)});
      QVERIFY(log.filter("avviate").isEmpty());
      const std::string page = kvtest::ReadFile(ReportOf(root));
      QVERIFY(page.find("<tr><th>Mappe</th><td>3: 3 convertite, 0 non convertite</td></tr>\n"
                        "<tr><th>Mappe non avviate</th><td>7</td></tr>") != std::string::npos);
      QVERIFY(fs::exists(root + "_KVN/m03.kvn"));
      QVERIFY(!fs::exists(root + "_KVN/m04.kvn"));
      QCOMPARE(Child<QProgressBar>("progressBar")->value(), 2);
    } else {
      QCOMPARE(log.size(), 1 + 10 * 3 + 3);
      QCOMPARE(FDialogs->Texts("message"), QStringList{WithReport("Conversione terminata con 0 errore/i.", root)});
      QCOMPARE(Child<QProgressBar>("progressBar")->value(), 10);
    }
    QCOMPARE(FDialogs->Shown.back().Pointer, pointerAfterAnswer);
    QCOMPARE(FForm->Pointer(), TPointer::Default);
    QCOMPARE(FForm->FrontPanel(), 0);
  }

  // On several workers a cancel finishes the maps in progress and starts no
  // new one: the log reports every map begun, in order, and no other map
  // has a package.
  void cancelOnTwoWorkers() {
    FForm->SetJobs(2);
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 10, {});
    ChooseFolder(root);
    FDialogs->Answers.push_back(true);
    connect(FForm.get(), &TFormConverter::LineLogged, this, [&](const QString& line) {
      if (line == "Conversione della mappa /m03.kv") Click("BtnCancelConvert");
    });
    const int listed = static_cast<int>(LogLines().size());
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    const QStringList log = LogLines().mid(listed);
    const int converted = static_cast<int>(log.filter("Conversione effettuata correttamente: ").size());
    QVERIFY(converted >= 3);
    QStringList expected = {"Inizio conversione..."};
    for (int i = 1; i <= converted; ++i) {
      const QString rel = QString("/m%1.kv").arg(i, 2, 10, QChar('0'));
      expected << QString("%1/10 ----------------------------------").arg(i) << "Conversione della mappa " + rel;
      if (i == 3) expected << kStopAfterMaps;
      expected << "Conversione effettuata correttamente: " + rel + "n";
    }
    expected << kRule << "Conversione INTERROTTA dall'utente!" << kRule;
    QCOMPARE(log, expected);
    for (int i = 1; i <= 10; ++i) {
      const std::string package = root + "_KVN/m" + (i < 10 ? "0" : "") + std::to_string(i) + ".kvn";
      QCOMPARE(fs::exists(package), i <= converted);
    }
  }

  void questionPausesTheRun_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("jobs");
    QTest::newRow("yes, one worker") << true << 1;
    QTest::newRow("no, one worker") << false << 1;
    QTest::newRow("yes, two workers") << true << 2;
    QTest::newRow("no, two workers") << false << 2;
  }
  // The question stays open for 1.5 s, as long as a person takes to read it,
  // while the window goes on handling its events: the run finishes the maps
  // in progress and starts none until the answer. Yes stops it there and
  // says so at once; No lets it go on to the end. The cancel button is
  // pressed once three packages are written (the log of several workers
  // lags behind them), by a timer that looks every 5 ms: the run is long
  // enough to be still going then on any machine.
  void questionPausesTheRun() {
    QFETCH(bool, yes);
    QFETCH(int, jobs);
    const int maps = 120;
    const QString ofMaps = QString("/%1 ---").arg(maps);
    FForm->SetJobs(jobs);
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, maps, {});
    ChooseFolder(root);
    FDialogs->Answers.push_back(yes);
    FDialogs->QuestionMs = 1500;
    const std::string packages = root + "_KVN";
    FDialogs->Probe = [&] {
      int n = 0;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(packages, ec))
        if (e.path().extension() == ".kvn") ++n;
      return n;
    };
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      if (FDialogs->Probe() < 3) return;
      poll.stop();
      Click("BtnCancelConvert");
    });
    poll.start(5);
    const int listed = static_cast<int>(LogLines().size());
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));

    QCOMPARE(FDialogs->Texts("confirm"), QStringList{"Confermi l'interruzione della conversione?"});
    const TShown& question = FDialogs->Shown[1];
    // Only the maps in progress as the question opened were finished.
    QVERIFY2(question.ProbeAtClose - question.Probe <= jobs,
             qPrintable(QString("%1 packages as the question opened, %2 as it closed")
                            .arg(question.Probe)
                            .arg(question.ProbeAtClose)));
    // One worker logs each map as it begins it: at most the map it had begun
    // as the question opened (several report in order maps they may have
    // begun well before).
    if (jobs == 1) QVERIFY(question.LogWhileOpen.filter(ofMaps).size() <= 1);
    const QStringList log = LogLines().mid(listed);
    const int converted = static_cast<int>(log.filter("Conversione effettuata correttamente: ").size());
    if (yes) {
      const qsizetype stop = log.indexOf(jobs > 1 ? kStopAfterMaps : kStopAfterMap);
      QVERIFY(stop > 0);
      if (jobs == 1) QVERIFY(log.mid(stop).filter(ofMaps).isEmpty());
      QCOMPARE(log.mid(log.size() - 3), QStringList({kRule, "Conversione INTERROTTA dall'utente!", kRule}));
      // No map began after the answer: those in progress as the question
      // opened may have ended after it closed, on a slow machine.
      QVERIFY(converted >= question.ProbeAtClose);
      QVERIFY(converted <= question.Probe + jobs);
      QCOMPARE(FDialogs->Probe(), converted);
    } else {
      QCOMPARE(converted, maps);
      QCOMPARE(FDialogs->Texts("message"), QStringList{WithReport("Conversione terminata con 0 errore/i.", root)});
    }
  }

  // The final box stays open a while: the progress panel and the hourglass
  // stay behind it, and panel 0 and the normal pointer come back once it is
  // closed.
  void finalBoxStandsOverTheRun() {
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 2, {});
    ChooseFolder(root);
    FDialogs->MessageMs = 800;
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    const TShown& box = FDialogs->Shown.back();
    QCOMPARE(box.Text, WithReport("Conversione terminata con 0 errore/i.", root));
    QCOMPARE(box.PanelAtClose, 1);
    QCOMPARE(box.PointerAtClose, TPointer::Hourglass);
    QCOMPARE(FForm->FrontPanel(), 0);
    QCOMPARE(FForm->Pointer(), TPointer::Default);
  }

  // The check box "Solo mappe nuove o modificate" sits in the select
  // panel clear of the other controls, off at first. A folder run writes its
  // report beside the packages' folder and its box names it; with the box
  // checked, maps whose packages are up to date are left as they are,
  // counted apart in the log, the box and the report.
  void updateRunAndItsReport() {
    const QCheckBox* update = Child<QCheckBox>("chkUpdate");
    QCOMPARE(update->text(), QString("Solo mappe nuove o modificate"));
    QCOMPARE(update->pos(), QPoint(174, 86));
    QVERIFY(!update->isChecked());
    QVERIFY(update->isVisible());
    const QRect panel(QPoint(0, 0), Child<QWidget>("PanelSelect")->size());
    QVERIFY(panel.contains(update->geometry()));
    for (const char* other : {"Label1", "LabelWhereTitle", "BtnConvertMap", "lblWhere2Title", "BtnConvertFolder", "Log"})
      QVERIFY2(!update->geometry().intersects(Child<QWidget>(other)->geometry()), other);

    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 3, {2});
    ChooseFolder(root);
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    const std::string report = ReportOf(root);
    QCOMPARE(FDialogs->Texts("message").back(), WithReport("Conversione terminata con 1 errore/i.", root));
    QVERIFY(kvtest::ReadFile(report).find("3: 2 convertite, 1 non convertite") != std::string::npos);
    struct stat before {};
    QCOMPARE(::stat((root + "_KVN/m01.kvn").c_str(), &before), 0);

    QTest::mouseClick(Child<QCheckBox>("chkUpdate"), Qt::LeftButton, {}, QPoint(6, update->height() / 2));
    QVERIFY(update->isChecked());
    const int listed = static_cast<int>(LogLines().size());
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    const QStringList log = LogLines().mid(listed);
    QVERIFY(log.contains("Già convertita: /m01.kvn"));
    QVERIFY(log.contains("Già convertita: /m03.kvn"));
    QVERIFY(log.contains("ERRORE nella conversione: \"File KV non trovato: " + Q(root) + "/m02.kv\" nel file: /m02.kvn"));
    QCOMPARE(log.mid(log.size() - 4), QStringList({kRule, "Conversione terminata con 1 errore/i.",
                                                   "Mappe già convertite, lasciate come erano: 2", kRule}));
    QCOMPARE(FDialogs->Texts("message").back(),
             WithReport("Conversione terminata con 1 errore/i.\nMappe già convertite, lasciate come erano: 2", root));
    struct stat after {};
    QCOMPARE(::stat((root + "_KVN/m01.kvn").c_str(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QVERIFY(kvtest::ReadFile(report).find("3: 0 convertite, 1 non convertite, 2 già convertite") != std::string::npos);
  }

  // Runs one after another each count their own failures: the run after
  // one that failed maps says none failed, in its log, its box and its
  // report.
  void runsOneAfterAnotherCountTheirOwnFailures() {
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 3, {1, 3});
    ChooseFolder(root);
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    MakeMaps(root, 3, {});
    const int listed = static_cast<int>(LogLines().size());
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    QCOMPARE(FDialogs->Texts("message"), QStringList({WithReport("Conversione terminata con 2 errore/i.", root),
                                                      WithReport("Conversione terminata con 0 errore/i.", root)}));
    QVERIFY(LogLines().mid(listed).contains("Conversione terminata con 0 errore/i."));
    const std::string page = kvtest::ReadFile(ReportOf(root));
    QVERIFY(page.find("3: 3 convertite, 0 non convertite<") != std::string::npos);
    QVERIFY(page.find("Mappe non convertite") == std::string::npos);
  }

  // A report that cannot be written: the run's box says why, and the
  // packages are there.
  void reportThatCannotBeWrittenIsSaidInTheBox() {
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 1, {});
    fs::create_directories(ReportOf(root));
    ChooseFolder(root);
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    const QStringList boxes = FDialogs->Texts("message");
    QCOMPARE(boxes.size(), 1);
    const QString said = "Conversione terminata con 0 errore/i.\n\nRapporto della conversione non scritto: "
                         "Impossibile scrivere il file «" + Q(ReportOf(root)) + "»";
    QVERIFY2(boxes.front().startsWith(said), qPrintable(boxes.front()));
    QVERIFY(fs::is_regular_file(root + "_KVN/m01.kvn"));
    QCOMPARE(kvtest::FolderNames(dir.path()), (std::vector<std::string>{"maps", "maps_KVN", "maps_KVN-rapporto.html"}));
  }

  // A file of the user's where the report would go stays as it is: the box
  // says that the page was not written, and why; the packages are there.
  // Once the user's file is gone, the next run writes its report, and the
  // run after it replaces that.
  void reportLeavesTheUsersFileAlone() {
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 1, {});
    kvtest::WriteFile(ReportOf(root), std::string("<html>le mie note</html>"));
    ChooseFolder(root);
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    QCOMPARE(FDialogs->Texts("message"),
             QStringList{"Conversione terminata con 0 errore/i.\n\nRapporto della conversione non scritto: "
                         "Impossibile scrivere il file «" + Q(ReportOf(root)) +
                         "»: c'è già un file che non è un rapporto di kvconv, e non viene sostituito"});
    QCOMPARE(kvtest::ReadFile(ReportOf(root)), std::string("<html>le mie note</html>"));
    QVERIFY(fs::is_regular_file(root + "_KVN/m01.kvn"));
    QCOMPARE(kvtest::FolderNames(dir.path()), (std::vector<std::string>{"maps", "maps_KVN", "maps_KVN-rapporto.html"}));

    fs::remove(ReportOf(root));
    for (int run = 0; run < 2; ++run) {
      QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
      QCOMPARE(FDialogs->Texts("message").back(), WithReport("Conversione terminata con 0 errore/i.", root));
      QVERIFY(kvtest::ReadFile(ReportOf(root)).find("1: 1 convertite, 0 non convertite<") != std::string::npos);
    }
  }

  // Two folders side by side each have their report, named after its
  // packages' folder: the second run does not replace the first's.
  void siblingFoldersKeepTheirOwnReports() {
    TempDir dir;
    const std::string one = dir / "classe1", two = dir / "classe2";
    MakeMaps(one, 2, {});
    MakeMaps(two, 3, {2});
    for (const std::string& root : {one, two}) {
      ChooseFolder(root);
      QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    }
    QCOMPARE(FDialogs->Texts("message"), QStringList({WithReport("Conversione terminata con 0 errore/i.", one),
                                                      WithReport("Conversione terminata con 1 errore/i.", two)}));
    QCOMPARE(kvtest::FolderNames(dir.path()),
             (std::vector<std::string>{"classe1", "classe1_KVN", "classe1_KVN-rapporto.html", "classe2", "classe2_KVN",
                                       "classe2_KVN-rapporto.html"}));
    for (const auto& [root, totals] : {std::pair{one, "2: 2 convertite, 0 non convertite<"},
                                       std::pair{two, "3: 2 convertite, 1 non convertite<"}}) {
      const std::string page = kvtest::ReadFile(ReportOf(root));
      QVERIFY2(page.find(totals) != std::string::npos, totals);
      QVERIFY(page.find("<tr><th>Cartella</th><td>" + root + "</td></tr>") != std::string::npos);
    }
  }

  // A folder run that could not search a sub-folder says so in its final
  // box, with the folder and the reason; the log keeps to what it says of a
  // run.
  void skippedFoldersInTheFinalBox_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "maps";
    QTest::newRow("control characters") << "maps\x1b[1m";  // shown escaped
  }
  void skippedFoldersInTheFinalBox() {
    QFETCH(QString, name);
    TempDir dir;
    const std::string root = dir / name.toStdString();
    MakeMaps(root, 1, {});
    DeepFolders(root, true);
    ChooseFolder(root);
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    DeepFolders(root, false);
    const QStringList boxes = FDialogs->Texts("message");
    QCOMPARE(boxes.size(), 1);
    const QStringList lines = boxes.front().split('\n');
    QCOMPARE(lines.mid(0, 3).join('\n'), WithReport("Conversione terminata con 0 errore/i.", root));
    QCOMPARE(lines.mid(3, 2),
             QStringList({"", "Cartelle non lette (le mappe che contengono non sono state convertite):"}));
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[5].startsWith(Q(kv::EscapedText(root)) + "/" + Q(kDeepName) + "/"), qPrintable(lines[5]));
    QVERIFY2(lines[5].endsWith(": File name too long"), qPrintable(lines[5]));
    QVERIFY(LogLines().filter("File name too long").isEmpty());
  }

  // The window's bold captions are drawn bold: each inks clearly more than
  // the same text in the regular face.
  void boldCaptionsAreBold() {
    const auto ink = [](QLabel& label) {
      const QImage image = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
      qint64 sum = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QRgb c = image.pixel(x, y);
          sum += 765 - qRed(c) - qGreen(c) - qBlue(c);
        }
      return sum;
    };
    for (const char* name : {"lblSourceFolderTitle", "lblProgressTitle"}) {
      QLabel* bold = Child<QLabel>(name);
      QVERIFY(bold->font().bold());
      QLabel regular(bold->text());
      QFont font = bold->font();
      font.setBold(false);
      regular.setFont(font);
      regular.setPalette(bold->palette());
      regular.resize(bold->size());
      regular.setAlignment(bold->alignment());
      const qint64 b = ink(*bold), r = ink(regular);
      QVERIFY2(b > r * 5 / 4, qPrintable(QString("%1: bold %2, regular %3").arg(name).arg(b).arg(r)));
    }
  }

  // The window's own question, as a person sees it: its buttons read "Sì"
  // and "No", No is the default, and each answers as it says.
  void questionButtonsAreItalian() {
    kv::gui::TQtDialogs dialogs;
    for (const bool yes : {false, true}) {
      QStringList texts;
      QString defaultText;
      // A person reads the box first; looked for until it is there.
      QTimer person;
      person.setInterval(300);
      connect(&person, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        person.stop();
        for (QAbstractButton* b : box->buttons()) texts << b->text();
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton* b : box->buttons())
          if (b->text() == (yes ? "Sì" : "No")) return QTest::mouseClick(b, Qt::LeftButton);
        box->reject();  // no such button: the checks below fail, the test does not hang
      });
      person.start();
      QCOMPARE(dialogs.Confirm(FForm.get(), "Confermi l'interruzione della conversione?"), yes);
      texts.sort();
      QCOMPARE(texts, QStringList({"No", "Sì"}));
      QCOMPARE(defaultText, QString("No"));
    }
  }

  // A name with a line end or a terminal's escape sequence is shown with
  // them escaped, in the log and in the box.
  void singleMap_data() {
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::newRow("success") << true << "x.kv";
    QTest::newRow("failure") << false << "x.kv";
    QTest::newRow("success, control characters") << true << "x\n\x1b[31m.kv";
    QTest::newRow("failure, control characters") << false << "x\n\x1b[31m.kv";
  }
  void singleMap() {
    QFETCH(bool, valid);
    QFETCH(QString, name);
    TempDir dir;
    const std::string map = dir / ("one/" + name.toStdString());
    const QString shown = Q(kv::EscapedText(map));
    kvtest::WriteMapFile(map, valid);
    ChooseFolder(dir / "one");
    const int listed = static_cast<int>(LogLines().size());
    FDialogs->Maps.push_back(Q(map));
    QVERIFY(WaitForRun([&] { Click("BtnConvertMap"); }));
    const QString error = "File KV non trovato: " + shown;
    const QStringList expected =
        valid ? QStringList{"Conversione effettuata correttamente: " + shown, kRule}
              : QStringList{"ERRORE nella conversione: \"" + error + "\" nel file: " + shown, kRule};
    QCOMPARE(LogLines().mid(listed), expected);
    QCOMPARE(FDialogs->Texts("message"),
             QStringList{valid ? "Conversione della mappa terminata con successo"
                               : "Si è verificato un errore nella conversione della mappa: \"" + error + "\""});
    QCOMPARE(FDialogs->Texts("map"), QStringList{Q(dir / "one")});
    QCOMPARE(FDialogs->Shown.back().Pointer, TPointer::Default);
    QCOMPARE(FDialogs->Shown.back().Panel, 1);
    QCOMPARE(FForm->FrontPanel(), 0);
    QCOMPARE(Child<QProgressBar>("progressBar")->value(), 1);
    QCOMPARE(Child<QProgressBar>("progressBar")->maximum(), 1);
    QCOMPARE(fs::exists(map + "n"), valid);
  }

  // What a package lacks is in the log, the only record a run leaves.
  void droppedPictureIsLogged() {
    TempDir dir;
    const std::string map = dir / "one/x.kv";
    kvtest::WriteFile(map, kvtest::MapWithPicture(".SVG", kvtest::SvgWithText(100000)).Build().data);
    ChooseFolder(dir / "one");
    const int listed = static_cast<int>(LogLines().size());
    FDialogs->Maps.push_back(Q(map));
    QVERIFY(WaitForRun([&] { Click("BtnConvertMap"); }));
    QCOMPARE(LogLines().mid(listed),
             (QStringList{"Avviso: oggetto 3: immagine «figura.SVG» scartata: elaborazione oltre il limite di 2 s di "
                          "calcolo; il pacchetto ne è privo",
                          "Conversione effettuata correttamente: " + Q(map), kRule}));
    QVERIFY(fs::exists(map + "n"));
  }

  // A warning names a picture by the name the map gives it, its control
  // characters escaped.
  void warningShowsNamesEscaped() {
    TempDir dir;
    const std::string map = dir / "one/x.kv";
    kvtest::EmptyMap m = kvtest::MapWithPicture(".PNG", kvtest::HugePng());
    m.objects[2].imageFile = "\x1b[2J\nfigura.PNG";
    kvtest::WriteFile(map, m.Build().data);
    ChooseFolder(dir / "one");
    const int listed = static_cast<int>(LogLines().size());
    FDialogs->Maps.push_back(Q(map));
    QVERIFY(WaitForRun([&] { Click("BtnConvertMap"); }));
    const QStringList lines = LogLines().mid(listed);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("Avviso: oggetto 3: immagine «\\u001b[2J\\nfigura.PNG» non caricata: dichiara"),
             qPrintable(lines[0]));
  }

  // The command line: help, version and usage errors are answered without
  // a window, Qt's own options taken out first.
  void commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString usage = "\nUsare «kvconv-gui --help» per maggiori informazioni.\n";
    const QString version = QString("kvconv-gui ") + KVCONV_VERSION + "\n";
    QTest::newRow("unknown") << QStringList{"--bogus"} << 2 << "" << "kvconv-gui: opzione sconosciuta --bogus" + usage;
    QTest::newRow("short") << QStringList{"-x", "m.kv"} << 2 << "" << "kvconv-gui: opzione sconosciuta -x" + usage;
    QTest::newRow("after a path") << QStringList{"m.kv", "--version=2"} << 2 << ""
                                  << "kvconv-gui: opzione sconosciuta --version=2" + usage;
    QTest::newRow("escaped") << QStringList{"--\x1b[2J"} << 2 << ""
                             << "kvconv-gui: opzione sconosciuta --\\u001b[2J" + usage;
    QTest::newRow("after Qt's") << QStringList{"-platform", "offscreen", "--bogus"} << 2 << ""
                                << "kvconv-gui: opzione sconosciuta --bogus" + usage;
    QTest::newRow("version after Qt's") << QStringList{"-platform", "offscreen", "--version"} << 0 << version << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << version << "";
  }
  void commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess gui;
    gui.start(KVCONV_GUI_EXE, args);
    QVERIFY(gui.waitForFinished(kRunWait));
    QCOMPARE(gui.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gui.exitCode(), status);
    QCOMPARE(QString::fromUtf8(gui.readAllStandardOutput()), out);
    // Qt's own warnings may come before.
    const QString said = QString::fromUtf8(gui.readAllStandardError());
    QVERIFY2(err.isEmpty() ? !said.contains("kvconv-gui") : said.endsWith(err), qPrintable(said));
  }

  void singleMapPickerCancelled() {
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 2, {});
    ChooseFolder(root);
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    QCOMPARE(Child<QProgressBar>("progressBar")->value(), 2);
    const QStringList before = LogLines();
    const size_t shown = FDialogs->Shown.size();
    FDialogs->Maps.push_back("");
    Click("BtnConvertMap");
    QCOMPARE(FDialogs->Shown.size(), shown + 1);  // the picker only
    QCOMPARE(LogLines(), before);
    QCOMPARE(Child<QProgressBar>("progressBar")->value(), 0);
    QCOMPARE(Child<QProgressBar>("progressBar")->maximum(), 1);
    QCOMPARE(FForm->FrontPanel(), 0);
    QVERIFY(!FForm->Running());
  }

  // A path given on the command line or dropped onto the window.
  void openPath_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("line");
    for (bool drop : {false, true}) {
      const char* how = drop ? "dropped " : "opened ";
      QTest::newRow((std::string(how) + "folder").c_str()) << "folder" << drop << true << "Mappa: /x.kv";
      QTest::newRow((std::string(how) + "map").c_str()) << "map" << drop << true << "Conversione effettuata correttamente: ";
      QTest::newRow((std::string(how) + "text file").c_str()) << "text" << drop << false << "";
    }
  }
  void openPath() {
    QFETCH(QString, what);
    QFETCH(bool, drop);
    QFETCH(bool, taken);
    QFETCH(QString, line);
    TempDir dir;
    kvtest::WriteMapFile(dir / "folder/x.kv");
    kvtest::WriteFile(dir / "notes.txt", std::string("x"));
    const std::string path = what == "folder" ? dir / "folder" : what == "map" ? dir / "folder/x.kv" : dir / "notes.txt";
    QSignalSpy finished(FForm.get(), &TFormConverter::RunFinished);
    bool accepted = false;
    if (drop) {
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(Q(path))});
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(FForm.get(), &enter);
      accepted = enter.isAccepted();
      if (accepted) {
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FForm.get(), &dropped);
      }
    } else {
      accepted = FForm->OpenPath(Q(path));
    }
    QCOMPARE(accepted, taken);
    if (what == "map") {
      QVERIFY(finished.count() > 0 || finished.wait(kRunWait));
      QCOMPARE(FDialogs->Texts("message"), QStringList{"Conversione della mappa terminata con successo"});
      QVERIFY(fs::exists(path + "n"));
    }
    if (what == "folder") QCOMPARE(Child<QLabel>("lblSourceFolder")->text(), Q(path));
    // The log holds the line expected, or nothing at all.
    QCOMPARE(LogLines().filter(line).size(), line.isEmpty() ? 0 : 1);
    QCOMPARE(LogLines().isEmpty(), line.isEmpty());
    QVERIFY(FDialogs->Texts("folder").isEmpty() && FDialogs->Texts("map").isEmpty());
  }

  // The types a file manager offers the converter for.
  void mimeTypes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");
    QTest::newRow("map by name") << "a.kv" << QByteArray("broken") << "application/x-korvelo-kv";
    QTest::newRow("map by content") << "noname" << QByteArray("KVX\x1a\x13rest", 9) << "application/x-korvelo-kv";
    QTest::newRow("package") << "a.kvn" << QByteArray("PK\x03\x04", 4) << "application/x-korvelo-kvn";
  }
  void mimeTypes() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    TempDir dir;
    const std::string path = dir / name.toStdString();
    kvtest::WriteFile(path, content.toStdString());
    QCOMPARE(QMimeDatabase().mimeTypeForFile(Q(path)).name(), type);
  }

  void closeDuringRun_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
  }
  // Closing during map 2 of 5 asks first; Yes closes after that map (one
  // worker).
  void closeDuringRun() {
    QFETCH(bool, yes);
    FForm->SetJobs(1);
    TempDir dir;
    const std::string root = dir / "maps";
    MakeMaps(root, 5, {});
    ChooseFolder(root);
    FDialogs->Answers.push_back(yes);
    bool closedAtOnce = true;
    connect(FForm.get(), &TFormConverter::LineLogged, this, [&](const QString& line) {
      if (line == "Conversione della mappa /m02.kv") closedAtOnce = FForm->close();
    });
    QVERIFY(WaitForRun([&] { Click("BtnConvertFolder"); }));
    QVERIFY(!closedAtOnce);
    QCOMPARE(FDialogs->Texts("confirm"), QStringList{"Confermi l'interruzione della conversione?"});
    QCOMPARE(FForm->isVisible(), !yes);
    QCOMPARE(fs::exists(root + "_KVN/m02.kvn"), true);
    QCOMPARE(fs::exists(root + "_KVN/m03.kvn"), !yes);
    // Closing the window shows no box.
    QCOMPARE(FDialogs->Texts("message").size(), yes ? 0 : 1);
  }
};

QTEST_MAIN(GuiTest)
#include "gui_test.moc"
