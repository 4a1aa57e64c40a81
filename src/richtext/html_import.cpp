// HTML reader on top of gumbo's HTML5 parser. The element tree is walked
// without recursion (documents may nest deeply); every element's context
// (character format, alignment, white-space mode, list state) is its
// parent's, changed by its tag, its presentational attributes and its style
// attribute, in that order. Content is laid out into paragraphs the way a
// browser breaks blocks and lines: a block boundary ends the paragraph, <br>
// and preserved newlines start a new line in it, and a line break that ends
// a block adds no empty line.
#include <gumbo.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "base/bytes.h"
#include "base/files.h"
#include "base/kvmath.h"
#include "base/sysutil.h"
#include "model/codepage.h"
#include "richtext/css.h"
#include "richtext/html.h"
#include "richtext/html_internal.h"

namespace kv::rv {

namespace fs = std::filesystem;
using namespace css;
using namespace html;

namespace {

constexpr int32_t kMaxListLevel = 8;
constexpr uintmax_t kMaxPictureSize = uintmax_t(64) << 20;

// ---------------------------------------------------------------------------
// Elements

bool IsBlock(GumboTag tag) {
  // The tag alone decides this; a CSS display value other than none changes nothing. Tags missing
  // here, unknown ones included, count as inline. Rows and cells are listed, so each table cell
  // with content ends up as a paragraph of its own.
  switch (tag) {
    case GUMBO_TAG_HTML: case GUMBO_TAG_BODY: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LI: case GUMBO_TAG_LISTING: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE: case GUMBO_TAG_CAPTION: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT: case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH:
    case GUMBO_TAG_UL: case GUMBO_TAG_XMP:
      return true;
    default:
      return false;
  }
}

// Elements whose content is not document text.
bool IsSkipped(GumboTag tag) {
  // EnterElement returns for these before it pushes a frame, so their descendants are never
  // visited either, such as the fallback text inside a video or object.
  switch (tag) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_BASE: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_EMBED: case GUMBO_TAG_OBJECT: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_VIDEO: case GUMBO_TAG_AUDIO: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK:
    case GUMBO_TAG_CANVAS: case GUMBO_TAG_MAP: case GUMBO_TAG_MATH: case GUMBO_TAG_SVG: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT: case GUMBO_TAG_DATALIST: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_APPLET: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_FRAME: case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_RP: case GUMBO_TAG_BGSOUND:
      return true;
    default:
      return false;
  }
}

// Null means the attribute is absent. The string belongs to gumbo's tree and is valid only until
// ImportHtml destroys the parser output, so anything kept longer must be copied.
const char* Attribute(const GumboElement& el, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&el.attributes, name);
  return a ? a->value : nullptr;
}

bool IsBulletType(TRVListType t) { return t == rvlstBullet || t == rvlstUnicodeBullet; }

// ---------------------------------------------------------------------------
// The reader

struct TFormat {
  std::string FontName;
  // Kept fractional so that nested relative sizes don't add up rounding errors: two nested big
  // elements in 10 point text give 10 * 1.2 * 1.2 = 14.4, and only TextStyle rounds it.
  double Size = 10;  // points, not yet rounded
  TFontStyles Style = 0;
  TColor Color = clWindowText;
  TColor BackColor = clNone;
  bool AllCaps = false;
  TRVSubSuperScriptType Script = rvsssNormal;
};

// Normal collapses blanks and newlines alike, PreLine collapses blanks but keeps newlines as line
// breaks, and Pre keeps both.
enum class TWhiteSpace { Normal, PreLine, Pre };

// Passed down by value: each element changes its own copy, so nothing leaks back to its parent or
// on to its siblings.
struct TContext {
  TFormat Format;
  TRVAlignment Align = rvaLeft;
  TWhiteSpace WhiteSpace = TWhiteSpace::Normal;
  int32_t ListDepth = 0;               // enclosing ul/ol elements
  TRVListType ListType = rvlstBullet;  // of the innermost one
  bool ListNone = false;               // list-style-type:none
  // Set by StartListItem and inherited by lists nested in the item, which lets ListStyle put them
  // on a deeper level of the same list.
  int32_t ListNo = -1;                 // list of the enclosing list item
  int32_t ListHint = -1;               // data-list of the innermost ul/ol
  // An index into FStack rather than a pointer, because pushing frames may move them. It stays
  // valid for descendants of the list, since the list's frame is below theirs on the stack.
  int ListFrame = -1;                  // frame of the innermost ul/ol
};

// One open element of the walk. Next is the index of the child to visit next, which takes the
// place of a recursive call's position.
struct TFrame {
  const GumboNode* Node = nullptr;
  size_t Next = 0;
  TContext Ctx;
  bool Block = false;
  bool ListItem = false;
  std::optional<int32_t> PendingStart;  // start of an ol, for its first item
};

// The paragraph being built.
struct TParaState {
  bool Open = false;
  // Meaningful only while Open is set. The paragraph is everything in FItems from here to the end.
  size_t Start = 0;             // its first item
  bool MarkerOnly = false;      // nothing but a list marker yet
  TFormat MarkerFormat;         // format of the list item, for an empty one
  TRVAlignment Align = rvaLeft;
  bool NewLine = false;         // the next item starts a line
  bool LineHasContent = false;
  bool SpaceBefore = true;      // at a line start or after a blank
  // Remembered because whether a blank ends its line is known only when the line or paragraph
  // ends. StripTrailingSpace removes it then; any further item resets this to -1.
  long TrailingSpaceItem = -1;  // last item, ending with a collapsible blank
};

