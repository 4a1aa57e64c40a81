#include "render/text.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

// Leak checkers: fontconfig keeps allocations of its configuration parser and
// font caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace kv::render {

extern const char* const ConverterFontsConf;  // fonts.conf, embedded at build time

namespace {

// The converter's font configuration, built once for the process and shared
// (read-only) by the font maps of all threads.
FcConfig* ConverterFontConfig() {
  static FcConfig* const config = [] {
    FcConfig* c = FcConfigCreate();
    if (!c || !FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(ConverterFontsConf), FcTrue) ||
        !FcConfigBuildFonts(c)) {
      throw TRenderError("Configurazione dei caratteri non caricata");
    }
    return c;
  }();
  return config;
}

// Cairo 1.16 keeps the glyphs of all scaled fonts in one process-wide cache;
// when it is full, a thread adding a glyph frees pages of fonts that another
// thread may be reading at that moment (and crashes it). Every call that may
// create, read or free glyphs (loading a font, laying out, measuring or
// drawing text, releasing a font map) therefore runs under this lock. What a
// thread has already measured is answered from its own caches without it.
std::mutex& GlyphLock() {
  static std::mutex lock;
  return lock;
}

// A font as this thread measures and draws it.
struct TFace {
  PangoFontDescription* Desc = nullptr;
  TFontMetrics Metrics;
};

// The cell metrics Windows reports for a face: its OS/2 win ascent and
// descent (hhea values when those are missing), in font units.
struct TCellUnits {
  double Ascent = 0, Descent = 0, UnitsPerEm = 0;
};

TCellUnits CellUnits(PangoFont* font) {
  TCellUnits u;
  hb_font_t* hb = font ? pango_font_get_hb_font(font) : nullptr;
  if (!hb) return u;
  hb_face_t* face = hb_font_get_face(hb);
  u.UnitsPerEm = hb_face_get_upem(face);
  hb_font_t* raw = hb_font_create(face);  // scale = units per em
  hb_position_t a = 0, d = 0;
  if (hb_ot_metrics_get_position(raw, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT, &a) &&
      hb_ot_metrics_get_position(raw, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT, &d) && a + d > 0) {
    u.Ascent = a;
    u.Descent = d;
  } else {
    hb_font_extents_t e{};
    hb_font_get_h_extents(raw, &e);
    u.Ascent = e.ascender;
    u.Descent = -e.descender;
  }
  hb_font_destroy(raw);
  return u;
}

int32_t LayoutWidth(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return static_cast<int32_t>(PANGO_PIXELS(logical.width));
}

// A text in a font: what a thread keeps of it is found by this.
using TTextKey = std::tuple<std::string, int32_t, TFontStyles, std::string>;
TTextKey KeyOf(const TFont& font, std::string_view text) {
  return {font.Name, font.Height, font.Style, std::string(text)};
}

// What a thread measured of texts in fonts, at most 65536 texts.
template <class V>
class TTextCache {
 public:
  const V* Find(const TFont& font, std::string_view text) const {
    const auto it = FItems.find(KeyOf(font, text));
    return it == FItems.end() ? nullptr : &it->second;
  }
  const V& Keep(const TFont& font, std::string_view text, const V& value) {
    if (FItems.size() >= MaxItems) FItems.clear();
    return FItems.insert_or_assign(KeyOf(font, text), value).first->second;
  }

 private:
  static constexpr size_t MaxItems = 1 << 16;
  std::map<TTextKey, V> FItems;
};

