// The comparison of a map read back from its package with the map written:
// every compared field, changed alone, is the difference it reports; every
// field a writer gets wrong fails a verified conversion.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "converter/pipeline.h"
#include "images/decoder.h"
#include "images/pngfile.h"
#include "kvbuilder.h"
#include "legacy/legacyfile.h"
#include "model/codepage.h"
#include "package/compare.h"
#include "package/error.h"
#include "package/fields.h"
#include "package/readback.h"
#include "package/unpack.h"
#include "model/titlelayout.h"
#include "picturesamples.h"
#include "render/textdesc.h"
#include "richtext/editor.h"
#include "testutil.h"

namespace {

using kv::TMap;
using kvtest::TempDir;
namespace fs = std::filesystem;

// A decoded picture of a given pixel size.
class SizedPicture : public kv::TElementPicture {
 public:
  SizedPicture(int32_t w, int32_t h) : W(w), H(h) {}
  kv::TPictureFamily Family() const override { return kv::TPictureFamily::Platform; }
  int32_t Width() const override { return W; }
  int32_t Height() const override { return H; }
  kv::TBytes FileBytes() const override { return {}; }
  bool PngBytes(const std::string&, kv::TBytes&) const override { return false; }
  std::unique_ptr<kv::TElementPicture> Clone() const override { return std::make_unique<SizedPicture>(W, H); }
  int32_t W, H;
};

// A titled shape and a transparent picture in a table of one row and two
// columns, a third object with two links, a text object (whose box is
// centred on both axes; a shape's bottom follows from its top and heights),
// two arrows, a reading order and the map properties.
kvtest::EmptyMap BaseMap() {
  kvtest::EmptyMap m = kvtest::WholeMap(19);
  m.mapName = "Mappa";
  m.author = "Autore";
  m.className = "Classe";
  m.date = "01/02/2003";
  m.comments = {"uno", "due"};
  m.language = "it-IT";
  m.objects[0].tableID = 7;
  m.objects[0].tableRow = 1;
  m.objects[0].tableCol = 1;
  m.objects[1].transparent = true;
  m.objects[1].tableID = 7;
  m.objects[1].tableRow = 1;
  m.objects[1].tableCol = 2;
  kvtest::EmptyMap::Table table;
  table.id = 7;
  table.rows = 1;
  table.cols = 2;
  table.width = 30000;
  table.height = 5000;
  table.rowHeights = {5000};
  table.colWidths = {15000, 15000};
  m.tables = {table};
  kvtest::ObjectRecord third;
  third.area[0] = 40000;
  third.area[2] = 48000;
  third.area[3] = 4000;
  third.area[4] = 8000;
  third.area[5] = 4000;
  third.brushColor = 0xFF00;
  third.titleFields = {"Arial", 10, 0, false, 0, 0, 0x1FFFFFFF, "Terra"};
  third.hasTitle = true;
  third.links = {{0, "Web", "Sito", "https://example.org/"}, {1, "Doc", "Appunti", "appunti.txt"}};
  m.objects.push_back(third);
  kvtest::ObjectRecord text = third;
  text.objType = kv::otText;
  text.links.clear();
  text.area[1] += 10000;
  text.area[3] += 10001;
  m.objects.push_back(text);
  kvtest::EmptyMap::Arrow second{1, 2, {}};
  second.record.titleFields = {"Arial", 9, 0, false, 0, 0, 0x1FFFFFFF, "porta a"};
  second.record.hasTitle = true;
  second.record.arrowType = 3;
  m.arrows.push_back(second);
  // Language codes as a package gives them back: five characters.
  for (auto& o : m.objects) o.langCode = "it-IT";
  for (auto& a : m.arrows) a.record.langCode = "it-IT";
  m.hasStructure = true;
  m.items = {{0, kv::ritObject, 1}, {0, kv::ritArrow, 2}, {1, kv::ritObject, 2}, {2, kv::ritObject, 3}};
  return m;
}

struct TChange {
  const char* what;
  std::function<void(TMap&)> change;
  std::string named;  // in the difference text; empty: no difference
};

kv::TMapObj& Obj(TMap& m, size_t i) { return *m.Situation->Objects.at(i); }
kv::TArrow& Arrow(TMap& m, size_t i) { return *m.Situation->Arrows.at(i); }
kv::TReadOrder& Order(TMap& m) { return *m.Situation->Structure->ReadOrder; }

// The map's own load of a legacy file and its steps: the pictures decoded
// (with a decoder), the titles laid out, the tables arranged.
bool LoadMap(TMap& map, const std::string& path, const kv::TPictureDecoder* decoder, std::string& why) {
  if (const kv::TResult<> loaded = kv::legacy::LoadMapFromFile(map, path); !loaded) {
    why = loaded.Why();
    return false;
  }
  if (decoder) kv::images::DecodePictures(*map.Situation, *decoder);
  kv::LayOutTitles(*map.Situation);
  map.ArrangeAllTables();
  return true;
}

TEST(CompareMaps, EachChangedFieldIsTheDifference) {
  TempDir dir;
  kvtest::WriteFile(dir / "m.kv", BaseMap().Build().data);
  const kv::images::TImageDecoder decoder;
  auto load = [&](TMap& map) {
    std::string why;
    ASSERT_TRUE(LoadMap(map, dir / "m.kv", &decoder, why)) << why;
  };
  TMap base(false);
  load(base);
  // The fixture holds what the rows change.
  ASSERT_EQ(base.Situation->Objects.size(), 4u);
  ASSERT_EQ(Obj(base, 3).Params.ObjType, kv::otText);
  ASSERT_EQ(base.Situation->Arrows.size(), 2u);
  ASSERT_EQ(base.Situation->Tables.size(), 1u);
  ASSERT_EQ(Obj(base, 1).GetPicture()->Width(), 2);
  ASSERT_TRUE(Obj(base, 1).Params.Transparent);
  ASSERT_EQ(Obj(base, 2).Links.size(), 2u);
  ASSERT_EQ(Obj(base, 1).TableID, 7);
  ASSERT_EQ(Order(base).Count(), 4);
  ASSERT_EQ(base.MapProps.Author, "Autore");

  const TChange changes[] = {
      {"nothing", [](TMap&) {}, ""},
      {"an object fewer", [](TMap& m) { m.Situation->Objects.pop_back(); }, "numero di oggetti"},
      {"an arrow fewer", [](TMap& m) { m.Situation->Arrows.pop_back(); }, "numero di frecce"},
      {"a table more", [](TMap& m) { m.Situation->Tables.push_back(std::make_unique<kv::TTable>(&m)); },
       "numero di tabelle"},
      {"transparency", [](TMap& m) { Obj(m, 1).Params.Transparent = false; }, "oggetto 2, trasparenza"},
      {"custom picture", [](TMap& m) { Obj(m, 1).Params.CustomImg = true; }, "oggetto 2, immagine personalizzata"},
      {"picture width", [](TMap& m) { Obj(m, 1).SetVCLImage(std::make_unique<SizedPicture>(3, 2)); },
       "oggetto 2, larghezza dell'immagine"},
      {"picture height", [](TMap& m) { Obj(m, 1).SetVCLImage(std::make_unique<SizedPicture>(2, 5)); },
       "oggetto 2, altezza dell'immagine"},
      {"picture lost", [](TMap& m) { Obj(m, 1).SetVCLImage(nullptr); }, "oggetto 2, immagine: "},
      {"last link's name", [](TMap& m) { Obj(m, 2).Links[1]->name = "Altro"; }, "oggetto 3, collegamento 2, nome"},
      {"last link's address", [](TMap& m) { Obj(m, 2).Links[1]->URI = "altro.txt"; },
       "oggetto 3, collegamento 2, indirizzo"},
      {"first link's type", [](TMap& m) { Obj(m, 2).Links[0]->lType = "Doc"; }, "oggetto 3, collegamento 1, tipo"},
      {"a link fewer", [](TMap& m) { Obj(m, 2).Links.pop_back(); }, "oggetto 3, numero di collegamenti"},
      {"object type", [](TMap& m) { Obj(m, 0).Params.ObjType = kv::otEllipse; }, "oggetto 1, tipo"},
      {"object fill", [](TMap& m) { Obj(m, 2).Params.BrushColor = 0xFF; }, "oggetto 3, colore di sfondo"},
      {"object border", [](TMap& m) { Obj(m, 0).Params.PenWidth = 4; }, "oggetto 1, spessore del bordo"},
      {"frame", [](TMap& m) { Obj(m, 1).Params.FrameImage = true; }, "oggetto 2, cornice"},
      {"text background", [](TMap& m) { Obj(m, 3).TitleParams.Background ^= 0x0F0F0F; },
       "oggetto 4, colore di sfondo del testo"},
      {"text colour", [](TMap& m) { Obj(m, 3).TitleParams.Foreground ^= 0x0F0F0F; }, "oggetto 4, colore del testo"},
      {"x1", [](TMap& m) { Obj(m, 2).AreaInfo.Area.x1 -= 10; }, "oggetto 3, x1"},
      {"y2", [](TMap& m) { Obj(m, 2).AreaInfo.Area.y2 += 10; }, "oggetto 3, y2"},
      {"cell width", [](TMap& m) { Obj(m, 2).AreaInfo.ImageWidth += 10; }, "oggetto 3, larghezza della figura"},
      {"object title", [](TMap& m) { Obj(m, 0).Title = "Aria"; }, "oggetto 1, titolo: "},
      {"object without title", [](TMap& m) { Obj(m, 2).HasTitle = false; }, "oggetto 3, titolo presente"},
      {"object language", [](TMap& m) { Obj(m, 2).SetStoredLangCode("en-GB"); }, "oggetto 3, lingua"},
      {"table membership", [](TMap& m) { Obj(m, 1).TableID = -1; }, "oggetto 2, tabella: "},
      {"table row", [](TMap& m) { Obj(m, 1).TableRow = 2; }, "oggetto 2, riga della tabella"},
      {"table column", [](TMap& m) { Obj(m, 1).TableCol = 1; }, "oggetto 2, colonna della tabella"},
      {"table width", [](TMap& m) { m.Situation->Tables[0]->Width += 100; }, "tabella 1, larghezza"},
      {"column width", [](TMap& m) { m.Situation->Tables[0]->ColWidth[1] += 10; },
       "tabella 1, larghezze delle colonne"},
      {"row height", [](TMap& m) { m.Situation->Tables[0]->RowHeight[0] += 10; }, "tabella 1, altezze delle righe"},
      {"arrow type", [](TMap& m) { Arrow(m, 1).Params.ArrowType = kv::atForward; }, "freccia 2, tipo"},
      {"arrow colour", [](TMap& m) { Arrow(m, 0).Params.PenColor = 0xFF; }, "freccia 1, colore"},
      {"arrow over objects", [](TMap& m) { Arrow(m, 1).Params.DrawOver = true; }, "freccia 2, sopra gli oggetti"},
      {"arrow origin", [](TMap& m) { Arrow(m, 1).Obj[0] = &Obj(m, 0); }, "freccia 2, origine"},
      {"arrow end", [](TMap& m) { Arrow(m, 1).Obj[1] = &Obj(m, 0); }, "freccia 2, destinazione"},
      {"arrow title", [](TMap& m) { Arrow(m, 1).Title = "porta"; }, "freccia 2, titolo: "},
      {"arrow without title", [](TMap& m) { Arrow(m, 1).HasTitle = false; }, "freccia 2, titolo presente"},
      {"reading order level", [](TMap& m) { Order(m).Level[3] = 1; }, "ordine di lettura, voce 4, livello"},
      {"reading order element", [](TMap& m) { std::swap(Order(m).ID[2], Order(m).ID[3]); },
       "ordine di lettura, voce 3, elemento"},
      {"reading order length", [](TMap& m) { Order(m).Delete(3); }, "voci dell'ordine di lettura"},
      {"structure edited", [](TMap& m) { m.Situation->Structure->Edited = true; }, "struttura modificata"},
      {"map name", [](TMap& m) { m.MapProps.MapName = "Altra"; }, "nome della mappa"},
      {"author", [](TMap& m) { m.MapProps.Author = "Altro"; }, "autore"},
      {"comments", [](TMap& m) { m.MapProps.Comments.pop_back(); }, "commenti"},
      {"map language", [](TMap& m) { m.MapProps.MapLanguage = "en-GB"; }, "lingua della mappa"},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.what);
    TMap read(false);
    load(read);
    c.change(read);
    const kv::TResult<> same = kv::package::CompareMaps(base, read);
    if (c.named.empty()) {
      EXPECT_TRUE(same) << "a difference found: «" << same.Why() << "»";
    } else {
      EXPECT_FALSE(same);
      EXPECT_TRUE(same.Why().starts_with(c.named)) << "the difference found: «" << same.Why() << "»";
    }
  }
}