class THtmlReader {
 public:
  // Text style 0 of the document, if there is one, supplies the format that unstyled text starts
  // from; otherwise the defaults of TFontInfo do. The styles are extended in place through FStyle.
  THtmlReader(TRVFDocument& doc, const std::string& folder)
      : FStyle(doc.Style), FFirstNewList(doc.Style.ListStyles.size()) {
    if (!FStyle.TextStyles.empty()) {
      const TFontInfo& f = FStyle.TextStyles[0];
      FBase.FontName = f.FontName;
      FBase.Size = std::clamp<double>(f.Size, kMinFontSize, kMaxFontSize);
      FBase.Color = f.Color;
    } else {
      const TFontInfo f;
      FBase.FontName = f.FontName;
      FBase.Size = f.Size;
      FBase.Color = f.Color;
    }
    std::error_code ec;
    // An empty folder means the current directory. The path is made canonical because
    // ResolvePicture compares it with paths whose symbolic links are resolved. If this fails,
    // FFolderOk stays false and pictures are left out, while the text is still read.
    FFolder = fs::weakly_canonical(fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), ec), ec);
    FFolderOk = !ec && fs::is_directory(FFolder, ec) && !ec;
  }

  std::vector<TRVItem> Run(const GumboNode* root);

 private:
  TRVStyle& FStyle;
  // Lists are only appended, so comparing an index with this count tells the import's own lists
  // from those the document already had.
  size_t FFirstNewList = 0;  // lists from here on were added by this import
  TFormat FBase;
  fs::path FFolder;
  bool FFolderOk = false;
  std::vector<TRVItem> FItems;
  TParaState FPara;
  std::vector<TFrame> FStack;
  std::map<std::tuple<std::string, int32_t, int, TColor, TColor, bool, int>, int32_t> FTextStyleCache;

  void EnterElement(const GumboNode* node, TContext ctx);
  void LeaveElement(const TFrame& frame);
  void ApplyTag(const GumboElement& el, TContext& ctx, std::optional<int32_t>& start);
  bool ApplyCss(std::string_view css, TContext& ctx, const TContext& parent, bool body);
  void Text(std::string_view text, const TContext& ctx);
  void AddItem(TRVItem item, TRVAlignment align);
  void AddText(std::string text, const TFormat& format, TRVAlignment align, bool trailingCollapsible);
  void LineBreak(const TContext& ctx);
  void StripTrailingSpace();
  void EndParagraph(bool force);
  void StartListItem(const GumboElement& el, TContext& ctx);
  void Rule();
  void Picture(const GumboElement& el, const TContext& ctx);
  // The file of an image's src and the name it is known by.
  std::optional<std::pair<fs::path, std::string>> ResolvePicture(std::string_view src) const;
  int32_t TextStyle(const TFormat& f);
  int32_t ParaStyle(TRVAlignment align);
  int32_t ListStyle(TRVListType type, int32_t level, int32_t hint, int32_t enclosing);
};

// Depth-first walk with FStack as the explicit stack. The result is moved out of FItems, so a
// reader serves for one run.
std::vector<TRVItem> THtmlReader::Run(const GumboNode* root) {
  TContext base;
  base.Format = FBase;
  if (root && root->type == GUMBO_NODE_ELEMENT) EnterElement(root, base);
  while (!FStack.empty()) {
    TFrame& top = FStack.back();
    const GumboVector& children = top.Node->v.element.children;
    if (top.Next < children.length) {
      // The child index advances before EnterElement is called, because that call may push a frame
      // and leave the reference to the top one dangling. Nodes that are neither text, whitespace
      // nor elements, such as comments, add nothing.
      const GumboNode* child = static_cast<const GumboNode*>(children.data[top.Next++]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
        Text(child->v.text.text ? child->v.text.text : "", top.Ctx);
      } else if (child->type == GUMBO_NODE_ELEMENT) {
        EnterElement(child, top.Ctx);  // copies the context before it may grow the stack
      }
    } else {
      // The frame is moved out first, since popping destroys the object that top refers to.
      const TFrame done = std::move(top);
      FStack.pop_back();
      LeaveElement(done);
    }
  }
  // Closes a paragraph that is still open after the last element; it adds nothing if the last
  // block has already ended it.
  EndParagraph(true);
  return std::move(FItems);
}

// Works out the element's context and then either handles it on the spot or pushes a frame for its
// children. Returning early without a frame drops the whole subtree.
void THtmlReader::EnterElement(const GumboNode* node, TContext ctx) {
  const GumboElement& el = node->v.element;
  if (el.tag_namespace != GUMBO_NAMESPACE_HTML || IsSkipped(el.tag)) return;
  // Presence is what counts, so hidden="false" hides the element too.
  if (gumbo_get_attribute(&el.attributes, "hidden")) return;
  // Font sizes in the style attribute are computed from the parent's size and not from what the
  // tag made of it: for an h1 in 10 point text ctx already says 20, but ParseFontSize is still
  // given 10.
  const TContext parent = ctx;
  std::optional<int32_t> start;
  ApplyTag(el, ctx, start);
  if (const char* style = Attribute(el, "style"))
    if (!ApplyCss(style, ctx, parent, el.tag == GUMBO_TAG_BODY || el.tag == GUMBO_TAG_HTML)) return;

  switch (el.tag) {
    // These have no content to walk, so they need no frame. They come after ApplyCss so that
    // display:none suppresses them as well.
    case GUMBO_TAG_BR: LineBreak(ctx); return;
    case GUMBO_TAG_HR: Rule(); return;
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IMAGE: Picture(el, ctx); return;
    default: break;
  }
  TFrame frame;
  frame.Node = node;
  frame.Ctx = ctx;
  frame.Block = IsBlock(el.tag);
  // Text before a block belongs to an earlier paragraph. Without force, a list marker that has no
  // content yet survives, so the text of a p directly inside an li lands beside its marker.
  if (frame.Block) EndParagraph(false);
  if (el.tag == GUMBO_TAG_LI) {
    frame.ListItem = true;
    // Changes the frame's own context, so that the list number chosen for the marker reaches the
    // lists nested in this item.
    StartListItem(el, frame.Ctx);
  }
  if (el.tag == GUMBO_TAG_UL || el.tag == GUMBO_TAG_OL || el.tag == GUMBO_TAG_DIR || el.tag == GUMBO_TAG_MENU) {
    // StartListItem clamps the level far below this, so the cap only keeps the counter bounded in
    // very deep documents.
    frame.Ctx.ListDepth = std::min(frame.Ctx.ListDepth + 1, 1000);
    // The size before the push is the index this frame is about to get. No other push may come
    // between this line and push_back.
    frame.Ctx.ListFrame = static_cast<int>(FStack.size());
    frame.PendingStart = start;
  }
  FStack.push_back(std::move(frame));
}

