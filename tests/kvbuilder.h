// Builds legacy map files byte by byte for tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvtest {

class KvBytes {
 public:
  std::vector<uint8_t> data;

  KvBytes& Raw(const std::string& bytes) {
    for (char c : bytes) data.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  KvBytes& Byte(uint8_t b) {
    data.push_back(b);
    return *this;
  }
  KvBytes& Int(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // int32 byte count, then the bytes.
  KvBytes& Str(const std::string& bytes) { return Int(static_cast<int32_t>(bytes.size())).Raw(bytes); }
  // A sized int32 value: size 4, then the value.
  KvBytes& SizedInt(int32_t v) { return Int(4).Int(v); }
  // A sized one-byte value (Boolean, small enumeration, font style set).
  KvBytes& SizedByte(uint8_t v) { return Int(1).Byte(v); }
  // A sized record of int32 fields: size 4 x n, then the fields.
  KvBytes& SizedInts(std::initializer_list<int32_t> vs) {
    Int(static_cast<int32_t>(4 * vs.size()));
    for (int32_t v : vs) Int(v);
    return *this;
  }
  size_t size() const { return data.size(); }
};

// The title style and title of an object or arrow record.
struct TitleFields {
  std::string fontName;
  int32_t size = 0;
  uint8_t style = 0;
  bool upperCase = false;
  uint8_t alignment = 0;
  int32_t foreground = 0, background = 0;
  std::string title;

  void AppendTo(KvBytes& b) const {
    b.Str(fontName).SizedInt(size).SizedByte(style).SizedByte(upperCase ? 1 : 0).SizedByte(alignment);
    b.SizedInt(foreground).SizedInt(background).Str(title);
  }
};

// One object record with the fields a file of the given version stores.
struct ObjectRecord {
  int32_t area[8] = {};  // x1, y1, x2, y2, image width and height, text width and height
  std::string picture;   // image bytes; none: size 0 and no kind
  std::string kind;      // stored as 4 raw bytes (cut or padded with zeros) before version 14
  bool kindWithoutPicture = false;  // a kind after size 0, which no writer stores
  int32_t objType = 1, textLayout = 1, brushColor = 0, penColor = 0, penWidth = 1;
  std::string imageFile;
  bool transparent = false, customImg = false, frameImage = false;
  TitleFields titleFields;
  std::string titleText;  // RVF block, version 12 on
  bool hasTitle = false;
  int32_t childCount = 0;
  std::string deepText;
  bool hasDeep = false;
  int32_t langNumber = 0;  // versions 9 to 14
  std::string langCode;    // version 15 on
  int32_t deepFillColor = 0;
  struct Link {
    int32_t icon;
    std::string type, name, uri;
  };
  std::vector<Link> links;
  int32_t tableID = -1, tableRow = -1, tableCol = -1;

  void AppendKind(KvBytes& b, uint8_t version) const {
    if (version < 14)
      b.Raw((kind + std::string(4, '\0')).substr(0, 4));
    else
      b.Str(kind);
  }

  void AppendTo(KvBytes& b, uint8_t version) const {
    b.Int(32);
    for (int32_t v : area) b.Int(v);
    b.Int(static_cast<int32_t>(picture.size()));
    if (!picture.empty() || kindWithoutPicture) AppendKind(b, version);
    b.Raw(picture);
    for (int32_t v : {objType, textLayout, brushColor, penColor, penWidth}) b.SizedInt(v);
    b.Str(imageFile);
    if (version >= 8) b.SizedByte(transparent ? 1 : 0);
    if (version >= 1) b.SizedByte(customImg ? 1 : 0);
    if (version >= 11) b.SizedByte(frameImage ? 1 : 0);
    titleFields.AppendTo(b);
    if (version >= 12) b.Str(titleText).SizedByte(hasTitle ? 1 : 0);
    b.SizedInt(childCount);
    if (version >= 3) b.Str(deepText);
    if (version >= 7) b.SizedByte(hasDeep ? 1 : 0);
    if (version >= 9 && version <= 14) b.SizedInt(langNumber);
    if (version >= 15) b.Str(langCode);
    if (version >= 18) b.SizedInt(deepFillColor);
    if (version >= 4) {
      b.SizedInt(static_cast<int32_t>(links.size()));
      for (const Link& l : links) b.SizedInt(l.icon).Str(l.type).Str(l.name).Str(l.uri);
    }
    if (version >= 13) b.SizedInt(tableID).SizedInt(tableRow).SizedInt(tableCol);
  }
};

// One arrow record with the fields a file of the given version stores.
struct ArrowRecord {
  int32_t points[4] = {};  // x and y at the first end, then at the second
  int32_t arrowType = 1, penColor = 0, penWidth = 1;
  bool drawOver = false;  // in the parameter record
  bool curve = false;     // version 16 on
  int32_t ctrlX = 0, ctrlY = 0;
  uint8_t padding = 0;    // value of the parameter record's padding bytes
  TitleFields titleFields;
  std::string titleText;
  bool hasTitle = false;
  bool trailingDrawOver = false;  // version 2 on
  int32_t langNumber = 0;
  std::string langCode;

  void AppendTo(KvBytes& b, uint8_t version) const {
    b.SizedInts({points[0], points[1], points[2], points[3]});
    if (version >= 16) {
      b.Int(24).Int(arrowType).Int(penColor).Int(penWidth);
      b.Byte(drawOver ? 1 : 0).Byte(curve ? 1 : 0).Byte(padding).Byte(padding).Int(ctrlX).Int(ctrlY);
    } else {
      b.Int(16).Int(arrowType).Int(penColor).Int(penWidth);
      b.Byte(drawOver ? 1 : 0).Byte(padding).Byte(padding).Byte(padding);
    }
    titleFields.AppendTo(b);
    if (version >= 12) b.Str(titleText).SizedByte(hasTitle ? 1 : 0);
    if (version >= 2) b.SizedByte(trailingDrawOver ? 1 : 0);
    if (version >= 9 && version <= 14) b.SizedInt(langNumber);
    if (version >= 15) b.Str(langCode);
  }
};

// The file-level fields of a legacy map and the records of its objects and
// arrows (none unless given).
struct EmptyMap {
  uint8_t version = 19;
  std::string mapName, author, className, date;  // raw string bytes
  std::vector<std::string> comments;
  std::string language;
  struct Table {
    int32_t id = 0, rows = 0, cols = 0, top = 0, left = 0, width = 0, height = 0, dispx = 0, dispy = 0;
    std::vector<int32_t> rowHeights, colWidths;
  };
  std::vector<Table> tables;
  bool hasStructure = false, edited = false;
  struct Item {
    int32_t index, type, level;
  };
  std::vector<Item> items;
  std::vector<ObjectRecord> objects;
  struct Arrow {
    int32_t first, second;  // positions of the end objects
    ArrowRecord record;
  };
  std::vector<Arrow> arrows;

  KvBytes Build() const {
    KvBytes b;
    b.Raw(std::string("KVX\x1A", 4)).Byte(version);
    if (version >= 1) {
      b.Str(mapName).Str(author).Str(className).Str(date).Int(static_cast<int32_t>(comments.size()));
      for (const auto& c : comments) b.Str(c);
    }
    if (version >= 19) b.Str(language);
    b.Int(static_cast<int32_t>(objects.size())).Int(static_cast<int32_t>(arrows.size()));
    if (version >= 13) b.Int(static_cast<int32_t>(tables.size()));
    for (const ObjectRecord& o : objects) o.AppendTo(b, version);
    for (const Arrow& a : arrows) {
      b.Int(a.first).Int(a.second);
      a.record.AppendTo(b, version);
    }
    if (version >= 13) {
      for (const Table& t : tables) {
        for (int32_t v : {t.id, t.rows, t.cols, t.top, t.left, t.width, t.height, t.dispx, t.dispy}) b.SizedInt(v);
        b.SizedInt(static_cast<int32_t>(t.rowHeights.size()));
        for (int32_t v : t.rowHeights) b.SizedInt(v);
        b.SizedInt(static_cast<int32_t>(t.colWidths.size()));
        for (int32_t v : t.colWidths) b.SizedInt(v);
      }
    }
    if (version >= 5) {
      b.Byte(hasStructure ? 1 : 0);
      if (version >= 10) b.Byte(edited ? 1 : 0);
      b.Int(static_cast<int32_t>(items.size()));
      for (const Item& it : items) {
        b.Int(it.index).Int(it.type);
        if (version >= 6) b.Int(it.level);
      }
    }
    return b;
  }
};

// A map of the given version with a titled shape, a picture object (a 2 x 2
// BMP, which every version can store) and an arrow from the shape to the picture.
// A red square without a title, side map units wide, its top-left corner at
// (x, y).
inline ObjectRecord RedSquare(int32_t x, int32_t y, int32_t side) {
  ObjectRecord o;
  o.area[0] = x;
  o.area[1] = y;
  o.area[2] = x + side;
  o.area[3] = y + side;
  o.area[4] = o.area[5] = side;
  o.objType = 1;    // a rectangle
  o.textLayout = 0; // no title
  o.brushColor = 0x0000FF;
  o.titleFields.fontName = "Arial";
  return o;
}

// A BMP file of 2 x 2 pixels, red and blue.
inline KvBytes SmallBmp() {
  KvBytes bmp;
  bmp.Raw("BM").Int(70).Int(0).Int(54).Int(40).Int(2).Int(2).Byte(1).Byte(0).Byte(24).Byte(0).Int(0).Int(16);
  bmp.Int(2835).Int(2835).Int(0).Int(0);
  for (int row = 0; row < 2; ++row) bmp.Raw(std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8));
  return bmp;
}

inline EmptyMap WholeMap(uint8_t version) {
  const KvBytes bmp = SmallBmp();
  EmptyMap m;
  m.version = version;
  ObjectRecord shape;
  shape.area[2] = 8000;
  shape.area[3] = 4000;
  shape.area[4] = 8000;
  shape.area[5] = 4000;
  shape.brushColor = 0xFFFF;
  shape.titleFields = {"Arial", 12, 1, false, 0, 0, 0x1FFFFFFF, "Acqua"};
  // From version 12 on an empty title stream: the title is rebuilt from the plain text.
  shape.hasTitle = version >= 12;
  ObjectRecord picture;
  picture.area[0] = 20000;
  picture.area[2] = 24000;
  picture.area[3] = 4000;
  picture.area[4] = 4000;
  picture.area[5] = 4000;
  picture.objType = 0;
  picture.textLayout = 0;
  picture.picture = std::string(bmp.data.begin(), bmp.data.end());
  picture.kind = ".BMP";
  picture.imageFile = "foto.bmp";
  m.objects = {shape, picture};
  EmptyMap::Arrow arrow{0, 1, {}};
  arrow.record.titleFields.fontName = "Arial";
  m.arrows = {arrow};
  return m;
}

// A PNG whose header claims 100000 x 100000 pixels: over the picture
// limits, refused before it is decoded (a map holding it converts, and its
// package lacks the picture).
inline std::string HugePng() {
  return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\x86\xA0\0\x01\x86\xA0\x08\x02\0\0\0", 29) +
         std::string(4, '\0');
}

// WholeMap(version) with a third object holding the given picture, after
// the shape and the bitmap picture.
inline EmptyMap MapWithPicture(const std::string& kind, const std::string& bytes, uint8_t version = 19) {
  EmptyMap m = WholeMap(version);
  ObjectRecord pic = m.objects[1];
  pic.area[0] = 40000;
  pic.area[2] = 44000;
  pic.picture = bytes;
  pic.kind = kind;
  pic.imageFile = "figura" + kind;
  m.objects.push_back(pic);
  return m;
}

inline std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// An SVG document with one text of about that many characters, whose layout
// takes minutes.
inline std::string SvgWithText(size_t characters) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'><text x='0' y='50'>" +
         Repeat("parola ", characters / 7) + "</text></svg>";
}

}  // namespace kvtest
