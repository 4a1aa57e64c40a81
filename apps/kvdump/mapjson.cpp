#include "mapjson.h"

#include <sstream>
#include <unordered_map>

#include "json.h"
#include "model/kvmath.h"

namespace kvdump {

namespace {

using namespace kv;

std::string PlainText(TRichViewEdit& editor, const TBytes& rvf) {
  if (rvf.empty()) return {};
  editor.Clear();
  editor.LoadRVFFromStream(rvf);
  return editor.GetFullTextNL();
}

std::string Font(const TTextParams& p) {
  std::ostringstream o;
  o << "{\"FontName\": " << Json(p.FontName) << ", \"Size\": " << p.Size << ", \"Style\": " << int{p.Style}
    << ", \"UpperCase\": " << Bool(p.UpperCase) << ", \"Alignment\": " << int{p.Alignment}
    << ", \"Foreground\": " << p.Foreground << ", \"Background\": " << p.Background << "}";
  return o.str();
}

// The picture's cell in map units: as wide as the picture, centred, above a
// title over it.
std::string ImageCell(const TMapObj& o) {
  const TAreaInfo& a = o.AreaInfo;
  const int32_t left = num::Sub(num::Mid(a.Area.x1, a.Area.x2), num::Div(a.ImageWidth, 2));
  const int32_t top = o.Params.TextLayout == tlOver ? num::Add(a.Area.y1, a.TextHeight) : a.Area.y1;
  std::ostringstream s;
  s << "[" << left << ", " << top << ", " << num::Add(left, a.ImageWidth) << ", " << num::Add(top, a.ImageHeight)
    << "]";
  return s.str();
}

std::string Picture(const TMapObj& o) {
  const TElementPicture* p = o.GetPicture();
  if (!p) return "null";
  std::ostringstream s;
  s << "{\"family\": \"" << (p->Family() == TPictureFamily::Cairo ? "cairo" : "platform")
    << "\", \"width\": " << p->Width() << ", \"height\": " << p->Height() << ", \"bytes\": " << p->FileBytes().size()
    << "}";
  return s.str();
}

template <typename T>
std::string List(const std::vector<T>& v) {
  std::ostringstream s;
  s << "[";
  for (size_t i = 0; i < v.size(); ++i) s << (i ? ", " : "") << v[i];
  s << "]";
  return s.str();
}

}  // namespace

std::string MapJson(const TMap& Map, TRichViewEdit& Editor) {
  const TSituation& sit = *Map.Situation;
  const TMapProperties& p = Map.MapProps;
  std::ostringstream o;
  o << "{\n  \"properties\": {\"MapName\": " << Json(p.MapName) << ", \"Author\": " << Json(p.Author)
    << ", \"ClassName\": " << Json(p.ClassName) << ", \"Date\": " << Json(p.Date) << ", \"Comments\": [";
  for (size_t i = 0; i < p.Comments.size(); ++i) o << (i ? ", " : "") << Json(p.Comments[i]);
  o << "], \"MapLanguage\": " << Json(p.MapLanguage) << "},\n  \"objects\": [";
  std::unordered_map<const TMapObj*, size_t> index;
  for (size_t i = 0; i < sit.Objects.size(); ++i) {
    const TMapObj& ob = *sit.Objects[i];
    index[&ob] = i;
    const TObjParams& q = ob.Params;
    const TAreaInfo& a = ob.AreaInfo;
    o << (i ? "," : "") << "\n    {\"index\": " << i << ", \"ObjType\": " << q.ObjType
      << ", \"TextLayout\": " << q.TextLayout << ", \"BrushColor\": " << q.BrushColor
      << ", \"PenColor\": " << q.PenColor << ", \"PenWidth\": " << q.PenWidth << ", \"ImageFile\": "
      << Json(q.ImageFile) << ", \"Transparent\": " << Bool(q.Transparent) << ", \"CustomImg\": "
      << Bool(q.CustomImg) << ", \"FrameImage\": " << Bool(q.FrameImage) << ", \"DeepFillColor\": "
      << q.DeepFillColor << ",\n     \"AreaInfo\": [" << a.Area.x1 << ", " << a.Area.y1 << ", " << a.Area.x2
      << ", " << a.Area.y2 << ", " << a.ImageWidth << ", " << a.ImageHeight << ", " << a.TextWidth << ", "
      << a.TextHeight << "], \"imageCell\": " << ImageCell(ob) << ", \"picture\": " << Picture(ob)
      << ",\n     \"TitleFont\": " << Font(ob.TitleParams) << ",\n     \"HasTitle\": " << Bool(ob.HasTitle)
      << ", \"Title\": " << Json(ob.Title) << ", \"title\": " << Json(PlainText(Editor, ob.TitleText))
      << ", \"HasDeep\": " << Bool(ob.HasDeep)
      << ", \"deep\": " << Json(PlainText(Editor, ob.DeepText)) << ", \"LangCode\": " << Json(ob.LangCode())
      << ",\n     \"links\": [";
    for (size_t k = 0; k < ob.Links.size(); ++k) {
      const TLink& l = *ob.Links[k];
      o << (k ? ", " : "") << "{\"Icon\": " << l.Icon << ", \"lType\": " << Json(l.lType) << ", \"name\": "
        << Json(l.name) << ", \"URI\": " << Json(l.URI) << "}";
    }
    o << "], \"TableID\": " << ob.TableID << ", \"TableRow\": " << ob.TableRow << ", \"TableCol\": " << ob.TableCol
      << "}";
  }
  o << "\n  ],\n  \"arrows\": [";
  for (size_t i = 0; i < sit.Arrows.size(); ++i) {
    const TArrow& ar = *sit.Arrows[i];
    const TArrowParams& q = ar.Params;
    auto end = [&](const TMapObj* ob) {
      const auto it = index.find(ob);
      return it == index.end() ? std::string("null") : std::to_string(it->second);
    };
    o << (i ? "," : "") << "\n    {\"from\": " << end(ar.Obj[0]) << ", \"to\": " << end(ar.Obj[1])
      << ", \"ArrowType\": " << q.ArrowType << ", \"PenColor\": " << q.PenColor << ", \"PenWidth\": " << q.PenWidth
      << ", \"DrawOver\": " << Bool(q.DrawOver) << ", \"Curve\": " << Bool(q.Curve) << ", \"CtrlP\": ["
      << q.CtrlP.X << ", " << q.CtrlP.Y << "],\n     \"TitleFont\": " << Font(ar.TitleParams)
      << ",\n     \"HasTitle\": " << Bool(ar.HasTitle) << ", \"Title\": " << Json(ar.Title)
      << ", \"title\": " << Json(PlainText(Editor, ar.TitleText))
      << ", \"TWidth\": " << ar.TWidth << ", \"THeight\": " << ar.THeight << ", \"LangCode\": "
      << Json(ar.LangCode()) << "}";
  }
  o << "\n  ],\n  \"tables\": [";
  for (size_t i = 0; i < sit.Tables.size(); ++i) {
    const TTable& t = *sit.Tables[i];
    o << (i ? "," : "") << "\n    {\"ID\": " << t.ID << ", \"nRows\": " << t.nRows << ", \"nCols\": " << t.nCols
      << ", \"Top\": " << t.Top << ", \"Left\": " << t.Left << ", \"Width\": " << t.Width << ", \"Height\": "
      << t.Height << ", \"RowHeight\": " << List(t.RowHeight) << ", \"ColWidth\": " << List(t.ColWidth) << "}";
  }
  const TStructure& st = *sit.Structure;
  const TReadOrder& ro = *st.ReadOrder;
  o << "\n  ],\n  \"structure\": {\"HasStructure\": " << Bool(st.HasStructure) << ", \"Edited\": "
    << Bool(st.Edited) << ", \"readOrder\": [";
  for (int32_t i = 0; i < ro.Count(); ++i) {
    o << (i ? ", " : "") << "{\"Item\": " << ro.GetItem(i) << ", \"ItemType\": " << ro.GetItemType(i)
      << ", \"Level\": " << ro.GetItemLevel(i) << "}";
  }
  o << "]}\n}\n";
  return o.str();
}

}  // namespace kvdump
