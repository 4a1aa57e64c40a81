/*
 * Generates concept maps for examples, benchmarks and tests and writes them as .kv files. Most are
 * built in memory by TMapMaker: objects first, then the arrows between them, then one Save that
 * derives the structure and reading order and writes the file. The old-version maps instead go
 * through the kvtest byte builders and are written to a stream directly. Pictures are drawn here
 * as bitmaps or SVG text and encoded before they are attached, and TDice supplies the seeded
 * variation of places, colours and texts. A file that can't be written ends the run with
 * std::runtime_error.
 */
#include "examplemaps.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvbuilder.h"
#include "legacy/legacyfile.h"
#include "model/map.h"
#include "model/table.h"
#include "render/arrowpaint.h"
#include "render/canvas.h"
#include "render/jpeg.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace kvgen {

namespace {

using namespace kv;
namespace fs = std::filesystem;

// The background stays clNone whatever the arguments, so a text made with this style has no fill
// colour of its own.
TTextParams Style(int32_t size, TColor color = clBlack, TFontStyles style = 0, const char* font = "Arial") {
  TTextParams p;
  p.FontName = font;
  p.Size = size;
  p.Style = style;
  p.Foreground = color;
  p.Background = clNone;
  return p;
}

// Builds one map in memory through the model's own operations.
class TMapMaker {
 public:
  // The map gets its editor and title layout before it has any object, because Title and Deep work
  // through them. MapName is left out here, since Save takes it from the file name.
  TMapMaker() : layout(&editor) {
    map.RichEdit = &editor;
    map.TitleLayout = &layout;
    map.MapProps.Author = "Classe 3B";
    map.MapProps.Date = "15/12/2026";
    map.MapProps.MapLanguage = "it-IT";
  }

  // Sets a title in one style, its background left clear.
  template <class E>
  void Title(E& e, const std::string& title, const TTextParams& font) {
    // The plain title and the rich text come from the same string and font, so the two forms
    // agree. The text area is updated last, once text, style and language are all in place. It is
    // a template because objects and arrows offer the same title members.
    e.Title = title;
    e.TitleParams = font;
    e.TitleText = TextToRVFStream(title, font, &editor, true);
    e.HasTitle = true;
    e.SetLangCode("it-IT");
    e.UpdateTextArea(true);
  }

  // An object centred at (x, y) of w x h map units.
  TMapObj& Object(int32_t type, int32_t x, int32_t y, int32_t w, int32_t h, const std::string& title,
                  TColor brush = 0xF0E0C0, const TTextParams& font = Style(11, 0x402000, fsBold)) {
    auto o = std::make_unique<TMapObj>(&map);
    o->Params.ObjType = type;
    o->Params.TextLayout = type == otImage ? tlUnder : tlInside;
    o->Params.BrushColor = brush;
    o->Params.PenColor = 0x804000;
    o->Params.PenWidth = 1;
    // The area is built from halves around the centre: x 30000 and w 16000 give 22000 to 38000.
    // Halving drops the odd unit, so w 7001 would give an area 7000 wide beside an ImageWidth of
    // 7001; even sizes keep the two equal.
    o->AreaInfo.Area = {x - w / 2, y - h / 2, x + w / 2, y + h / 2};
    o->AreaInfo.ImageWidth = w;
    o->AreaInfo.ImageHeight = h;
    // The reference is taken before the pointer is moved into the list. The object lives on the
    // heap, so the reference stays good through the move and when the list grows later, and
    // callers may keep it while they add more objects.
    TMapObj& ref = *o;
    map.Situation->Objects.push_back(std::move(o));
    ref.SetLangCode("it-IT");
    // An empty title skips Title altogether, so HasTitle and the text area stay as the constructor
    // left them.
    if (!title.empty()) Title(ref, title, font);
    return ref;
  }

  // The longer text behind an object always gets the plain 10 point style, whatever the object's
  // title looks like.
  void Deep(TMapObj& o, const std::string& text) {
    o.DeepText = TextToRVFStream(text, Style(10), &editor, true);
    o.HasDeep = true;
  }

  // Gives the object the picture file's bytes, undecoded, as the map stores
  // them; the kind is the file name's extension.
  void Picture(TMapObj& o, const std::string& file, TBytes bytes) {
    // extension() keeps the dot, so "cellula.svg" gives ".SVG" after the upper-casing, and that is
    // the form PictureFamilyOf is asked about. The family then decides which of the object's two
    // picture setters takes ownership. The bytes aren't checked against the extension, so the two
    // have to match at the call.
    o.Params.ImageFile = file;
    std::string kind = fs::path(file).extension().string();
    for (char& ch : kind) ch = AsciiUpper(ch);
    auto picture = std::make_unique<TUndecodedPicture>(PictureFamilyOf(kind), std::move(bytes));
    if (PictureFamilyOf(kind) == TPictureFamily::Cairo) {
      o.SetCairoImage(std::move(picture));
    } else {
      o.SetVCLImage(std::move(picture));
    }
  }

  // The arrow is given the addresses of its two ends, so both have to be objects already added to
  // this maker's map. An empty title leaves the arrow untitled, as in Object.
  TArrow& Arrow(TMapObj& from, TMapObj& to, int32_t type = atForward, const std::string& title = {}) {
    auto a = std::make_unique<TArrow>(&map, &from, &to);
    a->Params.ArrowType = type;
    a->Params.PenColor = 0x404040;
    a->Params.PenWidth = 1;
    TArrow& ref = *a;
    map.Situation->Arrows.push_back(std::move(a));
    ref.SetLangCode("it-IT");
    if (!title.empty()) Title(ref, title, Style(9, 0x000080, fsItalic));
    return ref;
  }

  // Call this last: the structure and the default reading order are derived from the map as it
  // stands, so objects added afterwards would not be in them. The map is named after the file
  // without its extension, "Cellula.KV" giving "Cellula". The folder is created only when the path
  // has one, as a bare file name leaves nothing to create. autoSave is passed on and selects the
  // layout that is written.
  void Save(const fs::path& file, bool autoSave) {
    TStructure& st = *map.Situation->Structure;
    st.HasStructure = true;
    st.AutoCreate();
    st.SetDefaultReadOrder();
    map.MapProps.MapName = file.stem().string();
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    if (!legacy::SaveToFile(*map.Situation, file.string(), autoSave))
      throw std::runtime_error("impossibile scrivere " + file.string());
  }