// A list item is closed with force, so an empty li still yields a marker with an empty text beside
// it. Other blocks leave a lone marker waiting for content that may follow inside the item.
void THtmlReader::LeaveElement(const TFrame& frame) {
  if (frame.ListItem)
    EndParagraph(true);
  else if (frame.Block)
    EndParagraph(false);
}

// Changes ctx by the tag and its presentational attributes. The start number of an ol is returned
// apart from ctx, because it belongs to the list's frame, where the first item uses it up, and
// must not be inherited.
void THtmlReader::ApplyTag(const GumboElement& el, TContext& ctx, std::optional<int32_t>& start) {
  TFormat& f = ctx.Format;
  const double parentSize = f.Size;
  // Factors apply to the parent's size: in 10 point text h1 gives 20, h3 11.7 and h6 6.7, before
  // clamping.
  auto heading = [&](double factor) {
    f.Style |= fsBold;
    f.Size = std::clamp(parentSize * factor, kMinFontSize, kMaxFontSize);
  };
  switch (el.tag) {
    case GUMBO_TAG_B: case GUMBO_TAG_STRONG: f.Style |= fsBold; break;
    case GUMBO_TAG_I: case GUMBO_TAG_EM: case GUMBO_TAG_CITE: case GUMBO_TAG_VAR: case GUMBO_TAG_DFN:
    case GUMBO_TAG_ADDRESS:
      f.Style |= fsItalic;
      break;
    case GUMBO_TAG_U: case GUMBO_TAG_INS: f.Style |= fsUnderline; break;
    case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: case GUMBO_TAG_DEL: f.Style |= fsStrikeOut; break;
    case GUMBO_TAG_SUB: f.Script = rvsssSubscript; break;
    case GUMBO_TAG_SUP: f.Script = rvsssSuperScript; break;
    case GUMBO_TAG_CODE: case GUMBO_TAG_TT: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: f.FontName = kMonospace; break;
    case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT:
      f.FontName = kMonospace;
      ctx.WhiteSpace = TWhiteSpace::Pre;
      break;
    case GUMBO_TAG_H1: heading(2); break;
    case GUMBO_TAG_H2: heading(1.5); break;
    case GUMBO_TAG_H3: heading(1.17); break;
    case GUMBO_TAG_H4: heading(1); break;
    case GUMBO_TAG_H5: heading(0.83); break;
    case GUMBO_TAG_H6: heading(0.67); break;
    case GUMBO_TAG_SMALL: f.Size = std::clamp(parentSize / 1.2, kMinFontSize, kMaxFontSize); break;
    case GUMBO_TAG_BIG: f.Size = std::clamp(parentSize * 1.2, kMinFontSize, kMaxFontSize); break;
    case GUMBO_TAG_CENTER: ctx.Align = rvaCenter; break;
    case GUMBO_TAG_MARK: f.BackColor = Rgb(255, 255, 0); break;
    case GUMBO_TAG_TH:
      f.Style |= fsBold;
      ctx.Align = rvaCenter;
      break;
    case GUMBO_TAG_UL: case GUMBO_TAG_DIR: case GUMBO_TAG_MENU:
      // Everything about the list is set afresh, so a list nested in another inherits neither its
      // type, its list-style none nor its data-list number. A data-list that is not a number
      // counts as absent.
      ctx.ListType = rvlstBullet;
      ctx.ListNone = false;
      ctx.ListHint = -1;
      if (const char* n = Attribute(el, "data-list")) ctx.ListHint = ParseInt(n).value_or(-1);
      break;
    case GUMBO_TAG_OL:
      ctx.ListType = rvlstDecimal;
      ctx.ListNone = false;
      ctx.ListHint = -1;
      if (const char* n = Attribute(el, "data-list")) ctx.ListHint = ParseInt(n).value_or(-1);
      if (const char* s = Attribute(el, "start")) start = ParseInt(s);
      break;
    case GUMBO_TAG_FONT:
      if (const char* face = Attribute(el, "face")) {
        std::string name = FirstFamily(face);
        if (!name.empty()) f.FontName = std::move(name);
      }
      // A signed size is relative to 3, an unsigned one is absolute, and the result is clamped to
      // 1..7. "+2" gives 3 + 2 = 5, which is 18 points; "-1" gives 2, which is 10 points; "9"
      // becomes 7, which is 36 points.
      if (const char* size = Attribute(el, "size")) {
        std::string_view s = Trim(size);
        int base = 0, sign = 0;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
          sign = s[0] == '+' ? 1 : -1;
          base = 3;
          s.remove_prefix(1);
        }
        int n = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
        // Parsing stops at the first character that is not a digit, so "4px" counts as 4. With no
        // digits, or a second sign as in "--1", the size stays as inherited.
        if (r.ec == std::errc() && n >= 0 && n < 100) {
          static const double kFontSizes[] = {7.5, 10, 12, 13.5, 18, 24, 36};
          const int idx = std::clamp(sign == 0 ? n : base + sign * n, 1, 7);
          f.Size = kFontSizes[idx - 1];
        }
      }
      if (const char* color = Attribute(el, "color"))
        if (auto c = ParseColor(color, true); c && *c != clNone) f.Color = *c;
      break;
    default: break;
  }
  // Type words of lists and list items.
  if (el.tag == GUMBO_TAG_OL || el.tag == GUMBO_TAG_UL || el.tag == GUMBO_TAG_LI) {
    if (const char* type = Attribute(el, "type")) {
      // One-letter types are compared with their case, since "a" and "A" mean different
      // numberings. Other words go to ParseListType, which can report "none" through ListNone. An
      // unknown word leaves the type alone.
      const std::string_view t = Trim(type);
      if (t == "1") ctx.ListType = rvlstDecimal;
      else if (t == "a") ctx.ListType = rvlstLowerAlpha;
      else if (t == "A") ctx.ListType = rvlstUpperAlpha;
      else if (t == "i") ctx.ListType = rvlstLowerRoman;
      else if (t == "I") ctx.ListType = rvlstUpperRoman;
      else if (auto lt = ParseListType(t, &ctx.ListNone)) ctx.ListType = *lt;
    }
  }
  // The align attribute of blocks (a table's floats the table instead).
  if (IsBlock(el.tag) && el.tag != GUMBO_TAG_TABLE)
    if (const char* align = Attribute(el, "align"))
      if (auto a = ParseAlign(align)) ctx.Align = *a;
}