// ---------------------------------------------------------------------------
// A field written wrong

// BaseMap with a value other than the default in every field a package
// carries: a framed custom picture, a child count, a detail colour, columns
// of two widths, a curved arrow over the objects, and an edited structure
// whose reading order holds a pause and a stop.
kvtest::EmptyMap EveryFieldSet() {
  kvtest::EmptyMap m = BaseMap();
  m.edited = true;
  m.objects[0].childCount = 2;
  m.objects[0].deepFillColor = 0x00C0FF;
  m.objects[0].penWidth = 3;
  m.objects[0].penColor = 0x404040;
  m.objects[1].customImg = true;
  m.objects[1].frameImage = true;
  m.tables[0].top = 300;
  m.tables[0].left = 200;
  m.tables[0].dispx = 40;
  m.tables[0].dispy = 50;
  m.tables[0].colWidths = {14000, 16000};
  kvtest::ArrowRecord& a = m.arrows[1].record;
  a.penWidth = 2;
  a.penColor = 0x8000;
  a.drawOver = true;
  a.curve = true;
  a.ctrlX = 1234;
  a.ctrlY = -567;
  m.arrows[0].record.langCode = "en-GB";
  m.items.push_back({-1, kv::ritPause, 1});
  m.items.push_back({-2, kv::ritStop, 1});
  return m;
}