  // The order of these members matters. The layout is constructed with the editor's address and
  // the map holds pointers to both, so the editor is built first, and the map, declared last, is
  // destroyed first.
  rv::TRVEditor editor;
  render::TRenderTitleLayout layout;
  TMap map{false};
};

// Puts many features into one small map: web, document, recording and map links, longer texts,
// several shapes, a free text, and arrows that are titled, curved, thick, dashed, two-headed,
// headless and drawn over the objects.
void WaterCycle(const fs::path& file) {
  TMapMaker m;
  TMapObj& water = m.Object(otEllipse, 30000, 20000, 16000, 9000, "L'acqua", 0xFFE0A0,
                            Style(14, 0x800000, fsBold));
  m.Deep(water, "L'acqua copre circa il 71% della superficie terrestre.\r\n"
                "Si trova allo stato liquido, solido (ghiaccio) e gassoso (vapore).");
  water.AddWebLink("https://it.wikipedia.org/wiki/Ciclo_dell%27acqua");
  water.AddDocLink("Scheda di laboratorio", "C:\\Scuola\\Scienze\\scheda acqua.doc");
  TMapObj& sun = m.Object(otEllipse, 8000, 4000, 9000, 6000, "Sole", 0x40E0FF);
  TMapObj& evap = m.Object(otRoundRect, 8000, 22000, 14000, 6000, "Evaporazione");
  m.Deep(evap, "Il calore del Sole trasforma l'acqua del mare in vapore.");
  TMapObj& cond = m.Object(otRoundRect, 30000, 2000, 14000, 6000, "Condensazione");
  TMapObj& clouds = m.Object(otEllipse, 54000, 4000, 12000, 7000, "Nuvole", 0xF0F0F0);
  TMapObj& rain = m.Object(otRoundRect, 54000, 24000, 14000, 6000, "Precipitazioni");
  rain.AddLink(4, "Rec", "pioggia.wav", "C:\\Registrazioni\\pioggia.wav");
  TMapObj& soil = m.Object(otRectangle, 42000, 40000, 14000, 6000, "Infiltrazione", 0xC0D8E0);
  TMapObj& sea = m.Object(otRectangle, 12000, 40000, 16000, 6000, "Mare e oceani", 0xFFC080);
  sea.AddMapLink("Oceani.kv");
  TMapObj& note = m.Object(otText, 30000, 50000, 20000, 3000, "Il ciclo si ripete senza fine",
                           0xFFFFFF, Style(12, 0x006000, fsItalic, "Times New Roman"));
  (void)note;
  m.Arrow(sun, evap, atForward, "riscalda");
  m.Arrow(evap, cond, atForward, "il vapore sale");
  m.Arrow(cond, clouds, atForward, "forma");
  TArrow& falls = m.Arrow(clouds, rain, atForward, "producono");
  falls.Params.PenWidth = 2;
  TArrow& curved = m.Arrow(rain, soil, atForward, "in parte");
  render::SetArrowCurve(curved, true);
  // The shift is added to the control point as SetArrowCurve leaves it, so the arrow has to be
  // made a curve first.
  curved.Params.CtrlP.X += 6000;
  TArrow& back = m.Arrow(soil, sea, atBoth);
  back.Params.PenWidth = 0;  // dashed
  TArrow& over = m.Arrow(sea, evap, atForward);
  over.Params.DrawOver = true;
  over.Params.PenColor = 0xC00000;
  m.Arrow(water, evap, atNone);
  m.Save(file, true);
}

// A timeline: each event is a column of a year box above a text, 18000 units from the next, so the
// years stand at x 8000, 26000, 44000, 62000 and 80000.
void Renaissance(const fs::path& file) {
  TMapMaker m;
  const std::vector<std::pair<std::string, std::string>> events = {
      {"1434", "Cosimo de' Medici\r\ngoverna Firenze"},
      {"1492", "Cristoforo Colombo\r\nraggiunge l'America"},
      {"1504", "Michelangelo\r\ntermina il David"},
      {"1517", "Lutero pubblica\r\nle 95 tesi"},
      {"1543", "Copernico:\r\nil Sole al centro"},
  };
  // Null during the first pass, so five years are joined by four "poi" arrows. The pointer stays
  // valid because the objects keep their heap addresses while the list grows.
  TMapObj* previous = nullptr;
  for (size_t i = 0; i < events.size(); ++i) {
    const int32_t x = 8000 + static_cast<int32_t>(i) * 18000;
    TMapObj& year = m.Object(otRectangle, x, 6000, 9000, 4000, events[i].first, 0x80C0FF,
                             Style(14, 0x000060, fsBold | fsUnderline));
    TMapObj& what = m.Object(otText, x, 14000, 15000, 5000, events[i].second, 0xFFFFFF, Style(10));
    m.Arrow(year, what, atForward);
    if (previous) m.Arrow(*previous, year, atForward, "poi");
    previous = &year;
  }
  m.Save(file, false);  // an ordinary save: the older layout
}

void Planets(const fs::path& file) {
  TMapMaker m;
  TMapObj& title = m.Object(otText, 20000, 0, 20000, 3000, "I pianeti rocciosi", 0xFFFFFF, Style(16, 0x000080, fsBold));
  (void)title;
  // The columns come first here, then the rows: 3 columns by 5 rows, matching the loops below,
  // which run r to 5 and c to 3.
  TTable* t = m.map.InsertNewTable(3, 5);
  t->Left = 6000;
  t->Top = 4000;
  const std::vector<std::vector<std::string>> cells = {{"Pianeta", "Distanza (UA)", "Lune"},
                                                       {"Mercurio", "0,39", "0"},
                                                       {"Venere", "0,72", "0"},
                                                       {"Terra", "1,00", "1"},
                                                       {"Marte", "1,52", "2"}};
  for (int32_t r = 0; r < 5; ++r) {
    for (int32_t c = 0; c < 3; ++c) {
      // GetCell counts rows and columns from 1, while the text table counts from 0. A place
      // without a cell object is passed over.
      TMapObj* cell = t->GetCell(r + 1, c + 1);
      if (!cell) continue;
      // Row 0 is the heading row: bold text on a tinted ground, the other rows plain on white.
      m.Title(*cell, cells[r][c], Style(10, clBlack, r == 0 ? fsBold : 0));
      cell->Params.BrushColor = r == 0 ? 0xE0C0A0 : 0xFFFFFF;
      cell->Params.PenColor = 0x604020;
      cell->Params.PenWidth = 1;
    }
  }
  // Runs once all the cells have their titles, so the arrangement works on the filled table, and
  // before the map is saved.
  m.map.ArrangeAllTables();
  TMapObj& earth = m.Object(otEllipse, 40000, 22000, 10000, 8000, "La Terra", 0xC08040);
  m.Deep(earth, "L'unico pianeta conosciuto che ospita la vita.");
  m.Save(file, true);
}

// A 24-bit BMP file of the bitmap.
TBytes BmpBytes(const render::TBitmap& bmp) {
  // A BMP row is padded to a multiple of 4 bytes: 101 pixels take 303 bytes and are stored in 304,
  // while 100 pixels take exactly 300.
  const int32_t w = bmp.Width(), h = bmp.Height(), row = (w * 3 + 3) / 4 * 4;
  kvtest::KvBytes b;
  // The file header of 14 bytes and the information header of 40 make the 54 at which the pixels
  // start. The 16-bit planes and bits-per-pixel fields are written as two bytes, low byte first,
  // and 2835 pixels a metre is about 72 an inch.
  b.Raw("BM").Int(54 + row * h).Int(0).Int(54);
  b.Int(40).Int(w).Int(h).Byte(1).Byte(0).Byte(24).Byte(0).Int(0).Int(row * h).Int(2835).Int(2835).Int(0).Int(0);
  // A positive height in the header means that the rows are stored from the bottom up, so the last
  // one is written first.
  for (int32_t y = h - 1; y >= 0; --y) {
    for (int32_t x = 0; x < w; ++x) {
      // A TColor has blue in its high byte and red in its low one, and BMP wants blue, green, red.
      // 0x30D0FF is therefore written as 30 D0 FF.
      const TColor c = bmp.Pixel(x, y);
      b.Byte(static_cast<uint8_t>(c >> 16)).Byte(static_cast<uint8_t>(c >> 8)).Byte(static_cast<uint8_t>(c));
    }
    for (int32_t p = w * 3; p < row; ++p) b.Byte(0);
  }
  return b.data;
}

// A small drawing: a coloured disc on a tinted square.
render::TBitmap Drawing(int32_t w, int32_t h, TColor back, TColor disc) {
  render::TBitmap bmp(w, h);
  {
    // The inner block ends the canvas before the bitmap is returned, so no drawing context is
    // still attached to it then.
    render::TCairoCanvas c(bmp, &bmp);
    c.Brush.Color = back;
    // No outline for the background, so the tint runs to the edges; the disc then gets a solid
    // pen. At 120 pixels wide the disc spans 20 to 100.
    c.Pen.Style = render::psClear;
    c.Rectangle(0, 0, w, h);
    c.Brush.Color = disc;
    c.Pen.Style = render::psSolid;
    c.Pen.Color = 0x202020;
    c.Pen.Width = 2;
    c.Ellipse(w / 6, h / 6, w * 5 / 6, h * 5 / 6);
  }
  return bmp;
}

// Four picture objects, one for each format, in a grid of two by two, with arrows from the first
// to the others. The SVG is written out as text, while the bitmaps are drawn and encoded here.
void Cell(const fs::path& file) {
  TMapMaker m;
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='120'>"
      "<defs><radialGradient id='g'><stop offset='0' stop-color='#f8e0ff'/><stop offset='1' stop-color='#a040c0'/>"
      "</radialGradient></defs><ellipse cx='80' cy='60' rx='75' ry='55' fill='#d0f0c0' stroke='#408040'/>"
      "<circle cx='80' cy='60' r='25' fill='url(#g)'/><text x='58' y='115' font-size='12'>cellula</text></svg>";
  struct Pic {
    const char* title;
    const char* file;
    TBytes bytes;
  };
  const std::vector<Pic> pictures = {
      {"Cellula (SVG)", "cellula.svg", TBytes(svg.begin(), svg.end())},
      {"Nucleo (PNG)", "nucleo.png", Drawing(120, 90, 0xF0F8FF, 0xC060A0).PngBytes()},
      {"Mitocondrio (JPEG)", "mitocondrio.jpg", render::EncodeJpeg(Drawing(120, 80, 0xE0FFE0, 0x3080E0))},
      {"Vacuolo (BMP)", "vacuolo.bmp", BmpBytes(Drawing(100, 100, 0xFFFFFF, 0xE0A040))},
  };
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Pic& p = pictures[i];
    // i % 2 picks the column and i / 2 the row: picture 3 is centred at x 34000, y 30000.
    const int32_t x = 10000 + static_cast<int32_t>(i % 2) * 24000, y = 8000 + static_cast<int32_t>(i / 2) * 22000;
    TMapObj& o = m.Object(otImage, x, y, 12000, 9000, p.title, 0xFFFFFF, Style(10, clBlack, fsBold));
    o.Params.FrameImage = i % 2 == 1;
    m.Picture(o, p.file, p.bytes);
  }
  // Objects are stored in the order they were added, so index 0 is the SVG cell and 1 to 3 are the
  // pictures after it.
  auto& objs = m.map.Situation->Objects;
  m.Arrow(*objs[0], *objs[1], atForward, "contiene");
  m.Arrow(*objs[0], *objs[2], atForward, "contiene");
  m.Arrow(*objs[0], *objs[3], atForward, "contiene");
  m.Save(file, true);
}