class TThreadText {
 public:
  TThreadText() {
    FontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!FontMap) throw TRenderError("Caratteri non disponibili");
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(FontMap), ConverterFontConfig());
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(FontMap), 96.0);
    Context = pango_font_map_create_context(FontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(Context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(Context, TRUE);
  }
  ~TThreadText() {
    std::lock_guard lock(GlyphLock());
    ClearFaces();
    Layouts.clear();
    Scratch.reset();
    g_object_unref(Context);
    g_object_unref(FontMap);
  }
  TThreadText(const TThreadText&) = delete;
  TThreadText& operator=(const TThreadText&) = delete;

  // The face, loaded when the thread has not met it yet: call under GlyphLock()
  // unless KnownFace() found it.
  const TFace& Face(const TFont& font) {
    const auto key = std::make_tuple(font.Name, font.Height, font.Style);
    auto it = Faces.find(key);
    if (it == Faces.end()) {
      // Maps name few faces; a file naming thousands must not grow the cache for good.
      if (Faces.size() >= MaxFaces) ClearFaces();
      it = Faces.emplace(key, MakeFace(font)).first;
    }
    return it->second;
  }

  const TFace* KnownFace(const TFont& font) const {
    const auto it = Faces.find(std::make_tuple(font.Name, font.Height, font.Style));
    return it == Faces.end() ? nullptr : &it->second;
  }

  // Titles are measured word by word, often the same words again (while a
  // box grows, in the preview and the full image): the logical widths of
  // texts in pixels and their ink rows are kept, the caches bounded.
  TTextCache<int32_t> Widths;
  TTextCache<TTextRows> Rows;

  // The layout holding Text in the font, laid out once and kept: a word is
  // measured, then drawn in the preview, in each band of the full image it
  // reaches and in the next map again. At most MaxTextLayouts are kept, of
  // texts up to MaxKeptTextBytes (a longer one is laid out again each time);
  // when they are all taken, they all go.
  PangoLayout* SetUp(const TFace& face, const TFont& font, std::string_view text) {
    if (text.size() > MaxKeptTextBytes) {
      if (!Scratch) Scratch.reset(pango_layout_new(Context));
      Fill(Scratch.get(), face, font, text);
      return Scratch.get();
    }
    TTextKey key = KeyOf(font, text);
    if (const auto it = Layouts.find(key); it != Layouts.end()) return it->second.get();
    if (Layouts.size() >= MaxTextLayouts) Layouts.clear();
    TLayoutPtr layout(pango_layout_new(Context));
    Fill(layout.get(), face, font, text);
    return Layouts.emplace(std::move(key), std::move(layout)).first->second.get();
  }

  size_t KeptLayouts() const { return Layouts.size(); }

  std::string Resolve(const std::string& family) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
    std::string name;
    if (PangoFont* font = pango_font_map_load_font(FontMap, Context, desc)) {
      PangoFontDescription* got = pango_font_describe(font);
      if (const char* f = pango_font_description_get_family(got)) name = f;
      pango_font_description_free(got);
      g_object_unref(font);
    }
    pango_font_description_free(desc);
    return name;
  }

 private:
  static constexpr size_t MaxFaces = 1024;

  static void Fill(PangoLayout* layout, const TFace& face, const TFont& font, std::string_view text) {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_font_description(layout, face.Desc);
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    } else {
      gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
      pango_layout_set_text(layout, valid, -1);
      g_free(valid);
    }
    PangoAttrList* attrs = nullptr;
    if (font.Style & (fsUnderline | fsStrikeOut)) {
      attrs = pango_attr_list_new();
      if (font.Style & fsUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (font.Style & fsStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    }
    pango_layout_set_attributes(layout, attrs);
    if (attrs) pango_attr_list_unref(attrs);
  }

  void ClearFaces() {
    for (auto& [key, face] : Faces) pango_font_description_free(face.Desc);
    Faces.clear();
  }

  PangoFontDescription* Description(const TFont& font, double emPixels) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.Name.empty() ? "Arial" : font.Name.c_str());
    pango_font_description_set_weight(desc, (font.Style & fsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, (font.Style & fsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(desc, emPixels * PANGO_SCALE);
    return desc;
  }

  // A negative height is the em size in whole pixels, and the cell follows
  // from the face (ascent and descent rounded up, as hinted metrics are); a
  // positive height is the cell itself, and the em size follows from it.
  TFace MakeFace(const TFont& font) {
    constexpr double MaxPixels = 4096;  // larger text is drawn at this size
    const double requested = std::min<double>(std::abs(static_cast<double>(font.Height)), MaxPixels);
    const double height = std::max(1.0, requested);
    TFace face;
    face.Desc = Description(font, height);
    PangoFont* loaded = pango_font_map_load_font(FontMap, Context, face.Desc);
    const TCellUnits u = CellUnits(loaded);
    if (loaded) g_object_unref(loaded);
    if (u.UnitsPerEm <= 0 || u.Ascent + u.Descent <= 0) {
      face.Metrics = {static_cast<int32_t>(std::ceil(height * 0.9)), static_cast<int32_t>(std::ceil(height * 0.2))};
      return face;
    }
    if (font.Height > 0) {
      const double em = height * u.UnitsPerEm / (u.Ascent + u.Descent);
      pango_font_description_set_absolute_size(face.Desc, em * PANGO_SCALE);
      const auto ascent = static_cast<int32_t>(std::lround(height * u.Ascent / (u.Ascent + u.Descent)));
      face.Metrics = {ascent, static_cast<int32_t>(height) - ascent};
    } else {
      const double scale = height / u.UnitsPerEm;
      face.Metrics = {static_cast<int32_t>(std::ceil(u.Ascent * scale - 1e-9)),
                      static_cast<int32_t>(std::ceil(u.Descent * scale - 1e-9))};
    }
    return face;
  }

  PangoFontMap* FontMap = nullptr;
  PangoContext* Context = nullptr;
  struct TLayoutRelease {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
  };
  using TLayoutPtr = std::unique_ptr<PangoLayout, TLayoutRelease>;
  std::map<TTextKey, TLayoutPtr> Layouts;
  TLayoutPtr Scratch;
  std::map<std::tuple<std::string, int32_t, TFontStyles>, TFace> Faces;
};

TThreadText& ThisThread() {
  thread_local TThreadText text;
  return text;
}

}  // namespace