// A table's field whose text is replaced by `Candidate` for every element.
template <class Owner, class Reading>
struct TPlanted {
  static inline std::string Candidate;
  static std::string Text(const Owner&) { return Candidate; }
};

// Texts that read as a value other than the written one for some field.
const char* const Candidates[] = {"7",    "0",         "image",    "ellipse", "under", "none", "dash", "backward",
                                  "true", "false",     "#FF123456", "x",      "stop",  "node", "n002", "-5"};

template <class Field>
bool NamesAnyOf(std::span<const Field> fields, const std::string& error) {
  for (const Field& f : fields)
    if (error.find(std::string(", ") + f.Caption + ": scritto ") != std::string::npos) return true;
  return false;
}

// Every field of one table that the reader reads, written wrong in turn: the
// verified conversion fails, naming the field. A reference that the reader
// resolves (a reading-order item's) fails by the element it names; the box's
// corners and sizes, from which reading derives the box again, may fail by
// another of them (a wrong x2 moves x1 too). Fields that no planted text
// caught are added to `missed`.
template <class Owner, class Reading>
int PlantEachField(std::span<const kv::package::TAttribute<Owner, Reading>> kv::package::TFieldTables::*table,
                   const std::string& kv, const std::string& kvn, std::vector<std::string>& missed) {
  using Field = kv::package::TAttribute<Owner, Reading>;
  const std::span<const Field> format = kv::package::TFieldTables{}.*table;
  int planted = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (!format[i].Read || format[i].ReadBack == kv::package::TReadBack::NotCarried) continue;
    ++planted;
    std::vector<Field> fields(format.begin(), format.end());
    fields[i].Text = &TPlanted<Owner, Reading>::Text;
    kv::package::TFieldTables tables;
    tables.*table = fields;
    kv::converter::TConvertOptions options;
    options.Verify = true;
    options.Fields = &tables;
    const std::string named = std::string(format[i].Caption) + ": scritto ";
    bool caught = false;
    for (const char* c : Candidates) {
      TPlanted<Owner, Reading>::Candidate = c;
      const std::string error = kv::converter::ConvertMap(kv, kvn, options).Error;
      if (error.empty()) continue;
      EXPECT_NE(error.find("Verifica del pacchetto non riuscita"), std::string::npos) << error;
      if (format[i].ReadBack == kv::package::TReadBack::Derived || error.find(named) != std::string::npos ||
          (std::is_same_v<Owner, kv::TAreaInfo> && NamesAnyOf(format, error))) {
        caught = true;
        break;
      }
    }
    if (!caught) missed.push_back(format[i].Xml);
  }
  return planted;
}