// A map of an old version (9), written byte by byte: plain titles, which the
// reader turns into rich text, language numbers and a reading order.
void MiddleAges(const fs::path& file) {
  // Fills plain records instead of a TMap, so nothing is laid out or derived here: areas, pen
  // widths and reading order have to be given in the units and fields of version 9.
  kvtest::EmptyMap m;
  m.version = 9;
  m.mapName = "Medioevo";
  m.author = "Prof. Rossi";
  m.date = "12/03/2004";
  m.comments = {"Mappa di ripasso per la verifica"};
  const std::vector<std::string> titles = {"Medioevo", "Feudalesimo", "Comuni", "Crociate", "Castelli"};
  for (size_t i = 0; i < titles.size(); ++i) {
    kvtest::ObjectRecord o;
    // The first title is the root at the top centre. The others stand in one row below it at x
    // 6000, 22000, 38000 and 54000.
    const int32_t x = i == 0 ? 30000 : 6000 + static_cast<int32_t>(i - 1) * 16000;
    const int32_t y = i == 0 ? 4000 : 20000;
    // The first four numbers are the edges around the centre and the last two the picture's width
    // and height, which agree with them: 6000 on either side is 12000 wide.
    o.area[0] = x - 6000;
    o.area[1] = y - 3000;
    o.area[2] = x + 6000;
    o.area[3] = y + 3000;
    o.area[4] = 12000;
    o.area[5] = 6000;
    o.objType = i == 0 ? otEllipse : otRoundRect;
    o.textLayout = tlInside;
    o.brushColor = i == 0 ? 0x80E0FF : 0xE0F0E0;
    o.penColor = 0x206020;
    o.penWidth = 200;  // old units: 200 a point
    o.titleFields.fontName = "Times New Roman";
    o.titleFields.size = i == 0 ? 16 : 12;
    o.titleFields.style = i == 0 ? 1 : 0;
    o.titleFields.foreground = 0x202060;
    o.titleFields.background = clNone;
    o.titleFields.title = titles[i];
    o.langNumber = 0;  // Italian
    if (i == 2) {
      o.hasDeep = false;
      o.links.push_back({0, "WWW", "Comuni italiani", "https://it.wikipedia.org/wiki/Comune_medievale"});
    }
    m.objects.push_back(o);
    if (i > 0) {
      kvtest::EmptyMap::Arrow a;
      // In these records an arrow names its ends by position in the object list, so 0 is the root
      // and i the object just added. Pushing the object first keeps both positions valid.
      a.first = 0;
      a.second = static_cast<int32_t>(i);
      a.record.arrowType = atForward;
      a.record.penColor = 0x206020;
      a.record.penWidth = 100;  // old units: 100 a point
      a.record.titleFields.fontName = "Arial";
      a.record.titleFields.size = 9;
      a.record.titleFields.background = clNone;
      a.record.titleFields.title = i == 1 ? "si basa sul" : "";
      m.arrows.push_back(a);
    }
  }
  m.hasStructure = true;
  // One reading item for each object, in list order. The count 5 is written by hand and has to
  // follow the number of titles above.
  for (int32_t i = 0; i < 5; ++i) m.items.push_back({i, 0, i == 0 ? 1 : 2});
  const kvtest::KvBytes bytes = m.Build();
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data.data()), static_cast<std::streamsize>(bytes.size()));
  // flush() returns the stream, which also stays failed after an unsuccessful open or an earlier
  // write, so this single test covers all three.
  if (!out.flush()) throw std::runtime_error("impossibile scrivere " + file.string());
}