// Applies the declarations of a style attribute; false when the element is
// not displayed at all.
bool THtmlReader::ApplyCss(std::string_view css, TContext& ctx, const TContext& parent, bool body) {
  // Declarations apply one after another, so a later one overrides an earlier one for the same
  // property. A value that cannot be parsed leaves what the context already had.
  TFormat& f = ctx.Format;
  for (const auto& [name, value] : ParseDeclarations(css)) {
    const std::string lower = AsciiLower(value);
    if (name == "display") {
      // Gives up at once. The half-changed context does no harm, because EnterElement then drops
      // it with the element.
      if (lower == "none") return false;
    } else if (name == "font-family") {
      std::string family = FirstFamily(value);
      if (!family.empty()) f.FontName = std::move(family);
    } else if (name == "font-size") {
      if (auto size = ParseFontSize(value, parent.Format.Size, FBase.Size)) f.Size = *size;
    } else if (name == "color") {
      // A result of clNone is refused for the text colour but accepted for the background below,
      // where it takes an inherited background colour off.
      if (auto c = ParseColor(value); c && *c != clNone) f.Color = *c;
    } else if (name == "background-color" || name == "background") {
      // The page background is not a text background.
      if (body) continue;
      if (name == "background-color") {
        if (auto c = ParseColor(value)) f.BackColor = *c;
      } else {
        // The shorthand is split at blanks outside parentheses, and each part that parses as a
        // colour is taken, the last one winning. In "url(a b.png) rgb(255, 0, 0)" the parts are
        // the url and the whole rgb(...), not pieces of them.
        std::string_view rest = Trim(value);
        while (!rest.empty()) {
          size_t end = 0;
          int depth = 0;
          while (end < rest.size() && (depth > 0 || !IsCssSpace(rest[end]))) {
            if (rest[end] == '(') ++depth;
            if (rest[end] == ')' && depth > 0) --depth;
            ++end;
          }
          if (auto c = ParseColor(rest.substr(0, end))) f.BackColor = *c;
          rest = Trim(rest.substr(end));
        }
      }
    } else if (name == "font-weight") {
      // Words fail the number parse and are matched by name. Numbers split at 700, so 600 is not
      // bold and 400 on a heading removes the bold its tag set. Unknown words keep the inherited
      // weight.
      int weight = 0;
      const auto r = std::from_chars(lower.data(), lower.data() + lower.size(), weight);
      if (lower == "bold" || lower == "bolder" || (r.ec == std::errc() && weight >= 700))
        f.Style |= fsBold;
      else if (lower == "normal" || lower == "lighter" || r.ec == std::errc())
        f.Style &= static_cast<TFontStyles>(~fsBold);
    } else if (name == "font-style") {
      // A prefix test, so "oblique 10deg" counts as well.
      if (lower == "italic" || lower.rfind("oblique", 0) == 0)
        f.Style |= fsItalic;
      else if (lower == "normal")
        f.Style &= static_cast<TFontStyles>(~fsItalic);
    } else if (name == "text-decoration" || name == "text-decoration-line") {
      // Decorations of enclosing elements stay drawn, so "none" removes nothing.
      if (lower.find("underline") != std::string::npos) f.Style |= fsUnderline;
      if (lower.find("line-through") != std::string::npos) f.Style |= fsStrikeOut;
    } else if (name == "text-transform") {
      // Any value but uppercase switches capitals off, capitalize included. The text itself is
      // left unchanged; capitals are a property of the text style.
      f.AllCaps = lower == "uppercase";
    } else if (name == "vertical-align") {
      if (lower == "sub") f.Script = rvsssSubscript;
      if (lower == "super") f.Script = rvsssSuperScript;
      if (lower == "baseline") f.Script = rvsssNormal;
    } else if (name == "text-align") {
      if (auto a = ParseAlign(value)) ctx.Align = *a;
    } else if (name == "white-space") {
      // Wrapping is not recorded, so nowrap is the same as normal here, and pre-wrap the same as
      // pre.
      if (lower == "normal" || lower == "nowrap") ctx.WhiteSpace = TWhiteSpace::Normal;
      if (lower == "pre" || lower == "pre-wrap" || lower == "break-spaces") ctx.WhiteSpace = TWhiteSpace::Pre;
      if (lower == "pre-line") ctx.WhiteSpace = TWhiteSpace::PreLine;
    } else if (name == "list-style-type" || name == "list-style") {
      bool none = false;
      if (auto t = ParseListType(value, &none)) {
        // A real type also cancels an inherited none. With none alone, the type is kept and
        // StartListItem simply makes no marker.
        ctx.ListType = *t;
        ctx.ListNone = false;
      } else if (none) {
        ctx.ListNone = true;
      }
    }
  }
  return true;
}