TEST(VerifiedConversion, EveryFieldWrittenWrongIsCaught) {
  using kv::package::TFieldTables;
  TempDir dir;
  const std::string kv = dir / "m.kv", kvn = dir / "m.kvn";
  kvtest::WriteFile(kv, EveryFieldSet().Build().data);
  kv::converter::TConvertOptions plain;
  plain.Verify = true;
  const auto report = kv::converter::ConvertMap(kv, kvn, plain);
  ASSERT_EQ(report.Error, "");
  const std::vector<std::string>& warnings = report.Warnings;
  ASSERT_EQ(warnings, std::vector<std::string>{});

  struct TTable {
    const char* name;
    std::function<int(std::vector<std::string>&)> plant;
  };
  const TTable tables[] = {
      {"nodedata", [&](auto& missed) { return PlantEachField(&TFieldTables::NodeData, kv, kvn, missed); }},
      {"nodetable", [&](auto& missed) { return PlantEachField(&TFieldTables::NodeTable, kv, kvn, missed); }},
      {"geometry", [&](auto& missed) { return PlantEachField(&TFieldTables::Geometry, kv, kvn, missed); }},
      {"image", [&](auto& missed) { return PlantEachField(&TFieldTables::Image, kv, kvn, missed); }},
      {"edgedata", [&](auto& missed) { return PlantEachField(&TFieldTables::EdgeData, kv, kvn, missed); }},
      {"tabledata", [&](auto& missed) { return PlantEachField(&TFieldTables::TableData, kv, kvn, missed); }},
      {"link", [&](auto& missed) { return PlantEachField(&TFieldTables::Link, kv, kvn, missed); }},
      {"mapprops", [&](auto& missed) { return PlantEachField(&TFieldTables::MapProperty, kv, kvn, missed); }},
      {"structure", [&](auto& missed) { return PlantEachField(&TFieldTables::Structure, kv, kvn, missed); }},
      {"readitem", [&](auto& missed) { return PlantEachField(&TFieldTables::ReadItem, kv, kvn, missed); }},
  };
  int planted = 0;
  for (const TTable& t : tables) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> missed;
    const int n = t.plant(missed);
    EXPECT_GT(n, 0);
    planted += n;
    EXPECT_EQ(missed, std::vector<std::string>{}) << "fields written wrong and not caught";
  }
  EXPECT_GE(planted, 52);
}

// The element at `path` below the document's "graph" element, which the
// fixture holds.
pugi::xml_node At(pugi::xml_node graph, const char* path) {
  const pugi::xml_node n = graph.select_node(path).node();
  EXPECT_TRUE(n) << path << " is not in the document";
  return n;
}