TTextExtent MeasureText(const TFont& Font, std::string_view Text) {
  TThreadText& t = ThisThread();
  if (const TFace* known = t.KnownFace(Font)) {
    const int32_t* width = Text.empty() ? nullptr : t.Widths.Find(Font, Text);
    if (Text.empty() || width) return {width ? *width : 0, known->Metrics.Ascent + known->Metrics.Descent};
  }
  std::lock_guard lock(GlyphLock());
  const TFace& face = t.Face(Font);
  TTextExtent e;
  e.Height = face.Metrics.Ascent + face.Metrics.Descent;
  if (!Text.empty()) {
    const int32_t* known = t.Widths.Find(Font, Text);
    e.Width = known ? *known : t.Widths.Keep(Font, Text, LayoutWidth(t.SetUp(face, Font, Text)));
  }
  return e;
}

TFontMetrics FontMetrics(const TFont& Font) {
  TThreadText& t = ThisThread();
  if (const TFace* known = t.KnownFace(Font)) return known->Metrics;
  std::lock_guard lock(GlyphLock());
  return t.Face(Font).Metrics;
}

TTextRows TextRows(const TFont& Font, std::string_view Text) {
  TThreadText& t = ThisThread();
  if (t.KnownFace(Font)) {
    if (const TTextRows* known = t.Rows.Find(Font, Text)) return *known;
  }
  std::lock_guard lock(GlyphLock());
  const TFace& face = t.Face(Font);
  TTextRows r{0, face.Metrics.Ascent + face.Metrics.Descent};
  if (Text.empty()) return r;
  PangoLayout* layout = t.SetUp(face, Font, Text);
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  if (ink.height > 0) {
    // DrawText puts the layout's baseline on the cell's.
    const double top = face.Metrics.Ascent - pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE);
    r.Top = std::min(r.Top, static_cast<int32_t>(std::floor(top + ink.y / static_cast<double>(PANGO_SCALE))));
    r.Bottom = std::max(r.Bottom, static_cast<int32_t>(std::ceil(top + (static_cast<double>(ink.y) + ink.height) / PANGO_SCALE)));
  }
  return t.Rows.Keep(Font, Text, r);
}

void DrawText(cairo_t* cr, int32_t X, int32_t Y, const TFont& Font, std::string_view Text, TColor Background) {
  if (!cr || Text.empty()) return;
  TThreadText& t = ThisThread();
  std::lock_guard lock(GlyphLock());
  const TFace& face = t.Face(Font);
  PangoLayout* layout = t.SetUp(face, Font, Text);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  if (Background != clNone) {
    cairo_set_source_rgb(cr, (Background & 0xFF) / 255.0, ((Background >> 8) & 0xFF) / 255.0,
                         ((Background >> 16) & 0xFF) / 255.0);
    cairo_rectangle(cr, X, Y, LayoutWidth(layout), face.Metrics.Ascent + face.Metrics.Descent);
    cairo_fill(cr);
  }
  const TColor c = Font.Color;
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
  const double baseline = pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE);
  cairo_move_to(cr, X, Y + face.Metrics.Ascent - baseline);
  pango_cairo_show_layout(cr, layout);
  cairo_new_path(cr);  // no current point is left for the next shape
  cairo_restore(cr);
}

size_t KeptTextLayouts() { return ThisThread().KeptLayouts(); }

std::string ResolvedFamily(const std::string& Family) {
  TThreadText& t = ThisThread();
  std::lock_guard lock(GlyphLock());
  return t.Resolve(Family);
}

}  // namespace kv::render