// Appends an item and decides how it joins the one before: Options 0 opens a paragraph, rvioBR
// starts a new line in it, rvioSameAsPrev continues the line. ParaNo is filled in later by
// EndParagraph.
void THtmlReader::AddItem(TRVItem item, TRVAlignment align) {
  auto& p = FPara;
  if (!p.Open) {
    item.Options = 0;
    p.Open = true;
    p.Start = FItems.size();
    // The first item fixes the alignment of the paragraph; differing alignments of later items are
    // ignored.
    p.Align = align;
  } else if (p.MarkerOnly) {
    item.Options = rvioSameAsPrev;
    // The marker was pushed with the li's alignment, but the first real content may sit in an
    // inner block with its own, as in an li holding a centred p. The content's alignment wins for
    // the whole paragraph.
    p.Align = align;
  } else {
    item.Options = p.NewLine ? rvioBR : rvioSameAsPrev;
  }
  p.MarkerOnly = false;
  p.NewLine = false;
  p.LineHasContent = true;
  p.SpaceBefore = false;
  p.TrailingSpaceItem = -1;
  FItems.push_back(std::move(item));
}

// An empty text is allowed and stands for an empty line or an empty list item.
void THtmlReader::AddText(std::string text, const TFormat& format, TRVAlignment align, bool trailingCollapsible) {
  TRVItem it;
  it.StyleNo = TextStyle(format);
  it.Text = std::move(text);
  const bool endsWithBlank = !it.Text.empty() && it.Text.back() == ' ';
  AddItem(std::move(it), align);
  // AddItem has just reset both fields, so they must be set after it. They carry over to the next
  // text node: after "a " in a b element, a blank that starts the following text is dropped.
  FPara.SpaceBefore = endsWithBlank;
  if (trailingCollapsible) FPara.TrailingSpaceItem = static_cast<long>(FItems.size()) - 1;
}

// Gathers characters into a run and emits it as one item; tabs and line breaks end the run. Blank
// collapsing goes through FPara.SpaceBefore, so it works across text nodes and elements.
void THtmlReader::Text(std::string_view text, const TContext& ctx) {
  const std::string valid = SanitizeUtf8(text.data(), text.size());
  std::string run;
  bool runEndsCollapsible = false;
  auto flush = [&]() {
    if (!run.empty()) AddText(std::move(run), ctx.Format, ctx.Align, runEndsCollapsible);
    // A moved-from string has an unspecified value, so it is cleared before it is used again.
    run.clear();
    runEndsCollapsible = false;
  };
  size_t pos = 0;
  while (pos < valid.size()) {
    char32_t cp = NextCodePoint(valid, pos);
    if (cp == 0 || cp == 0x2029) continue;
    if (cp == '\r') {
      // CR LF is one newline, and a lone CR counts as a newline too.
      if (pos < valid.size() && valid[pos] == '\n') ++pos;
      cp = '\n';
    }
    if (ctx.WhiteSpace == TWhiteSpace::Pre) {
      if (cp == '\n') {
        flush();
        LineBreak(ctx);
      } else if (cp == '\t') {
        // A tab is an item of its own, so the text before it must be emitted first to keep the
        // order. Its text style goes into TextStyleNo, as StyleNo is taken by rvsTab.
        flush();
        TRVItem tab;
        tab.StyleNo = rvsTab;
        tab.TextStyleNo = TextStyle(ctx.Format);
        AddItem(std::move(tab), ctx.Align);
      } else if (cp < 0x20 || cp == 0x7F) {
        continue;
      } else {
        AppendUtf8(run, cp);
        // Preserved blanks are content, and later collapsible blanks are
        // not dropped after them (a simplification of CSS).
        FPara.SpaceBefore = cp == ' ';
        runEndsCollapsible = false;
      }
    } else if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\f') {
      if (cp == '\n' && ctx.WhiteSpace == TWhiteSpace::PreLine) {
        // Flushing first lets LineBreak see the blank that ends the line: in pre-line text, "a
        // \nb" becomes "a", a break and "b", with the blank gone.
        flush();
        LineBreak(ctx);
        continue;
      }
      // Collapsible: one blank between words, none at a line start.
      if (FPara.SpaceBefore) continue;
      run += ' ';
      // Set here and not only at the flush, because the next character of the same run already
      // depends on it: "a \n b" gives "a b". As it is also true when no paragraph is open,
      // whitespace between blocks makes no paragraphs.
      FPara.SpaceBefore = true;
      runEndsCollapsible = true;
    } else if (cp < 0x20 || cp == 0x7F) {
      continue;
    } else {
      AppendUtf8(run, cp);
      FPara.SpaceBefore = false;
      runEndsCollapsible = false;
    }
  }
  flush();
}