// What the writer writes outside the field tables (identifiers and the
// references by them, titles, a table's columns and rows, the elements that
// say an object has a table or a link, a picture's file), each written wrong
// in turn: the verified conversion fails, saying what differs. What this
// reader does not read (the counts in "mapprops" and "readorder", an edge's
// "directed", the "id" numbers of links, columns and rows) is not planted.
TEST(VerifiedConversion, EveryValueWrittenOutsideTheTablesIsCaught) {
  TempDir dir;
  const std::string kv = dir / "m.kv", kvn = dir / "m.kvn";
  kvtest::WriteFile(kv, EveryFieldSet().Build().data);
  kv::TBytes wider;  // the picture is 2 by 2
  ASSERT_TRUE(kv::images::EncodePng({3, 2, std::vector<uint8_t>(18, 0x80)}, wider));

  using TPlant = std::function<void(pugi::xml_node graph, kv::TFileSink& resources)>;
  const auto attribute = [](const char* path, const char* name, const char* value) -> TPlant {
    return [=](pugi::xml_node graph, kv::TFileSink&) { At(graph, path).attribute(name).set_value(value); };
  };
  const auto text = [](const char* path, const char* value) -> TPlant {
    return [=](pugi::xml_node graph, kv::TFileSink&) { At(graph, path).first_child().set_value(value); };
  };
  const auto leftOut = [](const char* path) -> TPlant {
    return [=](pugi::xml_node graph, kv::TFileSink&) {
      const pugi::xml_node n = At(graph, path);
      n.parent().remove_child(n);
    };
  };
  struct TCase {
    const char* what;
    TPlant plant;
    std::string named;  // in the error; empty: none
  };
  const TCase cases[] = {
      {"nothing", [](pugi::xml_node, kv::TFileSink&) {}, ""},
      {"node id", attribute("node[@id='n001']", "id", "n009"),
       "la freccia «e001» collega un oggetto che non è nella mappa"},
      {"edge id", attribute("edge[@id='e001']", "id", "e009"), "ordine di lettura, voce 2, elemento: "},
      {"table id", attribute("table[@id='t001']", "id", "t009"), "oggetto 1, tabella: "},
      {"arrow origin", attribute("edge[@id='e002']", "source", "n001"), "freccia 2, origine: "},
      {"arrow end", attribute("edge[@id='e002']", "target", "n001"), "freccia 2, destinazione: "},
      {"column width", attribute("table/columns/column[2]", "width", "15001"), "tabella 1, larghezze delle colonne: "},
      {"a column left out", leftOut("table/columns/column[2]"), "tabella 1, larghezze delle colonne: "},
      {"row height", attribute("table/rows/row[1]", "height", "5001"), "tabella 1, altezze delle righe: "},
      {"object title", text("node[@id='n003']/titletext", "Mare"), "oggetto 3, titolo: "},
      {"object title left out", leftOut("node[@id='n003']/titletext"), "oggetto 3, titolo presente: "},
      {"arrow title", text("edge[@id='e002']/titletext", "porta"), "freccia 2, titolo: "},
      {"arrow title left out", leftOut("edge[@id='e002']/titletext"), "freccia 2, titolo presente: "},
      {"object's table left out", leftOut("node[@id='n002']/nodetable"), "oggetto 2, tabella: "},
      {"a link left out", leftOut("node[@id='n003']/links/link[2]"), "oggetto 3, numero di collegamenti: "},
      {"picture's file",
       [&](pugi::xml_node, kv::TFileSink& resources) {
         const kv::TResult<> put = resources.Put("resources/n002/image/image.png", wider.data(), wider.size());
         EXPECT_TRUE(put) << put.Why();
       },
       "oggetto 2, larghezza dell'immagine: scritto 2, riletto 3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    kv::package::TFieldTables tables;
    tables.Planted = c.plant;
    kv::converter::TConvertOptions options;
    options.Verify = true;
    options.Fields = &tables;
    const std::string error = kv::converter::ConvertMap(kv, kvn, options).Error;
    if (c.named.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("Verifica del pacchetto non riuscita"), std::string::npos) << error;
      EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
  }
}

// ---------------------------------------------------------------------------
// Texts with characters XML cannot hold

// The package document of a package, parsed; empty when it does not parse.
std::unique_ptr<pugi::xml_document> PackageDocument(const std::string& kvn) {
  auto doc = std::make_unique<pugi::xml_document>();
  for (const auto& [name, data] : kvtest::ZipEntries(kvn))
    if (name == "maindoc.graphml" && doc->load_buffer(data.data(), data.size())) return doc;
  return nullptr;
}

// The map written as dir/name.kv, converted to dir/name.kvn with the
// read-back verified (its titles laid out by `layout` when one is given).
kv::converter::TConversionReport ConvertVerified(const TempDir& dir, const kvtest::EmptyMap& m,
                                                 const std::string& name = "m",
                                                 kv::TTitleLayoutEngine* layout = nullptr) {
  kvtest::WriteFile(dir / (name + ".kv"), m.Build().data);
  kv::converter::TConvertOptions options;
  options.Verify = true;
  options.TitleLayout = layout;
  return kv::converter::ConvertMap(dir / (name + ".kv"), dir / (name + ".kvn"), options);
}

// The fields of a table that hold a text or lines, as "table/attribute".
template <class Field, class Owner>
void AddTextFields(const char* table, std::span<const Field> fields, const Owner& owner, std::set<std::string>& out) {
  for (const Field& f : fields) {
    if (!f.Value) continue;
    const kv::package::TFieldValue v = f.Value(owner);
    if (std::holds_alternative<std::string>(v) || std::holds_alternative<std::vector<std::string>>(v))
      out.insert(std::string(table) + "/" + f.Xml);
  }
}

// A NUL in a text that the package document holds is dropped and the rest of
// the text kept, said as every character XML cannot hold is: each text
// field of the tables and the titles, which the writer writes outside them.
TEST(VerifiedConversion, TextAfterANulIsKept) {
  const std::string nul("ab\0cd", 5);
  using kvtest::EmptyMap;
  struct TCase {
    std::string field;  // "table/attribute", or the element holding a title
    std::function<void(EmptyMap&)> set;
    const char* path;   // the text in the document
    std::string held;   // what the document holds
    std::string loss;   // the warning, after "il formato non conserva "
  };
  const std::string dropped = ": «ab\\u0000cd» diventa «abcd»";
  const std::vector<TCase> cases = {
      {"mapprops/mapname", [&](EmptyMap& m) { m.mapName = nul; }, "//mapprops/mapname", "abcd",
       "nome della mappa" + dropped},
      {"mapprops/author", [&](EmptyMap& m) { m.author = nul; }, "//mapprops/author", "abcd", "autore" + dropped},
      {"mapprops/classname", [&](EmptyMap& m) { m.className = nul; }, "//mapprops/classname", "abcd",
       "classe" + dropped},
      {"mapprops/date", [&](EmptyMap& m) { m.date = nul; }, "//mapprops/date", "abcd", "data" + dropped},
      {"mapprops/comments", [&](EmptyMap& m) { m.comments = {"uno", nul}; }, "//mapprops/comments", "uno\nabcd\n",
       "commenti: «uno\\nab\\u0000cd\\n» diventa «uno\\nabcd\\n»"},
      {"mapprops/maplanguage", [&](EmptyMap& m) { m.language = nul; }, "//mapprops/maplanguage", "abcd",
       "lingua della mappa" + dropped},
      {"nodedata/language", [&](EmptyMap& m) { m.objects[0].langCode = nul; }, "//node[@id='n001']/nodedata/@language",
       "abcd", "oggetto 1, lingua" + dropped},
      {"image/origname", [&](EmptyMap& m) { m.objects[1].imageFile = nul; }, "//node[@id='n002']/image/@origname",
       "abcd", "oggetto 2, nome dell'immagine" + dropped},
      {"link/name", [&](EmptyMap& m) { m.objects[2].links[0].name = nul; },
       "//node[@id='n003']/links/link[1]/@name", "abcd", "oggetto 3, nome del collegamento" + dropped},
      {"link/type", [&](EmptyMap& m) { m.objects[2].links[0].type = nul; },
       "//node[@id='n003']/links/link[1]/@type", "abcd", "oggetto 3, tipo del collegamento" + dropped},
      {"link/uri", [&](EmptyMap& m) { m.objects[2].links[1].uri = nul; },
       "//node[@id='n003']/links/link[2]/@uri", "abcd", "oggetto 3, indirizzo del collegamento" + dropped},
      {"edgedata/language", [&](EmptyMap& m) { m.arrows[1].record.langCode = nul; },
       "//edge[@id='e002']/edgedata/@language", "abcd", "freccia 2, lingua" + dropped},
      {"node", [&](EmptyMap& m) { m.objects[2].titleFields.title = nul; }, "//node[@id='n003']/titletext", "abcd",
       "oggetto 3, titolo" + dropped},
      {"edge", [&](EmptyMap& m) { m.arrows[1].record.titleFields.title = nul; }, "//edge[@id='e002']/titletext",
       "abcd", "freccia 2, titolo" + dropped},
  };

  // Every text field of the tables has its case.
  TempDir base;
  kvtest::WriteFile(base / "m.kv", BaseMap().Build().data);
  TMap map(false);
  std::string why;
  ASSERT_TRUE(LoadMap(map, base / "m.kv", nullptr, why)) << why;
  std::set<std::string> fields;
  const kv::TMapObj& obj = Obj(map, 2);
  AddTextFields("nodedata", kv::package::NodeDataFields(), obj, fields);
  AddTextFields("image", kv::package::ImageFields(), obj, fields);
  AddTextFields("edgedata", kv::package::EdgeDataFields(), Arrow(map, 0), fields);
  AddTextFields("link", kv::package::LinkFields(), *obj.Links[0], fields);
  AddTextFields("mapprops", kv::package::MapPropertyFields(), map.MapProps, fields);
  AddTextFields("geometry", kv::package::GeometryFields(), obj.AreaInfo, fields);
  AddTextFields("tabledata", kv::package::TableDataFields(), *map.Situation->Tables[0], fields);
  AddTextFields("structure", kv::package::StructureFields(), *map.Situation->Structure, fields);
  AddTextFields("readitem", kv::package::ReadItemFields(), kv::package::TReadItem{}, fields);
  AddTextFields("nodetable", kv::package::NodeTableFields(), kv::package::TNodeTable{}, fields);
  for (const TCase& c : cases) fields.erase(c.field);
  EXPECT_EQ(fields, std::set<std::string>{}) << "text fields without a case";

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    TempDir dir;
    EmptyMap m = BaseMap();
    c.set(m);
    const auto report = ConvertVerified(dir, m);
    EXPECT_EQ(report.Error, "");
    const std::vector<std::string>& warnings = report.Warnings;
    EXPECT_EQ(warnings, std::vector<std::string>{"il formato non conserva " + c.loss});
    const auto doc = PackageDocument(dir / "m.kvn");
    if (!doc) {
      ADD_FAILURE() << "no package";
      continue;
    }
    const pugi::xpath_node held = doc->select_node(c.path);
    EXPECT_EQ(held.node() ? std::string(held.node().child_value()) : std::string(held.attribute().value()), c.held);
  }
}

