// Object, arrow and link records of legacy map files: what each version
// stores, the writer's current layout, and malformed records.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>

#include "fakeeditor.h"
#include "kvbuilder.h"
#include "images/decoder.h"
#include "legacy/legacyfile.h"

// The largest single allocation while a tracker is armed, so that a test can
// tell that a record claiming gigabytes was refused before anything was
// allocated for it.
namespace {
// Global because the replaced operators below have no object to keep state in. Allocations are
// measured only while this is true, so work outside a measured stretch leaves the maximum alone.
std::atomic<bool> gTrackAllocations{false};
std::atomic<size_t> gLargestAllocation{0};

// Records the requested size before asking malloc, so a huge request counts even when it then
// fails. The replaced new operators below all come here; their delete counterparts must use free,
// because the memory comes from malloc.
void* Allocate(size_t n) {
  if (gTrackAllocations.load(std::memory_order_relaxed)) {
    size_t seen = gLargestAllocation.load();
    // Keeps a maximum without a lock. When the exchange fails, seen is reloaded with the current
    // value, and the loop ends as soon as another thread has stored something at least as large.
    while (n > seen && !gLargestAllocation.compare_exchange_weak(seen, n)) {
    }
  }
  // malloc(0) may return null, which would be taken for exhausted memory. Asking for one byte
  // gives zero-size allocations a real address.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms ignore the size and free as the others do, so whichever form the language picks
// matches the malloc in Allocate.
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using kv::TBytes;
using kv::TMap;
using kv::TMapObj;
using kv::TPictureFamily;
using kvtest::ArrowRecord;
using kvtest::EmptyMap;
using kvtest::KvBytes;
using kvtest::ObjectRecord;
namespace legacy = kv::legacy;

// The reader's message, in Italian, for a file that ends in the middle of a field. Tests compare
// it whole, with the record's position in front, so a change of wording in the reader must be made
// here too.
const char* const Truncated = "il file finisce a metà di un campo";

// Measures for as long as it lives. The counters are shared by the whole process, so two of these
// alive at once would reset and disarm each other.
class LargestAllocation {
 public:
  LargestAllocation() {
    // The maximum is cleared before tracking is armed, so nothing recorded for an earlier scope
    // can leak into this one.
    gLargestAllocation = 0;
    gTrackAllocations = true;
  }
  ~LargestAllocation() { gTrackAllocations = false; }
  size_t Bytes() const { return gLargestAllocation.load(); }
};

// Read, then the steps of a conversion: the pictures decoded (with a
// decoder), the titles laid out.
bool Load(TMap& map, const KvBytes& bytes, std::string* error = nullptr,
          const kv::TPictureDecoder* pictures = nullptr) {
  // The stream is given a pointer into the caller's bytes, which therefore have to stay alive and
  // unchanged during the read.
  legacy::TMemInStream in(bytes.data.data(), bytes.size());
  const kv::TResult<> read = legacy::LoadFromStream(*map.Situation, in);
  // Filled in after a successful read as well, so a caller can print it without first looking at
  // the result.
  if (error) *error = read.Why();
  if (pictures) kv::images::DecodePictures(*map.Situation, *pictures);
  // This step and the decoding above run even when the read failed, so the truncation tests also
  // pass partly filled maps through them. The return value still reports the read alone.
  kv::LayOutTitles(*map.Situation);
  return read.Ok();
}

// The flag chooses the layout as well as the occasion: an automatic save writes version 19, an
// ordinary one version 15, as the round-trip test checks on the version byte.
std::vector<uint8_t> Save(TMap& map, bool autoSave) {
  legacy::TMemOutStream out;
  legacy::SaveToStream(*map.Situation, out, autoSave);
  return out.Data;
}

// Wraps saved bytes unchanged in the type Load takes, so that writer output can be read back
// without passing through the record builder.
KvBytes AsFile(const std::vector<uint8_t>& data) {
  KvBytes b;
  b.data = data;
  return b;
}

// A map that must load; the test fails when it does not.
std::unique_ptr<TMap> LoadMap(const EmptyMap& m, kv::TRichViewEdit* editor = nullptr,
                              const kv::TPictureDecoder* pictures = nullptr) {
  auto map = std::make_unique<TMap>(false);
  // Has to be set before Load, whose layout step asks this editor to convert old titles. The map
  // gets a plain pointer, so a test declares its editor before the map to have it outlive the map.
  map->RichEdit = editor;
  std::string error;
  // EXPECT rather than ASSERT, because an ASSERT macro returns void and cannot be used in a
  // function with a result. After a failure the caller still gets the map, perhaps incomplete,
  // which is why tests check counts or index with at().
  EXPECT_TRUE(Load(*map, m.Build(), &error, pictures)) << error;
  return map;
}

// The version is a property of the map, not of the records: the same ObjectRecord can be given to
// several versions, and Build decides which of its fields are stored.
EmptyMap MapOf(uint8_t version, std::vector<ObjectRecord> objects) {
  EmptyMap m;
  m.version = version;
  m.objects = std::move(objects);
  return m;
}

// Two rectangles joined by one arrow.
EmptyMap MapWithArrow(uint8_t version, const ArrowRecord& arrow) {
  EmptyMap m = MapOf(version, {ObjectRecord{}, ObjectRecord{}});
  // The first two numbers are positions in the object list: the arrow runs from object 0 to object
  // 1.
  m.arrows.push_back({0, 1, arrow});
  return m;
}

// Copies byte for byte with no change of encoding, and Bytes does the reverse, so binary picture
// data can be compared as strings too.
std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }
TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// The picture's bytes, or "<none>" for an object without picture.
std::string PictureBytes(const TMapObj& o) { return o.HasImage() ? Text(o.GetPicture()->FileBytes()) : "<none>"; }

// A box whose layout an untitled object keeps: centred on its image width.
void Place(TMapObj& o, int32_t x) {
  // The numbers agree with each other: the box is 4000 wide and 3000 - 1000 = 2000 high, equal to
  // the image size that follows, and the title sizes are zero. With other proportions the layout
  // step would move the box and a round trip would no longer compare equal.
  o.AreaInfo = {{x, 1000, x + 4000, 3000}, 4000, 2000, 0, 0};
}

// An editor that records the plain-text conversions asked of it.
class RecordingEditor : public kvtest::FakeEditor {
 public:
  std::string Inserted;
  kv::TTextParams Applied;
  bool UsedEditorBackground = false;
  int Conversions = 0;

  // Without emptying here, a second title converted by the same editor would contain the first one
  // as well.
  void Clear() override { Inserted.clear(); }
  void InsertText(const std::string& text) override { Inserted += text; }
  void ApplyTextParams(const kv::TTextParams& params, bool useEditorBackground) override {
    // A copy, not a reference: tests compare the parameters used at the conversion with those left
    // in the map afterwards, and for objects the capitals differ between the two.
    Applied = params;
    UsedEditorBackground = useEditorBackground;
  }
  TBytes SaveRVFToStream() override {
    ++Conversions;
    return Bytes("RVF[" + Inserted + "]");
  }
};

// A decoder that records its calls and gives the bytes back reversed.
class RecordingDecoder : public kv::TPictureDecoder {
 public:
  // Mutable because Decode is const in the interface, yet has to note its calls.
  mutable std::vector<std::string> Kinds;
  bool GiveNothing = false;