// Called when a line or paragraph ends, to remove the one collapsible blank that may have been
// left there. Preserved blanks were never recorded and stay.
void THtmlReader::StripTrailingSpace() {
  auto& p = FPara;
  if (p.TrailingSpaceItem < 0) return;
  const size_t idx = static_cast<size_t>(p.TrailingSpaceItem);
  p.TrailingSpaceItem = -1;
  if (idx != FItems.size() - 1) return;
  // If the blank was a whole item, as between a closing b tag and a br, the item goes too. It is
  // kept if it opens the paragraph or carries rvioBR, since removing it would lose that start.
  std::string& t = FItems[idx].Text;
  if (!t.empty() && t.back() == ' ') t.pop_back();
  // Leading blanks of a line are dropped, so an item that was only a blank
  // always follows other content of its line.
  if (t.empty() && idx > p.Start && FItems[idx].Options != 0 && (FItems[idx].Options & rvioBR) == 0)
    FItems.pop_back();
}

// A break is no item but a flag that AddItem turns into rvioBR on the next one. An empty line gets
// an empty text to stand for it: "a<br><br>b" gives "a", "" and "b". With nothing after the break,
// as in "a<br>" at the end of a block, the flag is simply discarded.
void THtmlReader::LineBreak(const TContext& ctx) {
  auto& p = FPara;
  if (!p.Open || p.MarkerOnly || !p.LineHasContent)
    AddText(std::string(), ctx.Format, ctx.Align, false);
  else
    StripTrailingSpace();
  p.NewLine = true;
  // Has to come after AddText, which marks the line as having content; a second break directly
  // after this one must find it empty.
  p.LineHasContent = false;
  p.SpaceBefore = true;
  p.TrailingSpaceItem = -1;
}

// Ends the open paragraph, if there is one, and resets the state. The force argument decides about
// a paragraph that is only a list marker: false leaves it open for content to come, true completes
// it with an empty text.
void THtmlReader::EndParagraph(bool force) {
  auto& p = FPara;
  if (!p.Open) {
    p = TParaState{};
    return;
  }
  if (p.MarkerOnly && !force) return;
  StripTrailingSpace();
  if (p.MarkerOnly) AddText(std::string(), p.MarkerFormat, p.Align, false);
  const int32_t paraNo = ParaStyle(p.Align);
  // Done at the end because the alignment may still change after the marker was added. The marker
  // gets the same paragraph style as the content.
  for (size_t k = p.Start; k < FItems.size(); ++k) FItems[k].ParaNo = paraNo;
  p = TParaState{};
}

void THtmlReader::StartListItem(const GumboElement& el, TContext& ctx) {
  // Forced, so the marker of an enclosing item without text of its own gets an empty line instead
  // of taking this item's content.
  EndParagraph(true);
  if (ctx.ListNone) return;
  // Levels count from 0 and stop at 8, so lists nested deeper than nine share the last level. An
  // li outside any list has depth 0, which would give -1; it is clamped to level 0 and gets a
  // bullet.
  const int32_t level = std::clamp(ctx.ListDepth - 1, 0, kMaxListLevel);
  const TRVListType type = ctx.ListDepth > 0 ? ctx.ListType : rvlstBullet;
  TRVItem marker;
  marker.StyleNo = rvsListMarker;
  marker.ListNo = ListStyle(type, level, ctx.ListHint, ctx.ListNo);
  marker.Level = level;
  std::optional<int32_t> start;
  if (const char* value = Attribute(el, "value")) start = ParseInt(value);
  if (ctx.ListFrame >= 0 && static_cast<size_t>(ctx.ListFrame) < FStack.size()) {
    auto& pending = FStack[static_cast<size_t>(ctx.ListFrame)].PendingStart;
    // The item's own value beats the list's start, but the start is used up either way. With
    // start=5 and a first item of value=9, numbering begins at 9 and the second item does not go
    // back to 5.
    if (!start) start = pending;
    pending.reset();
  }
  if (start) {
    marker.Reset = true;
    marker.StartFrom = *start;
  }
  // Set after ListStyle has read the old number, which is that of the enclosing item.
  ctx.ListNo = marker.ListNo;
  auto& p = FPara;
  // The marker is pushed directly and not through AddItem, which would clear MarkerOnly and treat
  // the marker as content.
  p.Open = true;
  p.Start = FItems.size();
  p.MarkerOnly = true;
  p.MarkerFormat = ctx.Format;
  p.Align = ctx.Align;
  p.SpaceBefore = true;
  FItems.push_back(std::move(marker));
}

// A rule is a complete paragraph of one item. It bypasses FPara, so it sets its own paragraph
// style, and the next content opens a new paragraph.
void THtmlReader::Rule() {
  EndParagraph(true);
  TRVItem br;
  br.StyleNo = rvsBreak;
  // A rule spans the line: alignment means nothing to it.
  br.ParaNo = ParaStyle(rvaLeft);
  FItems.push_back(std::move(br));
}