// Odd language fields of objects, arrows and the map convert and verify:
// the package holds what XML can hold of them, the reader makes a code of
// five characters of that, and the read-back expects the same code.
TEST(VerifiedConversion, OddLanguagesReadBack) {
  using namespace std::string_literals;
  struct TCase {
    std::string language;  // the legacy file's bytes
    std::string code;      // an element's code read back from the package
    std::string map;       // the map's language read back
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<TCase> cases = {
      {"\x00\xff<>&\""s, fffd + "<>&\"", fffd + "<>&\""},
      {"", "_____", ""},
      {"en", "en___", "en"},
      {"\x01\x02\x03", "_____", ""},
      {"\0\0"s, "_____", ""},
      {"  ", "  ___", "  "},
      {"a\tb\nc", "a\tb\nc", "a\tb\nc"},
      {"x\r\ny", "x\r\ny_", "x\ny"},
      {"\xEF\xBF\xBE" "ab", "ab___", "ab"},
      {"\xC3(", fffd + "(___", fffd + "("},
      {"\xC3\xA9lan-CH", "\xC3\xA9lan-", "\xC3\xA9lan-CH"},
      {kvtest::Repeat("\xF0\x9F\x98\x80", 6), kvtest::Repeat("\xF0\x9F\x98\x80", 5),
       kvtest::Repeat("\xF0\x9F\x98\x80", 6)},
      {"ab]]>cd", "ab]]>", "ab]] >cd"},
      {"&amp;x", "&amp;", "&x"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(kv::EscapedText(c.language, kv::TEscape::Exact));
    TempDir dir;
    kvtest::EmptyMap m = BaseMap();
    m.objects[0].langCode = c.language;
    m.arrows[1].record.langCode = c.language;
    m.language = c.language;
    EXPECT_EQ(ConvertVerified(dir, m).Error, "");
    TMap back(false);
    if (!fs::exists(dir / "m.kvn")) continue;
    const kv::TResult<> read = kv::package::ReadPackage(back, dir / "m.kvn");
    ASSERT_TRUE(read) << read.Why();
    EXPECT_EQ(Obj(back, 0).LangCode(), c.code);
    EXPECT_EQ(Arrow(back, 1).LangCode(), c.code);
    EXPECT_EQ(back.MapProps.MapLanguage, c.map);
  }
}

// ---------------------------------------------------------------------------
// Sizes at the bounds of the format's numbers

// Lays out every title at one size.
class TOneSizeLayout : public kv::TTitleLayoutEngine {
 public:
  explicit TOneSizeLayout(kv::TTextSize size) : FSize(size) {}
  std::unique_ptr<kv::TTitleLayout> LoadTitle(const kv::TBytes&) override { return std::make_unique<TTitle>(FSize); }

 private:
  struct TTitle : kv::TTitleLayout {
    explicit TTitle(kv::TTextSize size) : Size(size) {}
    kv::TTextSize Format(int32_t) override { return Size; }
    std::unique_ptr<kv::TTitleLayout> Clone() const override { return std::make_unique<TTitle>(Size); }
    kv::TTextSize Size;
  };
  kv::TTextSize FSize;
};

// A title whose size is at the largest the format's numbers hold converts
// and verifies, with a warning; a text size below zero, which no layout
// makes and a reader would take for another, fails the verification.
TEST(VerifiedConversion, TextSizesOutsideTheFormatsNumbersAreRefused) {
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
  struct TCase {
    const char* what;
    kv::TTextSize size;  // every title's, as laid out
    std::string error;   // in the error; empty: none
    std::vector<std::string> warnings;
  };
  const std::string atTheBound =
      ": il titolo è più grande di quanto il formato possa indicare; le sue misure sono limitate a 2147483647";
  const std::vector<TCase> cases = {
      {"a usual size", {3000, 1000}, "", {}},
      {"the largest height", {3000, kLargest}, "", {"oggetto 1" + atTheBound, "oggetto 2" + atTheBound}},
      {"the largest width", {kLargest, 1000}, "", {"oggetto 1" + atTheBound, "oggetto 2" + atTheBound}},
      {"a negative height", {3000, -1448833796}, "oggetto 1, altezza del testo: -1448833796, meno di 0", {}},
      {"a negative width", {-5, 1000}, "oggetto 1, larghezza del testo: -5, meno di 0", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    kvtest::EmptyMap m;
    for (int32_t i = 0; i < 2; ++i) {
      kvtest::ObjectRecord o = kvtest::RedSquare(i * 20000, 0, 8000);
      o.textLayout = kv::tlInside;
      o.titleFields = {"Arial", 12, 0, false, 0, 0, kv::clNone, "Titolo"};
      o.hasTitle = true;
      m.objects.push_back(o);
    }
    TOneSizeLayout layout(c.size);
    const auto report = ConvertVerified(dir, m, "m", &layout);
    if (c.error.empty()) {
      EXPECT_EQ(report.Error, "");
    } else {
      EXPECT_NE(report.Error.find("Verifica del pacchetto non riuscita"), std::string::npos) << report.Error;
      EXPECT_NE(report.Error.find(c.error), std::string::npos) << report.Error;
      EXPECT_FALSE(fs::exists(dir / "m.kvn"));
      continue;
    }
    // A box that large is drawn at a smaller scale, which is said too.
    std::vector<std::string> warnings = report.Warnings;
    std::erase_if(warnings, [](const std::string& w) { return w.starts_with("immagine della mappa ridotta"); });
    EXPECT_EQ(warnings, c.warnings);
    const auto doc = PackageDocument(dir / "m.kvn");
    if (!doc) {
      ADD_FAILURE() << "no package";
      continue;
    }
    const pugi::xml_node geometry = doc->select_node("//node[@id='n001']/geometry").node();
    EXPECT_EQ(geometry.attribute("txtw").as_llong(), c.size.Width);
    EXPECT_EQ(geometry.attribute("txth").as_llong(), c.size.Height);
    for (const char* size : {"width", "height", "imgw", "imgh"}) EXPECT_GE(geometry.attribute(size).as_llong(), 0);
  }
}

// ---------------------------------------------------------------------------
// Font sizes that no page carries

// The RVF stream of a text in Arial of `size` points.
std::string RvfAtSize(const std::string& text, int32_t size) {
  kv::rv::TRVEditor editor;
  editor.InsertText(text);
  editor.ApplyTextParams(kv::TTextParams{"Arial", size}, false);
  const kv::TBytes rvf = editor.SaveRVFToStream();
  return std::string(rvf.begin(), rvf.end());
}

// A map of two titled objects joined by a titled arrow: the first object's
// title at 12 points, the second's and the arrow's in characters of `size`
// points (a plain title with its style; from version 12 on, a title stream
// and a detail text of the second object too).
kvtest::EmptyMap TitledAtSize(uint8_t version, int32_t size) {
  kvtest::EmptyMap m;
  m.version = version;
  for (int32_t i = 0; i < 2; ++i) {
    kvtest::ObjectRecord o = kvtest::RedSquare(i * 20000, 0, 8000);
    o.textLayout = kv::tlInside;
    o.titleFields = {"Arial", i == 0 ? 12 : size, 0, false, 0, 0, kv::clNone, i == 0 ? "a" : "parola lunga"};
    o.hasTitle = true;
    if (version >= 12) o.titleText = RvfAtSize(o.titleFields.title, o.titleFields.size);
    if (version >= 12 && i == 1) {
      o.deepText = RvfAtSize("dettaglio", size);
      o.hasDeep = true;
    }
    m.objects.push_back(o);
  }
  kvtest::EmptyMap::Arrow a{0, 1, {}};
  a.record.titleFields = {"Arial", size, 0, false, 0, 0, kv::clNone, "porta a"};
  a.record.hasTitle = true;
  if (version >= 12) a.record.titleText = RvfAtSize("porta a", size);
  m.arrows = {a};
  return m;
}

// A title in characters of a size that no HTML page carries (0 and below,
// or past the largest a page reads back) is laid out and written at a size
// a page carries, with a warning: the package converts and verifies, reads
// back in a reader of its own as it was written, and is the package of a
// map of that size.
TEST(VerifiedConversion, FontSizesNoPageCarriesAreReplaced) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  struct TCase {
    int32_t size, used;
  };
  const std::vector<TCase> cases = {{0, 12},        {-1, 12},         {-12, 12},   {-32768, 12}, {kMin, 12},
                                    {1639, 1638},   {5000, 1638},     {kMax, 1638}, {1, 1},       {1638, 1638}};
  const auto geometry = [](const std::string& kvn) {
    const auto doc = PackageDocument(kvn);
    std::string text;
    if (doc)
      for (const pugi::xml_attribute a : doc->select_node("//node[@id='n002']/geometry").node().attributes())
        text += std::string(a.name()) + "=" + a.value() + " ";
    return text;
  };
  for (const uint8_t version : {11, 19}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE("version " + std::to_string(version) + ", size " + std::to_string(c.size));
      TempDir dir;
      const auto report = ConvertVerified(dir, TitledAtSize(version, c.size));
      EXPECT_EQ(report.Error, "");
      std::vector<std::string> expected;
      if (c.used != c.size) {
        const std::string replaced = " ha caratteri di dimensione " + std::to_string(c.size) +
                                     ", che il pacchetto non può indicare: sono impaginati e scritti di dimensione " +
                                     std::to_string(c.used);
        expected.push_back("oggetto 2: il titolo" + replaced);
        if (version >= 12) expected.push_back("oggetto 2: il testo di dettaglio" + replaced);
        expected.push_back("freccia 1: il titolo" + replaced);
      }
      const std::vector<std::string>& warnings = report.Warnings;
      EXPECT_EQ(warnings, expected);
      // Each page states the size its text is laid out at.
      std::vector<std::string> pages = {"resources/n002/title/element.html", "resources/e001/title/element.html"};
      if (version >= 12) pages.push_back("resources/n002/deep/element.html");
      for (const auto& [name, data] : kvtest::ZipEntries(dir / "m.kvn"))
        if (std::erase(pages, name)) {
          EXPECT_NE(data.find("font-size:" + std::to_string(c.used) + "pt"), std::string::npos) << name;
        }
      EXPECT_EQ(pages, std::vector<std::string>{}) << "pages not in the package";
      ASSERT_EQ(ConvertVerified(dir, TitledAtSize(version, c.used), "used").Error, "");
      const std::string written = geometry(dir / "m.kvn");
      EXPECT_NE(written, "");
      EXPECT_EQ(written, geometry(dir / "used.kvn"));
      // A reader of its own, which lays the title out from its page.
      kv::rv::TRVEditor editor;
      kv::render::TRenderTitleLayout layout(&editor);
      TMap back(false);
      back.RichEdit = &editor;
      back.TitleLayout = &layout;
      const kv::TResult<> read = kv::package::ReadPackage(back, dir / "m.kvn");
    ASSERT_TRUE(read) << read.Why();
      const kv::TAreaInfo& a = Obj(back, 1).AreaInfo;
      EXPECT_NE(written.find(" txtw=" + std::to_string(a.TextWidth) + " txth=" + std::to_string(a.TextHeight) + " "),
                std::string::npos)
          << written;
    }
  }
}

// A title page that cannot be stored for the read-back stops it, saying what
// could not be stored.
TEST(VerifiedConversion, ATitleThatCannotBeExportedStopsTheReadBack) {
  TempDir dir;
  kvtest::WriteFile(dir / "m.kv", TitledAtSize(12, 12).Build().data);
  kv::rv::TRVEditor editor;
  TMap map(false);
  map.RichEdit = &editor;
  std::string why;
  ASSERT_TRUE(LoadMap(map, dir / "m.kv", nullptr, why)) << why;
  kvtest::WriteFile(dir / "file", std::string("not a folder"));
  const std::string stopped = "titolo non esportato per la verifica: impossibile creare la cartella «" +
                              (dir / "file") + "/titles»";
  try {
    (void)kv::package::ExpectedReadBack(map, (dir / "file") + "/titles");
    ADD_FAILURE() << "read back";
  } catch (const kv::package::TPackageError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, stopped.size()), stopped) << e.what();
  }
}

