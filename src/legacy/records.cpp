// Object, arrow and link records of the legacy map file.
//
// Version gates are written on the version byte (0..19). Fixed records are
// read as sized values over their little-endian memory layout, so a stored
// size below the record's width replaces only its first bytes.
#include <array>
#include <initializer_list>

#include "base/bytes.h"
#include "base/kvmath.h"
#include "legacy/legacyfile.h"

namespace kv::legacy {

namespace {

using bytes::LoadLE32;
using bytes::StoreLE32;

// The smallest link record: a sized value and three strings, all empty.
constexpr uint64_t MinLinkRecord = 16;

std::string UpperCased(std::string s) {
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

// A record of int32 fields, as a sized value of 4 bytes per field.
template <size_t N>
void ReadInts(TRecordReader& in, const std::array<int32_t*, N>& fields) {
  uint8_t buf[4 * N];
  for (size_t i = 0; i < N; ++i) StoreLE32(buf + 4 * i, *fields[i]);
  in.ReadSized(buf, sizeof buf);
  for (size_t i = 0; i < N; ++i) *fields[i] = LoadLE32(buf + 4 * i);
}

template <size_t N>
void WriteInts(TRecordWriter& out, const std::array<int32_t, N>& fields) {
  uint8_t buf[4 * N];
  for (size_t i = 0; i < N; ++i) StoreLE32(buf + 4 * i, fields[i]);
  out.WriteSized(buf, sizeof buf);
}

// Fields 1 to 7 of the title style.
void ReadTitleStyle(TRecordReader& in, TTextParams& p) {
  p.FontName = in.ReadString();
  in.ReadSized(p.Size);
  in.ReadSized(p.Style);
  in.ReadSized(p.UpperCase);
  in.ReadSized(p.Alignment);
  in.ReadSized(p.Foreground);
  in.ReadSized(p.Background);
}

void WriteTitleStyle(TRecordWriter& out, const TTextParams& p) {
  out.WriteString(p.FontName);
  out.WriteSized(p.Size);
  out.WriteSized(p.Style);
  out.WriteSized(p.UpperCase);
  out.WriteSized(p.Alignment);
  out.WriteSized(p.Foreground);
  out.WriteSized(p.Background);
}

// The language of an object or an arrow: a number in versions 9 to 14, a
// code string from 15 on, nothing before 9 (the element keeps its own).
template <class E>
void ReadLanguage(TRecordReader& in, E& element) {
  const uint8_t v = in.Version();
  if (v >= 9 && v <= 14) {
    int32_t number = 0;
    in.ReadSized(number);
    element.SetStoredLangCode(LangCodeOfNumber(number));
  } else if (v >= 15) {
    element.SetStoredLangCode(in.ReadString());
  }
}

// The image kind: four raw bytes before version 14, a string after.
std::string ReadPictureKind(TRecordReader& in) {
  return UpperCased(in.Version() < 14 ? in.ReadAnsiChars(4) : in.ReadString());
}

// Fields 2 to 4 of the object record: image size, kind and bytes, kept as
// they are for the decoding step.
void ReadPicture(TMapObj& obj, TRecordReader& in) {
  TInStream& stream = in.Stream();
  const int32_t size = in.ReadInt32();
  if (size < 0) throw TFormatError("dimensione negativa di un'immagine");
  const uint64_t afterSize = stream.Position();
  if (size == 0) {
    // No kind is stored without a picture: what was read belongs to the next
    // field unless it names a kind.
    std::string kind;
    try {
      kind = ReadPictureKind(in);
    } catch (const TFormatError&) {
      kind.clear();
    }
    if (!IsStoredPictureKind(kind)) stream.Seek(afterSize);
    return;
  }
  const std::string kind = ReadPictureKind(in);
  if (static_cast<uint64_t>(size) > stream.Remaining()) throw TFormatError("un'immagine va oltre la fine del file");
  TBytes bytes(static_cast<size_t>(size));
  stream.ReadExact(bytes.data(), bytes.size());
  obj.SetVCLImage(std::make_unique<TStoredPicture>(kind, std::move(bytes)));
}

// After an empty image block the reader takes the next text for a kind when
// it names one, and the object type (size 4, then the value) reads as a
// four-byte text. An object type whose bytes spell a kind, which only a
// damaged file can hold, is therefore stored one higher: its first byte
// becomes "/" instead of ".", still no known type, and the file reads back.
int32_t StoredObjType(int32_t objType, bool pictureStored) {
  if (pictureStored) return objType;
  uint8_t b[4];
  StoreLE32(b, objType);
  if (!IsStoredPictureKind(UpperCased(std::string(b, b + 4)))) return objType;
  return objType + 1;
}

// Extension of the image file name with its dot, as the name has it; ".PNG"
// for a name without one.
std::string PictureKindOf(const std::string& imageFile) {
  const size_t dot = imageFile.find_last_of("./\\:");
  if (dot == std::string::npos || imageFile[dot] != '.') return ".PNG";
  return imageFile.substr(dot);
}

}  // namespace

std::string LangCodeOfNumber(int32_t number) {
  switch (number) {
    case 1: return "en-US";
    case 2: return "en-GB";
    case 3: return "fr-FR";
    case 4: return "de-DE";
    case 5: return "es-ES";
    case 6: return "pt-PT";
    case 7: return "pt-BR";
    case 8: return "la-LA";
    default: return "it-IT";
  }
}

// ---------------------------------------------------------------------------
// Object record

void LoadFromStream(TMapObj& obj, TRecordReader& in) {
  const uint8_t v = in.Version();
  TAreaInfo& ai = obj.AreaInfo;
  ReadInts<8>(in, {&ai.Area.x1, &ai.Area.y1, &ai.Area.x2, &ai.Area.y2, &ai.ImageWidth, &ai.ImageHeight,
                   &ai.TextWidth, &ai.TextHeight});
  ReadPicture(obj, in);

  TObjParams& p = obj.Params;
  in.ReadSized(p.ObjType);
  obj.SetObjType(p.ObjType);
  in.ReadSized(p.TextLayout);
  in.ReadSized(p.BrushColor);
  in.ReadSized(p.PenColor);
  in.ReadSized(p.PenWidth);
  // Widths were once stored in map units.
  if (p.PenWidth > 5) p.PenWidth = num::Div(p.PenWidth, 200);
  obj.SetImageFileName(in.ReadString());
  if (v >= 8) in.ReadSized(p.Transparent);
  if (v >= 1) in.ReadSized(p.CustomImg);
  if (v >= 11)
    in.ReadSized(p.FrameImage);
  else
    p.FrameImage = false;

  ReadTitleStyle(in, obj.TitleParams);
  obj.Title = in.ReadString();
  if (v >= 12) {
    in.ReadBlock(obj.TitleText);
    in.ReadSized(obj.HasTitle);
  } else {
    // Only the plain title is stored: its stream is made as the titles are
    // laid out.
    obj.HasTitle = !obj.Title.empty();
    obj.TitleStreamPending = true;
  }
  in.ReadSized(obj.ChildCnt);
  if (v >= 3) in.ReadBlock(obj.DeepText);
  if (v >= 7) in.ReadSized(obj.HasDeep);
  ReadLanguage(in, obj);
  if (v >= 18) in.ReadSized(p.DeepFillColor);

  if (v >= 4) {
    int32_t links = 0;
    in.ReadSized(links);
    if (links > 0 && static_cast<uint64_t>(links) > in.Stream().Remaining() / MinLinkRecord)
      throw TFormatError("i collegamenti di un oggetto vanno oltre la fine del file");
    for (int32_t i = 0; i < links; ++i) {
      auto link = std::make_unique<TLink>();
      LoadFromStream(*link, in);
      obj.Links.push_back(std::move(link));
    }
  }
  if (v >= 13) {
    in.ReadSized(obj.TableID);
    in.ReadSized(obj.TableRow);
    in.ReadSized(obj.TableCol);
  }
}

void SaveToStream(const TMapObj& obj, TRecordWriter& out, bool AutoSave) {
  const TAreaInfo& ai = obj.AreaInfo;
  WriteInts<8>(out, {ai.Area.x1, ai.Area.y1, ai.Area.x2, ai.Area.y2, ai.ImageWidth, ai.ImageHeight, ai.TextWidth,
                     ai.TextHeight});
  const TBytes picture = obj.HasImage() ? obj.GetPicture()->FileBytes() : TBytes{};
  out.WriteInt32(static_cast<int32_t>(picture.size()));
  if (!picture.empty()) {
    out.WriteString(PictureKindOf(obj.Params.ImageFile));
    out.WriteBytes(picture.data(), picture.size());
  }

  const TObjParams& p = obj.Params;
  out.WriteSized(StoredObjType(p.ObjType, !picture.empty()));
  for (int32_t value : {p.TextLayout, p.BrushColor, p.PenColor, p.PenWidth}) out.WriteSized(value);
  out.WriteString(p.ImageFile);
  out.WriteSized(p.Transparent);
  out.WriteSized(p.CustomImg);
  out.WriteSized(p.FrameImage);
  WriteTitleStyle(out, obj.TitleParams);
  out.WriteString(obj.Title);
  out.WriteBlock(obj.TitleText);
  out.WriteSized(obj.HasTitle);
  out.WriteSized(obj.ChildCnt);
  out.WriteBlock(obj.DeepText);
  out.WriteSized(obj.HasDeep);
  out.WriteString(obj.LangCode());
  if (AutoSave) out.WriteSized(p.DeepFillColor);
  out.WriteSized(static_cast<int32_t>(obj.Links.size()));
  for (const auto& link : obj.Links) SaveToStream(*link, out, AutoSave);
  out.WriteSized(obj.TableID);
  out.WriteSized(obj.TableRow);
  out.WriteSized(obj.TableCol);
}

// ---------------------------------------------------------------------------
// Arrow record

void LoadFromStream(TArrow& arrow, TRecordReader& in) {
  const uint8_t v = in.Version();
  ReadInts<4>(in, {&arrow.Points[0].X, &arrow.Points[0].Y, &arrow.Points[1].X, &arrow.Points[1].Y});

  TArrowParams& p = arrow.Params;
  if (v >= 16) {
    // ArrowType, PenColor, PenWidth, DrawOver, Curve, two padding bytes, CtrlP.
    uint8_t buf[24] = {};
    StoreLE32(buf, p.ArrowType);
    StoreLE32(buf + 4, p.PenColor);
    StoreLE32(buf + 8, p.PenWidth);
    buf[12] = p.DrawOver ? 1 : 0;
    buf[13] = p.Curve ? 1 : 0;
    StoreLE32(buf + 16, p.CtrlP.X);
    StoreLE32(buf + 20, p.CtrlP.Y);
    in.ReadSized(buf, sizeof buf);
    p.ArrowType = LoadLE32(buf);
    p.PenColor = LoadLE32(buf + 4);
    p.PenWidth = LoadLE32(buf + 8);
    p.DrawOver = buf[12] != 0;
    p.Curve = buf[13] != 0;
    p.CtrlP = {LoadLE32(buf + 16), LoadLE32(buf + 20)};
  } else {
    // ArrowType, PenColor, PenWidth, DrawOver and three padding bytes, read
    // into a record of zeros.
    uint8_t buf[16] = {};
    in.ReadSized(buf, sizeof buf);
    p.ArrowType = LoadLE32(buf);
    p.PenColor = LoadLE32(buf + 4);
    p.PenWidth = LoadLE32(buf + 8);
    p.DrawOver = buf[12] != 0;
    p.Curve = false;
    p.CtrlP = {0, 0};
  }
  // Widths were once stored in map units.
  if (p.PenWidth > 5) p.PenWidth = num::Div(p.PenWidth, 100);

  ReadTitleStyle(in, arrow.TitleParams);
  arrow.Title = in.ReadString();
  if (v >= 12) {
    in.ReadBlock(arrow.TitleText);
    in.ReadSized(arrow.HasTitle);
  } else {
    // Only the plain title is stored: its stream is made as the titles are
    // laid out.
    arrow.HasTitle = !arrow.Title.empty();
    arrow.TitleStreamPending = true;
  }
  if (v >= 2) in.ReadSized(p.DrawOver);
  ReadLanguage(in, arrow);
}

void SaveToStream(const TArrow& arrow, TRecordWriter& out, bool AutoSave) {
  WriteInts<4>(out, {arrow.Points[0].X, arrow.Points[0].Y, arrow.Points[1].X, arrow.Points[1].Y});
  const TArrowParams& p = arrow.Params;
  uint8_t buf[24] = {};
  StoreLE32(buf, p.ArrowType);
  StoreLE32(buf + 4, p.PenColor);
  StoreLE32(buf + 8, p.PenWidth);
  buf[12] = p.DrawOver ? 1 : 0;
  if (AutoSave) {
    buf[13] = p.Curve ? 1 : 0;
    StoreLE32(buf + 16, p.CtrlP.X);
    StoreLE32(buf + 20, p.CtrlP.Y);
    out.WriteSized(buf, 24);
  } else {
    out.WriteSized(buf, 16);
  }
  WriteTitleStyle(out, arrow.TitleParams);
  out.WriteString(arrow.Title);
  out.WriteBlock(arrow.TitleText);
  out.WriteSized(arrow.HasTitle);
  out.WriteSized(p.DrawOver);
  out.WriteString(arrow.LangCode());
}

// ---------------------------------------------------------------------------
// Link record

void LoadFromStream(TLink& link, TRecordReader& in) {
  in.ReadSized(link.Icon);
  link.lType = in.ReadString();
  link.name = in.ReadString();
  link.URI = in.ReadString();
}

void SaveToStream(const TLink& link, TRecordWriter& out, bool /*AutoSave*/) {
  out.WriteSized(link.Icon);
  out.WriteString(link.lType);
  out.WriteString(link.name);
  out.WriteString(link.URI);
}

}  // namespace kv::legacy