// Turns src into a regular file inside FFolder. Everything else, such as URLs, absolute names,
// missing files and files over the size limit, gives nullopt, and the picture is left out without
// an error.
std::optional<std::pair<fs::path, std::string>> THtmlReader::ResolvePicture(std::string_view src) const {
  if (!FFolderOk) return std::nullopt;
  std::string_view s = Trim(src);
  // The query and fragment are cut before decoding, so an escaped # or ? remains part of the name:
  // "a%23b.png?x=1" becomes "a#b.png".
  s = s.substr(0, s.find_first_of("?#"));
  // Percent-decoding; an escape that is not two hex digits refuses the name.
  std::string rel;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      rel += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::nullopt;
    // For example "%20" gives 2 * 16 + 0 = 32, a blank.
    rel += static_cast<char>(bytes::HexDigitValue(s[i + 1]) * 16 + bytes::HexDigitValue(s[i + 2]));
    i += 2;
  }
  // Relative names only: no scheme or drive, no root, no way up.
  if (rel.empty() || rel[0] == '/') return std::nullopt;
  // The checks run on the decoded name, so they hold for escaped characters as well. The colon
  // rules out both schemes such as http: and drive letters.
  for (unsigned char c : rel)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return std::nullopt;
  fs::path relPath;
  size_t b = 0;
  // Empty and "." parts are skipped, so "a//./b.png" becomes a/b.png. The loop includes b == size,
  // which makes a trailing slash end in one empty part.
  while (b <= rel.size()) {
    size_t e = rel.find('/', b);
    if (e == std::string::npos) e = rel.size();
    const std::string part = rel.substr(b, e - b);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relPath /= part;
    b = e + 1;
  }
  if (relPath.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(FFolder / relPath, ec);
  if (ec) return std::nullopt;
  // Symbolic links are resolved now; the result must still be inside.
  const fs::path inside = full.lexically_relative(FFolder);
  // The first component is compared as a whole, so a file whose name merely begins with two dots
  // is still accepted. An empty result means that the two paths have no relation.
  if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(full, ec) || ec) return std::nullopt;
  const uintmax_t size = fs::file_size(full, ec);
  if (ec || size > kMaxPictureSize) return std::nullopt;
  // The name is the one the document used, even if a symbolic link leads to a file called
  // something else.
  return std::make_pair(full, relPath.filename().string());
}