// ---------------------------------------------------------------------------
// Every kind of object

// Objects of every type, title layout, picture (none or one of two kinds),
// even or odd size, title (none, short, wider than the box) and place (free
// or in a table, from the version that has tables), two by two joined by an
// arrow, in a map of the given version.
kvtest::EmptyMap EveryKindOfObject(uint8_t version, const std::string (&kinds)[2], const std::string (&bytes)[2]) {
  kvtest::EmptyMap m;
  m.version = version;
  m.mapName = "Ogni oggetto";
  const std::string titles[] = {"", "Titolo", "Un titolo molto più lungo della sua scatola, su una riga sola"};
  const bool tables = version >= 13;
  int32_t cell = 0;
  for (int32_t type = 0; type <= 4; ++type)
    for (int32_t layout = 0; layout <= 3; ++layout)
      for (int picture = 0; picture < 3; ++picture)
        for (int odd = 0; odd < 2; ++odd)
          for (const std::string& title : titles)
            for (int inTable = 0; inTable < (tables ? 2 : 1); ++inTable) {
              const int32_t n = static_cast<int32_t>(m.objects.size());
              const int32_t x = (n % 30) * 12000, y = (n / 30) * 9000;
              const int32_t w = (title.size() > 20 ? 2000 : 8000) + odd, h = 4000 + odd;
              kvtest::ObjectRecord o;
              o.area[0] = x, o.area[1] = y, o.area[2] = x + w, o.area[3] = y + h;
              o.area[4] = w, o.area[5] = h;
              o.objType = type;
              o.textLayout = layout;
              o.brushColor = 0x00FFFF;
              o.titleFields = {"Arial", 12, 0, false, 0, 0, kv::clNone, title};
              o.hasTitle = !title.empty();
              if (picture > 0) {
                o.kind = kinds[picture - 1];
                o.picture = bytes[picture - 1];
                o.imageFile = "figura" + kinds[picture - 1];
              }
              if (inTable) {
                o.tableID = 1;
                o.tableRow = cell / 20 + 1;
                o.tableCol = cell % 20 + 1;
                ++cell;
              }
              m.objects.push_back(o);
              if (n % 2 == 1) {
                kvtest::EmptyMap::Arrow a{n - 1, n, {}};
                a.record.titleFields = {"Arial", 9, 0, false, 0, 0, kv::clNone, n % 4 == 1 ? "porta a" : ""};
                a.record.hasTitle = n % 4 == 1;
                m.arrows.push_back(a);
              }
            }
  if (tables) {
    kvtest::EmptyMap::Table t;
    t.id = 1;
    t.cols = 20;
    t.rows = (cell + 19) / 20;
    t.top = 400000;
    t.width = 20 * 9000;
    t.height = t.rows * 6000;
    t.rowHeights.assign(static_cast<size_t>(t.rows), 6000);
    t.colWidths.assign(20, 9000);
    m.tables = {t};
  }
  return m;
}