// A map of 50 titled objects in a grid and 60 arrows (every third curved).
void BenchMap(const fs::path& file, int seed) {
  static const char* const words[] = {"Energia", "Ciclo dell'acqua", "Fotosintesi clorofilliana", "Cellula",
                                      "Rivoluzione francese", "Medioevo", "Sistema solare", "Vulcani"};
  TMapMaker m;
  // The seed shifts the shapes and words, so neighbouring maps of a set differ, while the number
  // at the end keeps the titles within one map distinct. Ten columns and five rows hold the 50
  // objects.
  for (int i = 0; i < 50; ++i) {
    const int32_t x = (i % 10) * 16000, y = (i / 10) * 12000;
    TMapObj& o = m.Object(1 + (i + seed) % 3, x, y, 12000, 6000, std::string(words[(i + seed) % 8]) + " " +
                                                                    std::to_string(i));
    if (i % 5 == 0) m.Deep(o, "Approfondimento sull'argomento numero " + std::to_string(i));
  }
  auto& objs = m.map.Situation->Objects;
  for (int i = 0; i < 60; ++i) {
    TMapObj& from = *objs[static_cast<size_t>(i % 50)];
    // No arrow joins an object to itself: i and 7i + 1 would have to agree modulo 50, but their
    // difference 6i + 1 is odd. Arrows 50 to 59 start again from object 0 and repeat the pairs of
    // the first ten, so some objects have two parallel arrows.
    TMapObj& to = *objs[static_cast<size_t>((i * 7 + 1) % 50)];
    TArrow& a = m.Arrow(from, to, i % 4, i % 2 ? "collegamento" : "");
    if (i % 3 == 0) render::SetArrowCurve(a, true);
  }
  m.Save(file, true);
}

// A small deterministic generator, the same on every platform.
class TDice {
 public:
  // The arithmetic is unsigned, so overflow wraps modulo 2^32 by definition; a signed state would
  // not have that guarantee.
  explicit TDice(uint32_t seed) : FState(seed * 2654435761u + 12345u) {}
  uint32_t Next() {
    // The lowest bits of such a generator repeat after short cycles, so the low 8 are dropped and
    // the result lies between 0 and 0xFFFFFF. Below takes the remainder of this value, so its n
    // has to be at least 1.
    FState = FState * 1664525u + 1013904223u;
    return FState >> 8;
  }
  // A number from 0 to n - 1.
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
  // A number from -n to n.
  int32_t Around(int32_t n) { return Below(2 * n + 1) - n; }

 private:
  uint32_t FState;
};

// A picture of w x h pixels for a classroom map: a sky, a ground, a sun and a
// few shapes, their colours and places varying with the seed.
render::TBitmap Scene(int32_t w, int32_t h, uint32_t seed) {
  // The sizes passed to Below are fractions of w and h, and none of them may come out as 0: the
  // picture has to be at least 10 pixels wide and 12 high.
  TDice dice(seed);
  render::TBitmap bmp(w, h);
  {
    render::TCairoCanvas c(bmp, &bmp);
    c.Pen.Style = render::psClear;
    for (int32_t band = 0; band < 8; ++band) {  // the sky, lighter towards the ground
      // Eight bands of a twelfth each cover the upper two thirds and meet the ground at h * 2 / 3:
      // at 240 pixels a band is 20 high and the sky ends at 160. The extra pixel overlaps the next
      // band, so that rounding leaves no gap. light runs from 0xC0 to 0xEA, and the first band is
      // 0xC09080.
      const auto light = static_cast<TColor>(0xC0 + band * 6);
      c.Brush.Color = (light << 16) | ((light - 0x30) << 8) | 0x80;
      c.Rectangle(0, band * h / 12, w, (band + 1) * h / 12 + 1);
    }
    c.Brush.Color = 0x40A060 + static_cast<TColor>(dice.Below(0x20));
    c.Rectangle(0, h * 2 / 3, w, h);
    c.Brush.Color = 0x30D0FF;
    const int32_t sx = w / 5 + dice.Below(w / 2), sr = h / 10 + dice.Below(h / 12);
    c.Ellipse(sx - sr, h / 5 - sr, sx + sr, h / 5 + sr);
    c.Pen.Style = render::psSolid;
    c.Pen.Color = 0x303030;
    c.Pen.Width = 2;
    for (int32_t i = 0; i < 6; ++i) {
      // The six shapes are two roofs, two boxes and two ellipses, by i % 3. A shape may reach past
      // the picture's edge, as only its starting corner is kept within bounds.
      const int32_t x = dice.Below(w - w / 6), y = h / 2 + dice.Below(h / 3), s = w / 12 + dice.Below(w / 10);
      c.Brush.Color = static_cast<TColor>(dice.Next() & 0xFFFFFF);
      if (i % 3 == 0) {
        const TPoint roof[] = {{x, y}, {x + s, y - s}, {x + 2 * s, y}};
        c.Polygon(roof);
      } else if (i % 3 == 1) {
        c.Rectangle(x, y, x + s, y + s * 2 / 3);
      } else {
        c.Ellipse(x, y, x + s, y + s);
      }
    }
  }
  return bmp;
}