// Whenever the picture cannot be used, no item is added, and the alt text does not take its place.
void THtmlReader::Picture(const GumboElement& el, const TContext& ctx) {
  const char* src = Attribute(el, "src");
  if (!src) return;
  const auto picture = ResolvePicture(src);
  if (!picture) return;
  TBytes data;
  {
    std::ifstream f(picture->first, std::ios::binary);
    if (!f) return;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // Checked again after reading, because the file may have grown since ResolvePicture asked for
    // its size.
    if (f.bad() || data.size() > kMaxPictureSize) return;
  }
  // The format comes from the data itself; the file extension plays no part.
  const TPictureFormat format = SniffPicture(data);
  if (format == TPictureFormat::Unknown) return;
  TRVItem it;
  it.StyleNo = rvsPicture;
  it.GraphicClass = PictureClass(format);
  it.Data = std::move(data);
  it.Extras.push_back("filename=" + picture->second);
  if (const char* w = Attribute(el, "width"))
    if (auto v = ParseDimension(w)) it.Extras.push_back("width=" + *v);
  if (const char* h = Attribute(el, "height"))
    if (auto v = ParseDimension(h)) it.Extras.push_back("height=" + *v);
  // The alt text is kept on one line: tabs and newlines become blanks, other control characters
  // and U+2029 are dropped.
  if (const char* alt = Attribute(el, "alt")) {
    const std::string valid = SanitizeUtf8(alt, std::strlen(alt));
    std::string clean;
    size_t pos = 0;
    while (pos < valid.size()) {
      const char32_t cp = NextCodePoint(valid, pos);
      if (cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f')
        clean += ' ';
      else if (cp >= 0x20 && cp != 0x7F && cp != 0x2029)
        AppendUtf8(clean, cp);
    }
    it.Extras.push_back("alt=" + clean);
  }
  AddItem(std::move(it), ctx.Align);
}

// Finds or adds the text style for a format. The cache comes first, then the existing styles, then
// a new one is appended. Styles are never removed or reordered here, so cached indices stay right.
int32_t THtmlReader::TextStyle(const TFormat& f) {
  int32_t size = static_cast<int32_t>(num::Round(std::clamp(f.Size, kMinFontSize, kMaxFontSize)));
  // Two thirds, rounded to the nearest integer (2 * size / 3 is never a
  // half). The caller's later x1.5 with halves to even gives every even size
  // and every multiple of 3 back exactly (10 -> 7 -> 10, 9 -> 6 -> 9), other
  // odd sizes not (7 -> 5 -> 8).
  if (f.Script != rvsssNormal) size = std::max(1, (2 * size + 1) / 3);
  const TFontStyles style = f.Style & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
  // Colours are compared in resolved form, so a symbolic colour matches the plain colour it stands
  // for. A new style still stores the unresolved one.
  const TColor color = ResolveColor(f.Color), back = ResolveColor(f.BackColor);
  const auto key = std::make_tuple(AsciiLower(f.FontName), size, int(style), color, back, f.AllCaps, int(f.Script));
  if (auto it = FTextStyleCache.find(key); it != FTextStyleCache.end()) return it->second;
  int32_t found = -1;
  for (size_t i = 0; i < FStyle.TextStyles.size() && found < 0; ++i) {
    // Besides the format itself, a reusable style must be Unicode, visible, unshifted and not a
    // Jump style; otherwise imported text would pick up properties that the HTML never asked for.
    const TFontInfo& s = FStyle.TextStyles[i];
    if (AsciiLower(s.FontName) == std::get<0>(key) && s.Size == size && s.Style == style &&
        ResolveColor(s.Color) == color && ResolveColor(s.BackColor) == back &&
        ((s.StyleEx & rvfsAllCaps) != 0) == f.AllCaps && s.SubSuperScriptType == f.Script && s.Unicode &&
        !s.Jump && (s.Options & rvteoHidden) == 0 && s.VShift == 0)
      found = static_cast<int32_t>(i);
  }
  if (found < 0) {
    TFontInfo s;
    s.Standard = false;
    s.FontName = f.FontName;
    s.Size = size;
    s.Style = style;
    s.Color = f.Color;
    s.BackColor = f.BackColor;
    s.StyleEx = f.AllCaps ? rvfsAllCaps : 0;
    s.SubSuperScriptType = f.Script;
    s.Unicode = true;
    found = static_cast<int32_t>(FStyle.TextStyles.size());
    FStyle.TextStyles.push_back(std::move(s));
  }
  FTextStyleCache.emplace(key, found);
  return found;
}

// Only the alignment is compared, so the first paragraph style that has it is used together with
// its other settings.
int32_t THtmlReader::ParaStyle(TRVAlignment align) {
  for (size_t i = 0; i < FStyle.ParaStyles.size(); ++i)
    if (FStyle.ParaStyles[i].Alignment == align) return static_cast<int32_t>(i);
  TParaInfo p;
  p.Standard = false;
  p.Alignment = align;
  FStyle.ParaStyles.push_back(std::move(p));
  return static_cast<int32_t>(FStyle.ParaStyles.size() - 1);
}

// A list whose level has the type (any bullet for bullets), preferring the
// list of the ul/ol element (its data-list number) and then that of the
// enclosing list item. A list added by this import gains the levels that its
// nested lists need; otherwise a new list is added.
int32_t THtmlReader::ListStyle(TRVListType type, int32_t level, int32_t hint, int32_t enclosing) {
  auto& lists = FStyle.ListStyles;
  const auto lvl = static_cast<size_t>(level);
  auto valid = [&](int32_t n) { return n >= 0 && static_cast<size_t>(n) < lists.size(); };
  // A list without the wanted level does not fit, even if its existing levels have the right type.
  auto fits = [&](const TRVListInfo& l) {
    if (l.Levels.size() <= lvl) return false;
    const TRVListType t = l.Levels[lvl].ListType;
    return IsBulletType(type) ? IsBulletType(t) : t == type;
  };
  auto addLevels = [&](TRVListInfo& l) {
    // Fills every missing level up to the wanted one, all with the same type. A numbered list
    // needed at level 1 gets level 0 with format "%0:s." and indents 24 and 0, then level 1 with
    // "%1:s." and indents 48 and 24.
    while (l.Levels.size() <= lvl) {
      const int32_t k = static_cast<int32_t>(l.Levels.size());
      TRVListLevel lv;
      lv.ListType = type;
      if (!IsBulletType(type)) lv.FormatString = "%" + std::to_string(k) + ":s.";
      lv.LeftIndent = 24 * (k + 1);
      lv.MarkerIndent = 24 * k;
      lv.FirstIndent = 0;
      l.Levels.push_back(std::move(lv));
    }
  };
  // The data-list number comes from the HTML, so it may be out of range or name a list of another
  // type; it is then passed over.
  if (valid(hint) && fits(lists[static_cast<size_t>(hint)])) return hint;
  if (valid(enclosing)) {
    TRVListInfo& l = lists[static_cast<size_t>(enclosing)];
    if (fits(l)) return enclosing;
    // Only missing levels are added. A level that exists with another type is left alone, since
    // earlier markers may use it, and the search goes on.
    if (static_cast<size_t>(enclosing) >= FFirstNewList && l.Levels.size() <= lvl) {
      addLevels(l);
      return enclosing;
    }
  }
  // Any list that fits will do, the document's own included, so separate lists of the same type
  // usually share one entry.
  for (size_t i = 0; i < lists.size(); ++i)
    if (fits(lists[i])) return static_cast<int32_t>(i);
  TRVListInfo list;
  list.Standard = false;
  addLevels(list);
  lists.push_back(std::move(list));
  return static_cast<int32_t>(lists.size() - 1);
}

}  // namespace

// Replaces the document's items, while its style tables are only extended, so existing style
// numbers keep their meaning. If parsing fails, doc is left untouched.
TResult<> ImportHtml(const std::string& html, const std::string& folder, TRVFDocument& doc) {
  std::string_view text = html;
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are not reported, so none are kept
  GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
  if (!output) return Failed("the HTML text cannot be parsed");
  THtmlReader reader(doc, folder);
  std::vector<TRVItem> items = reader.Run(output->root);
  // Must come after Run, because the frames and attribute strings point into this tree. The items
  // are copies and outlive it.
  gumbo_destroy_output(&options, output);
  doc.Items = std::move(items);
  return {};
}

TResult<> ImportHtmlFile(const std::string& fileName, TRVFDocument& doc) {
  if (std::string problem = RegularFileProblem(fileName); !problem.empty()) return Failed(fileName + ": " + problem);
  std::ifstream f(fileName, std::ios::binary);
  std::string html;
  if (f) html.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // Both failure to open and an error while reading end here, before doc is changed; an empty file
  // is not an error.
  if (!f.is_open() || f.bad()) return Failed(SysMessage("impossibile leggere", fileName));
  // Relative picture names are looked up beside the HTML file. A bare file name has an empty
  // parent path, which the reader takes as the current directory.
  std::string folder = fs::path(fileName).parent_path().string();
  return ImportHtml(html, folder, doc);
}

}  // namespace kv::rv