// Every kind of object converts with --verify in every version, with nothing
// to warn about: their packages read back as a correct package must.
TEST(VerifiedConversion, EveryKindOfObjectInEveryVersionReadsBack) {
  using namespace kvtest::pictures;
  REQUIRE_CONVERT();
  const std::pair<std::string, TBytes> pictures[] = {
      {".BMP", MakeWithConvert(Halves + " -type TrueColor", "BMP3")},
      {".GIF", MakeWithConvert(Halves + " -transparent blue", "GIF")},
      {".JPG", MakeWithConvert(Halves, "JPEG")},
      {".WMF", SampleWmf().Build()},
      {".PNG", MakeWithConvert(Halves, "PNG")},
      {".SVG", Bytes(SvgText)},
  };
  for (const auto& [kind, bytes] : pictures) ASSERT_FALSE(bytes.empty()) << kind;
  const auto text = [](const TBytes& b) { return std::string(b.begin(), b.end()); };
  for (uint8_t v = 0; v <= 19; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    const auto& a = pictures[v % 6];
    const auto& b = pictures[(v + 3) % 6];
    const std::string kinds[2] = {a.first, b.first}, bytes[2] = {text(a.second), text(b.second)};
    const kvtest::EmptyMap m = EveryKindOfObject(v, kinds, bytes);
    TempDir dir;
    const auto report = ConvertVerified(dir, m);
    EXPECT_EQ(report.Error, "");
    const std::vector<std::string>& warnings = report.Warnings;
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir / "m.kvn"));
  }
}

}  // namespace