// An SVG drawing of about w x h pixels: a leaf with its veins and a label.
std::string SceneSvg(int32_t w, int32_t h, uint32_t seed) {
  // The leaf is two quadratic curves between the points at a tenth and nine tenths of the width,
  // one bulging up and one down by an amount that varies with the seed. h has to be at least 6 for
  // Below.
  TDice dice(seed);
  const std::string W = std::to_string(w), H = std::to_string(h);
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + W + "' height='" + H + "'>"
                    "<defs><linearGradient id='sky' x2='0' y2='1'><stop offset='0' stop-color='#bfe4ff'/>"
                    "<stop offset='1' stop-color='#ffffff'/></linearGradient></defs>"
                    "<rect width='" + W + "' height='" + H + "' fill='url(#sky)'/>";
  svg += "<path d='M " + std::to_string(w / 10) + " " + std::to_string(h / 2) + " Q " + std::to_string(w / 2) + " " +
         std::to_string(dice.Below(h / 6)) + " " + std::to_string(w * 9 / 10) + " " + std::to_string(h / 2) + " Q " +
         std::to_string(w / 2) + " " + std::to_string(h - dice.Below(h / 6)) + " " + std::to_string(w / 10) + " " +
         std::to_string(h / 2) + " Z' fill='#5cb85c' stroke='#2d6a2d' stroke-width='3'/>";
  for (int32_t i = 1; i < 6; ++i) {
    // Five veins start along the middle line. With w 320 the first begins at 32 + 42 = 74 and the
    // last at 32 + 213 = 245; odd ones rise to a third of the height and even ones fall to two
    // thirds.
    const int32_t x = w / 10 + i * w * 8 / 60;
    svg += "<line x1='" + std::to_string(x) + "' y1='" + std::to_string(h / 2) + "' x2='" +
           std::to_string(x + w / 12) + "' y2='" + std::to_string(i % 2 ? h / 3 : h * 2 / 3) +
           "' stroke='#2d6a2d' stroke-width='2'/>";
  }
  svg += "<line x1='" + std::to_string(w / 10) + "' y1='" + std::to_string(h / 2) + "' x2='" +
         std::to_string(w * 9 / 10) + "' y2='" + std::to_string(h / 2) + "' stroke='#2d6a2d' stroke-width='3'/>";
  svg += "<text x='" + std::to_string(w / 3) + "' y='" + std::to_string(h - 12) +
         "' font-family='Liberation Sans' font-size='20' fill='#204020'>la foglia</text></svg>";
  return svg;
}

