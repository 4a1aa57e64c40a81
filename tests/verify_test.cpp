// The comparison of a map read back from its package with the map written:
// every compared field, changed alone, is the difference it reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "converter/verify.h"
#include "images/decoder.h"
#include "kvbuilder.h"
#include "legacy/legacyfile.h"
#include "testutil.h"

namespace {

using kv::TMap;
using kvtest::TempDir;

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
// columns, a third object with two links, two arrows, a reading order and
// the map properties.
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

TEST(CompareMaps, EachChangedFieldIsTheDifference) {
  TempDir dir;
  kvtest::WriteFile(dir / "m.kv", BaseMap().Build().data);
  const kv::images::TImageDecoder decoder;
  kv::legacy::TLoadOptions options;
  options.Pictures = &decoder;
  auto load = [&](TMap& map) {
    std::string why;
    ASSERT_TRUE(kv::legacy::LoadMapFromFile(map, dir / "m.kv", options, &why)) << why;
  };
  TMap base(false);
  load(base);
  // The fixture holds what the rows change.
  ASSERT_EQ(base.Situation->Objects.size(), 3u);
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
      {"x1", [](TMap& m) { Obj(m, 2).AreaInfo.Area.x1 -= 10; }, "oggetto 3, x1"},
      {"y2", [](TMap& m) { Obj(m, 2).AreaInfo.Area.y2 += 10; }, "oggetto 3, y2"},
      {"cell width", [](TMap& m) { Obj(m, 2).AreaInfo.ImageWidth += 10; }, "oggetto 3, larghezza della figura"},
      {"object title", [](TMap& m) { Obj(m, 0).Title = "Aria"; }, "oggetto 1, titolo: "},
      {"object without title", [](TMap& m) { Obj(m, 2).HasTitle = false; }, "oggetto 3, titolo presente"},
      {"object language", [](TMap& m) { Obj(m, 2).SetStoredLangCode("en-GB"); }, "oggetto 3, lingua"},
      {"table membership", [](TMap& m) { Obj(m, 1).TableID = -1; }, "oggetto 2, tabella: "},
      {"table column", [](TMap& m) { Obj(m, 1).TableCol = 1; }, "oggetto 2, colonna della tabella"},
      {"table width", [](TMap& m) { m.Situation->Tables[0]->Width += 100; }, "tabella 1, larghezza"},
      {"arrow type", [](TMap& m) { Arrow(m, 1).Params.ArrowType = kv::atForward; }, "freccia 2, tipo"},
      {"arrow colour", [](TMap& m) { Arrow(m, 0).Params.PenColor = 0xFF; }, "freccia 1, colore"},
      {"arrow over objects", [](TMap& m) { Arrow(m, 1).Params.DrawOver = true; }, "freccia 2, sopra gli oggetti"},
      {"arrow end", [](TMap& m) { Arrow(m, 1).Obj[1] = &Obj(m, 0); }, "freccia 2, destinazione"},
      {"arrow title", [](TMap& m) { Arrow(m, 1).Title = "porta"; }, "freccia 2, titolo: "},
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
    const std::string diff = kv::converter::CompareMaps(base, read);
    if (c.named.empty()) {
      EXPECT_EQ(diff, "");
    } else {
      EXPECT_TRUE(diff.starts_with(c.named)) << "the difference found: «" << diff << "»";
    }
  }
}

}  // namespace