  std::unique_ptr<kv::TElementPicture> Decode(const std::string& Kind, const TBytes& Bytes) const override {
    // Noted before the early return, so a test can see that the decoder was asked even when it
    // gives nothing.
    Kinds.push_back(Kind);
    if (GiveNothing) return nullptr;
    // Inside this method Bytes is the parameter and hides the helper function of the same name.
    // The family is Cairo for any kind, so tests with this decoder look at bytes, not at the
    // family.
    return std::make_unique<kv::TUndecodedPicture>(TPictureFamily::Cairo, TBytes(Bytes.rbegin(), Bytes.rend()));
  }
};

// ---------------------------------------------------------------------------
// Record sizes

TEST(LegacyRecords, EmptyRecordsHaveTheirDocumentedSizes) {
  TMap map(false);
  TMapObj obj(&map);
  // A new object starts with a language code that is not empty, whose characters would be added to
  // the size. Blanked here, and for the arrow below, so that only the length field counts.
  obj.SetStoredLangCode("");
  kv::TArrow arrow(&map, &obj, &obj);
  arrow.SetStoredLangCode("");
  const kv::TLink link;
  struct Case {
    const char* name;
    // The object, arrow and link overloads take different types, so each case wraps its call in a
    // function of the same shape. The lambdas refer to the locals above, which live until the loop
    // is done.
    std::function<void(legacy::TRecordWriter&)> write;
    size_t size;
  };
  const std::vector<Case> cases = {
      {"object, ordinary save", [&](legacy::TRecordWriter& w) { legacy::SaveToStream(obj, w, false); }, 208},
      {"object, automatic save", [&](legacy::TRecordWriter& w) { legacy::SaveToStream(obj, w, true); }, 216},
      {"arrow, short parameters", [&](legacy::TRecordWriter& w) { legacy::SaveToStream(arrow, w, false); }, 105},
      {"arrow, full parameters", [&](legacy::TRecordWriter& w) { legacy::SaveToStream(arrow, w, true); }, 113},
      {"link, ordinary save", [&](legacy::TRecordWriter& w) { legacy::SaveToStream(link, w, false); }, 20},
      {"link, automatic save", [&](legacy::TRecordWriter& w) { legacy::SaveToStream(link, w, true); }, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stream for each case, so its size is that of a single record and not a running
    // total.
    legacy::TMemOutStream out;
    legacy::TRecordWriter w(out);
    c.write(w);
    EXPECT_EQ(out.Data.size(), c.size);
  }
}

// ---------------------------------------------------------------------------
// Round trips through the writer

kv::TTextParams TitleStyle(int32_t size) {
  kv::TTextParams p;
  p.FontName = "Arial";
  p.Size = size;
  p.Style = kv::fsBold | kv::fsItalic;
  p.UpperCase = true;
  p.Alignment = kv::taCenter;
  p.Foreground = 0x0000FF;
  p.Background = kv::clNone;
  return p;
}

void GiveTitle(TMapObj& o, const std::string& title) {
  o.Title = title;
  // Text, stream and flag have to be set together. The stream is supplied directly and needs no
  // editor, and its prefix makes it differ from the plain title, so a mix-up of the two fields is
  // noticed.
  o.TitleText = Bytes("rvf:" + title);
  o.HasTitle = true;
  o.TitleParams = TitleStyle(12);
}

// Objects with a picture of every kind, titles, deep texts, links and table
// membership; arrows of every kind with titles, curves and DrawOver.
void FillMap(TMap& map) {
  kv::TSituation& sit = *map.Situation;
  const std::vector<std::pair<const char*, TPictureFamily>> kinds = {
      {"fiore.bmp", TPictureFamily::Platform}, {"disegno.WMF", TPictureFamily::Platform},
      {"gatto.gif", TPictureFamily::Platform}, {"c:\\foto\\mare.Jpg", TPictureFamily::Platform},
      {"monti.jpeg", TPictureFamily::Platform}, {"logo.png", TPictureFamily::Cairo},
      {"schema.svg", TPictureFamily::Cairo}};
  int32_t x = 0;
  for (const auto& [file, family] : kinds) {
    auto o = std::make_unique<TMapObj>(&map);
    // The increment happens before the call, so the first object lies at 5000, the second at 10000
    // and the seventh at 35000.
    Place(*o, x += 5000);
    o->Params.ImageFile = file;
    // True for every second object, at 10000, 20000 and 30000, so both values of the flag are
    // stored.
    o->Params.Transparent = x % 10000 == 0;
    o->Params.CustomImg = true;
    o->SetVCLImage(std::make_unique<kv::TUndecodedPicture>(family, Bytes(std::string("bytes of ") + file)));
    sit.Objects.push_back(std::move(o));
  }
  // A text object with an embedded picture and no file name.
  auto text = std::make_unique<TMapObj>(&map);
  // Negative coordinates check the sign. The sizes fit the box: 700 - (-500) = 1200 wide and 800 -
  // (-600) = 1400 high.
  text->AreaInfo = {{-500, -600, 700, 800}, 1200, 1400, 1100, 1300};
  GiveTitle(*text, "Solo testo");
  text->Params.ObjType = kv::otText;
  // These bytes include a value above 127, a line break and a control character, so a writer or
  // reader that treated pictures as text would damage them. With no file name, the picture is
  // stored under the kind .PNG.
  text->SetCairoImage(std::make_unique<kv::TUndecodedPicture>(TPictureFamily::Cairo, Bytes("\x89PNG\r\n\x1A\n")));
  sit.Objects.push_back(std::move(text));
  // A titled rectangle in a table, with deep text, links and every colour.
  auto cell = std::make_unique<TMapObj>(&map);
  // The height of 2000 is made up of an image part of 1500 and a title part of 500; the width of
  // 3000 is that of the image, wider than the title's 2500.
  cell->AreaInfo = {{10, 20, 3010, 2020}, 3000, 1500, 2500, 500};
  GiveTitle(*cell, "Città");
  cell->Params = {kv::otRectangle, kv::tlUnder, 0x00FF00, 0x123456, 4, "", false, true, false, 0x0A0B0C};
  cell->DeepText = Bytes("rvf:deep");
  cell->HasDeep = true;
  cell->ChildCnt = 7;
  cell->SetStoredLangCode("de");
  // An address with a letter outside ASCII, so that string lengths have to be counted in bytes to
  // read back correctly.
  cell->AddWebLink("https://example.org/è");
  cell->AddDocLink("Relazione", "c:\\doc\\rel.doc");
  cell->SetFormula("x^2");
  cell->TableID = 3;
  cell->TableRow = 2;
  cell->TableCol = 1;
  sit.Objects.push_back(std::move(cell));
  // An untitled ellipse without picture.
  auto ellipse = std::make_unique<TMapObj>(&map);
  Place(*ellipse, -9000);
  ellipse->Params.ObjType = kv::otEllipse;
  ellipse->Params.PenWidth = 0;
  // A colour other than zero makes the difference between the two saves visible: version 19 keeps
  // it and version 15 gives back 0.
  ellipse->Params.DeepFillColor = 0x654321;
  sit.Objects.push_back(std::move(ellipse));

  const int32_t n = sit.ObjectCount();
  for (int32_t type = kv::atNone; type <= kv::atBoth; ++type) {
    // Pairs objects from both ends of the list. With ten objects, type 1 joins object 1 to object
    // 8, so swapped ends or a wrong index cannot go unnoticed.
    auto a = std::make_unique<kv::TArrow>(&map, sit.Objects[type].get(), sit.Objects[n - 1 - type].get());
    a->Points[0] = {type, 2 * type};
    a->Points[1] = {-3 * type, 400};
    // Derived from the type so that arrows differ in each parameter: odd types are drawn over, and
    // types from 2 on are curved. The control point of an uncurved arrow is set too, since the
    // full record stores it whatever the curve flag says.
    a->Params = {type, 0x112233 * type, type + 1, type % 2 == 1, type >= 2, {100 * type, -50 * type}};
    a->Title = type == 0 ? "" : "freccia " + std::to_string(type);
    a->TitleText = type == 0 ? TBytes{} : Bytes("rvf:" + a->Title);
    // Type 0 is the arrow without title: its text, stream and flag are all empty together,
    // matching the two lines above.
    a->HasTitle = type != 0;
    a->TitleParams = TitleStyle(8 + type);
    a->SetStoredLangCode(type == 3 ? "en-GB" : "");
    sit.Arrows.push_back(std::move(a));
  }
}

// Compares field by field so that a failure names the field. deepFillKept is false for a version
// that has no place for that colour.
void ExpectSameObject(const TMapObj& got, const TMapObj& want, bool deepFillKept) {
  EXPECT_EQ(got.AreaInfo, want.AreaInfo);
  kv::TObjParams params = want.Params;
  // Only the expected copy is adjusted. The remaining parameters can then be compared in one go,
  // and the lost colour must come back as exactly 0.
  if (!deepFillKept) params.DeepFillColor = 0;
  EXPECT_EQ(got.Params, params);
  EXPECT_EQ(PictureBytes(got), PictureBytes(want));
  // Guards the two pointers. A picture present on one side only has already failed in the
  // comparison of the bytes above.
  if (got.HasImage() && want.HasImage()) {
    EXPECT_EQ(got.GetPicture()->Family(), want.GetPicture()->Family());
  }
  EXPECT_EQ(got.Title, want.Title);
  EXPECT_EQ(got.TitleParams, want.TitleParams);
  EXPECT_EQ(got.TitleText, want.TitleText);
  EXPECT_EQ(got.HasTitle, want.HasTitle);
  EXPECT_EQ(got.ChildCnt, want.ChildCnt);
  EXPECT_EQ(got.DeepText, want.DeepText);
  EXPECT_EQ(got.HasDeep, want.HasDeep);
  EXPECT_EQ(got.LangCode(), want.LangCode());
  // The loop below indexes both lists with the size of one, so the sizes must agree first. The
  // ASSERT leaves this helper only; the calling test goes on to the next object.
  ASSERT_EQ(got.Links.size(), want.Links.size());
  for (size_t i = 0; i < got.Links.size(); ++i) {
    EXPECT_EQ(got.Links[i]->Icon, want.Links[i]->Icon);
    EXPECT_EQ(got.Links[i]->lType, want.Links[i]->lType);
    EXPECT_EQ(got.Links[i]->name, want.Links[i]->name);
    EXPECT_EQ(got.Links[i]->URI, want.Links[i]->URI);
  }
  EXPECT_EQ(got.TableID, want.TableID);
  EXPECT_EQ(got.TableRow, want.TableRow);
  EXPECT_EQ(got.TableCol, want.TableCol);
}

TEST(LegacyRecords, SaveAndLoadKeepObjectsAndArrows) {
  TMap source(false);
  FillMap(source);
  const kv::TSituation& src = *source.Situation;
  for (bool autoSave : {false, true}) {
    SCOPED_TRACE(autoSave ? "automatic save, version 19" : "ordinary save, version 15");
    const std::vector<uint8_t> saved = Save(source, autoSave);
    // The version byte comes right after the four bytes of the signature, hence index 4.
    ASSERT_EQ(saved.at(4), autoSave ? 19 : 15);
    TMap copy(false);
    std::string error;
    ASSERT_TRUE(Load(copy, AsFile(saved), &error)) << error;
    const kv::TSituation& sit = *copy.Situation;
    ASSERT_EQ(sit.ObjectCount(), src.ObjectCount());
    for (int32_t i = 0; i < src.ObjectCount(); ++i) {
      SCOPED_TRACE("object " + std::to_string(i));
      ExpectSameObject(*sit.Objects[i], *src.Objects[i], autoSave);
    }
    ASSERT_EQ(sit.ArrowCount(), src.ArrowCount());
    for (int32_t i = 0; i < src.ArrowCount(); ++i) {
      SCOPED_TRACE("arrow " + std::to_string(i));
      const kv::TArrow& got = *sit.Arrows[i];
      const kv::TArrow& want = *src.Arrows[i];
      // The copy has objects of its own, so pointers cannot be compared across the two maps.
      // Positions in the object lists can.
      EXPECT_EQ(sit.IndexOfObject(got.Obj[0]), src.IndexOfObject(want.Obj[0]));
      EXPECT_EQ(sit.IndexOfObject(got.Obj[1]), src.IndexOfObject(want.Obj[1]));
      EXPECT_EQ(got.Points[0], want.Points[0]);
      EXPECT_EQ(got.Points[1], want.Points[1]);
      kv::TArrowParams params = want.Params;
      // Version 15 stores arrow parameters in the short record, which has no curve. The reader is
      // expected to leave both values cleared, not to take them from neighbouring bytes.
      if (!autoSave) {
        params.Curve = false;
        params.CtrlP = {0, 0};
      }
      EXPECT_EQ(got.Params, params);
      EXPECT_EQ(got.Title, want.Title);
      EXPECT_EQ(got.TitleParams, want.TitleParams);
      EXPECT_EQ(got.TitleText, want.TitleText);
      EXPECT_EQ(got.HasTitle, want.HasTitle);
      EXPECT_EQ(got.LangCode(), want.LangCode());
    }
    // What was read is written again byte for byte.
    EXPECT_EQ(Save(copy, autoSave), saved);
  }
}

// ---------------------------------------------------------------------------
// What each version stores

ObjectRecord FullObject() {
  ObjectRecord o;
  // Gives 100, 200 and so on to 800: four coordinates, then the image's width and height, then the
  // title's.
  for (int i = 0; i < 8; ++i) o.area[i] = (i + 1) * 100;
  o.picture = "GIF89a bytes";
  o.kind = ".gif";
  o.objType = kv::otImage;
  o.textLayout = kv::tlUnder;
  o.brushColor = 0x112233;
  o.penColor = 0x445566;
  o.penWidth = 3;
  o.imageFile = "fiore.gif";
  o.transparent = o.customImg = o.frameImage = true;
  o.titleFields = {"Tahoma", 16, kv::fsBold | kv::fsUnderline, true, kv::taRightJustify, 0x0000FF, 0x00FF00, "Fiore"};
  o.titleText = "rvf:Fiore";
  o.hasTitle = true;
  o.childCount = 3;
  o.deepText = "rvf:deep";
  o.hasDeep = true;
  // Number and code disagree on purpose: 4 stands for de-DE, while the code is xx-YY-z. The
  // language that comes out shows which of the two a version stored.
  o.langNumber = 4;
  o.langCode = "xx-YY-z";
  o.deepFillColor = 0x778899;
  o.links = {{0, "WWW", "Sito", "http://a.it"}, {7, "Mth", "Formula", "a+b"}};
  o.tableID = 5;
  o.tableRow = 1;
  o.tableCol = 2;
  return o;
}

// Each comparison with v below marks the version from which a field is stored. Because the record
// is read in sequence, a field expected one version too early or too late also shifts what comes
// after it.
TEST(LegacyRecords, EveryVersionReadsItsOwnObjectFields) {
  for (uint8_t v = 0; v <= 19; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    const auto map = LoadMap(MapOf(v, {FullObject()}));
    ASSERT_EQ(map->Situation->ObjectCount(), 1);
    const TMapObj& o = *map->Situation->Objects[0];
    // The box comes out as stored although LoadMap runs the layout step, because the object has a
    // title and the map has no title layout engine.
    EXPECT_EQ(o.AreaInfo, (kv::TAreaInfo{{100, 200, 300, 400}, 500, 600, 700, 800}));
    EXPECT_EQ(PictureBytes(o), "GIF89a bytes");
    EXPECT_EQ(o.GetPicture()->Family(), TPictureFamily::Platform);
    EXPECT_EQ(o.Params.ObjType, kv::otImage);
    EXPECT_EQ(o.Params.TextLayout, kv::tlUnder);
    EXPECT_EQ(o.Params.BrushColor, 0x112233);
    EXPECT_EQ(o.Params.PenColor, 0x445566);
    EXPECT_EQ(o.Params.PenWidth, 3);
    EXPECT_EQ(o.Params.ImageFile, "fiore.gif");
    EXPECT_EQ(o.Params.Transparent, v >= 8);
    EXPECT_EQ(o.Params.CustomImg, v >= 1);
    EXPECT_EQ(o.Params.FrameImage, v >= 11);
    EXPECT_EQ(o.TitleParams.FontName, "Tahoma");
    EXPECT_EQ(o.TitleParams.Size, 16);
    EXPECT_EQ(o.TitleParams.Style, kv::fsBold | kv::fsUnderline);
    EXPECT_EQ(o.TitleParams.UpperCase, v >= 12) << "older titles are rebuilt without capitals";
    EXPECT_EQ(o.TitleParams.Alignment, kv::taRightJustify);
    EXPECT_EQ(o.TitleParams.Foreground, 0x0000FF);
    EXPECT_EQ(o.TitleParams.Background, 0x00FF00);
    EXPECT_EQ(o.Title, "Fiore");
    EXPECT_EQ(Text(o.TitleText), v >= 12 ? "rvf:Fiore" : "") << "no editor to rebuild older titles";
    EXPECT_TRUE(o.HasTitle);
    EXPECT_EQ(o.ChildCnt, 3);
    EXPECT_EQ(Text(o.DeepText), v >= 3 ? "rvf:deep" : "");
    // Deep text is stored from version 3 but its flag only from version 7, so versions 3 to 6 give
    // an object that has the text while the flag is false.
    EXPECT_EQ(o.HasDeep, v >= 7);
    // Three periods: up to version 8 the constructor's code stays, versions 9 to 14 translate the
    // number 4, and from version 15 the code is taken as written.
    EXPECT_EQ(o.LangCode(), v <= 8 ? "_____" : v <= 14 ? "de-DE" : "xx-YY-z");
    EXPECT_EQ(o.Params.DeepFillColor, v >= 18 ? 0x778899 : 0);
    ASSERT_EQ(o.Links.size(), v >= 4 ? 2u : 0u);
    if (v >= 4) {
      // The second link is the one checked, since it reads correctly only if the first was
      // consumed to its exact end.
      EXPECT_EQ(o.Links[1]->Icon, 7);
      EXPECT_EQ(o.Links[1]->lType, "Mth");
      EXPECT_EQ(o.Links[1]->name, "Formula");
      EXPECT_EQ(o.Links[1]->URI, "a+b");
    }
    // When the file has no table fields, the constructor's -1 remains, which differs from 0, a
    // possible row or column.
    EXPECT_EQ(o.TableID, v >= 13 ? 5 : -1);
    EXPECT_EQ(o.TableRow, v >= 13 ? 1 : -1);
    EXPECT_EQ(o.TableCol, v >= 13 ? 2 : -1);
  }
}

ArrowRecord FullArrow() {
  ArrowRecord a;
  for (int i = 0; i < 4; ++i) a.points[i] = (i + 1) * 10;
  a.arrowType = kv::atBoth;
  a.penColor = 0x123456;
  a.penWidth = 2;
  // Opposite to trailingDrawOver below. An arrow can store this flag twice, in the parameter
  // record and after the title, and the difference shows which one the reader kept.
  a.drawOver = true;
  a.curve = true;
  a.ctrlX = 7;
  a.ctrlY = -8;
  a.titleFields = {"Verdana", 9, kv::fsItalic, true, kv::taCenter, 0x010203, kv::clNone, "va a"};
  a.titleText = "rvf:va a";
  a.hasTitle = true;
  a.trailingDrawOver = false;
  a.langNumber = 2;
  a.langCode = "fr";
  return a;
}

// The arrow counterpart of the object test. Arrows come after the objects in the file, so this
// also depends on the two plain objects being read to their end in each version.
TEST(LegacyRecords, EveryVersionReadsItsOwnArrowFields) {
  for (uint8_t v = 0; v <= 19; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    const auto map = LoadMap(MapWithArrow(v, FullArrow()));
    ASSERT_EQ(map->Situation->ArrowCount(), 1);
    const kv::TArrow& a = *map->Situation->Arrows[0];
    EXPECT_EQ(a.Obj[0], map->Situation->Objects[0].get());
    EXPECT_EQ(a.Obj[1], map->Situation->Objects[1].get());
    EXPECT_EQ(a.Points[0], (kv::TPoint{10, 20}));
    EXPECT_EQ(a.Points[1], (kv::TPoint{30, 40}));
    EXPECT_EQ(a.Params.ArrowType, kv::atBoth);
    EXPECT_EQ(a.Params.PenColor, 0x123456);
    EXPECT_EQ(a.Params.PenWidth, 2);
    EXPECT_EQ(a.Params.DrawOver, v < 2) << "the trailing byte wins from version 2 on";
    EXPECT_EQ(a.Params.Curve, v >= 16);
    // In versions below 16 the builder has no room for the control point, so (7, -8) must not
    // appear. The negative part checks that the coordinate is read as signed.
    EXPECT_EQ(a.Params.CtrlP, (v >= 16 ? kv::TPoint{7, -8} : kv::TPoint{0, 0}));
    EXPECT_EQ(a.TitleParams.FontName, "Verdana");
    EXPECT_EQ(a.TitleParams.Size, 9);
    EXPECT_EQ(a.TitleParams.Style, kv::fsItalic);
    EXPECT_TRUE(a.TitleParams.UpperCase) << "arrows keep the stored capitals";
    EXPECT_EQ(a.TitleParams.Alignment, kv::taCenter);
    EXPECT_EQ(a.TitleParams.Foreground, 0x010203);
    EXPECT_EQ(a.TitleParams.Background, kv::clNone);
    EXPECT_EQ(a.Title, "va a");
    EXPECT_EQ(Text(a.TitleText), v >= 12 ? "rvf:va a" : "");
    EXPECT_TRUE(a.HasTitle);
    EXPECT_EQ(a.LangCode(), v <= 8 ? "_____" : v <= 14 ? "en-GB" : "fr");
  }
}

// ---------------------------------------------------------------------------
// The image block

TEST(LegacyRecords, ObjectWithoutPictureReadsTheFieldsAfterTheSize) {
  struct Case {
    const char* name;
    uint8_t version;
    bool kindWithoutPicture;
    std::string kind;
  };
  const std::vector<Case> cases = {
      // The object type's size and value read as a four-byte string: no kind.
      {"version 14, no kind stored", 14, false, ""},
      {"version 19, no kind stored", 19, false, ""},
      {"version 13, four raw bytes that are no kind", 13, false, ""},
      {"version 0", 0, false, ""},
      // A kind after size 0 is skipped.
      {"version 19, kind after size 0", 19, true, ".png"},
      {"version 14, kind .JPEG after size 0", 14, true, ".JPEG"},
      {"version 13, raw kind after size 0", 13, true, ".BMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRecord rec;
    rec.kindWithoutPicture = c.kindWithoutPicture;
    rec.kind = c.kind;
    rec.objType = kv::otRectangle;
    rec.textLayout = kv::tlOver;
    rec.brushColor = 0x0F0F0F;
    rec.imageFile = "dopo";
    // The record is there twice, because the second object reads correctly only if the first ended
    // at the right byte.
    const auto map = LoadMap(MapOf(c.version, {rec, rec}));
    ASSERT_EQ(map->Situation->ObjectCount(), 2);
    for (const auto& o : map->Situation->Objects) {
      EXPECT_FALSE(o->HasImage());
      EXPECT_EQ(o->Params.ObjType, kv::otRectangle);
      EXPECT_EQ(o->Params.TextLayout, kv::tlOver);
      EXPECT_EQ(o->Params.BrushColor, 0x0F0F0F);
      // This name comes after the type, the layout and the colours. A look-ahead that consumed
      // four bytes too many or too few would spoil it.
      EXPECT_EQ(o->Params.ImageFile, "dopo");
    }
  }
}

// A title layout that counts the titles it is given and measures each the same.
class CountingTitles : public kv::TTitleLayoutEngine {
 public:
  int Loads = 0;
  class Title : public kv::TTitleLayout {
   public:
    kv::TTextSize Format(int32_t) override { return {600, 300}; }
    // A clone is not counted, so Loads remains the number of title streams handed to the engine.
    std::unique_ptr<kv::TTitleLayout> Clone() const override { return std::make_unique<Title>(); }
  };
  std::unique_ptr<kv::TTitleLayout> LoadTitle(const TBytes&) override {
    ++Loads;
    return std::make_unique<Title>();
  }
};

// The reader reads only: it asks nothing of the editor or the title layout,
// keeps each picture as its stored kind and bytes (of a kind no decoder knows
// too) and each box as stored. The layout step then makes the titles'
// streams and lays the boxes out.
TEST(LegacyRecords, TheReaderOnlyReads) {
  ObjectRecord titled;  // a version 11 title: only its plain text is stored
  titled.titleFields.title = "Ciao";
  titled.picture = "abc";
  titled.kind = ".tif";
  titled.objType = kv::otImage;
  ObjectRecord untitled;  // a box laid out on its picture's cell
  // The box is 200 wide while its picture is 500 wide, and title sizes are stored although there
  // is no title, so the layout step has something to correct.
  for (int i = 0; i < 8; ++i) untitled.area[i] = (i + 1) * 100;
  untitled.textLayout = kv::tlNone;
  ArrowRecord arrow;
  arrow.titleFields.title = "Su";
  EmptyMap m = MapOf(11, {titled, untitled});
  m.arrows.push_back({0, 1, arrow});
  TMap map(false);
  RecordingEditor editor;
  CountingTitles titles;
  // Editor and title engine are attached before the read, so a reader that did use them would show
  // up in the two counters.
  map.RichEdit = &editor;
  map.TitleLayout = &titles;
  const KvBytes file = m.Build();
  legacy::TMemInStream in(file.data.data(), file.size());
  // Calls the reader directly, because the Load helper would go straight on to the layout step and
  // the state in between could not be examined.
  const kv::TResult<> read = legacy::LoadFromStream(*map.Situation, in);
  ASSERT_TRUE(read) << read.Why();

  const kv::TSituation& sit = *map.Situation;
  const TMapObj& o = *sit.Objects.at(0);
  const kv::TArrow& a = *sit.Arrows.at(0);
  EXPECT_EQ(editor.Conversions, 0);
  EXPECT_EQ(titles.Loads, 0);
  EXPECT_TRUE(o.TitleText.empty());
  EXPECT_TRUE(a.TitleText.empty());
  EXPECT_TRUE(o.HasTitle && o.TitleStreamPending);
  EXPECT_TRUE(a.HasTitle && a.TitleStreamPending);
  // Before decoding, a picture is held as its stored kind and bytes. The cast confirms that state
  // and gives access to the two.
  const auto* stored = dynamic_cast<const kv::TStoredPicture*>(o.GetPicture());
  ASSERT_NE(stored, nullptr);
  // The file says .tif: the reader turns kinds into upper case and keeps the bytes as they are.
  EXPECT_EQ(stored->Kind(), ".TIF");
  EXPECT_EQ(Text(stored->Bytes()), "abc");
  EXPECT_EQ(PictureBytes(o), "") << "a kind no map file stores is not saved";
  EXPECT_EQ(sit.Objects.at(1)->AreaInfo, (kv::TAreaInfo{{100, 200, 300, 400}, 500, 600, 700, 800}));

  kv::LayOutTitles(*map.Situation);
  // One conversion for the object's title and one for the arrow's. The untitled object asks for
  // none.
  EXPECT_EQ(editor.Conversions, 2);
  EXPECT_EQ(Text(o.TitleText), "RVF[Ciao]");
  EXPECT_EQ(Text(a.TitleText), "RVF[Su]");
  EXPECT_FALSE(o.TitleStreamPending || a.TitleStreamPending);
  EXPECT_EQ(titles.Loads, 2);
  // The file stores no width for an arrow's title. This one comes from the layout step and is 18
  // more than the 600 that CountingTitles measures.
  EXPECT_EQ(a.TWidth, 618);
  // Centred on its picture's cell, the title's sizes cleared.
  EXPECT_EQ(sit.Objects.at(1)->AreaInfo, (kv::TAreaInfo{{-50, 200, 450, 800}, 500, 600, 0, 0}));
}

// With no decoder given, the kind alone decides the family and whether the bytes are kept. An
// unknown kind still leaves a picture object, but an empty one, so HasImage holds for each case.
TEST(LegacyRecords, PictureKindsWithoutDecoder) {
  struct Case {
    uint8_t version;
    std::string kind;
    TPictureFamily family;
    bool keepsBytes;  // false: an empty picture
  };
  const std::vector<Case> cases = {
      {13, ".jpg", TPictureFamily::Platform, true},  // compared in upper case
      {13, ".BMP", TPictureFamily::Platform, true},  {13, ".wmf", TPictureFamily::Platform, true},
      {13, ".GIF", TPictureFamily::Platform, true},  {13, ".png", TPictureFamily::Cairo, true},
      {13, ".SVG", TPictureFamily::Cairo, true},     {14, ".JPEG", TPictureFamily::Platform, true},
      {14, ".jpg", TPictureFamily::Platform, true},  {19, ".Png", TPictureFamily::Cairo, true},
      {19, ".svg", TPictureFamily::Cairo, true},     {19, ".TIFF", TPictureFamily::Platform, false},
      {13, ".xy", TPictureFamily::Platform, false},  // padded with zero bytes
      {19, "", TPictureFamily::Platform, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " kind " + c.kind);
    ObjectRecord rec;
    rec.picture = "picture bytes";
    rec.kind = c.kind;
    // Needed for the picture to stay: a rectangle, for example, drops it when the type is read.
    rec.objType = kv::otImage;
    rec.imageFile = "dopo";
    const auto map = LoadMap(MapOf(c.version, {rec, rec}));
    ASSERT_EQ(map->Situation->ObjectCount(), 2);
    for (const auto& o : map->Situation->Objects) {
      ASSERT_TRUE(o->HasImage());
      EXPECT_EQ(o->GetPicture()->Family(), c.family);
      EXPECT_EQ(PictureBytes(*o), c.keepsBytes ? "picture bytes" : "");
      // The file name follows the picture in the record, so it is right only if the reader skipped
      // the bytes even of a kind it does not keep.
      EXPECT_EQ(o->Params.ImageFile, "dopo") << "the bytes were consumed";
    }
  }
}

// The counterpart with a decoder, which now has the say over unknown kinds too. It is called in
// the decoding step after the read.
TEST(LegacyRecords, PicturesGoThroughTheDecoder) {
  struct Case {
    uint8_t version;
    std::string kind;
    std::string decoderKind;
    bool giveNothing;
    std::string picture;
  };
  const std::vector<Case> cases = {
      {13, ".jpg", ".JPG", false, "cba"},
      {19, ".jpeg", ".JPEG", false, "cba"},
      {19, ".svg", ".SVG", false, "cba"},
      {19, ".tif", ".TIF", false, "cba"},  // the decoder judges unknown kinds
      {19, ".png", ".PNG", true, ""},      // a decoder that gives nothing leaves an empty picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " kind " + c.kind);
    ObjectRecord rec;
    rec.picture = "abc";
    rec.kind = c.kind;
    rec.objType = kv::otImage;
    RecordingDecoder decoder;
    decoder.GiveNothing = c.giveNothing;
    const auto map = LoadMap(MapOf(c.version, {rec}), nullptr, &decoder);
    ASSERT_EQ(map->Situation->ObjectCount(), 1);
    // Comparing the whole list checks three things: the decoder was asked once, for the one
    // picture, and with the kind in upper case.
    EXPECT_EQ(decoder.Kinds, std::vector<std::string>{c.decoderKind});
    // Empty here means that a picture object remains. Had the object lost its picture, the helper
    // would return its marker for none.
    EXPECT_EQ(PictureBytes(*map->Situation->Objects[0]), c.picture);
  }
}

// Setting the type is what drops the picture, and the type is read after the image block. The
// number 9, which is none of the named types, is kept as it is but drops the picture like the
// shapes do.
TEST(LegacyRecords, ObjectTypeDecidesWhetherThePictureStays) {
  struct Case {
    int32_t objType;
    bool keepsPicture;
  };
  const std::vector<Case> cases = {
      {kv::otImage, true},      {kv::otRectangle, false}, {kv::otRoundRect, false},
      {kv::otEllipse, false},   {kv::otText, true},  // a text object has no title yet when its type is set
      {9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.objType));
    ObjectRecord rec;
    rec.picture = "png";
    rec.kind = ".PNG";
    rec.objType = c.objType;
    rec.imageFile = "foto.png";
    rec.customImg = true;
    const auto map = LoadMap(MapOf(15, {rec}));
    const TMapObj& o = *map->Situation->Objects.at(0);
    EXPECT_EQ(o.Params.ObjType, c.objType);
    EXPECT_EQ(o.HasImage(), c.keepsPicture);
    // Read after the type, so kept whatever the type.
    EXPECT_EQ(o.Params.ImageFile, "foto.png");
    EXPECT_TRUE(o.Params.CustomImg);
  }
}

// ---------------------------------------------------------------------------
// Fields with rules of their own

TEST(LegacyRecords, LineWidthsOfOldUnits) {
  struct Case {
    bool arrow;
    int32_t stored;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {false, 1000, 5}, {false, 6, 0},  {false, 5, 5},   {false, 199, 0}, {false, 400, 2},
      {false, -1000, -1000},  // only widths above 5 are scaled
      {false, INT32_MAX, INT32_MAX / 200},
      {true, 300, 3},   {true, 6, 0},   {true, 5, 5},    {true, 0, 0},    {true, 1000, 10},
      {true, -7, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.arrow ? "arrow width " : "object width ") + std::to_string(c.stored));
    // The rule depends on the value and not on the version, so the oldest version and both
    // versions the writer produces must agree.
    for (uint8_t v : {0, 15, 19}) {
      ObjectRecord obj;
      obj.penWidth = c.arrow ? 1 : c.stored;
      ArrowRecord arrow;
      arrow.penWidth = c.stored;
      const auto map = LoadMap(c.arrow ? MapWithArrow(v, arrow) : MapOf(v, {obj}));
      const int32_t got =
          c.arrow ? map->Situation->Arrows.at(0)->Params.PenWidth : map->Situation->Objects.at(0)->Params.PenWidth;
      // Converted to int for the message, because a uint8_t would be printed as a character.
      EXPECT_EQ(got, c.expected) << "version " << int(v);
    }
  }
}

// From version 9 to 14 the numbers 1 to 8 have a language each, and others, negative ones too,
// fall back to it-IT. From version 15 the code is used and the number has no effect: number 3 with
// code de gives de, not fr-FR.
TEST(LegacyRecords, LanguageNumbersAndCodes) {
  struct Case {
    uint8_t version;
    int32_t number;
    std::string code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {8, 3, "", "_____"},  // not stored: the constructor's code
      {9, 1, "", "en-US"},   {9, 2, "", "en-GB"},   {9, 3, "", "fr-FR"},  {9, 4, "", "de-DE"},
      {9, 5, "", "es-ES"},   {9, 6, "", "pt-PT"},   {9, 7, "", "pt-BR"},  {9, 8, "", "la-LA"},
      {9, 0, "", "it-IT"},   {9, 12, "", "it-IT"},  {9, -1, "", "it-IT"}, {14, 7, "", "pt-BR"},
      {15, 3, "de", "de"},   // stored without normalisation
      {15, 0, "it-IT-x", "it-IT-x"},
      {19, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " number " + std::to_string(c.number) + " code " + c.code);
    ObjectRecord obj;
    obj.langNumber = c.number;
    obj.langCode = c.code;
    ArrowRecord arrow;
    arrow.langNumber = c.number;
    arrow.langCode = c.code;
    EmptyMap m = MapOf(c.version, {obj, obj});
    // The same number and code are given to objects and to an arrow, so both kinds of record are
    // held to one table.
    m.arrows.push_back({1, 0, arrow});
    const auto map = LoadMap(m);
    EXPECT_EQ(map->Situation->Objects.at(0)->LangCode(), c.expected);
    EXPECT_EQ(map->Situation->Arrows.at(0)->LangCode(), c.expected);
  }
}

// In versions below 12 only the plain title is used, and the flag follows from whether it has any
// text. The records here set hasTitle even for an empty title, yet the result must then be false.
TEST(LegacyRecords, TitlesBeforeVersion12BecomeRichText) {
  struct Case {
    const char* name;
    bool arrow;
    uint8_t version;
    std::string title;
    std::string titleText;  // expected
    bool hasTitle;
    bool upperCaseAfter;
    int conversions;
    bool usedEditorBackground;  // at the conversion
  };
  const std::vector<Case> cases = {
      // Objects: converted with capitals off (the user default) and their own
      // background, capitals off afterwards.
      {"object, version 11", false, 11, "Ciao", "RVF[Ciao]", true, false, 1, false},
      {"object, version 0", false, 0, "Ciao", "RVF[Ciao]", true, false, 1, false},
      {"object, empty title", false, 11, "", "", false, false, 0, false},
      {"object, version 12 keeps its block", false, 12, "Ciao", "rvf:stored", true, true, 0, false},
      // Arrows: converted with the stored capitals and the editor's
      // background for none, capitals kept.
      {"arrow, version 11", true, 11, "Su", "RVF[Su]", true, true, 1, true},
      {"arrow, version 1", true, 1, "Su", "RVF[Su]", true, true, 1, true},
      {"arrow, empty title", true, 11, "", "", false, true, 0, false},
      {"arrow, version 12 keeps its block", true, 12, "Su", "rvf:stored", true, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capitals are stored as on in each case, so a result with capitals off can only come from the
    // rebuilding of an object's title.
    const kvtest::TitleFields fields{"Arial", 10, kv::fsBold, true, kv::taLeftJustify, 0xFF, kv::clNone, c.title};
    EmptyMap m;
    if (c.arrow) {
      ArrowRecord a;
      a.titleFields = fields;
      a.titleText = "rvf:stored";
      a.hasTitle = true;
      m = MapWithArrow(c.version, a);
    } else {
      ObjectRecord o;
      o.titleFields = fields;
      o.titleText = "rvf:stored";
      o.hasTitle = true;
      m = MapOf(c.version, {o});
    }
    // Declared before the map that will point to it, so it is destroyed after the map.
    RecordingEditor editor;
    const auto map = LoadMap(m, &editor);
    // Both branches are elements of the map, so the reference binds to the title itself and stays
    // valid for as long as the map does.
    const TBytes& text = c.arrow ? map->Situation->Arrows.at(0)->TitleText : map->Situation->Objects.at(0)->TitleText;
    const bool hasTitle = c.arrow ? map->Situation->Arrows.at(0)->HasTitle : map->Situation->Objects[0]->HasTitle;
    const kv::TTextParams& params =
        c.arrow ? map->Situation->Arrows.at(0)->TitleParams : map->Situation->Objects[0]->TitleParams;
    EXPECT_EQ(Text(text), c.titleText);
    EXPECT_EQ(hasTitle, c.hasTitle);
    EXPECT_EQ(params.UpperCase, c.upperCaseAfter);
    EXPECT_EQ(editor.Conversions, c.conversions);
    // Without a conversion the editor's notes hold their initial values and say nothing about the
    // title.
    if (c.conversions > 0) {
      EXPECT_EQ(editor.Applied.UpperCase, c.arrow);
      EXPECT_EQ(editor.Applied.FontName, "Arial");
      EXPECT_EQ(editor.Applied.Background, kv::clNone);
      EXPECT_EQ(editor.UsedEditorBackground, c.usedEditorBackground);
    }
  }
}

// The short record is 16 bytes: three integers, the draw-over byte and three bytes of padding. The
// full one is 24: the first padding byte becomes the curve flag, and the two coordinates of the
// control point are added at the end.
TEST(LegacyRecords, ArrowParameterRecords) {
  struct Case {
    const char* name;
    uint8_t version;
    uint8_t padding;
    bool drawOver, trailingDrawOver;
    bool curve;
    bool expectCurve;
    kv::TPoint expectCtrl;
    bool expectDrawOver;
  };
  const std::vector<Case> cases = {
      {"version 15 short record, padding set", 15, 0xFF, true, true, true, false, {0, 0}, true},
      {"version 16 full record", 16, 0, false, false, true, true, {-12, 34}, false},
      {"version 19 full record, padding set", 19, 0xFF, false, true, false, false, {-12, 34}, true},
      {"version 1: no trailing byte", 1, 0, true, false, false, false, {0, 0}, true},
      {"version 2: the trailing byte wins", 2, 0, true, false, false, false, {0, 0}, false},
      {"version 2: trailing byte sets it", 2, 0, false, true, false, false, {0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrowRecord a;
    // A value of 0xFF puts bits where a reader of the short record might look for the curve flag.
    // Padding must not influence any parameter.
    a.padding = c.padding;
    a.drawOver = c.drawOver;
    a.trailingDrawOver = c.trailingDrawOver;
    a.curve = c.curve;
    // Set in each case, also where the version has no room for it, so an expected control point of
    // (0, 0) means the reader did not take it from elsewhere.
    a.ctrlX = -12;
    a.ctrlY = 34;
    const auto map = LoadMap(MapWithArrow(c.version, a));
    const kv::TArrowParams& p = map->Situation->Arrows.at(0)->Params;
    EXPECT_EQ(p.Curve, c.expectCurve);
    EXPECT_EQ(p.CtrlP, c.expectCtrl);
    EXPECT_EQ(p.DrawOver, c.expectDrawOver);
  }
}

// A sized value may be shorter than its field, and then the remaining bytes keep what the field
// held before. The file is put together by hand because the record builder writes full widths.
TEST(LegacyRecords, ShortSizedValuesReplaceOnlyTheirFirstBytes) {
  // An area stored in 8 bytes, a short parameter record stored in 4 and a
  // link icon stored in one byte.
  KvBytes b;
  b.Raw(std::string("KVX\x1A", 4)).Byte(4).Str("").Str("").Str("").Str("").Int(0).Int(1).Int(1);
  // A size of 8 covers the first two of the eight integers, and the rest of the box is left as the
  // new object had it.
  b.Int(8).Int(-5).Int(6);  // x1, y1
  b.Int(0);                 // no picture
  ObjectRecord rest;
  rest.titleFields.title = "t";  // a titled box keeps its stored area
  rest.links = {{0, "WWW", "n", "u"}};
  KvBytes full;
  // Written in full first and then cut: the first 36 bytes are the sized area (4 + 32) and the
  // next 4 the image size, both already written by hand above.
  rest.AppendTo(full, 4);
  // Everything after the area and the size of the full record.
  b.data.insert(b.data.end(), full.data.begin() + 36 + 4, full.data.end());
  // Link icon: replace its sized value (4, 0) by (1, 9).
  const size_t icon = b.size() - (4 + 3) - (4 + 1) - (4 + 1) - 8;
  // Makes sure the offset points at the icon's size, which is 4. If the record layout changed, the
  // edit below would otherwise damage another field unnoticed.
  ASSERT_EQ(b.data[icon], 4);
  b.data.erase(b.data.begin() + static_cast<std::ptrdiff_t>(icon), b.data.begin() + static_cast<std::ptrdiff_t>(icon) + 8);
  // Size 1 as a 4-byte integer, then the single byte 9. The record becomes three bytes shorter,
  // and no other length has to be corrected.
  const std::vector<uint8_t> shortIcon = {1, 0, 0, 0, 9};
  b.data.insert(b.data.begin() + static_cast<std::ptrdiff_t>(icon), shortIcon.begin(), shortIcon.end());
  b.Int(0).Int(0);  // an arrow from the object to itself
  b.Int(0);         // no end points stored
  b.Int(4).Int(2);  // parameters: the arrow type alone
  kvtest::TitleFields{}.AppendTo(b);
  b.SizedByte(0);  // draw over
  TMap map(false);
  std::string error;
  ASSERT_TRUE(Load(map, b, &error)) << error;
  const TMapObj& o = *map.Situation->Objects.at(0);
  EXPECT_EQ(o.AreaInfo.Area.x1, -5);
  EXPECT_EQ(o.AreaInfo.Area.y1, 6);
  ASSERT_EQ(o.Links.size(), 1u);
  // The new icon is -1, in bytes FF FF FF FF. The file replaces the lowest byte by 09, which gives
  // 0xFFFFFF09 when read in little-endian order.
  EXPECT_EQ(o.Links[0]->Icon, int32_t(0xFFFFFF09)) << "a new link's icon is -1";
  const kv::TArrowParams& p = map.Situation->Arrows.at(0)->Params;
  EXPECT_EQ(p.ArrowType, 2);
  EXPECT_EQ(p.PenColor, 0) << "short parameters start from zero";
}

// Loading may change a stored box. The type decides: the untitled text object is enlarged to 4000
// x 4000, the rectangle with the same numbers is left alone.
TEST(LegacyRecords, TextObjectsAreResizedByTheFile) {
  // An untitled box of 100 x 100: a text object grows to the smallest size
  // a resize gives, a rectangle keeps it.
  struct Case {
    int32_t objType;
    kv::TArea area;
  };
  for (const Case& c : {Case{kv::otText, {0, 0, 4000, 4000}}, Case{kv::otRectangle, {0, 0, 100, 100}}}) {
    SCOPED_TRACE("type " + std::to_string(c.objType));
    ObjectRecord rec;
    rec.objType = c.objType;
    // Sets the right and bottom edges and the image's width and height; the left and top edges
    // stay at 0.
    rec.area[2] = rec.area[3] = rec.area[4] = rec.area[5] = 100;
    const auto map = LoadMap(MapOf(19, {rec}));
    const TMapObj& o = *map->Situation->Objects.at(0);
    EXPECT_EQ(o.AreaInfo.Area, c.area);
    // The box starts at 0, so its right edge is also its width, and the image width must have
    // grown along with it.
    EXPECT_EQ(o.AreaInfo.ImageWidth, c.area.x2);
  }
}

TEST(LegacyRecords, ArrowEndsAreObjectPositions) {
  ObjectRecord rec;
  EmptyMap m = MapOf(15, {rec, rec, rec});
  m.arrows.push_back({2, 0, ArrowRecord{}});
  // An arrow may start and end at the same object, so equal indexes are not an error.
  m.arrows.push_back({1, 1, ArrowRecord{}});
  const auto map = LoadMap(m);
  const kv::TSituation& sit = *map->Situation;
  ASSERT_EQ(sit.ArrowCount(), 2);
  EXPECT_EQ(sit.Arrows[0]->Obj[0], sit.Objects[2].get());
  EXPECT_EQ(sit.Arrows[0]->Obj[1], sit.Objects[0].get());
  EXPECT_EQ(sit.Arrows[1]->Obj[0], sit.Objects[1].get());
  EXPECT_EQ(sit.Arrows[1]->Obj[1], sit.Objects[1].get());
  // The writer stores the same positions.
  EXPECT_EQ(Save(*map, false), m.Build().data);
}

// ---------------------------------------------------------------------------
// The writer

int32_t Spelled(const char (&kind)[5]) {
  return static_cast<int32_t>(uint32_t(uint8_t(kind[0])) | uint32_t(uint8_t(kind[1])) << 8 |
                              uint32_t(uint8_t(kind[2])) << 16 | uint32_t(uint8_t(kind[3])) << 24);
}

// A version-13 file reads these types (its kinds are raw bytes); stored
// unchanged after an empty image block they would read as a kind.
TEST(LegacyRecords, ObjectTypesSpellingAKindAreStoredSoThatTheyReadBack) {
  struct Case {
    int32_t stored;
    bool picture;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {Spelled(".BMP"), false, Spelled("/BMP")}, {Spelled(".png"), false, Spelled("/png")},
      {Spelled(".sVg"), false, Spelled("/sVg")},
      {Spelled(".GIF"), true, Spelled("/GIF")},  // the type drops the picture when read
      {Spelled(".BMQ"), false, Spelled(".BMQ")}, {Spelled("xBMP"), false, Spelled("xBMP")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ObjectRecord rec;
    rec.objType = c.stored;
    if (c.picture) {
      rec.picture = "gif";
      rec.kind = ".GIF";
    }
    rec.imageFile = "dopo.gif";
    rec.penWidth = 4;
    const auto map = LoadMap(MapOf(13, {rec, rec}));
    // Confirms the premise: the version 13 file delivers the value unchanged, so the slash seen
    // later was put there by the writer.
    ASSERT_EQ(map->Situation->Objects.at(0)->Params.ObjType, c.stored);
    for (bool autoSave : {false, true}) {
      TMap copy(false);
      std::string error;
      ASSERT_TRUE(Load(copy, AsFile(Save(*map, autoSave)), &error)) << error;
      ASSERT_EQ(copy.Situation->ObjectCount(), 2);
      // Checking both objects, and fields after the type, shows that the records stay aligned and
      // not just that the type is right.
      for (const auto& o : copy.Situation->Objects) {
        EXPECT_EQ(o->Params.ObjType, c.expected);
        EXPECT_EQ(o->Params.ImageFile, "dopo.gif");
        EXPECT_EQ(o->Params.PenWidth, 4);
      }
    }
  }
  // Stored with a picture, the type is read where it was written.
  TMap map(false);
  auto o = std::make_unique<TMapObj>(&map);
  o->Params.ObjType = Spelled(".JPG");
  o->SetVCLImage(std::make_unique<kv::TUndecodedPicture>(TPictureFamily::Platform, Bytes("jpg")));
  map.Situation->Objects.push_back(std::move(o));
  TMap copy(false);
  ASSERT_TRUE(Load(copy, AsFile(Save(map, true))));
  // The image bytes come between the kind and the type here, so the type cannot be mistaken for a
  // kind and needs no change.
  EXPECT_EQ(copy.Situation->Objects.at(0)->Params.ObjType, Spelled(".JPG"));
}

// The kind is the extension after the last dot of the file name, in its own case, and a dot in a
// folder name does not count. Without an extension it is .PNG. An empty picture is stored like
// none at all: size 0 and no kind.
TEST(LegacyRecords, WriterStoresThePictureUnderTheKindOfItsFileName) {
  struct Case {
    const char* name;
    std::string imageFile;
    bool picture;
    std::string bytes;
    std::string kind;  // empty: none stored
  };
  const std::vector<Case> cases = {
      {"cairo picture without file name", "", true, "png", ".PNG"},
      {"extension in its own case", "C:\\foto\\Casa.Jpg", true, "jpg", ".Jpg"},
      {"long extension", "a.b.jpeg", true, "jpg", ".jpeg"},
      {"dot only in a folder name", "c:\\a.b\\nome", true, "bmp", ".PNG"},
      {"no picture", "x.gif", false, "", ""},
      {"picture without bytes", "x.gif", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMap map(false);
    TMapObj o(&map);
    // Blanked so that the base size of 208 used at the end, which assumes empty strings, applies.
    o.SetStoredLangCode("");
    o.Params.ImageFile = c.imageFile;
    if (c.picture) o.SetCairoImage(std::make_unique<kv::TUndecodedPicture>(TPictureFamily::Cairo, Bytes(c.bytes)));
    legacy::TMemOutStream out;
    legacy::TRecordWriter w(out);
    legacy::SaveToStream(o, w, false);
    KvBytes want;
    want.Int(static_cast<int32_t>(c.bytes.size()));
    if (!c.kind.empty()) want.Str(c.kind).Raw(c.bytes);
    // The type is compared as well because it has to follow directly: a kind written without need,
    // or a byte too many, would stand in its place.
    want.SizedInt(o.Params.ObjType);
    // Keeps the range below inside the data. The first 36 bytes are the sized area, which this
    // test does not look at.
    ASSERT_GE(out.Data.size(), 36 + want.size());
    EXPECT_EQ(std::vector<uint8_t>(out.Data.begin() + 36, out.Data.begin() + 36 + static_cast<std::ptrdiff_t>(want.size())),
              want.data);
    // For Casa.Jpg this is 208, plus 16 for the path, plus 4 + 4 for the kind with its length,
    // plus 3 picture bytes: 235 in total.
    EXPECT_EQ(out.Data.size(), 208 + c.imageFile.size() + (c.kind.empty() ? 0 : 4 + c.kind.size() + c.bytes.size()));
  }
}

// Checks the bytes instead of reading them back, because a writer and a reader with the same
// mistake would still agree with each other.
TEST(LegacyRecords, WriterStoresArrowParametersOfItsVersion) {
  TMap map(false);
  TMapObj o(&map);
  kv::TArrow a(&map, &o, &o);
  a.Params = {kv::atBackward, 0x0A0B0C, 3, true, true, {-2, 70000}};
  for (bool autoSave : {false, true}) {
    SCOPED_TRACE(autoSave ? "full" : "short");
    legacy::TMemOutStream out;
    legacy::TRecordWriter w(out);
    legacy::SaveToStream(a, w, autoSave);
    KvBytes want;
    // Draw over takes one byte after the three integers. The bytes added below fill up to a
    // multiple of four and must be zero.
    want.Int(autoSave ? 24 : 16).Int(kv::atBackward).Int(0x0A0B0C).Int(3).Byte(1);
    if (autoSave)
      want.Byte(1).Byte(0).Byte(0).Int(-2).Int(70000);
    else
      want.Byte(0).Byte(0).Byte(0);
    // The 20 bytes skipped are the sized end points, 4 + 4 * 4. The indexes of the two objects are
    // not part of what this call writes.
    ASSERT_GE(out.Data.size(), 20 + want.size());
    EXPECT_EQ(std::vector<uint8_t>(out.Data.begin() + 20, out.Data.begin() + 20 + static_cast<std::ptrdiff_t>(want.size())),
              want.data);
    // The trailing DrawOver, then the language code.
    const std::string lang = a.LangCode();
    // Counted from the end, since the title fields in between may vary: the language code with its
    // 4-byte length, and before it the 5 bytes of a sized flag.
    const size_t drawOver = out.Data.size() - 4 - lang.size() - 5;
    EXPECT_EQ(std::vector<uint8_t>(out.Data.begin() + static_cast<std::ptrdiff_t>(drawOver),
                                   out.Data.begin() + static_cast<std::ptrdiff_t>(drawOver) + 5),
              (std::vector<uint8_t>{1, 0, 0, 0, 1}));
  }
}

// Arrow ends are stored as positions in the object list. An object that is not in the list has no
// position, and the writer throws instead of storing an index that the reader would refuse.
TEST(LegacyRecords, ArrowToAnObjectOutsideTheMapIsNotWritten) {
  TMap map(false);
  TMapObj outside(&map);
  map.Situation->Objects.push_back(std::make_unique<TMapObj>(&map));
  map.Situation->Arrows.push_back(std::make_unique<kv::TArrow>(&map, map.Situation->Objects[0].get(), &outside));
  legacy::TMemOutStream out;
  EXPECT_THROW(legacy::SaveToStream(*map.Situation, out, false), std::logic_error);
  // The outside object was declared after the map and is therefore destroyed first. Removing the
  // arrow now leaves none in the map that points to it.
  map.Situation->Arrows.clear();
}

// ---------------------------------------------------------------------------
// Malformed records

// Maps of several versions with pictures, titles, links and arrows.
std::vector<EmptyMap> RichMaps() {
  std::vector<EmptyMap> maps;
  for (uint8_t v : {0, 3, 11, 13, 15, 16, 19}) {
    ObjectRecord picture = FullObject();
    ObjectRecord plain;
    plain.titleFields.title = "Nome";
    plain.titleText = "rvf:Nome";
    plain.hasTitle = true;
    plain.links = {{1, "Doc", "Documento", "c:\\doc.txt"}};
    EmptyMap m = MapOf(v, {picture, plain, ObjectRecord{}});
    m.arrows.push_back({0, 1, FullArrow()});
    m.arrows.push_back({2, 0, ArrowRecord{}});
    m.hasStructure = true;
    m.items = {{0, 0, 0}, {1, 1, 0}};
    maps.push_back(m);
  }
  return maps;
}

// A cut may surface in several ways: a field runs out, or a length or a link count turns out to be
// larger than what is left. Any of these is a proper report of a file that ends too soon.
bool EndsEarly(const std::string& reason) {
  for (const char* r : {Truncated, "va oltre la fine del file", "vanno oltre la fine del file"})
    if (reason.find(r) != std::string::npos) return true;
  return false;
}

// Tries each length from 0 to one byte less than the whole, so no field can be read past the end
// without an error, and no shortened file passes for complete.
TEST(LegacyRecords, EveryTruncationOfAMapWithRecordsFails) {
  for (const EmptyMap& m : RichMaps()) {
    const KvBytes full = m.Build();
    {
      TMap map(false);
      std::string error;
      // Checked first: if the whole map did not load, the failures of its shortened forms would
      // prove nothing.
      ASSERT_TRUE(Load(map, full, &error)) << "version " << int(m.version) << ": " << error;
      ASSERT_EQ(map.Situation->ObjectCount(), 3);
      ASSERT_EQ(map.Situation->ArrowCount(), 2);
    }
    for (size_t n = 0; n < full.size(); ++n) {
      KvBytes cut;
      cut.data.assign(full.data.begin(), full.data.begin() + static_cast<std::ptrdiff_t>(n));
      TMap map(false);
      std::string error;
      ASSERT_FALSE(Load(map, cut, &error)) << "version " << int(m.version) << " cut at " << n;
      // Up to five bytes hold at most the signature and the version, where the reader may give
      // another reason. That it fails is still required.
      if (n > 5) {
        EXPECT_TRUE(EndsEarly(error)) << "version " << int(m.version) << " cut at " << n << ": " << error;
      }
    }
  }
}

TEST(LegacyRecords, ErrorsNameTheRecord) {
  // Takes the last map of the list, version 19. It is copied, because the list itself is gone at
  // the end of this line.
  EmptyMap m = RichMaps().back();
  const KvBytes full = m.Build();
  // The same map without arrows and structure. Its objects lie at the same offsets as in the full
  // file, so its size tells where they end.
  EmptyMap noArrows = m;
  noArrows.arrows.clear();
  noArrows.hasStructure = false;
  noArrows.items.clear();
  // Cut in the middle of the last object's record and of the last arrow's record.
  const size_t objectsEnd = noArrows.Build().size() - 6;
  // 22 bytes before the end of the last object: in the size of its table ID.
  struct Case {
    size_t cut;
    std::string reason;
  };
  // The last object ends with three table fields of 8 bytes each, 24 in all, so stopping 22 bytes
  // before its end leaves 2 of the 4 bytes of the first size. In the arrow case the structure's
  // two items of 12 bytes are taken off as well. Positions in the messages count from 1.
  for (const Case& c : {Case{objectsEnd - 22, "nell'oggetto 3 di 3: " + std::string(Truncated)},
                        Case{full.size() - 6 - 2 * 12 - 3, "nella freccia 2 di 2: " + std::string(Truncated)}}) {
    SCOPED_TRACE(c.cut);
    KvBytes cut;
    cut.data.assign(full.data.begin(), full.data.begin() + static_cast<std::ptrdiff_t>(c.cut));
    TMap map(false);
    std::string error;
    EXPECT_FALSE(Load(map, cut, &error));
    EXPECT_EQ(error, c.reason);
  }
}

// A record that fails is not left in the map half read: the third object is gone, while the two
// complete ones stay with their values.
TEST(LegacyRecords, WhatWasReadBeforeABadRecordStays) {
  EmptyMap m = MapOf(19, {FullObject(), FullObject(), FullObject()});
  KvBytes b = m.Build();
  b.data.resize(b.size() - 30);  // into the third object
  TMap map(false);
  EXPECT_FALSE(Load(map, b));
  EXPECT_EQ(map.Situation->ObjectCount(), 2);
  EXPECT_EQ(map.Situation->Objects[1]->Title, "Fiore");
}

// A version-19 map of one object record whose bytes after the area the case
// writes, followed by a few spare bytes.
KvBytes ObjectAfterArea(const std::function<void(KvBytes&)>& rest) {
  KvBytes b;
  b.Raw(std::string("KVX\x1A", 4)).Byte(19).Str("").Str("").Str("").Str("").Int(0).Str("").Int(1).Int(0).Int(0);
  b.SizedInts({0, 0, 0, 0, 0, 0, 0, 0});
  rest(b);
  return b.Raw(std::string(64, '\0'));
}

// Object fields 5 to 23 of an image object, empty where possible.
void PlainFieldsUpToTitle(KvBytes& b) {
  for (int i = 0; i < 5; ++i) b.SizedInt(0);
  b.Str("").SizedByte(0).SizedByte(0).SizedByte(0);
  b.Str("").SizedInt(0).SizedByte(0).SizedByte(0).SizedByte(0).SizedInt(0).SizedInt(0).Str("");
}

// A length is to be compared with what is left of the file before memory is reserved for it. The
// message shows where the reader stopped, and the tracker that it did so in time.
TEST(LegacyRecords, LengthsBeyondTheFileFailWithoutAllocating) {
  struct Case {
    const char* name;
    std::function<void(KvBytes&)> rest;
    std::string reason;
  };
  const std::string prefix = "nell'oggetto 1 di 1: ";
  const std::vector<Case> cases = {
      {"picture of 2 GiB", [](KvBytes& b) { b.Int(0x7FFFFFFF).Str(".PNG").Raw("\x89PNG"); },
       prefix + "un'immagine va oltre la fine del file"},
      {"picture one byte longer than what follows its kind", [](KvBytes& b) { b.Int(64 + 1).Str(".PNG"); },
       prefix + "un'immagine va oltre la fine del file"},
      {"negative picture size", [](KvBytes& b) { b.Int(-1).Str(".PNG"); }, prefix + "dimensione negativa di un'immagine"},
      {"picture kind of 2 GiB", [](KvBytes& b) { b.Int(10).Int(0x7FFFFFFF); },
       prefix + "un testo va oltre la fine del file"},
      {"title of 2 GiB",
       [](KvBytes& b) {
         // Repeats the plain fields instead of calling the helper, which would end with an empty
         // title, while this case needs a false length in that place.
         b.Int(0);
         for (int i = 0; i < 5; ++i) b.SizedInt(0);
         b.Str("").SizedByte(0).SizedByte(0).SizedByte(0);
         b.Str("").SizedInt(0).SizedByte(0).SizedByte(0).SizedByte(0).SizedInt(0).SizedInt(0).Int(0x7FFFFFFF);
       },
       prefix + "un testo va oltre la fine del file"},
      {"title text of 2 GiB",
       [](KvBytes& b) {
         b.Int(0);
         PlainFieldsUpToTitle(b);
         b.Int(0x7FFFFFF0);
       },
       prefix + "un blocco va oltre la fine del file"},
      {"link count of 2^31 - 1",
       [](KvBytes& b) {
         b.Int(0);
         PlainFieldsUpToTitle(b);
         b.Str("").SizedByte(0).SizedInt(0).Str("").SizedByte(0).Str("").SizedInt(0).SizedInt(0x7FFFFFFF);
       },
       prefix + "i collegamenti di un oggetto vanno oltre la fine del file"},
      {"link count just above what the rest can hold",
       [](KvBytes& b) {
         b.Int(0);
         // A link takes at least 16 bytes, the 4-byte size of its icon and three 4-byte string
         // lengths, so five would need 80 of the 64 left.
         PlainFieldsUpToTitle(b);
         // 64 spare bytes follow: room for four empty link records, not five.
         b.Str("").SizedByte(0).SizedInt(0).Str("").SizedByte(0).Str("").SizedInt(0).SizedInt(5);
       },
       prefix + "i collegamenti di un oggetto vanno oltre la fine del file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KvBytes file = ObjectAfterArea(c.rest);
    TMap map(false);
    std::string error;
    size_t largest = 0;
    {
      // Lives only around the load, so allocations made by the checks that follow do not count.
      LargestAllocation tracker;
      EXPECT_FALSE(Load(map, file, &error));
      largest = tracker.Bytes();
    }
    EXPECT_EQ(error, c.reason);
    // One MiB leaves room for the reader's ordinary work and is far below the 2 GiB some of the
    // cases claim.
    EXPECT_LT(largest, size_t{1} << 20);
  }
}

// The error shows how far the reader came. It is that of a field cut short and not that of the
// link count, so four links were accepted and read, using up the 64 bytes at 16 each.
TEST(LegacyRecords, FourLinksFitWhereFourAreCounted) {
  // The counterpart of the last case above: four empty links in 64 bytes load.
  const KvBytes file = ObjectAfterArea([](KvBytes& b) {
    b.Int(0);
    PlainFieldsUpToTitle(b);
    b.Str("").SizedByte(0).SizedInt(0).Str("").SizedByte(0).Str("").SizedInt(0).SizedInt(4);
  });
  // The 64 spare bytes are all zero: four links of zero-size values, then
  // nothing is left for the table fields, which fail.
  TMap map(false);
  std::string error;
  EXPECT_FALSE(Load(map, file, &error));
  EXPECT_EQ(error, "nell'oggetto 1 di 1: " + std::string(Truncated));
}

// A value wider than its field cannot be stored whole, so it is refused; cutting it would lose
// data. The limits are 32 bytes for the area, 16 for the short arrow parameters and 24 for the
// full ones.
TEST(LegacyRecords, SizedValuesWiderThanTheirRecordFail) {
  struct Case {
    const char* name;
    uint8_t version;
    std::function<void(KvBytes&)> records;
    std::string reason;
  };
  const std::string tooWide = "un valore è più grande del suo campo";
  auto objectWithArea = [](int32_t width) {
    // The width is captured by value, because the returned function is called long after this one
    // has ended.
    return [width](KvBytes& b) { b.Int(width).Raw(std::string(static_cast<size_t>(width), '\0')); };
  };
  auto arrowWithParameters = [](int32_t width) {
    return [width](KvBytes& b) {
      b.SizedInts({0, 0, 0, 0}).Int(width).Raw(std::string(static_cast<size_t>(width), '\0'));
    };
  };
  const std::vector<Case> cases = {
      {"area in 36 bytes", 19, objectWithArea(36), "nell'oggetto 1 di 1: " + tooWide},
      {"short parameters in 24 bytes", 15, arrowWithParameters(24), "nella freccia 1 di 1: " + tooWide},
      {"full parameters in 28 bytes", 16, arrowWithParameters(28), "nella freccia 1 di 1: " + tooWide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name of the case also decides its form: one with parameters in it gets an arrow. A new
    // arrow case has to contain that word.
    const bool arrow = std::string(c.name).find("parameters") != std::string::npos;
    KvBytes b;
    b.Raw(std::string("KVX\x1A", 4)).Byte(c.version).Str("").Str("").Str("").Str("").Int(0);
    // The header depends on the version: version 19 has one more string before the counts, and
    // from version 13 on a number follows them.
    if (c.version >= 19) b.Str("");
    b.Int(1).Int(arrow ? 1 : 0);
    if (c.version >= 13) b.Int(0);
    if (arrow) {
      // The arrow needs a complete object before it, to which both of its ends, index 0, refer.
      ObjectRecord{}.AppendTo(b, c.version);
      b.Int(0).Int(0);
    }
    c.records(b);
    // Enough bytes follow for the value to be read in full, so the failure can only come from its
    // width and not from the end of the file.
    b.Raw(std::string(200, '\0'));
    TMap map(false);
    std::string error;
    EXPECT_FALSE(Load(map, b, &error));
    EXPECT_EQ(error, c.reason);
  }
}

// With two objects the valid positions are 0 and 1. The cases go just past the end, below zero and
// to both limits of the integer, on either end of the arrow.
TEST(LegacyRecords, ArrowEndIndexesOutsideTheObjectListFail) {
  struct Case {
    int32_t first, second;
  };
  for (const Case& c : {Case{2, 0}, Case{0, 2}, Case{-1, 0}, Case{1, INT32_MIN}, Case{INT32_MAX, 1}}) {
    SCOPED_TRACE(std::to_string(c.first) + " -> " + std::to_string(c.second));
    EmptyMap m = MapOf(19, {ObjectRecord{}, ObjectRecord{}});
    // A valid arrow comes first, to show that a later bad one does not undo what was read.
    m.arrows.push_back({0, 1, ArrowRecord{}});
    m.arrows.push_back({c.first, c.second, ArrowRecord{}});
    TMap map(false);
    std::string error;
    EXPECT_FALSE(Load(map, m.Build(), &error));
    // This message names no record, unlike those for damage inside an arrow's record.
    EXPECT_EQ(error, "un estremo di una freccia è fuori dall'elenco degli oggetti");
    EXPECT_EQ(map.Situation->ObjectCount(), 2);
    EXPECT_EQ(map.Situation->ArrowCount(), 1) << "the arrow read before stays";
  }
}

}  // namespace