// A lesson map as a class would draw it: 40 titled objects and four pictures
// (BMP, JPEG, PNG, SVG) on a grid of 9 x 5 places, 50 arrows between
// neighbours (every third, 17 in all, curved and titled). The places, titles, arrows and
// pictures vary with the seed; the extent does not: the full image comes out
// at about 2160 x 1100 pixels.
void ClassroomMap(const fs::path& file, uint32_t seed) {
  static const char* const topics[] = {
      "La fotosintesi", "L'energia del Sole", "Il ciclo dell'acqua", "Le piante verdi", "La cellula vegetale",
      "Gli animali erbivori", "La catena alimentare", "I decompositori", "Il suolo fertile", "L'aria che respiriamo",
      "L'anidride carbonica", "L'ossigeno", "Le radici", "Le foglie", "Il fusto", "I fiori e i frutti",
      "I semi", "L'impollinazione", "Gli insetti", "Le stagioni", "Il clima", "La pioggia", "I fiumi",
      "Il mare", "Le montagne", "I vulcani", "Le rocce", "I fossili", "L'ecosistema", "La biodiversità",
      "Gli habitat", "L'inquinamento", "Il riciclo", "Le energie rinnovabili", "Il vento", "La luce",
      "Il calore", "La materia", "Gli stati della materia", "L'evaporazione", "La condensazione",
      "I nutrienti", "La respirazione", "Il Sistema solare", "La Terra che ruota"};
  static const char* const qualifiers[] = {"", "", "", " in classe", " e la vita", " nel bosco", " di oggi",
                                           " (ripasso)", " e l'uomo", " secondo noi"};
  static const char* const verbs[] = {"produce", "è parte di", "dipende da", "trasforma", "porta a",
                                      "contiene", "nutre", "genera", "si trova in", "serve a"};
  static const char* const fonts[] = {"Arial", "Times New Roman", "Calibri", "Tahoma", "Comic Sans MS"};
  static const TColor fills[] = {0xF0E0C0, 0xC0F0F0, 0xE0F0C0, 0xF0D0F0, 0xD0E0FF, 0xFFFFE0};
  constexpr int32_t kCols = 9, kRows = 5, kStepX = 12100, kStepY = 12000, kW = 9000, kH = 5000;
  // Picture places (row, column), the main topic in the middle and the place
  // above it left free.
  static const int32_t picturePlaces[4][2] = {{1, 2}, {1, 6}, {3, 1}, {3, 5}};
  // Of the 45 places one is free and four hold pictures, which leaves the 40 titled objects.
  // Moving a place here changes the counts that the arrows below rely on.
  constexpr int32_t mainRow = 2, mainCol = 4, freeRow = 1, freeCol = 4;

  TDice dice(seed);
  TMapMaker m;
  m.map.MapProps.Author = "Classe " + std::to_string(1 + seed % 5) + static_cast<char>('A' + seed % 4);
  // Row by row, so row 2, column 4 is entry 22. The free place stays null, and the search for
  // neighbours tests for that.
  std::vector<TMapObj*> places(kCols * kRows, nullptr);
  int32_t titled = 0;
  for (int32_t r = 0; r < kRows; ++r) {
    for (int32_t c = 0; c < kCols; ++c) {
      if (r == freeRow && c == freeCol) continue;
      int32_t picture = -1;
      for (int32_t p = 0; p < 4; ++p)
        if (picturePlaces[p][0] == r && picturePlaces[p][1] == c) picture = p;
      // Places on the border move along it only, and hold no ellipse, which
      // grows more than a box to fit its title: the extent stays put.
      const bool inside = r > 0 && r < kRows - 1 && c > 0 && c < kCols - 1;
      // Side by side, places are 12100 apart and boxes 9000 wide; even if two neighbours move 700
      // towards each other, 1700 units remain between boxes of the ordinary width.
      const int32_t x = kW / 2 + c * kStepX + (c > 0 && c < kCols - 1 ? dice.Around(700) : 0);
      const int32_t y = kH / 2 + r * kStepY + (r > 0 && r < kRows - 1 ? dice.Around(900) : 0);
      if (picture < 0) {
        const bool main = r == mainRow && c == mainCol;
        // There are 45 topics, and the step of 7 shares no factor with 45, so the ordinary titles
        // of one map all start from different topics. The qualifier list repeats the empty string,
        // which leaves some titles bare.
        const std::string title =
            main ? std::string(topics[seed % std::size(topics)])
                 : std::string(topics[(titled * 7 + seed * 3 + 1) % std::size(topics)]) +
                       qualifiers[dice.Below(static_cast<int32_t>(std::size(qualifiers)))];
        const TTextParams font =
            Style(main ? 14 : 9 + dice.Below(3), main ? 0x800000 : 0x402000 + static_cast<TColor>(dice.Below(0x40)),
                  main ? fsBold | fsUnderline : dice.Below(3) == 0 ? fsBold : 0,
                  fonts[dice.Below(static_cast<int32_t>(std::size(fonts)))]);
        // The inner places draw from types 1 to 3, the border only from 1 and 2, which leaves out
        // the ellipse.
        const int32_t type = main ? otEllipse : 1 + dice.Below(inside ? 3 : 2);
        TMapObj& o = m.Object(type, x, y, main ? kW + 2000 : kW, main ? kH + 1000 : kH, title,
                              fills[dice.Below(std::size(fills))], font);
        if (dice.Below(6) == 0) m.Deep(o, "Appunti della lezione su " + title + ".");
        places[static_cast<size_t>(r * kCols + c)] = &o;
        ++titled;
        continue;
      }
      static const char* const names[] = {"Il bosco (BMP)", "Il prato (JPEG)", "Il paese (PNG)", "La foglia (SVG)"};
      static const char* const files[] = {"bosco.bmp", "prato.jpg", "paese.png", "foglia.svg"};
      TBytes bytes;
      // Four consecutive seeds for each map, map 2 using 8 to 11, so no picture of one map shares
      // its scene's seed with a picture of the next.
      const uint32_t pseed = seed * 4 + static_cast<uint32_t>(picture);
      switch (picture) {
        case 0: bytes = BmpBytes(Scene(320, 240, pseed)); break;
        case 1: bytes = render::EncodeJpeg(Scene(360, 270, pseed)); break;
        case 2: bytes = Scene(300, 225, pseed).PngBytes(); break;
        default: {
          const std::string svg = SceneSvg(320, 240, pseed);
          bytes.assign(svg.begin(), svg.end());
        }
      }
      // Raising the centre by 500 and the height by 1000 keeps the bottom edge at y + 2500, level
      // with an ordinary box in that place, and lets the picture grow upwards only.
      TMapObj& o = m.Object(otImage, x, y - 500, kW, kH + 1000, names[picture], 0xFFFFFF, Style(9, clBlack, fsBold));
      o.Params.FrameImage = picture % 2 == 1;
      m.Picture(o, files[picture], std::move(bytes));
      places[static_cast<size_t>(r * kCols + c)] = &o;
    }
  }
  // Every pair of neighbouring places, in orders the seed shuffles: links one
  // above the other leave room for a curve's title, side by side ones do not.
  struct TLink {
    // A pair of ends for an arrow still to be made. The type is local to this function, where its
    // name hides a TLink from an outer scope.
    TMapObj* from;
    TMapObj* to;
  };
  // Only the right and lower neighbours are looked at, so each pair is found once. Without the
  // free place this gives 38 pairs across and 34 down.
  std::vector<TLink> across, down;
  for (int32_t r = 0; r < kRows; ++r) {
    for (int32_t c = 0; c < kCols; ++c) {
      TMapObj* here = places[static_cast<size_t>(r * kCols + c)];
      if (!here) continue;
      if (c + 1 < kCols && places[static_cast<size_t>(r * kCols + c + 1)])
        across.push_back({here, places[static_cast<size_t>(r * kCols + c + 1)]});
      if (r + 1 < kRows && places[static_cast<size_t>((r + 1) * kCols + c)])
        down.push_back({here, places[static_cast<size_t>((r + 1) * kCols + c)]});
    }
  }
  const auto shuffle = [&dice](std::vector<TLink>& links) {
    // A Fisher-Yates shuffle: each position from the end swaps with a random one at or before it.
    // The list must not be empty, as its size less one is the starting index.
    for (size_t i = links.size() - 1; i > 0; --i)
      std::swap(links[i], links[static_cast<size_t>(dice.Below(static_cast<int32_t>(i + 1)))]);
  };
  shuffle(down);
  constexpr size_t kArrows = 50, kCurved = 17;
  // The first 17 vertical pairs are kept for the curved arrows. The 17 left over join the 38
  // horizontal ones, and these 55 are more than the 33 straight arrows need, so no pair is used
  // twice.
  std::vector<TLink> straight(down.begin() + kCurved, down.end());
  straight.insert(straight.end(), across.begin(), across.end());
  shuffle(straight);
  static const int32_t types[] = {atForward, atForward, atForward, atBoth, atNone};
  for (size_t i = 0; i < kArrows; ++i) {
    const bool curved = i % 3 == 0;  // 17 of 50
    // i - i / 3 - 1 counts the straight arrows so far: i 1, 2, 4 give 0, 1, 2, and the last, i 49,
    // gives 32. The curved ones run from down[0] to down[16].
    const TLink& l = curved ? down[i / 3] : straight[i - i / 3 - 1];
    TArrow& a = m.Arrow(*l.from, *l.to, types[dice.Below(5)],
                        curved ? verbs[dice.Below(static_cast<int32_t>(std::size(verbs)))] : "");
    if (curved) {
      render::SetArrowCurve(a, true);
      // Bends the curve to the left or right by 1500 to 2999 units, added to the control point
      // that SetArrowCurve has just set.
      a.Params.CtrlP.X += (dice.Below(2) ? 1 : -1) * (1500 + dice.Below(1500));
    }
  }
  m.Save(file, true);  // the automatic save: format version 19
}

// `count` titled objects on a grid of 9000 map units (180 pixels in map.jpg)
// with twice as many columns as rows, every fiftieth object a picture, and
// `count` arrows: to the next object and to the one below, every fourth
// curved, every tenth across the whole map, every fifth titled. The grid's
// objects are the map's first; returns the lowest of their centres.
int32_t LargeGrid(TMapMaker& m, int count) {
  static const char* const words[] = {"Energia", "Ciclo dell'acqua", "Fotosintesi", "Cellula", "Rivoluzione",
                                      "Medioevo", "Sistema solare", "Vulcani"};
  // Twice as many columns as rows means cols * cols / 2 = count: 200 objects give 20 columns and
  // 10 rows. The lower bound of 1 keeps the divisions by cols valid when count is 0.
  const int cols = std::max(1, static_cast<int>(std::ceil(std::sqrt(2.0 * count))));
  const TBytes png = Drawing(64, 48, 0xF0F8FF, 0x3080E0).PngBytes();
  for (int i = 0; i < count; ++i) {
    const int32_t x = (i % cols) * 9000, y = (i / cols) * 9000;
    const bool picture = i % 50 == 25;
    std::string title = std::string(words[i % 8]) + " " + std::to_string(i);
    if (i % 7 == 0) title += "\r\nseconda riga";
    TMapObj& o = m.Object(picture ? otImage : 1 + i % 3, x, y, 7000, 4000, title, 0xF0E0C0, Style(8, 0x402000, fsBold));
    // The family is set directly and no ImageFile is given, unlike in Picture. One encoded PNG
    // serves for all these objects.
    if (picture) o.SetCairoImage(std::make_unique<TUndecodedPicture>(TPictureFamily::Cairo, png));
  }
  auto& objs = m.map.Situation->Objects;
  // Wraps an index into 0 to count - 1, negative ones too: with 50 objects, 50 gives 0 and -1
  // gives 49. The last object's neighbour is thus the first.
  const auto at = [&](int i) -> TMapObj& { return *objs[static_cast<size_t>(((i % count) + count) % count)]; };
  for (int i = 0; i < count; ++i) {
    TMapObj& from = at(i);
    // Multiples of 10 jump across the map, other even numbers go to the object below and odd ones
    // to the next. With 100 objects in 15 columns, object 10 leads to (79190 + 50) % 100 = 40,
    // object 12 to 27 and object 13 to 14.
    TMapObj& to = i % 10 == 0 ? at(i * 7919 + count / 2) : i % 2 ? at(i + 1) : at(i + cols);
    TArrow& a = m.Arrow(from, to, i % 4, i % 5 == 0 ? "collegamento " + std::to_string(i) : "");
    if (i % 4 == 0) render::SetArrowCurve(a, true);
  }
  // The row of the last object times the step: 50 objects in 10 columns end in row 4, at 36000. An
  // empty grid returns 0.
  return count > 0 ? (count - 1) / cols * 9000 : 0;
}

void LargeMap(int count, const fs::path& file) {
  TMapMaker m;
  LargeGrid(m, count);
  m.Save(file, true);
}

// Gives a picture a photograph's grain: each channel of each pixel moved by
// up to `amount` levels, so that it compresses as a photograph does rather
// than as a drawing of flat colours.
void Grain(render::TBitmap& bmp, uint32_t seed, int32_t amount) {
  cairo_surface_t* surface = bmp.Surface();
  // cairo has to finish its pending drawing before the pixels are touched directly, and to be told
  // afterwards that they changed, or it could work from outdated contents.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  TDice dice(seed);
  for (int32_t y = 0; y < bmp.Height(); ++y) {
    // Rows are found through the stride, which may be wider than the pixels. Each pixel takes 4
    // bytes, of which the first three are changed and the fourth is left alone. The clamp stops a
    // value from wrapping: 250 + 12 becomes 255 rather than 6.
    unsigned char* pixel = data + static_cast<ptrdiff_t>(y) * stride;
    for (int32_t x = 0; x < bmp.Width(); ++x, pixel += 4)
      for (int c = 0; c < 3; ++c)
        pixel[c] = static_cast<unsigned char>(std::clamp(pixel[c] + dice.Around(amount), 0, 255));
  }
  cairo_surface_mark_dirty(surface);
}

// Four picture objects in a row from (x, y), each 20000 map units (400
// pixels of map.jpg) a side, their pictures `side` x `side` pixels: a BMP
// (24 bits a pixel, uncompressed), a JPEG and a PNG of a scene with a
// photograph's grain, and an SVG document of that size.
void BigPictures(TMapMaker& m, int32_t side, int32_t x, int32_t y) {
  static const char* const names[] = {"Foto della gita (BMP)", "Foto della classe (JPEG)", "Il paesaggio (PNG)",
                                      "La foglia (SVG)"};
  static const char* const files[] = {"gita.bmp", "classe.jpg", "paesaggio.png", "foglia.svg"};
  for (int32_t i = 0; i < 4; ++i) {
    TBytes bytes;
    if (i == 3) {
      // An SVG has no pixels to roughen, so side only sets the size of its drawing and its file
      // stays small whatever the side.
      const std::string svg = SceneSvg(side, side, 7);
      bytes.assign(svg.begin(), svg.end());
    } else {
      render::TBitmap photo = Scene(side, side, static_cast<uint32_t>(40 + i));
      Grain(photo, static_cast<uint32_t>(i), 12);
      // Grain is added before encoding, so the JPEG and the PNG have to compress it; the BMP takes
      // about 3 bytes a pixel in either case.
      bytes = i == 0 ? BmpBytes(photo) : i == 1 ? render::EncodeJpeg(photo) : photo.PngBytes();
    }
    // The centres are 26000 apart and the pictures 20000 wide, which leaves 6000 between them.
    // Their size on the map is the same for every side.
    TMapObj& o = m.Object(otImage, x + i * 26000, y, 20000, 20000, names[i], 0xFFFFFF, Style(10, clBlack, fsBold));
    m.Picture(o, files[i], std::move(bytes));
  }
}

// `words` words of a school text: sentences of 6 to 25 words, now and then a
// comma, paragraphs of about 100 words.
std::string Prose(int words, uint32_t seed) {
  static const char* const vocabulary[] = {
      "la",     "il",       "le",       "gli",      "una",     "di",        "del",       "della",    "e",
      "che",    "non",      "si",       "con",      "per",     "nel",       "sulla",     "acqua",    "terra",
      "sole",   "piante",   "foglie",   "energia",  "luce",    "calore",    "aria",      "radici",   "suolo",
      "mare",   "nuvole",   "pioggia",  "vento",    "animali", "cellule",   "ossigeno",  "trasforma", "produce",
      "assorbe", "contiene", "permette", "diventa", "scende",  "sale",      "vive",      "cresce",   "quando",
      "perché", "mentre",   "sempre",   "spesso",   "grande",  "piccola",   "verde",     "importante", "naturale"};
  TDice dice(seed);
  std::string text;
  // sentence and paragraph count the words since each began, and 0 means that the next word opens
  // a new one. A sentence gets 6 to 25 words.
  int sentence = 0, sentenceLength = 6 + dice.Below(20), paragraph = 0;
  for (int i = 0; i < words; ++i) {
    std::string word = vocabulary[dice.Below(static_cast<int32_t>(std::size(vocabulary)))];
    // Changes one byte, which is enough because every word of the list starts with an ASCII
    // letter.
    if (sentence == 0) word[0] = AsciiUpper(word[0]);
    if (i > 0) text += paragraph == 0 ? "\r\n" : " ";
    text += word;
    ++sentence;
    ++paragraph;
    // The last word always closes its sentence, however short. A paragraph ends only together with
    // a sentence that reaches 100 words or more, so a full one has 100 to 124: 99 words may be
    // followed by one more sentence of 25.
    if (sentence == sentenceLength || i == words - 1) {
      text += '.';
      sentence = 0;
      sentenceLength = 6 + dice.Below(20);
      if (paragraph >= 100) paragraph = 0;
    } else if (dice.Below(12) == 0) {
      text += ',';
    }
  }
  return text;
}

// An object whose title is `words` words of prose, 30000 map units (600
// pixels) wide, as a page of notes pasted into a map, centred at (x, y); an
// arrow titled with a sentence leads from it to a short-titled object.
void LongTitle(TMapMaker& m, int words, int32_t x, int32_t y) {
  TMapObj& notes = m.Object(otRectangle, x, y, 30000, 20000, Prose(words, 1), 0xFFFFF0, Style(11, clBlack));
  // The notes end at x + 15000 and this ellipse starts at x + 39000, which leaves 24000 units for
  // the arrow and its title.
  TMapObj& topic = m.Object(otEllipse, x + 45000, y, 12000, 6000, "Il riassunto");
  m.Arrow(notes, topic, atForward, Prose(20, 2));
}

void LargestMap(int count, const fs::path& file) {
  TMapMaker m;
  // The pictures and the long title go below the grid. Centred 30000 under its last row and 20000
  // high, the pictures start 20000 below that row's centres. They end at x 88000, and the notes
  // begin at 125000, so the two groups stay apart.
  const int32_t bottom = LargeGrid(m, count);
  BigPictures(m, LargestPictureSide, 0, bottom + 30000);
  LongTitle(m, LongestTitleWords, 140000, bottom + 30000);
  m.Save(file, true);
}

// `count` curved arrows among 100 small titled objects, their control points
// within 1000 map units of (INT32_MAX, INT32_MIN), as far from the objects as
// the format's numbers go.
void FarCurves(int count, const fs::path& file) {
  TMapMaker m;
  for (int i = 0; i < 100; ++i)
    m.Object(1 + i % 3, (i % 10) * 16000, (i / 10) * 12000, 12000, 6000, "Nodo " + std::to_string(i));
  auto& objs = m.map.Situation->Objects;
  TDice dice(3);
  for (int i = 0; i < count; ++i) {
    // As in BenchMap, start and target never coincide: 6i + 1 is odd and so no multiple of 100.
    // From the hundredth arrow on, the same pairs come round again.
    TArrow& a = m.Arrow(*objs[static_cast<size_t>(i % 100)], *objs[static_cast<size_t>((i * 7 + 1) % 100)]);
    render::SetArrowCurve(a, true);
    // Set after SetArrowCurve, which would otherwise have the last word on the control point.
    // Subtracting from the maximum and adding to the minimum stays within the 32-bit range.
    a.Params.CtrlP.X = INT32_MAX - dice.Below(1000);
    a.Params.CtrlP.Y = INT32_MIN + dice.Below(1000);
  }
  m.Save(file, true);
}

}  // namespace

// The number in the file name is also the seed, so lezione0.kv has the same choices however many
// maps are asked for. A count of 0 writes nothing.
void WriteClassroomMaps(int count, const std::string& folder) {
  for (int i = 0; i < count; ++i)
    ClassroomMap(fs::path(folder) / ("lezione" + std::to_string(i) + ".kv"), static_cast<uint32_t>(i));
}
void WriteLargeMap(int count, const std::string& file) { LargeMap(count, file); }
void WritePicturesMap(int side, const std::string& file) {
  TMapMaker m;
  BigPictures(m, side, 0, 0);
  m.Save(file, true);
}
void WriteLongTitleMap(int words, const std::string& file) {
  TMapMaker m;
  LongTitle(m, words, 0, 0);
  m.Save(file, true);
}
void WriteLargestMap(int count, const std::string& file) { LargestMap(count, file); }
void WriteFarCurvesMap(int count, const std::string& file) { FarCurves(count, file); }

void WriteVersionMaps(const std::string& folder) {
  // One map for each format version from 0 to 19, the picture kind following from v % 4, so each
  // kind appears in five versions: SVG in 3, 7, 11, 15 and 19.
  for (uint8_t v = 0; v <= 19; ++v) {
    TBytes bytes;
    std::string kind;
    switch (v % 4) {
      case 0: kind = ".BMP", bytes = BmpBytes(Scene(64, 48, v)); break;
      case 1: kind = ".JPG", bytes = render::EncodeJpeg(Scene(72, 54, v)); break;
      case 2: kind = ".PNG", bytes = Scene(60, 45, v).PngBytes(); break;
      default: {
        const std::string svg = SceneSvg(64, 48, v);
        kind = ".SVG", bytes.assign(svg.begin(), svg.end());
      }
    }
    // The picture's bytes are passed as a string built from both iterators, so zero bytes inside
    // them are kept.
    const kvtest::KvBytes map = kvtest::MapWithPicture(kind, std::string(bytes.begin(), bytes.end()), v).Build();
    const fs::path file = fs::path(folder) / ("versione" + std::to_string(v) + ".kv");
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(map.data.data()), static_cast<std::streamsize>(map.data.size()));
    if (!out.flush()) throw std::runtime_error("impossibile scrivere " + file.string());
  }
}

// Each map's number is its seed, so the maps of one set differ in their words and shapes but have
// the same grid and the same arrows.
void WriteBenchMaps(int count, const std::string& folder) {
  for (int i = 0; i < count; ++i) BenchMap(fs::path(folder) / ("mappa" + std::to_string(i) + ".kv"), i);
}

// Spreads the examples over nested folders, with one at the root and one whose extension is in
// capitals. The folders are created as each map is written, and an exception from one map leaves
// those after it unwritten.
void WriteExamples(const std::string& folder) {
  const fs::path root(folder);
  WaterCycle(root / "scienze" / "Ciclo dell'acqua.kv");
  Cell(root / "scienze" / "biologia" / "Cellula.KV");
  Renaissance(root / "storia" / "Rinascimento.kv");
  MiddleAges(root / "storia" / "Medioevo.kv");
  Planets(root / "Pianeti.kv");
}

}  // namespace kvgen
