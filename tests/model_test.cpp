// Unit tests of the map model: number rules, code pages, value tables, the
// map and its situation, objects, arrows, links, tables, the reading order
// with its structure tree, and read tags.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/kvmath.h"
#include "model/codepage.h"
#include "model/map.h"
#include "model/types.h"

namespace kv {
namespace {

// Checks the map model by building small maps in memory and comparing what its methods give with
// literal expected values. Most tests share a fixture that owns one map and reaches its situation
// and reading order by reference, so whatever a test adds is at once visible to the model method
// it calls next. Elements are appended straight to the situation's lists, which makes their
// indexes predictable, and reading-order items are either written by hand or generated from the
// arrows. Many tests are tables of cases run through one loop, where the streamed text names the
// failing row.
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();

// ---------------------------------------------------------------------------
// Shared fixture: one map without undo copy, helpers to fill its situation.

class MapTest : public ::testing::Test {
 protected:
  // The three members are initialised in the order of their declaration, and each reaches into the
  // one before it, so the map has to stay first. Passing false leaves the undo list without its
  // initial copy, which the undo tests rely on when they count copies.
  TMap map{false};
  TSituation& sit = *map.Situation;
  // The reference outlives sit.Clear(), because clearing a situation empties its lists but leaves
  // the structure and its reading order standing. Tests that clear and refill the situation go on
  // using it.
  TReadOrder& order = *sit.Structure->ReadOrder;

  // Gives back a plain pointer while the situation's list owns the object, so the pointer dies
  // with sit.Clear() or DeleteObject. Growth of the list does not harm it, since only the owning
  // pointers move. The image size is taken from the area: {0, 0, 100, 50} gives an image of 100 x
  // 50.
  TMapObj* AddObject(const std::string& title = {}, TArea area = {}) {
    auto o = std::make_unique<TMapObj>(&map);
    o->Title = title;
    o->AreaInfo.Area = area;
    o->AreaInfo.ImageWidth = area.x2 - area.x1;
    o->AreaInfo.ImageHeight = area.y2 - area.y1;
    sit.Objects.push_back(std::move(o));
    return sit.Objects.back().get();
  }

  // The arrow stores its two ends as plain pointers, so both objects must belong to this situation
  // and outlive the arrow. Passing the same object twice makes a loop, which several tests use
  // when they only need some arrow.
  TArrow* AddArrow(TMapObj* from, TMapObj* to, int32_t type = atForward, const std::string& title = {}) {
    auto a = std::make_unique<TArrow>(&map, from, to);
    a->Params.ArrowType = type;
    a->Title = title;
    sit.Arrows.push_back(std::move(a));
    return sit.Arrows.back().get();
  }

  // Objects named by single letters, in list order.
  void AddObjects(const std::string& names) {
    // List order follows the letters: "ABC" puts A at index 0 and C at index 2, which decides the
    // order of roots in the structure tests.
    for (char c : names) AddObject(std::string(1, c));
  }

  // Takes the first object with that title and gives null when there is none. The structure cases
  // hand the result straight to AddArrow, so a letter used in an arrow must also appear in the
  // case's object string.
  TMapObj* Obj(const std::string& title) const {
    for (const auto& o : sit.Objects)
      if (o->Title == title) return o.get();
    return nullptr;
  }

  // Element IDs have 64 bits but reading-order items keep 32, so comparisons go through this cut.
  // The step through the unsigned type drops the high bits: 0x100000007 becomes 7.
  int32_t Low32(int64_t id) const { return static_cast<int32_t>(static_cast<uint32_t>(id)); }

  // The reading order as "title:level" words; "|" pause, "#" stop, "?" an
  // unresolved index, "!" an ID that disagrees with the indexed element.
  std::string DescribeOrder() const {
    std::string s;
    for (int32_t i = 0; i < order.Count(); ++i) {
      if (!s.empty()) s += ' ';
      // An item holds an index as well as an ID. The text is taken by index and the ID is compared
      // afterwards, so an order whose indexes have gone stale shows up as "!" and not as a
      // plausible title.
      const int32_t idx = order.GetItem(i);
      switch (order.GetItemType(i)) {
        case ritObject:
          // The range is tested before indexing because an unresolved item carries -1, which must
          // not reach the vector.
          if (idx < 0 || idx >= sit.ObjectCount()) {
            s += "?";
          } else {
            s += sit.Objects[idx]->Title;
            if (Low32(sit.Objects[idx]->ID) != order.GetItemID(i)) s += "!";
          }
          break;
        case ritArrow:
          if (idx < 0 || idx >= sit.ArrowCount()) {
            s += "?";
          } else {
            s += sit.Arrows[idx]->Title;
            if (Low32(sit.Arrows[idx]->ID) != order.GetItemID(i)) s += "!";
          }
          break;
        case ritPause:
          s += "|";
          break;
        case ritStop:
          s += "#";
          break;
        default:
          s += "*";
          break;
      }
      // The level follows the pauses and stops too, so a pause at level 0 reads "|:0".
      s += ":" + std::to_string(order.GetItemLevel(i));
    }
    return s;
  }

  // Tag numbers of one object, in list order.
  static std::vector<int32_t> Tags(const TMapObj* o) {
    // The numbers come in the order the tags are stored, unsorted, so a test can see whether a
    // method reordered them.
    std::vector<int32_t> v;
    for (const auto& t : o->ReadSeqs.Tags) v.push_back(t->index);
    return v;
  }
};

// ---------------------------------------------------------------------------
// Number rules

TEST(KvMath, RoundGoesHalfToEven) {
  struct Case {
    long double in;
    int64_t out;
  };
  // Ties go to the even neighbour: 2.5 gives 2 while 3.5 gives 4, and likewise below zero. 2.4999
  // and 2.5001 show that this concerns exact halves alone. 1e30 does not fit 64 bits and ends at
  // the largest value.
  const std::vector<Case> cases = {
      {0.5L, 0},          {1.5L, 2},         {2.5L, 2},      {3.5L, 4},
      {-0.5L, 0},         {-1.5L, -2},       {-2.5L, -2},    {-3.5L, -4},
      {2.4999L, 2},       {2.5001L, 3},      {-2.5001L, -3}, {-2.4999L, -2},
      {7071.0678L, 7071}, {-7071.6L, -7072}, {0.0L, 0},      {1e30L, std::numeric_limits<int64_t>::max()},
  };
  // The cast to double serves the failure message; the comparison itself runs on the long double.
  for (const Case& c : cases) EXPECT_EQ(num::Round(c.in), c.out) << static_cast<double>(c.in);
  // NaN has no nearest integer, and zero is the agreed result.
  EXPECT_EQ(num::Round(std::nanl("")), 0);
  // The 32-bit form wraps like the CPU's integer register.
  EXPECT_EQ(num::Round32(2147483648.0L), kMinInt);
  EXPECT_EQ(num::Round32(-2.5L), -2);
}

TEST(KvMath, TruncDropsTheFraction) {
  struct Case {
    long double in;
    int64_t out;
  };
  // Dropping the fraction moves toward zero on both sides, so -2.7 gives -2 and -0.9 gives 0,
  // where a floor would give -3 and -1. Input below the 64-bit range ends at the smallest value.
  const std::vector<Case> cases = {{2.7L, 2}, {-2.7L, -2}, {-0.9L, 0},
                                   {0.9L, 0}, {5.0L, 5},   {-1e30L, std::numeric_limits<int64_t>::min()}};
  for (const Case& c : cases) EXPECT_EQ(num::Trunc(c.in), c.out) << static_cast<double>(c.in);
  // The fraction goes first, leaving 4294967301, which is 2^32 + 5; keeping the low 32 bits then
  // leaves 5.
  EXPECT_EQ(num::Trunc32(4294967301.9L), 5);
  // A product with a fractional constant is truncated, not rounded.
  EXPECT_EQ(num::MulTrunc(456, 1.07L), 487);
  // 456 x 1.07 is 487.92, so rounding would give 488. The negative case shows the cut is toward
  // zero and not downward.
  EXPECT_EQ(num::MulTrunc(-456, 1.07L), -487);
}

TEST(KvMath, IntegerDivisionTruncatesTowardZero) {
  struct Case {
    int32_t a, b, q;
  };
  // Two rows cover divisions that plain C++ leaves undefined: a zero divisor gives 0, and the
  // smallest integer divided by -1, whose true quotient does not fit, gives the smallest integer
  // again.
  const std::vector<Case> cases = {{7, 2, 3},
                                   {-7, 2, -3},
                                   {7, -2, -3},
                                   {-7, -2, 3},
                                   {-1, 2, 0},
                                   {5, 0, 0},
                                   {kMinInt, -1, kMinInt},
                                   {kMinInt, 2, -1073741824}};
  for (const Case& c : cases) EXPECT_EQ(num::Div(c.a, c.b), c.q) << c.a << " div " << c.b;
  // Halving a 32-bit sum: the sum wraps first.
  EXPECT_EQ(num::Mid(-3, 0), -1);
  // The largest integer plus 1 wraps to -2147483648, and half of that is -1073741824. Adding in 64
  // bits would give a positive middle instead.
  EXPECT_EQ(num::Mid(kMaxInt, 1), -1073741824);
}

TEST(KvMath, Wrap32KeepsTheLow32Bits) {
  struct Case {
    int64_t in;
    int32_t out;
  };
  // -2147483649 lies one below the 32-bit range and comes back in at the top, as the largest
  // value; 2147483648 lies one above it and comes back in at the bottom.
  const std::vector<Case> cases = {{0x100000005LL, 5},       {0xFFFFFFFFLL, -1}, {2147483648LL, kMinInt},
                                   {-2147483649LL, kMaxInt}, {-1, -1},           {123, 123}};
  for (const Case& c : cases) EXPECT_EQ(num::Wrap32(c.in), c.out) << c.in;
  // Sums, differences and products wrap in the same way. 65536 x 65536 is 2^32, whose low 32 bits
  // are all zero.
  EXPECT_EQ(num::Add(kMaxInt, 1), kMinInt);
  EXPECT_EQ(num::Sub(kMinInt, 1), kMaxInt);
  EXPECT_EQ(num::Mul(65536, 65536), 0);
}

// ---------------------------------------------------------------------------
// Code pages

TEST(CodePage, FindAcceptsSingleByteNamesOnly) {
  struct Case {
    const char* name;
    const char* canonical;  // nullptr: rejected
  };
  // Several spellings in either case lead to one canonical name. Rejected are encodings with more
  // than one byte per character (utf-8, 932), a part of ISO 8859 that does not exist (12), a bare
  // prefix and the empty name.
  const std::vector<Case> cases = {
      {"1252", "CP1252"},
      {"cp1252", "CP1252"},
      {"CP1252", "CP1252"},
      {"windows-1252", "CP1252"},
      {"Windows-1250", "CP1250"},
      {"iso-8859-15", "ISO-8859-15"},
      {"utf-8", nullptr},
      {"932", nullptr},
      {"", nullptr},
      {"iso-8859-12", nullptr},
      {"cp", nullptr},
  };
  for (const Case& c : cases) {
    const auto cp = TCodePage::Find(c.name);
    if (c.canonical) {
      // The assertion ends the test here, since the next line would read through a null pointer.
      ASSERT_NE(cp, nullptr) << c.name;
      EXPECT_EQ(cp->Name(), c.canonical) << c.name;
    } else {
      EXPECT_EQ(cp, nullptr) << c.name;
    }
  }
}

// Decoding turns single bytes into UTF-8, so one input byte can give up to three: 0x80 becomes E2
// 82 AC. A byte the page does not define still decodes, to the code point of the same number.
TEST(CodePage, Windows1252Decodes) {
  const TCodePage& cp = TCodePage::Default();
  EXPECT_EQ(cp.Decode(std::string("\x80")), "\xE2\x82\xAC");  // euro sign
  EXPECT_EQ(cp.Decode(std::string("\x81")), "\xC2\x81");      // undefined: same code point
  EXPECT_EQ(cp.Decode(std::string("A\xE9z")), "A\xC3\xA9z");
  EXPECT_EQ(cp.Decode(std::string("\x9F")), "\xC5\xB8");  // Y with diaeresis
  // The length is given because a string built from the bare literal would end at the zero byte,
  // and the test would no longer show that zero bytes pass through.
  EXPECT_EQ(cp.Decode(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, Windows1252Encodes) {
  const TCodePage& cp = TCodePage::Default();
  struct Case {
    std::string in, out;
  };
  // A whole character the page lacks costs one question mark, whether it took three bytes or four.
  // Broken input is counted differently: the overlong form C0 AF gives two marks, one per byte,
  // while after C3 28 the 28 survives as "(" because it is valid on its own.
  const std::vector<Case> cases = {
      {"\xE2\x82\xAC", "\x80"},  // euro sign
      {"A\xC3\xA9z", "A\xE9z"},
      {"\xC2\x81", "\x81"},           // undefined byte round-trips
      {"\xE6\x97\xA5", "?"},          // a character the code page lacks
      {"x\xF0\x9F\x98\x80y", "x?y"},  // outside the BMP
      {"a\xC3", "a?"},                // cut sequence
      {"\xC3\x28", "?("},             // bad continuation byte
      {"\xC0\xAF", "??"},             // overlong form
      {"\xEF\xBF\xBD", "?"},          // the replacement character itself
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cp.Encode(c.in), c.out);
}

TEST(CodePage, Iso8859_15DiffersFrom1252) {
  const auto cp = TCodePage::Find("iso-8859-15");
  ASSERT_NE(cp, nullptr);
  // Byte A4 tells the two pages apart: the euro sign in ISO 8859-15, the currency sign U+00A4 in
  // Windows-1252. In the latter the euro sits at 80.
  EXPECT_EQ(cp->Decode(std::string("\xA4")), "\xE2\x82\xAC");
  EXPECT_EQ(cp->Encode("\xE2\x82\xAC"), "\xA4");
  EXPECT_EQ(TCodePage::Default().Decode(std::string("\xA4")), "\xC2\xA4");
}

// ---------------------------------------------------------------------------
// Value tables and texts

TEST(CodePage, EscapedTextShowsWhatATerminalOrAPageWouldActOn) {
  // Visible is what the one-argument call gives, for showing to people; Exact is the form
  // UnescapeText can turn back. They differ in the last row alone, where the exact form doubles
  // the backslash, as otherwise the four characters \xff and the single byte FF would read the
  // same.
  struct TCase {
    std::string In, Visible, Exact;
  } const cases[] = {
      {"lezione 1.kv", "lezione 1.kv", "lezione 1.kv"},
      {"caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x98\x80", "caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td"},
      {std::string("x\0y", 3), "x\\u0000y", "x\\u0000y"},
      {"\x1b[31mrosso", "\\u001b[31mrosso", "\\u001b[31mrosso"},
      {"\x7f", "\\u007f", "\\u007f"},
      {"\xc2\x85\xc2\x9b", "\\u0085\\u009b", "\\u0085\\u009b"},           // C1: NEL, CSI
      {"\xef\xb7\x90\xef\xbf\xbe", "\\ufdd0\\ufffe", "\\ufdd0\\ufffe"},  // noncharacters
      {"\xf0\x9f\xbf\xbf", "\\ud83f\\udfff", "\\ud83f\\udfff"},           // U+1FFFF
      {"x\xff.kv", "x\\xff.kv", "x\\xff.kv"},
      {"\xc3", "\\xc3", "\\xc3"},                  // cut short
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"a\\xff", "a\\xff", "a\\\\xff"},            // the escape character itself
  };
  // Characters above U+FFFF are written as a surrogate pair: U+1FFFF less 10000 hex is FFFF, which
  // splits into d83f and dfff. Ordinary ones, such as the emoji in the second row, stay as they
  // are.
  for (const TCase& c : cases) {
    EXPECT_EQ(kv::EscapedText(c.In), c.Visible) << c.Visible;
    EXPECT_EQ(kv::EscapedText(c.In, kv::TEscape::Exact), c.Exact) << c.Exact;
    std::string back;
    ASSERT_TRUE(kv::UnescapeText(c.Exact, back)) << c.Exact;
    EXPECT_EQ(back, c.In) << c.Exact;
  }
  // Two names that differ only in bytes that are not UTF-8 keep apart.
  EXPECT_NE(kv::EscapedText("x\xff.kv", kv::TEscape::Exact), kv::EscapedText("x\xfe.kv", kv::TEscape::Exact));
}

TEST(CodePage, ExactFormGivesBackEveryByteString) {
  // A fixed seed gives the same 2000 strings on each run, so a failure can be repeated. The
  // unsigned type matters, since the generator counts on wrapping at 32 bits.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    // Lengths run from 0 to 11, so the empty string is covered as well.
    const int n = int(seed % 12);
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The pool is chosen to provoke mix-ups: backslash, x and u can form something that looks
      // like an escape, C3 A8 is a valid character, EF BF BE a noncharacter, and the same bytes in
      // other orders are broken UTF-8. It is a list of single characters without an end mark, so
      // its size is the number of choices, 13.
      const char pick[] = {'\\', 'x', 'u', 'a', '\n', '\0', '\x1b', '\xc3', '\xa8', '\xff', '\xef', '\xbf', '\xbe'};
      // The choice uses the upper bits, because the low bits of such a generator repeat after a
      // short period.
      bytes += pick[(seed >> 16) % sizeof pick];
    }
    // One more step is needed for the rounds of length 0, in which the inner loop does not run:
    // without it the seed would stay the same and the remaining rounds would all test the empty
    // string.
    seed = seed * 1103515245u + 12345u;
    const std::string exact = kv::EscapedText(bytes, kv::TEscape::Exact);
    // The sanitiser is used as a check here: text that comes out unchanged was valid UTF-8
    // already.
    const std::string valid = kv::SanitizeUtf8(exact.data(), exact.size());
    EXPECT_EQ(valid, exact) << "not UTF-8";
    std::string back;
    ASSERT_TRUE(kv::UnescapeText(exact, back)) << exact;
    EXPECT_EQ(back, bytes) << exact;
  }
  std::string ignored;
  // Refused are a backslash at the end, an unknown letter, too few hex digits, a high surrogate on
  // its own and one followed by something other than a low surrogate.
  for (const char* bad : {"\\", "\\q", "\\x4", "\\u12", "\\ud800", "\\ud800\\u0041"})
    EXPECT_FALSE(kv::UnescapeText(bad, ignored)) << bad;
}

TEST(Types, NormalizeLangCode) {
  struct Case {
    std::string in, out;
  };
  // The result is exactly five characters: longer codes are cut, shorter ones filled with
  // underscores, so the empty code becomes five of them. Counting characters and not bytes matters
  // in the last row, where six two-byte letters are cut to five, that is ten bytes, and none is
  // split.
  const std::vector<Case> cases = {
      {"", "_____"},
      {"de", "de___"},
      {"pt-BR", "pt-BR"},
      {"abcdefg", "abcde"},
      {"it-IT-x", "it-IT"},
      {"it", "it___"},
      {"\xC3\xA9t", "\xC3\xA9t___"},  // counted in characters
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}};
  for (const Case& c : cases) EXPECT_EQ(NormalizeLangCode(c.in), c.out) << c.in;
}

TEST(Types, WordConversions) {
  // Each row carries the function to call, so one loop serves four conversions that share a
  // signature.
  struct ToWord {
    std::string (*fn)(int32_t);
    int32_t in;
    const char* out;
  };
  // Numbers outside a table fall back to a default word: roundrect for the shape, inside for the
  // layout, "1" for the pen width, forward for the arrow. Both -1 and a number past the end are
  // tried where the table has such rows.
  const std::vector<ToWord> toWord = {
      {ObjTypeToStr, 0, "image"},      {ObjTypeToStr, 1, "rectangle"},  {ObjTypeToStr, 2, "roundrect"},
      {ObjTypeToStr, 3, "ellipse"},    {ObjTypeToStr, 4, "text"},       {ObjTypeToStr, 7, "roundrect"},
      {ObjTypeToStr, -1, "roundrect"}, {TextLayoutToStr, 0, "none"},    {TextLayoutToStr, 1, "inside"},
      {TextLayoutToStr, 2, "under"},   {TextLayoutToStr, 3, "over"},    {TextLayoutToStr, 9, "inside"},
      {PenWidthToStr, 0, "dash"},      {PenWidthToStr, 1, "1"},         {PenWidthToStr, 4, "4"},
      {PenWidthToStr, 5, "1"},         {PenWidthToStr, -1, "1"},        {ArrowTypeToStr, 0, "none"},
      {ArrowTypeToStr, 1, "forward"},  {ArrowTypeToStr, 2, "backward"}, {ArrowTypeToStr, 3, "both"},
      {ArrowTypeToStr, 9, "forward"},
  };
  for (const ToWord& c : toWord) EXPECT_EQ(c.fn(c.in), c.out) << c.in;

  struct FromWord {
    int32_t (*fn)(const std::string&);
    const char* in;
    int32_t out;
  };
  // Matching is exact, including case: "Image" is unknown and gives 2 (roundrect), just as
  // "circle" does. Width 0 is spelled "dash", so the text "0" is unknown and gives 1. Unknown link
  // types give icon 0, the same as "WWW".
  const std::vector<FromWord> fromWord = {
      {StrToObjType, "image", 0},    {StrToObjType, "text", 4},       {StrToObjType, "ellipse", 3},
      {StrToObjType, "circle", 2},   {StrToObjType, "Image", 2},      {StrToObjType, "", 2},
      {StrToTextLayout, "none", 0},  {StrToTextLayout, "over", 3},    {StrToTextLayout, "under", 2},
      {StrToTextLayout, "Under", 1}, {StrToTextLayout, "", 1},        {StrToPenWidth, "dash", 0},
      {StrToPenWidth, "0", 1},       {StrToPenWidth, "3", 3},         {StrToPenWidth, "4", 4},
      {StrToPenWidth, "5", 1},       {StrToPenWidth, "12", 1},        {StrToPenWidth, "Dash", 1},
      {StrToArrowType, "none", 0},   {StrToArrowType, "backward", 2}, {StrToArrowType, "both", 3},
      {StrToArrowType, "Both", 1},   {StrToArrowType, "", 1},         {LinkTypeToIcon, "WWW", 0},
      {LinkTypeToIcon, "Doc", 1},    {LinkTypeToIcon, "Img", 2},      {LinkTypeToIcon, "Aud", 3},
      {LinkTypeToIcon, "Rec", 4},    {LinkTypeToIcon, "Map", 5},      {LinkTypeToIcon, "Mth", 7},
      {LinkTypeToIcon, "ftp", 0},    {LinkTypeToIcon, "mth", 0},
  };
  for (const FromWord& c : fromWord) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(Types, TrimBlanksDropsBlanksAndControlCharacters) {
  // Blanks inside the text stay, both of them; only the ends are trimmed, and the character 01
  // counts as blank there.
  EXPECT_EQ(TrimBlanks(" \t a  b\r\n\x01"), "a  b");
  EXPECT_EQ(TrimBlanks(" \r\n "), "");
  // Both bytes of this letter are above 7F and thus negative where char is signed. A trim that
  // compared signed values with the blank would remove them.
  EXPECT_EQ(TrimBlanks("\xC3\xA9"), "\xC3\xA9");
}

TEST(Types, TextParamsClassAssignLeavesBulletAndPosition) {
  TTextParamsClass a, b;
  // The values follow the field order of the structure, ending with the bullet flag and the text
  // position. Those two are set to something other than the default so that the last two checks
  // can show they were not copied.
  b.Params = TTextParams{"Arial", 12, fsBold, true, taCenter, 0x123, clNone, true, rvsssSubscript};
  a.Assign(b);
  EXPECT_EQ(a.Params.FontName, "Arial");
  EXPECT_EQ(a.Params.Size, 12);
  EXPECT_EQ(a.Params.Style, fsBold);
  EXPECT_TRUE(a.Params.UpperCase);
  EXPECT_EQ(a.Params.Alignment, taCenter);
  EXPECT_EQ(a.Params.Foreground, 0x123);
  EXPECT_EQ(a.Params.Background, clNone);
  EXPECT_FALSE(a.Params.StartBullet);
  EXPECT_EQ(a.Params.TextPosition, rvsssNormal);
}

// ---------------------------------------------------------------------------
// Map document

TEST(Map, NewMapDefaults) {
  TMap m(false);
  EXPECT_EQ(m.ZoomFactor, 0.01L);
  EXPECT_EQ(m.Background, 0xFFFFFF);
  EXPECT_TRUE(m.ShowLinks);
  EXPECT_EQ(m.ViewMode, vmEditor);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_TRUE(m.RedrawEnabled);
  EXPECT_TRUE(m.Pointing);
  EXPECT_TRUE(m.DrawStrucLines);
  EXPECT_FALSE(m.PropChanged);
  EXPECT_EQ(m.PointerX, 0);
  EXPECT_EQ(m.PointerY, 0);
  EXPECT_EQ(m.GrabSize, 8);
  EXPECT_EQ(m.ImgSx, 8);
  EXPECT_EQ(m.AddNodeHelperArea.Left, kMaxInt);
  EXPECT_EQ(m.RClickHelperArea.Bottom, kMaxInt);
  EXPECT_TRUE(m.name.empty());
  EXPECT_TRUE(m.MapProps.MapName.empty());
  EXPECT_TRUE(m.MapProps.Author.empty());
  EXPECT_TRUE(m.MapProps.ClassName.empty());
  EXPECT_TRUE(m.MapProps.Comments.empty());
  EXPECT_TRUE(m.MapProps.MapLanguage.empty());
  // The date is filled in on construction, while the other properties start empty.
  EXPECT_FALSE(m.MapProps.Date.empty());
  // The length is asserted first, so an empty ID cannot slip through the digit loop below
  // unchecked.
  ASSERT_EQ(m.MapRndId.size(), 8u);
  // The cast is needed because isdigit has no defined result for a negative char.
  for (char c : m.MapRndId) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << m.MapRndId;
  // With no tables the maximum is -1, so the first table, numbered one above it, gets ID 0.
  EXPECT_EQ(m.FindMaxTableID(), -1);
  // No undo copy: the list is empty and the save point sits at level 0.
  EXPECT_EQ(m.UndoList->Count(), 0);
  EXPECT_EQ(m.UndoList->UndoLevel, 0);
  EXPECT_EQ(m.UndoList->LastSave, 0);
  EXPECT_TRUE(m.IsAtSavePoint());
  // A changed property is enough to leave the save point, although the undo level still equals the
  // level of the last save.
  m.PropChanged = true;
  EXPECT_FALSE(m.IsAtSavePoint());

  // With undo, the new map holds one copy of its empty state at level 0. There is nothing before
  // or after it, so neither undo nor redo is possible yet.
  TMap withUndo(true);
  EXPECT_EQ(withUndo.UndoList->Count(), 1);
  EXPECT_EQ(withUndo.UndoList->UndoLevel, 0);
  EXPECT_EQ(withUndo.UndoList->LastSave, 0);
  EXPECT_FALSE(withUndo.UndoList->CanUndo());
  EXPECT_FALSE(withUndo.UndoList->CanRedo());
}

TEST(Map, ZoomLimitsAreTenStepsOfOneAndAQuarter) {
  TMap m(false);
  // The limits are the default zoom 0.01 divided and multiplied by 1.25 ten times: 1.25^10 is
  // about 9.313, which gives 0.00107 and 0.0931.
  EXPECT_NEAR(static_cast<double>(m.MinZoom), 0.001073741824, 1e-16);
  EXPECT_NEAR(static_cast<double>(m.MaxZoom), 0.0931322574615478515625, 1e-16);
  long double lo = m.MinZoom, hi = m.MaxZoom;
  // Walks back the ten steps from both ends; each must arrive at the default, within what double
  // precision can show.
  for (int i = 0; i < 10; ++i) {
    lo *= 1.25L;
    hi /= 1.25L;
  }
  EXPECT_NEAR(static_cast<double>(lo), 0.01, 1e-17);
  EXPECT_NEAR(static_cast<double>(hi), 0.01, 1e-17);
}

TEST(Map, ElementIDsRiseAcrossMaps) {
  TMap first(false);
  TMap second(false);
  // The exact steps of one below hold because nothing else is created between these three
  // elements. Inserting another object or arrow here would break the checks.
  TMapObj a(&first);
  TArrow r(&first, &a, &a);
  TMapObj b(&second);
  // One counter for objects and arrows, one step per element, never reset.
  EXPECT_EQ(r.ID, a.ID + 1);
  EXPECT_EQ(b.ID, r.ID + 1);
  // A map made in between must not restart the counter, or elements copied from one map to another
  // could meet their own numbers there.
  TMap third(false);
  TMapObj c(&third);
  EXPECT_GT(c.ID, b.ID);
}

TEST(Map, GetMapName) {
  struct Case {
    const char* file;
    const char* name;
  };
  // The name is what follows the last backslash or colon, less its last extension: "my.plan.kv"
  // keeps its first dot, and the dot in the folder "a.b" is not taken for an extension. An
  // autosave name loses 13 characters, the prefix of nine and four more, whatever they are, which
  // is why "_Plan" keeps its underscore.
  const std::vector<Case> cases = {
      {"C:\\maps\\Plan.kv", "Plan"},
      {"C:\\x\\AutoSave_1234Plan.kv", "Plan"},
      {"C:\\x\\AutoSave_0001_Plan.kv", "_Plan"},
      {"D:\\a.b\\Map", "Map"},
      {"C:\\x\\my.plan.kv", "my.plan"},
      {"C:\\x\\MyAutoSave_12Plan.kv", "Plan"},  // "AutoSave_" anywhere, then from the 14th character
      {"C:\\x\\AutoSave_.kv", ""},
      {"Plan", "Plan"},
      {"C:Plan.kv", "Plan"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TMap::GetMapName(c.file), c.name) << c.file;
}

class UpdateMapNameTest : public MapTest {};

TEST_F(UpdateMapNameTest, TakesTheFirstFourWordsOfTheFirstLine) {
  struct Case {
    const char* title;
    const char* name;
  };
  // Leading line ends are skipped in search of the first non-empty line, but a line of blanks
  // counts as non-empty. The double blank in the first row shows that runs of blanks separate
  // words without counting as one.
  const std::vector<Case> cases = {
      {"one two  three four five", "one two three four"},
      {"alpha beta gamma", "alpha beta gamma"},
      {"  lead and trail  ", "lead and trail"},
      {"\r\n\r\nfirst line\r\nsecond line", "first line"},
      {"   \r\nsecond line", ""},  // a first line of blanks gives an empty name
      {"", "old"},                 // no title: unchanged
      {"\r\n\r\n", "old"},         // no non-empty line: unchanged
  };
  for (const Case& c : cases) {
    sit.Clear();
    // Clearing the situation leaves the structure as it was, and an order marked as edited would
    // not be rebuilt for the next title. Resetting the mark makes each row start alike.
    sit.Structure->Edited = false;
    AddObject(c.title);
    // A known name is set before each call, so "left unchanged" can be told from "set to empty".
    map.name = "old";
    map.UpdateMapName();
    EXPECT_EQ(map.name, c.name) << c.title;
  }
}

TEST_F(UpdateMapNameTest, UsesTheFirstItemOfTheDefaultOrder) {
  map.name = "old";
  map.UpdateMapName();  // no objects
  EXPECT_EQ(map.name, "old");
  // Without arrows the default order begins with the last object.
  AddObject("first object");
  AddObject("last object");
  map.UpdateMapName();
  EXPECT_EQ(map.name, "last object");
  // Finding the name builds the structure and the default order as a side effect.
  EXPECT_TRUE(sit.Structure->HasStructure);
}

TEST_F(UpdateMapNameTest, KeepsAnEditedOrder) {
  AddObject("first object");
  AddObject("last object");
  // Marked as edited, the order with its single item must survive the call. Had it been rebuilt,
  // it would hold two items and start with the last object.
  sit.Structure->Edited = true;
  order.AddItem(0, Low32(sit.Objects[0]->ID), ritObject, 1);
  map.UpdateMapName();
  EXPECT_EQ(map.name, "first object");
  EXPECT_EQ(order.Count(), 1);
  // An index outside the objects leaves the name alone.
  order.SetItemIndex(0, 2);
  map.name = "old";
  map.UpdateMapName();
  EXPECT_EQ(map.name, "old");
}

class UndoTest : public MapTest {};

TEST_F(UndoTest, KeepsTenCopies) {
  TUndoList& undo = *map.UndoList;
  // Twelve copies against a limit of ten push out the two oldest. Levels are positions in the
  // list, so each discard lowers them by one: the save point goes from 0 to -2, a position no undo
  // can reach, and the map no longer counts as saved.
  for (int i = 0; i < 12; ++i) undo.AddSituation(sit);
  EXPECT_EQ(undo.Count(), 10);
  EXPECT_EQ(undo.UndoLevel, 9);
  EXPECT_EQ(undo.LastSave, -2);
  EXPECT_FALSE(map.IsAtSavePoint());
}

TEST_F(UndoTest, UndoRedoAndDroppedRedoBranch) {
  TUndoList& undo = *map.UndoList;
  // Three copies are made in turn: the empty situation, one with A, and one with A, B and the
  // arrow. A copy is taken after a change, so the newest one equals the current state.
  map.SaveUndoSituation();
  TMapObj* a = AddObject("A");
  // The number is kept because Undo refills the situation, after which the pointer to the object
  // must not be used.
  const int64_t id = a->ID;
  map.SaveUndoSituation();
  AddArrow(a, AddObject("B"), atForward, "ab");
  map.SaveUndoSituation();
  ASSERT_EQ(undo.Count(), 3);

  undo.Undo(sit);
  ASSERT_EQ(sit.ObjectCount(), 1);
  // Restored objects keep their IDs, which is what lets reading-order items go on finding them.
  EXPECT_EQ(sit.Objects[0]->ID, id);
  EXPECT_EQ(sit.ArrowCount(), 0);
  EXPECT_TRUE(undo.CanRedo());
  undo.Redo(sit);
  ASSERT_EQ(sit.ArrowCount(), 1);
  // The restored arrow must point at the objects of this situation and not at those inside the
  // undo copy, which may be discarded later.
  EXPECT_EQ(sit.Arrows[0]->Obj[0], sit.Objects[0].get());
  EXPECT_EQ(sit.Arrows[0]->Obj[1], sit.Objects[1].get());

  // A new copy drops the redo branch.
  undo.Undo(sit);
  // Undo went back to level 1, so the copy at level 2 is dropped and the new one takes its place:
  // still three copies, level 2, nothing to redo.
  undo.AddSituation(sit);
  EXPECT_EQ(undo.Count(), 3);
  EXPECT_EQ(undo.UndoLevel, 2);
  EXPECT_FALSE(undo.CanRedo());

  undo.DiscardLastUndoSituation();
  EXPECT_EQ(undo.Count(), 2);
  undo.DiscardOldestUndoSituation();  // fewer than 3 copies: kept
  EXPECT_EQ(undo.Count(), 2);
  undo.AddSituation(sit);
  // Level and save point are set by hand to two different values, so that the shift by one shows
  // in both: 2 becomes 1 and 1 becomes 0.
  undo.UndoLevel = 2;
  undo.LastSave = 1;
  undo.DiscardOldestUndoSituation();
  EXPECT_EQ(undo.Count(), 2);
  EXPECT_EQ(undo.UndoLevel, 1);
  EXPECT_EQ(undo.LastSave, 0);
}

// ---------------------------------------------------------------------------
// Situation

class SituationTest : public MapTest {};

TEST_F(SituationTest, FreeIDs) {
  // The free ID is one above the largest in use, found by a scan that begins at -1, so an empty
  // list gives 0. Gaps are not filled: with 5 and 9 in use the answer is 10.
  EXPECT_EQ(sit.GetFreeObjectID(), 0);
  EXPECT_EQ(sit.GetFreeArrowID(), 0);
  TMapObj* a = AddObject();
  TMapObj* b = AddObject();
  a->ID = 5;
  b->ID = 9;
  EXPECT_EQ(sit.GetFreeObjectID(), 10);
  TArrow* r = AddArrow(a, b);
  r->ID = -7;  // the scan starts from -1
  EXPECT_EQ(sit.GetFreeArrowID(), 0);
  // The scan works on the full 64 bits; cut to 32 it would see 0 here and answer 1.
  r->ID = 0x100000000LL;
  EXPECT_EQ(sit.GetFreeArrowID(), 0x100000001LL);
}

TEST_F(SituationTest, LookupsCompareSignExtendedIDs) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TArrow* r = AddArrow(a, b);
  // The argument has 32 bits and is widened with its sign before it is compared with the whole ID.
  // 5 therefore does not match 100000005 hex although the low halves agree, -3 does match -3, and
  // -1 does not match FFFFFFFF hex.
  a->ID = 0x100000005LL;
  b->ID = -3;
  r->ID = 0xFFFFFFFFLL;
  EXPECT_EQ(sit.GetObjectByID(5), nullptr);
  EXPECT_EQ(sit.GetObjectByID(-3), b);
  EXPECT_EQ(sit.GetArrowByID(-1), nullptr);
  r->ID = 11;
  EXPECT_EQ(sit.GetArrowByID(11), r);
}

TEST_F(SituationTest, IndexesToIDs) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TArrow* r = AddArrow(a, b);
  b->ID = 0x100000007LL;  // kept as its low 32 bits
  struct Case {
    int32_t item, type, id;
  };
  // An index out of range gives ID -1, and the first bad index is the count itself. Stops get -2
  // and pauses -1 whatever their index says, and an unknown item type gives -1.
  const std::vector<Case> cases = {
      {0, ritObject, Low32(a->ID)},
      {1, ritObject, 7},
      {2, ritObject, -1},  // index == object count
      {-1, ritObject, -1},
      {0, ritArrow, Low32(r->ID)},
      {1, ritArrow, -1},
      {-2, ritStop, -2},
      {5, ritStop, -2},
      {-1, ritPause, -1},
      {0, 7, -1},
  };
  // The items start with an ID that is none of the expected ones, so an item the method skipped
  // would be noticed.
  for (const Case& c : cases) order.AddItem(c.item, 12345, c.type, 1);
  sit.IndexesToIDs();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(order.GetItemID(static_cast<int32_t>(i)), cases[i].id) << i;
}

TEST_F(SituationTest, IDsToIndexes) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  AddArrow(a, b);
  TArrow* r2 = AddArrow(b, a);
  // The indexes start at 99, which is wrong for this small map, so each correct value below must
  // have come from the lookup by ID.
  order.AddItem(99, Low32(b->ID), ritObject, 1);
  order.AddItem(99, Low32(a->ID), ritObject, 1);
  order.AddItem(99, Low32(r2->ID), ritArrow, 1);
  order.AddItem(99, 424242, ritObject, 1);
  order.AddItem(99, -2, ritStop, 0);
  order.AddItem(99, -1, ritPause, 0);
  order.AddItem(99, Low32(a->ID), 3, 0);
  sit.IDsToIndexes();
  // In turn: B at 1, A at 0, the second arrow at 1, an ID nobody has at -1, the stop at -2, the
  // pause at -1, and -1 for an unknown item type even though its ID is that of A.
  EXPECT_EQ(order.Item, (std::vector<int32_t>{1, 0, 1, -1, -2, -1, -1}));
  // The arrow item of a deleted arrow no longer resolves.
  std::unique_ptr<TArrow> gone = sit.DeleteArrow(0);
  // The deleted arrow can still be read because DeleteArrow hands over ownership and the local
  // variable keeps it alive.
  order.AddItem(99, Low32(gone->ID), ritArrow, 1);
  sit.IDsToIndexes();
  EXPECT_EQ(order.GetItem(2), 0);  // r2 moved up
  EXPECT_EQ(order.GetItem(order.Count() - 1), -1);
}

TEST_F(SituationTest, DeleteObjectRemovesItsReadItemsOnly) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TArrow* r = AddArrow(a, b, atForward, "ab");
  // The shared number makes the test tell whether the item type is compared along with the ID. By
  // ID alone, deleting the object would also remove the arrow's item.
  r->ID = a->ID;  // an arrow carrying the same number
  order.AddItem(0, Low32(a->ID), ritObject, 1);
  order.AddItem(0, Low32(r->ID), ritArrow, 2);
  order.AddItem(1, Low32(b->ID), ritObject, 2);
  // The object stands in the order a second time; both of its items must go, not just the first
  // found.
  order.AddItem(0, Low32(a->ID), ritObject, 1);
  order.AddItem(-1, -1, ritPause, 0);
  std::unique_ptr<TMapObj> gone = sit.DeleteObject(0);
  EXPECT_EQ(gone.get(), a);  // handed back, not freed
  ASSERT_EQ(sit.ObjectCount(), 1);
  EXPECT_EQ(sit.Objects[0].get(), b);
  EXPECT_EQ(order.ItemType, (std::vector<int32_t>{ritArrow, ritObject, ritPause}));
  EXPECT_EQ(order.ID[0], Low32(a->ID));
  // The arrow is the caller's business.
  sit.DeleteArrow(0);
  EXPECT_EQ(order.ItemType, (std::vector<int32_t>{ritObject, ritPause}));
  // With one object left, index 1 is the first bad one. Bad indexes throw on deletion, in contrast
  // to the reading order, where deleting out of range does nothing.
  EXPECT_THROW(sit.DeleteObject(1), std::out_of_range);
  EXPECT_THROW(sit.DeleteObject(-1), std::out_of_range);
  EXPECT_THROW(sit.DeleteArrow(0), std::out_of_range);
}

TEST_F(SituationTest, AssignMakesADeepCopy) {
  TMapObj* a = AddObject("A", {0, 0, 100, 50});
  TMapObj* b = AddObject("B", {200, 0, 300, 50});
  a->AddWebLink("http://x");
  a->TableID = 0;
  // The arrow runs against list order so that a copy which simply joined its first object to its
  // second would be caught.
  TArrow* r = AddArrow(b, a, atBackward, "ba");  // from the second object to the first
  auto t = std::make_unique<TTable>(&map);
  t->nRows = 1;
  t->nCols = 1;
  t->ColWidth = {480};
  sit.Tables.push_back(std::move(t));
  sit.Structure->AutoCreate();
  sit.Structure->SetDefaultReadOrder();
  sit.Structure->Edited = true;

  TSituation copy(&map);
  copy.Assign(sit);
  ASSERT_EQ(copy.ObjectCount(), 2);
  ASSERT_EQ(copy.ArrowCount(), 1);
  ASSERT_EQ(copy.Tables.size(), 1u);
  // The objects are new but their IDs are the same, so the copied reading order, which refers to
  // elements by ID, fits the copy without translation.
  EXPECT_NE(copy.Objects[0].get(), a);
  EXPECT_EQ(copy.Objects[0]->ID, a->ID);
  EXPECT_EQ(copy.Objects[1]->ID, b->ID);
  EXPECT_EQ(copy.Objects[0]->AreaInfo, a->AreaInfo);
  EXPECT_EQ(copy.Objects[0]->TableID, 0);
  ASSERT_EQ(copy.Objects[0]->Links.size(), 1u);
  EXPECT_NE(copy.Objects[0]->Links[0].get(), a->Links[0].get());
  EXPECT_EQ(copy.Arrows[0]->ID, r->ID);
  // The ends are moved over to the copy's own objects: the source arrow starts at its object 1 and
  // ends at object 0, and so must this one. Pointers into the source would dangle once the source
  // changed.
  EXPECT_EQ(copy.Arrows[0]->Obj[0], copy.Objects[1].get());
  EXPECT_EQ(copy.Arrows[0]->Obj[1], copy.Objects[0].get());
  EXPECT_EQ(copy.Arrows[0]->Params.ArrowType, atBackward);
  EXPECT_EQ(copy.Tables[0]->ColWidth, (std::vector<int32_t>{480}));
  EXPECT_TRUE(copy.Structure->Edited);
  EXPECT_TRUE(copy.Structure->HasStructure);
  EXPECT_EQ(copy.Structure->ReadOrder->ID, order.ID);
  EXPECT_EQ(copy.Structure->ReadOrder->Item, order.Item);

  EXPECT_FALSE(copy.IsEmpty());
  copy.Clear();
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_TRUE(copy.Tables.empty());
  EXPECT_EQ(copy.Structure->ReadOrder->Count(), order.Count());  // the structure stays
  copy.ArrowTextStream = std::make_unique<TBytes>();
  // A situation without objects still counts as filled when it holds an arrow text stream.
  EXPECT_FALSE(copy.IsEmpty());
}

TEST_F(SituationTest, SmallLookups) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  a->TableID = 3;
  a->TableRow = 1;
  a->TableCol = 2;
  b->TableID = 3;
  b->TableRow = 1;
  b->TableCol = 2;
  // Both objects claim the same cell, and the first in the list wins.
  EXPECT_EQ(sit.GetObjectByTableInfo(3, 1, 2), a);
  EXPECT_EQ(sit.GetObjectByTableInfo(3, 2, 1), nullptr);
  b->SourceIndex = 4;
  EXPECT_EQ(TSituation::GetSourceObj({a, b}, 4), b);
  // An object whose source index was never set has -1, so searching for -1 finds the first such
  // object and not null.
  EXPECT_EQ(TSituation::GetSourceObj({a, b}, -1), a);
  EXPECT_EQ(TSituation::GetSourceObj({a, b}, 7), nullptr);
  b->Selected = true;
  EXPECT_EQ(sit.CountSelected(), 1);
  EXPECT_EQ(sit.CountSelectedArrows(), 0);
  TMap other(false);
  sit.SetMap(&other);
  EXPECT_EQ(sit.Map(), &other);
  // The change must reach the objects, since each holds its own pointer to the map.
  EXPECT_EQ(a->Map, &other);
  // The second map is local and is destroyed before the fixture's, so the situation is handed back
  // first and does not keep a pointer to a dead map.
  sit.SetMap(&map);
}

// ---------------------------------------------------------------------------
// Objects and arrows

class ObjectTest : public MapTest {};

TEST_F(ObjectTest, NewObjectAndArrowDefaults) {
  TMapObj* o = AddObject();
  TObjParams expected;
  // An object starts with the plain parameter defaults except for the layout, which its
  // construction sets to inside.
  expected.TextLayout = tlInside;
  EXPECT_EQ(o->Params, expected);
  EXPECT_EQ(o->Params.ObjType, otImage);
  EXPECT_EQ(o->Params.TextLayout, tlInside);
  EXPECT_EQ(o->LangCode(), "_____");
  EXPECT_EQ(o->index, -1);
  EXPECT_EQ(o->ImageIndex, -1);
  EXPECT_EQ(o->SourceIndex, -1);
  EXPECT_EQ(o->TableID, -1);
  EXPECT_EQ(o->TableRow, -1);
  EXPECT_EQ(o->TableCol, -1);
  EXPECT_FALSE(o->HasTitle);
  EXPECT_FALSE(o->HasDeep);
  EXPECT_TRUE(o->TitleText.empty());
  EXPECT_TRUE(o->Links.empty());
  EXPECT_EQ(o->ReadSeqs.Count(), 0);
  EXPECT_EQ(o->AreaInfo, TAreaInfo{});

  TArrow* r = AddArrow(o, o, atNone);
  // A fresh arrow is compared here because the helper has already written an arrow type into the
  // one above.
  EXPECT_EQ(TArrow(&map, o, o).Params, TArrowParams{});
  EXPECT_EQ(r->LangCode(), "_____");
  EXPECT_FALSE(r->Valid);
  EXPECT_FALSE(r->HasTitle);
  EXPECT_EQ(r->Points[0], TPoint{});
  EXPECT_EQ(r->TWidth, 0);
}

TEST_F(ObjectTest, SetObjType) {
  struct Case {
    const char* what;
    bool hasTitle;
    int32_t from, to, type;
    bool pictureDropped;
  };
  // Text needs a title: without one the call changes nothing and the picture stays. Turning into
  // any of the other shapes tried drops the file name and the custom flag, and so does the unknown
  // type 9, which is stored as given.
  const std::vector<Case> cases = {
      {"text refused without title", false, otImage, otText, otImage, false},
      {"text with title", true, otImage, otText, otText, true},
      {"ellipse", false, otImage, otEllipse, otEllipse, true},
      {"back to picture", false, otRectangle, otImage, otImage, false},
      {"unknown type", false, otImage, 9, 9, true},
  };
  for (const Case& c : cases) {
    TMapObj o(&map);
    o.Params.ObjType = c.from;
    o.HasTitle = c.hasTitle;
    o.Params.ImageFile = "pic.png";
    o.Params.CustomImg = true;
    o.SetObjType(c.to);
    EXPECT_EQ(o.Params.ObjType, c.type) << c.what;
    EXPECT_EQ(o.Params.ImageFile.empty(), c.pictureDropped) << c.what;
    EXPECT_EQ(o.Params.CustomImg, !c.pictureDropped) << c.what;
  }
}

TEST_F(ObjectTest, SetObjTypeTextCentresTheBoxOnTheTitle) {
  TMapObj* o = AddObject("T", {0, 0, 10000, 5000});
  o->HasTitle = true;
  // The box shrinks to the text and keeps its centre (5000, 2500). 3001 div 2 is 1500, so it runs
  // from 3500 to 3500 + 3001 = 6501; the odd unit falls on the right. Vertically 1001 div 2 is
  // 500, which gives 2000 to 3001.
  o->AreaInfo.TextWidth = 3001;
  o->AreaInfo.TextHeight = 1001;
  o->SetObjType(otText);
  EXPECT_EQ(o->AreaInfo.Area, (TArea{3500, 2000, 6501, 3001}));
  EXPECT_EQ(o->AreaInfo.ImageWidth, 3001);
  EXPECT_EQ(o->AreaInfo.ImageHeight, 1001);
}

TEST_F(ObjectTest, SetTextLayout) {
  struct Case {
    const char* what;
    int32_t type;
    TArea area;
    int32_t imageW, imageH, textW, textH, layout;
    TArea expected;
    int32_t expectedLayout;
  };
  // Pictures and shapes are centred sideways and keep their top; a text object is centred both
  // ways on its text size. In the second row the centre is -7 div 2 = -3, less 4 div 2, which
  // gives -5. A text object asked for no title goes to inside and its box stays untouched.
  const std::vector<Case> cases = {
      {"odd width centred at 0", otImage, {-50, 10, 50, 20}, 101, 40, 0, 0, tlUnder, {-50, 10, 51, 50}, tlUnder},
      {"negative centre truncates", otRectangle, {-7, 0, 0, 5}, 4, 6, 0, 0, tlOver, {-5, 0, -1, 6}, tlOver},
      {"text object on its text", otText, {0, 0, 1000, 1000}, 0, 0, 301, 101, tlUnder, {350, 450, 651, 551}, tlUnder},
      {"text object refuses none", otText, {0, 0, 1000, 1000}, 0, 0, 301, 101, tlNone, {0, 0, 1000, 1000}, tlInside},
      {"picture accepts none", otImage, {0, 0, 1000, 1000}, 200, 300, 0, 0, tlNone, {400, 0, 600, 300}, tlNone},
  };
  for (const Case& c : cases) {
    TMapObj o(&map);
    o.Params.ObjType = c.type;
    o.Params.TextLayout = tlInside;
    o.AreaInfo = TAreaInfo{c.area, c.imageW, c.imageH, c.textW, c.textH};
    o.SetTextLayout(c.layout);
    EXPECT_EQ(o.AreaInfo.Area, c.expected) << c.what;
    EXPECT_EQ(o.Params.TextLayout, c.expectedLayout) << c.what;
  }
}

TEST_F(ObjectTest, Geometry) {
  TMapObj* o = AddObject("", {-5, -5, 0, 0});
  int32_t x, y;
  o->GetCenter(x, y);
  // -5 div 2 gives -2, not -3: the centre is cut toward zero like the other halvings of the model.
  EXPECT_EQ(x, -2);
  EXPECT_EQ(y, -2);
  o->AreaInfo.Area = {0, 0, 7, 5};
  o->MoveCenterTo(0, 0);
  // The box is 7 x 5, so its half sizes are 3 and 2. It starts at (-3, -2), and the right and
  // bottom edges follow from the full size, so moving does not shrink an odd box.
  EXPECT_EQ(o->AreaInfo.Area, (TArea{-3, -2, 4, 3}));
  o->MoveTopLeftTo(100, 200);
  EXPECT_EQ(o->AreaInfo.Area, (TArea{100, 200, 107, 205}));
  o->Move(-100, 5);
  EXPECT_EQ(o->AreaInfo.Area, (TArea{0, 205, 7, 210}));
  o->GetSize(x, y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 5);
}

TEST_F(ObjectTest, Apply) {
  struct Case {
    const char* what;
    int32_t type, layout;
    bool inTable, hasTitle;
    TObjParams params;
    TObjParamsMask mask;
    int32_t expType, expLayout;
    bool expFrame;
  };
  TObjParams picture;
  picture.ObjType = otImage;
  TObjParams ellipseUnder;
  ellipseUnder.ObjType = otEllipse;
  ellipseUnder.TextLayout = tlUnder;
  TObjParams framed;
  framed.FrameImage = true;
  TObjParams pictureInside = picture;
  pictureInside.TextLayout = tlInside;
  // Each mask names the fields the call may take over. The cases pair the same parameters with
  // different masks to show which of the two decides.
  TObjParamsMask type;
  type.Change_ObjType = true;
  TObjParamsMask typeLayout = type;
  typeLayout.Change_TextLayout = true;
  TObjParamsMask layout;
  layout.Change_TextLayout = true;
  TObjParamsMask frame;
  frame.Change_FrameImage = true;
  const TObjParamsMask none;
  // A shape that becomes a picture moves an inside title under it, unless the mask also names a
  // layout, which then wins; a picture set to picture again is left alone. Cells follow stricter
  // rules: a shape in a table can only be a rectangle with its title inside, while a picture cell
  // accepts other layouts and is framed even when the mask is empty.
  const std::vector<Case> cases = {
      {"shape to picture moves an inside title under", otRectangle, tlInside, false, true, picture, type, otImage,
       tlUnder, false},
      {"shape to picture keeps an over title", otRectangle, tlOver, false, true, picture, type, otImage, tlOver, false},
      {"explicit layout wins", otRectangle, tlInside, false, true, pictureInside, typeLayout, otImage, tlInside, false},
      {"picture stays picture", otImage, tlInside, false, true, picture, type, otImage, tlInside, false},
      {"table cell becomes a rectangle", otImage, tlInside, true, false, ellipseUnder, type, otRectangle, tlInside,
       false},
      {"table shape ignores under", otRectangle, tlInside, true, false, ellipseUnder, layout, otRectangle, tlInside,
       false},
      {"table picture is always framed", otImage, tlInside, true, false, picture, none, otImage, tlInside, true},
      {"table picture accepts under", otImage, tlInside, true, false, ellipseUnder, layout, otImage, tlUnder, true},
      {"free shape takes under", otRectangle, tlInside, false, false, ellipseUnder, layout, otRectangle, tlUnder,
       false},
      {"frame flag copied", otRectangle, tlInside, false, false, framed, frame, otRectangle, tlInside, true},
      {"frame flag needs its mask", otRectangle, tlInside, false, false, framed, none, otRectangle, tlInside, false},
  };
  for (const Case& c : cases) {
    TMapObj o(&map);
    o.Params.ObjType = c.type;
    o.Params.TextLayout = c.layout;
    o.HasTitle = c.hasTitle;
    // Outside a table the ID is -1, so 0, the first table's ID, is already enough to make the
    // object a cell.
    if (c.inTable) o.TableID = 0;
    o.Apply(c.params, c.mask);
    EXPECT_EQ(o.Params.ObjType, c.expType) << c.what;
    EXPECT_EQ(o.Params.TextLayout, c.expLayout) << c.what;
    EXPECT_EQ(o.Params.FrameImage, c.expFrame) << c.what;
  }
}

TEST_F(ObjectTest, ApplyCopiesMaskedFieldsOnly) {
  TMapObj* o = AddObject();
  o->Params.ObjType = otRectangle;
  TObjParams p;
  p.ObjType = otEllipse;
  p.BrushColor = 0x11;
  p.PenColor = 0x22;
  p.PenWidth = 3;
  p.ImageFile = "x.png";
  p.Transparent = true;
  p.CustomImg = true;
  p.DeepFillColor = 0x33;
  // With an empty mask the call must leave the object as it was, however many fields are set.
  o->Apply(p, TObjParamsMask{});
  EXPECT_EQ(o->Params.ObjType, otRectangle);
  EXPECT_EQ(o->Params.BrushColor, 0);
  EXPECT_EQ(o->Params.PenWidth, 0);
  EXPECT_TRUE(o->Params.ImageFile.empty());
  // One value per mask field, in order. A field added to the end of the mask would quietly keep
  // its default here and go untested, so this list has to grow with it.
  const TObjParamsMask all{true, true, true, true, true, true, true, true, true, true};
  o->Apply(p, all);
  EXPECT_EQ(o->Params.ObjType, otEllipse);
  EXPECT_EQ(o->Params.BrushColor, 0x11);
  EXPECT_EQ(o->Params.PenColor, 0x22);
  EXPECT_EQ(o->Params.PenWidth, 3);
  EXPECT_EQ(o->Params.ImageFile, "x.png");
  EXPECT_TRUE(o->Params.Transparent);
  EXPECT_TRUE(o->Params.CustomImg);
  EXPECT_EQ(o->Params.DeepFillColor, 0x33);
  EXPECT_EQ(o->GetDeepFillColor(), 0x33);
}

TEST_F(ObjectTest, ApplyOnATextObjectColoursTheTitle) {
  TMapObj* o = AddObject("T");
  // The title flag has to come before the change of type, since text is refused without a title.
  // The assertion below guards against testing the wrong kind of object.
  o->HasTitle = true;
  o->SetObjType(otText);
  ASSERT_EQ(o->Params.ObjType, otText);
  TObjParams p;
  p.BrushColor = 0x0000FF;
  p.PenColor = 0x00FF00;
  TObjParamsMask m;
  m.Change_BrushColor = m.Change_PenColor = true;
  o->Apply(p, m);
  // A text object has no shape to colour, so the brush goes to the title's background and the pen
  // to its foreground, while the object's own colours stay at 0.
  EXPECT_EQ(o->TitleParams.Background, 0x0000FF);
  EXPECT_EQ(o->TitleParams.Foreground, 0x00FF00);
  EXPECT_EQ(o->Params.BrushColor, 0);
  EXPECT_EQ(o->Params.PenColor, 0);
}

TEST_F(ObjectTest, VisibleColours) {
  struct Case {
    int32_t type;
    bool frame;
    TColor fore, back;
    bool visible;
  };
  // A picture shows its colours only when framed. A text object shows none even with the frame
  // flag set, and the shapes show theirs without needing it.
  const std::vector<Case> cases = {{otImage, false, clNone, clNone, false},
                                   {otImage, true, 0x22, 0x11, true},
                                   {otText, true, clNone, clNone, false},
                                   {otRectangle, false, 0x22, 0x11, true},
                                   {otEllipse, false, 0x22, 0x11, true}};
  for (const Case& c : cases) {
    TMapObj o(&map);
    o.Params.ObjType = c.type;
    o.Params.FrameImage = c.frame;
    o.Params.PenColor = 0x22;
    o.Params.BrushColor = 0x11;
    EXPECT_EQ(o.GetForeColor(), c.fore) << c.type;
    EXPECT_EQ(o.GetBackColor(), c.back) << c.type;
    EXPECT_EQ(o.GetBackVisible(), c.visible) << c.type;
    // The value is 2 for text as well, so it separates pictures from the rest and does not follow
    // the visibility of the colours.
    EXPECT_EQ(o.GetNodeCFType(), c.type == otImage ? 0 : 2) << c.type;
  }
}

TEST_F(ObjectTest, ArrowApplyKeepsColourForClNone) {
  TMapObj* o = AddObject();
  TArrow* r = AddArrow(o, o, atNone);
  r->Params.PenColor = 0x123456;
  // clNone as a pen colour means "leave it", even with its mask set, so an arrow cannot become
  // invisible this way. The other fields of the same call are still applied.
  TArrowParams p{atBoth, clNone, 3, true, true, {10, 20}};
  const TArrowParamsMask all{true, true, true, true, true, true};
  r->Apply(p, all);
  EXPECT_EQ(r->Params.PenColor, 0x123456);
  EXPECT_EQ(r->Params.ArrowType, atBoth);
  EXPECT_EQ(r->Params.PenWidth, 3);
  EXPECT_TRUE(r->Params.DrawOver);
  EXPECT_TRUE(r->Params.Curve);
  EXPECT_EQ(r->Params.CtrlP, (TPoint{10, 20}));
  // 0 is black, a real colour, and must not be mistaken for "leave it". The arrow type set next is
  // not in the mask and must be ignored.
  p.PenColor = 0;
  p.ArrowType = atNone;
  TArrowParamsMask colour;
  colour.Change_PenColor = true;
  r->Apply(p, colour);
  EXPECT_EQ(r->Params.PenColor, 0);
  EXPECT_EQ(r->Params.ArrowType, atBoth);
  // Copying the look takes colour and width only.
  TArrow* other = AddArrow(o, o, atForward);
  other->Params.PenColor = 0x77;
  other->Params.PenWidth = 2;
  // Curve and type differ between the two arrows, so that copying more than colour and width would
  // show.
  other->Params.Curve = false;
  r->CopyFormatFrom(other);
  EXPECT_EQ(r->Params.PenColor, 0x77);
  EXPECT_EQ(r->Params.PenWidth, 2);
  EXPECT_TRUE(r->Params.Curve);
  EXPECT_EQ(r->Params.ArrowType, atBoth);
}

TEST_F(ObjectTest, CopyFormatFromTakesTheLook) {
  TMapObj* src = AddObject();
  src->Params.ObjType = otEllipse;
  src->Params.BrushColor = 0x11;
  src->Params.PenColor = 0x22;
  src->Params.PenWidth = 4;
  src->Params.FrameImage = true;
  TMapObj* dst = AddObject();
  dst->Params.ObjType = otRectangle;
  dst->CopyFormatFrom(src);
  EXPECT_EQ(dst->Params.ObjType, otEllipse);
  EXPECT_EQ(dst->Params.BrushColor, 0x11);
  EXPECT_EQ(dst->Params.PenColor, 0x22);
  EXPECT_EQ(dst->Params.PenWidth, 4);
  EXPECT_TRUE(dst->Params.FrameImage);
  // A picture takes colours but not the type of a shape.
  TMapObj* pic = AddObject();
  pic->CopyFormatFrom(src);
  EXPECT_EQ(pic->Params.ObjType, otImage);
  EXPECT_EQ(pic->Params.PenWidth, 4);
  // A null source is allowed and changes nothing.
  pic->CopyFormatFrom(nullptr);
  EXPECT_EQ(pic->Params.PenWidth, 4);
}

TEST_F(ObjectTest, AssignCopiesAllButPositionAndPresentationState) {
  TMapObj* src = AddObject("Title", {1, 2, 3, 4});
  src->ID = 77;
  src->ImageIndex = 3;
  src->ChildCnt = 2;
  src->Params.ObjType = otRoundRect;
  src->TitleText = {1, 2, 3};
  src->HasTitle = true;
  src->DeepText = {4, 5};
  src->HasDeep = true;
  src->Selected = true;
  src->SetLangCode("it-IT");
  src->TableID = 1;
  src->TableRow = 2;
  src->TableCol = 3;
  src->AddWebLink("http://a");
  src->index = 5;
  src->SourceIndex = 6;
  src->OrigImageFile = "orig.png";
  src->Visited = true;
  src->nVisits = 4;
  src->ReadSeqs.AddSeq(1);
  TMapObj* dst = AddObject();
  // The target starts with a link of its own, which must be replaced and not joined by the copied
  // one.
  dst->AddDocLink("old", "old.doc");
  dst->Assign(*src);
  // The ID is copied too, so afterwards two objects carry the same number. Copies of a whole
  // situation depend on this.
  EXPECT_EQ(dst->ID, 77);
  EXPECT_EQ(dst->ImageIndex, 3);
  EXPECT_EQ(dst->ChildCnt, 2);
  EXPECT_EQ(dst->AreaInfo, src->AreaInfo);
  EXPECT_EQ(dst->Params, src->Params);
  EXPECT_EQ(dst->Title, "Title");
  EXPECT_EQ(dst->TitleText, src->TitleText);
  EXPECT_TRUE(dst->HasTitle);
  EXPECT_EQ(dst->DeepText, src->DeepText);
  EXPECT_TRUE(dst->HasDeep);
  EXPECT_TRUE(dst->Selected);
  EXPECT_EQ(dst->LangCode(), "it-IT");
  EXPECT_EQ(dst->TableID, 1);
  EXPECT_EQ(dst->TableRow, 2);
  EXPECT_EQ(dst->TableCol, 3);
  ASSERT_EQ(dst->Links.size(), 1u);
  EXPECT_EQ(dst->Links[0]->lType, "WWW");
  EXPECT_NE(dst->Links[0].get(), src->Links[0].get());
  // The area was copied above; what stays behind is the object's place in a list, its source
  // index, the original picture name, the visit marks and the read tags.
  EXPECT_EQ(dst->index, -1);
  EXPECT_EQ(dst->SourceIndex, -1);
  EXPECT_TRUE(dst->OrigImageFile.empty());
  EXPECT_FALSE(dst->Visited);
  EXPECT_EQ(dst->nVisits, 0);
  EXPECT_EQ(dst->ReadSeqs.Count(), 0);
}

TEST_F(ObjectTest, ArrowAssignKeepsItsEnds) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TArrow* src = AddArrow(a, b, atBoth, "title");
  src->ID = 99;
  src->Points[1] = {5, 6};
  src->Valid = true;
  src->TitleText = {9};
  src->HasTitle = true;
  src->SetLangCode("en");
  // The target runs the other way, so a copied pair of ends would be noticed. Ends are pointers
  // into a situation, and whoever copies an arrow into another one has to set them there.
  TArrow* dst = AddArrow(b, a, atNone);
  dst->Assign(*src);
  EXPECT_EQ(dst->ID, 99);
  EXPECT_EQ(dst->Obj[0], b);
  EXPECT_EQ(dst->Obj[1], a);
  EXPECT_EQ(dst->Params.ArrowType, atBoth);
  EXPECT_EQ(dst->Points[1], (TPoint{5, 6}));
  EXPECT_TRUE(dst->Valid);
  EXPECT_EQ(dst->Title, "title");
  EXPECT_EQ(dst->TitleText, src->TitleText);
  EXPECT_TRUE(dst->HasTitle);
  EXPECT_EQ(dst->LangCode(), "en___");
}

TEST_F(ObjectTest, SetTextTrimsObjectTitlesOnly) {
  TMapObj* o = AddObject();
  const TBytes title{1, 2};
  // The fourth argument is the deep text's stream. As it is null, the flag after it is ignored and
  // the object gets no deep text.
  o->SetText("  Hello \r\n", &title, true, nullptr, true, "fr");
  EXPECT_EQ(o->Title, "Hello");
  EXPECT_EQ(o->TitleText, title);
  EXPECT_TRUE(o->HasTitle);
  EXPECT_FALSE(o->HasDeep);  // no deep stream given: left as it was
  EXPECT_EQ(o->LangCode(), "fr___");
  TArrow* r = AddArrow(o, o);
  // Arrow titles keep their blanks, a null stream leaves the text empty without clearing the title
  // flag, and an empty language becomes five underscores.
  r->SetText("  Hi ", nullptr, true, "");
  EXPECT_EQ(r->Title, "  Hi ");
  EXPECT_TRUE(r->TitleText.empty());
  EXPECT_TRUE(r->HasTitle);
  EXPECT_EQ(r->LangCode(), "_____");
}

TEST_F(ObjectTest, Links) {
  TMapObj* o = AddObject();
  o->AddDocLink("Doc name", "c:\\a.doc");
  o->AddWebLink("http://Example.com/Path");
  o->AddMapLink("other.kv");
  ASSERT_EQ(o->Links.size(), 3u);
  EXPECT_EQ(o->Links[0]->Icon, 1);
  EXPECT_EQ(o->Links[0]->lType, "Doc");
  EXPECT_EQ(o->Links[0]->name, "Doc name");
  EXPECT_EQ(o->Links[1]->Icon, 0);
  EXPECT_EQ(o->Links[1]->name, "http://Example.com/Path");
  EXPECT_EQ(o->Links[2]->Icon, 5);
  EXPECT_EQ(o->Links[2]->name, "other.kv");
  EXPECT_EQ(o->Links[2]->URI, "other.kv");

  struct Case {
    const char* type;
    const char* uri;
    bool present;
  };
  // The link type must match exactly, so "www" finds nothing, while the address is compared
  // without regard to case. It is compared as a whole: neither a trailing slash nor a bare file
  // name is enough.
  const std::vector<Case> cases = {
      {"WWW", "HTTP://EXAMPLE.COM/path", true},
      {"www", "http://Example.com/Path", false},
      {"WWW", "http://example.com/Path/", false},
      {"Map", "OTHER.KV", true},
      {"Doc", "C:\\A.DOC", true},
      {"Doc", "a.doc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(o->IsLinkPresent(c.type, c.uri), c.present) << c.type << " " << c.uri;
  EXPECT_TRUE(o->IsWebLinkPresent("http://example.COM/path"));
  EXPECT_TRUE(o->IsMapLinkPresent("Other.KV"));
  // Only ASCII letters fold.
  o->AddWebLink("http://x/\xC3\x89");
  // The capital and small accented letters differ in their second byte, 89 against A9, and are not
  // folded together; the ASCII letters around them are.
  EXPECT_FALSE(o->IsWebLinkPresent("http://x/\xC3\xA9"));
  EXPECT_TRUE(o->IsWebLinkPresent("HTTP://X/\xC3\x89"));
}

TEST_F(ObjectTest, Formulas) {
  TMapObj* o = AddObject();
  EXPECT_FALSE(o->HasFormula());
  EXPECT_EQ(o->GetFormulaIndex(), -1);
  EXPECT_EQ(o->GetFormula(), "");
  o->DeleteFormula();  // nothing to delete
  o->AddWebLink("http://a");
  o->SetFormula("x^2");
  // The second formula replaces the first, so an object has one at most here and the list holds
  // two links, not three.
  o->SetFormula("y^3");
  ASSERT_EQ(o->Links.size(), 2u);
  // A formula lives among the links as one of type "Mth", so its index depends on the links added
  // before it. Deleting it must leave the others in place.
  EXPECT_EQ(o->GetFormulaIndex(), 1);
  EXPECT_EQ(o->GetFormula(), "y^3");
  EXPECT_EQ(o->Links[1]->name, "Formula");
  EXPECT_EQ(o->Links[1]->Icon, 7);
  EXPECT_EQ(o->Links[1]->lType, "Mth");
  o->DeleteFormula();
  EXPECT_FALSE(o->HasFormula());
  ASSERT_EQ(o->Links.size(), 1u);
  EXPECT_EQ(o->Links[0]->lType, "WWW");
}

// ---------------------------------------------------------------------------
// Tables

class TableTest : public MapTest {
 protected:
  // Makes the table entry without cells and leaves the sizes unarranged. The ID is chosen during
  // construction, one above the largest in the map, so each table must be added to the list before
  // the next one is made.
  TTable* AddTable(int32_t rows, int32_t cols) {
    auto t = std::make_unique<TTable>(&map);
    t->nRows = rows;
    t->nCols = cols;
    sit.Tables.push_back(std::move(t));
    return sit.Tables.back().get();
  }

  // Rows and columns count from 1. The box starts at the origin and only states the wanted size;
  // its place comes from arranging the table. Nothing here checks the position against the table,
  // which lets a test put an object outside the grid or two in one cell.
  TMapObj* AddCell(const TTable* t, int32_t row, int32_t col, int32_t w, int32_t h) {
    TMapObj* o = AddObject("r" + std::to_string(row) + "c" + std::to_string(col), {0, 0, w, h});
    o->Params.ObjType = otRectangle;
    o->TableID = t->ID;
    o->TableRow = row;
    o->TableCol = col;
    return o;
  }

  static int32_t Width(const TMapObj* o) { return o->AreaInfo.Area.x2 - o->AreaInfo.Area.x1; }
  static int32_t Height(const TMapObj* o) { return o->AreaInfo.Area.y2 - o->AreaInfo.Area.y1; }
};

TEST_F(TableTest, IDsAndOrigin) {
  // A table takes its origin from the pointer when it is constructed, so the pointer must be set
  // first.
  map.SetPointer(300, 400);
  TTable* first = AddTable(0, 0);
  TTable* second = AddTable(0, 0);
  EXPECT_EQ(first->ID, 0);
  EXPECT_EQ(second->ID, 1);
  EXPECT_EQ(second->Left, 300);
  EXPECT_EQ(second->Top, 400);
  EXPECT_EQ(second->Width, 0);
  EXPECT_TRUE(second->RowHeight.empty());
  first->ID = 4;
  second->ID = 7;
  // The largest ID counts, not the number of tables: after 4 and 7 comes 8.
  EXPECT_EQ(AddTable(0, 0)->ID, 8);
  EXPECT_EQ(map.FindMaxTableID(), 8);
  EXPECT_TRUE(sit.TableExists(7));
  EXPECT_FALSE(sit.TableExists(5));
  EXPECT_EQ(map.GetTable(7), second);
  EXPECT_EQ(map.GetTable(5), nullptr);
  // Asking for a cell of a table that does not exist gives null, as does a table that belongs to
  // no map.
  EXPECT_EQ(map.GetTableObject(5, 1, 1), nullptr);
  EXPECT_EQ(TTable(nullptr).GetCell(1, 1), nullptr);
}

TEST_F(TableTest, ArrangesTheTwoByTwoExample) {
  map.SetPointer(1000, 2000);
  TTable* t = AddTable(2, 2);
  TMapObj* c11 = AddCell(t, 1, 1, 1000, 500);
  TMapObj* c12 = AddCell(t, 1, 2, 2000, 500);
  TMapObj* c21 = AddCell(t, 2, 1, 1500, 800);
  TMapObj* c22 = AddCell(t, 2, 2, 1000, 800);
  t->ArrangeTableObjects();
  // A row is as high as its tallest cell plus 380: 500 + 380 and 800 + 380. Columns follow the
  // same rule with the widest cell: 1500 + 380 and 2000 + 380.
  EXPECT_EQ(t->RowHeight, (std::vector<int32_t>{880, 1180}));
  EXPECT_EQ(t->ColWidth, (std::vector<int32_t>{1880, 2380}));
  EXPECT_EQ(t->Width, 3760);  // the wider row, not the 4260 of the columns
  // The total comes from the taller column, each cell counted with its 380: 500 + 380 + 800 + 380
  // = 2060.
  EXPECT_EQ(t->Height, 2060);
  EXPECT_EQ(c11->AreaInfo.Area.x1, 1000);
  EXPECT_EQ(c11->AreaInfo.Area.y1, 2000);
  // A cell starts at the table's origin plus the sizes of the columns and rows before it, and the
  // positions are worked out from the wanted sizes, before the cells are enlarged.
  EXPECT_EQ(c12->AreaInfo.Area.x1, 1000 + 1880);
  EXPECT_EQ(c21->AreaInfo.Area.y1, 2000 + 880);
  EXPECT_EQ(c22->AreaInfo.Area.x1, 1000 + 1880);
  EXPECT_EQ(c22->AreaInfo.Area.y1, 2000 + 880);
  // Resizing never goes below 4000 map units, so these small cells all end
  // 4000 square.
  for (const TMapObj* o : {c11, c12, c21, c22}) {
    EXPECT_EQ(Width(o), 4000) << o->Title;
    EXPECT_EQ(Height(o), 4000) << o->Title;
  }
  EXPECT_EQ(map.GetTableObject(t->ID, 2, 1), c21);
  EXPECT_EQ(t->GetCell(1, 2), c12);
  EXPECT_EQ(t->GetCell(3, 1), nullptr);
}

// A file may declare tables of a million rows and columns with nothing in
// them; arranging all tables does only as much work as the objects justify,
// and tables that no object fills beyond that keep their stored sizes.
TEST_F(TableTest, ArrangingAllTablesIsBoundedByTheObjects) {
  TTable* first = AddTable(2, 2);
  TMapObj* c11 = AddCell(first, 1, 1, 10000, 5000);
  AddCell(first, 1, 2, 20000, 5000);
  AddCell(first, 2, 1, 15000, 8000);
  AddCell(first, 2, 2, 10000, 8000);
  std::vector<TTable*> vast;
  for (int i = 0; i < 50; ++i) {
    vast.push_back(AddTable(MaxArrangedLines, MaxArrangedLines));
    // One false row height marks the table as untouched. Arranging would replace it with one entry
    // per row.
    vast.back()->RowHeight = {7};
  }
  // This table comes after the vast ones, so its sizes show that skipping a table does not end the
  // pass for those that follow.
  TTable* last = AddTable(1, 2);
  AddCell(last, 1, 1, 6000, 4000);
  TMapObj* l12 = AddCell(last, 1, 2, 9000, 4000);

  map.ArrangeAllTables();
  EXPECT_EQ(first->RowHeight, (std::vector<int32_t>{5380, 8380}));
  EXPECT_EQ(first->ColWidth, (std::vector<int32_t>{15380, 20380}));
  EXPECT_EQ(Width(c11), 15000);
  EXPECT_EQ(last->ColWidth, (std::vector<int32_t>{6380, 9380}));
  EXPECT_EQ(l12->AreaInfo.Area.x1, 6380);
  // The budget covers one vast grid; the others keep what they had.
  EXPECT_EQ(vast[0]->RowHeight.size(), size_t{MaxArrangedLines});
  for (size_t i = 1; i < vast.size(); ++i) EXPECT_EQ(vast[i]->RowHeight, (std::vector<int32_t>{7})) << i;
}

TEST_F(TableTest, CellsTakeTheirRowAndColumnSize) {
  TTable* t = AddTable(2, 2);
  TMapObj* c11 = AddCell(t, 1, 1, 10000, 5000);
  TMapObj* c12 = AddCell(t, 1, 2, 20000, 5000);
  TMapObj* c21 = AddCell(t, 2, 1, 15000, 8000);
  TMapObj* c22 = AddCell(t, 2, 2, 10000, 8000);
  t->ArrangeTableObjects();
  EXPECT_EQ(t->RowHeight, (std::vector<int32_t>{5380, 8380}));
  EXPECT_EQ(t->ColWidth, (std::vector<int32_t>{15380, 20380}));
  // Measured on the cells before they were stretched: the wider row gives 10000 + 20000 + 2 x 380
  // = 30760, and a column gives 5000 + 8000 + 2 x 380 = 13760.
  EXPECT_EQ(t->Width, 30760);
  EXPECT_EQ(t->Height, 13760);
  for (const TMapObj* o : {c11, c21}) EXPECT_EQ(Width(o), 15000) << o->Title;
  for (const TMapObj* o : {c12, c22}) EXPECT_EQ(Width(o), 20000) << o->Title;
  for (const TMapObj* o : {c11, c12}) EXPECT_EQ(Height(o), 5000) << o->Title;
  for (const TMapObj* o : {c21, c22}) EXPECT_EQ(Height(o), 8000) << o->Title;
  EXPECT_EQ(c22->AreaInfo.ImageWidth, 20000);
  // The cell starts at the first column's 15380 and the first row's 5380 and takes the column's
  // width and the row's height less 380 each: 20000 x 8000.
  EXPECT_EQ(c22->AreaInfo.Area, (TArea{15380, 5380, 35380, 13380}));

  // Equal rows: every row gets Height div nRows.
  t->AdaptRowHeight();
  // The height of 13760 is split in two, so each cell becomes 6880 high, and arranging again adds
  // 380 to give rows of 7260.
  EXPECT_EQ(t->RowHeight, (std::vector<int32_t>{7260, 7260}));
  EXPECT_EQ(Height(c11), 6880);
  t->AdaptColWidth();
  // The cells had been stretched to 15000 and 20000, so the second arrangement raised the width
  // from 30760 to 35760. Half of that is 17880, plus 380 gives 18260.
  EXPECT_EQ(t->ColWidth, (std::vector<int32_t>{18260, 18260}));
  EXPECT_EQ(Width(c22), 17880);
}

TEST_F(TableTest, EmptyCellsAndExtraObjects) {
  TTable* t = AddTable(1, 3);
  AddCell(t, 1, 1, 5000, 4000);
  TMapObj* c13 = AddCell(t, 1, 3, 6000, 4000);
  TMapObj* second = AddCell(t, 1, 3, 9000, 9000);   // a second object in the cell is not arranged
  TMapObj* outside = AddCell(t, 1, 4, 7000, 7000);  // beyond nCols
  t->ArrangeTableObjects();
  // A column without an object gets width 0, not 380, so the cell in column 3 starts right where
  // the first column ends, at 5380.
  EXPECT_EQ(t->ColWidth, (std::vector<int32_t>{5380, 0, 6380}));
  EXPECT_EQ(t->RowHeight, (std::vector<int32_t>{4380}));
  // Just the two cells found count: 5000 + 380 + 6000 + 380. The bigger second object and the one
  // beyond the last column add nothing.
  EXPECT_EQ(t->Width, 11760);
  EXPECT_EQ(c13->AreaInfo.Area.x1, 5380);
  EXPECT_EQ(second->AreaInfo.Area, (TArea{0, 0, 9000, 9000}));
  EXPECT_EQ(outside->AreaInfo.Area, (TArea{0, 0, 7000, 7000}));
  TTable* empty = AddTable(0, 0);
  empty->ArrangeTableObjects();
  EXPECT_EQ(empty->Width, 0);
  EXPECT_EQ(empty->Height, 0);
  empty->UpdateTableOrigin();
  // The origin is the smallest corner among the cells, sought from the largest integer downward.
  // With no cells that start value remains, so a table should have cells before its origin is
  // used.
  EXPECT_EQ(empty->Left, kMaxInt);
  EXPECT_EQ(empty->Top, kMaxInt);
  t->UpdateTableOrigin();
  EXPECT_EQ(t->Left, 0);
}

TEST_F(TableTest, InsertAndAddRow) {
  map.SetPointer(100, 100);
  TTable* t = map.InsertNewTable(2, 2);
  ASSERT_EQ(sit.ObjectCount(), 4);
  // Inserting a table records one undo copy and leaves its cells unselected.
  EXPECT_EQ(map.UndoList->Count(), 1);
  EXPECT_EQ(sit.CountSelected(), 0);
  for (const auto& o : sit.Objects) {
    EXPECT_EQ(o->TableID, t->ID);
    EXPECT_EQ(o->Params.ObjType, otRectangle);
    // The title records the cell's row and column at this moment, which lets the check below see
    // where each one has moved.
    o->Title = "old" + std::to_string(o->TableRow) + std::to_string(o->TableCol);
  }
  t->AddRow(1);
  EXPECT_EQ(t->nRows, 3);
  ASSERT_EQ(sit.ObjectCount(), 6);
  // Rows count from 1, so four entries are needed for three rows and the first stays empty.
  std::vector<std::string> rows(4);
  for (const auto& o : sit.Objects) {
    ASSERT_GE(o->TableRow, 1);
    ASSERT_LE(o->TableRow, 3);
    rows[o->TableRow] += (o->Title.empty() ? std::string("new") : o->Title) + std::to_string(o->TableCol) + " ";
  }
  EXPECT_EQ(rows[1], "new2 new1 ");  // new cells are put first in the list
  // An entry is the recorded title followed by the present column: "old12" now in column 2 reads
  // "old122". The former row 1 is row 2 now, with its columns unchanged.
  EXPECT_EQ(rows[2], "old122 old111 ");
  EXPECT_EQ(rows[3], "old222 old211 ");
  EXPECT_EQ(t->RowHeight.size(), 3u);
  t->AddColumnAtEnd();
  EXPECT_EQ(t->nCols, 3);
  EXPECT_EQ(sit.ObjectCount(), 9);
  EXPECT_NE(t->GetCell(3, 3), nullptr);
}

TEST_F(TableTest, DeleteColumnFreesCellsWithTheirArrows) {
  TTable* t = AddTable(1, 3);
  TMapObj* c1 = AddCell(t, 1, 1, 5000, 5000);
  TMapObj* c2 = AddCell(t, 1, 2, 5000, 5000);
  TMapObj* c3 = AddCell(t, 1, 3, 5000, 5000);
  TMapObj* x = AddObject("x", {0, 0, 100, 100});
  // The doomed cell has one arrow leaving it and one arriving, and both must go with it. The arrow
  // between its neighbours passes over it and has to stay.
  AddArrow(c2, x, atForward, "c2x");
  AddArrow(c1, c3, atForward, "c1c3");
  AddArrow(x, c2, atForward, "xc2");
  order.AddItem(1, Low32(c2->ID), ritObject, 1);
  order.AddItem(0, Low32(c1->ID), ritObject, 1);
  t->DeleteColumn(2);
  EXPECT_EQ(t->nCols, 2);
  ASSERT_EQ(sit.ObjectCount(), 3);
  EXPECT_EQ(sit.Objects[0].get(), c1);
  EXPECT_EQ(sit.Objects[1].get(), c3);
  // Cells to the right of the deleted column move up by one. The free object keeps -1, which would
  // be wrong if the shift touched objects outside the table.
  EXPECT_EQ(c3->TableCol, 2);
  EXPECT_EQ(x->TableCol, -1);
  ASSERT_EQ(sit.ArrowCount(), 1);
  EXPECT_EQ(sit.Arrows[0]->Title, "c1c3");
  ASSERT_EQ(order.Count(), 1);
  EXPECT_EQ(order.GetItemID(0), Low32(c1->ID));
  EXPECT_EQ(t->ColWidth.size(), 2u);
  // The table is arranged again after the deletion: the remaining cell now follows the first
  // column, 5000 + 380.
  EXPECT_EQ(c3->AreaInfo.Area.x1, 5380);

  // Removing the last row takes its cells and their arrow with it; the free object is the one
  // survivor.
  t->DeleteRow(1);
  EXPECT_EQ(t->nRows, 0);
  EXPECT_EQ(sit.ObjectCount(), 1);
  EXPECT_EQ(sit.ArrowCount(), 0);
}

TEST_F(TableTest, DeleteTableLeavesAnEmptyEntry) {
  TTable* t = map.InsertNewTable(3, 2);
  TMapObj* x = AddObject("x");
  x->Selected = true;
  map.DeleteTable();  // the selected object is no cell
  EXPECT_EQ(sit.ObjectCount(), 7);
  x->Selected = false;
  map.DeleteTable();  // nothing selected
  EXPECT_EQ(sit.ObjectCount(), 7);
  EXPECT_FALSE(map.SelTabItemExists());
  sit.Objects[2]->Selected = true;
  EXPECT_TRUE(map.SelTabItemExists());
  map.DeleteTable();
  ASSERT_EQ(sit.ObjectCount(), 1);
  EXPECT_EQ(sit.Objects[0].get(), x);
  ASSERT_EQ(sit.Tables.size(), 1u);
  // The entry is kept with no columns, so the pointer to the table can still be read here.
  EXPECT_EQ(t->nCols, 0);
  EXPECT_EQ(sit.CountSelected(), 0);
  // One copy for the insertion and one for the deletion that took effect; the two calls that found
  // no cell to act on recorded nothing.
  EXPECT_EQ(map.UndoList->Count(), 2);

  // Several selected cells of one table name that table too.
  TTable* u = map.InsertNewTable(1, 2);
  for (const auto& o : sit.Objects) o->Selected = o->TableID == u->ID;
  map.DeleteTable();
  EXPECT_EQ(u->nCols, 0);
  EXPECT_EQ(sit.ObjectCount(), 1);
}

TEST_F(TableTest, AssignCopiesSizes) {
  TTable* t = AddTable(2, 2);
  AddCell(t, 1, 1, 10000, 5000);
  AddCell(t, 2, 2, 20000, 6000);
  t->ArrangeTableObjects();
  t->StartTableDrag(50, 60);
  // Starts without a map, so the check on the map shows that Assign brings the pointer along too.
  TTable copy(nullptr);
  copy.Assign(*t);
  EXPECT_EQ(copy.Map, &map);
  EXPECT_EQ(copy.ID, t->ID);
  EXPECT_EQ(copy.RowHeight, t->RowHeight);
  EXPECT_EQ(copy.ColWidth, t->ColWidth);
  EXPECT_EQ(copy.Width, t->Width);
  EXPECT_EQ(copy.Height, t->Height);
  EXPECT_EQ(copy.nRows, 2);
  EXPECT_EQ(copy.DispX, 50);
  EXPECT_EQ(copy.DispY, 60);
  // Moving the copy must leave the source alone, as the next two lines read the source's position
  // for comparison.
  copy.MoveTableBy(5, -5);
  EXPECT_EQ(copy.Left, t->Left + 5);
  EXPECT_EQ(copy.Top, t->Top - 5);
}

TEST(TabIDs, TranslatesTableIDs) {
  TTabIDs ids;
  ids.Add(3, 10);
  ids.Add(4, 11);
  // The old ID 3 is added a second time; the lookup finds the first entry, so its new ID stays 10.
  ids.Add(3, 12);
  ASSERT_NE(ids.GetNewID(3), nullptr);
  EXPECT_EQ(ids.GetNewID(3)->NewID, 10);
  EXPECT_EQ(ids.GetOldID(11)->OldID, 4);
  EXPECT_EQ(ids.GetNewID(5), nullptr);
  // Each lookup searches its own column: 3 is known as an old ID but no table has it as a new one.
  EXPECT_EQ(ids.GetOldID(3), nullptr);
  const TTabID* e = ids.GetNewID(4);
  // The bounds start inside out, smallest at the top and largest at the bottom, so the first cell
  // compared replaces both.
  EXPECT_EQ(e->MinC, kMaxInt);
  EXPECT_EQ(e->MaxC, -kMaxInt);
  EXPECT_EQ(e->MinR, kMaxInt);
  EXPECT_EQ(e->MaxR, -kMaxInt);
}

// ---------------------------------------------------------------------------
// Reading order and structure

class ReadOrderTest : public MapTest {};

TEST_F(ReadOrderTest, ItemAccessOutOfRange) {
  EXPECT_EQ(order.ReadStep, 0);
  order.AddItem(3, 30, ritArrow, 2);
  // -1 and the count itself are the two nearest bad positions. Reads give -1 there, and writes and
  // deletions do nothing, so callers need no check of their own.
  for (int32_t n : {-1, 1}) {
    EXPECT_EQ(order.GetItem(n), -1);
    EXPECT_EQ(order.GetItemID(n), -1);
    EXPECT_EQ(order.GetItemType(n), -1);
    EXPECT_EQ(order.GetItemLevel(n), -1);
    order.SetItemIndex(n, 9);
    order.SetItemID(n, 9);
    order.Delete(n);
  }
  ASSERT_EQ(order.Count(), 1);
  EXPECT_EQ(order.GetItem(0), 3);
  EXPECT_EQ(order.GetItemID(0), 30);
  order.SetItemIndex(0, 4);
  order.SetItemID(0, 40);
  EXPECT_EQ(order.GetItem(0), 4);
  EXPECT_EQ(order.GetItemID(0), 40);
  order.ReadStep = 5;
  order.Clear();
  EXPECT_EQ(order.Count(), 0);
  // Clearing removes the items but not the reader's position, which may then point past the end;
  // GetCurrentElement reads such a position as a pause.
  EXPECT_EQ(order.ReadStep, 5);
}

TEST_F(ReadOrderTest, CurrentElement) {
  const std::vector<std::pair<int32_t, TReadElementType>> kinds = {{0, rtObject}, {1, rtArrow},   {-1, rtPause},
                                                                   {-2, rtStop},  {2, rtUnknown}, {-3, rtUnknown}};
  for (const auto& [type, kind] : kinds) EXPECT_EQ(ItemTypeToReadElement(type), kind) << type;

  TMapObj* a = AddObject("A");
  a->SetLangCode("de");
  TArrow* r = AddArrow(a, a, atForward, "loop");
  order.AddItem(0, Low32(a->ID), ritObject, 1);
  order.AddItem(0, Low32(r->ID), ritArrow, 2);
  // Index 0 would be a valid object, but no element has this ID. That the step below finds nothing
  // shows the lookup goes by ID.
  order.AddItem(0, 555555, ritObject, 1);
  order.AddItem(-2, -2, ritStop, 0);
  TMapObj* o;
  TArrow* ar;
  order.ReadStep = 0;
  EXPECT_EQ(order.GetCurrentElement(o, ar), rtObject);
  EXPECT_EQ(o, a);
  EXPECT_EQ(ar, nullptr);
  EXPECT_EQ(order.CurrentElementText(), "A");
  EXPECT_EQ(order.CurrentElementLangCode(), "de___");
  order.ReadStep = 1;
  EXPECT_EQ(order.GetCurrentElement(o, ar), rtArrow);
  EXPECT_EQ(ar, r);
  // Both output pointers are set on each call: the one for the other kind of element becomes null
  // and does not keep its last value.
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(order.CurrentElementText(), "loop");
  order.ReadStep = 2;  // the element is gone
  EXPECT_EQ(order.GetCurrentElement(o, ar), rtObject);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(order.CurrentElementText(), "");
  // No element gives an empty code, which differs from an element without a language, whose code
  // is five underscores.
  EXPECT_EQ(order.CurrentElementLangCode(), "");
  order.ReadStep = 3;
  EXPECT_EQ(order.GetCurrentElement(o, ar), rtStop);
  for (int32_t step : {-1, 4}) {  // outside the list reads as a pause
    order.ReadStep = step;
    EXPECT_EQ(order.GetCurrentElement(o, ar), rtPause) << step;
    EXPECT_EQ(o, nullptr);
  }
  // Step -1 lies before the first item, so the reader can advance but not go back. From 0 it can
  // go back to that state, and on the last item, 3 of four, it cannot advance.
  order.ReadStep = -1;
  EXPECT_TRUE(order.CanGoAhead());
  EXPECT_FALSE(order.CanGoBack());
  order.ReadStep = 0;
  EXPECT_TRUE(order.CanGoBack());
  order.ReadStep = 3;
  EXPECT_FALSE(order.CanGoAhead());
}

TEST_F(ReadOrderTest, DebugListing) {
  TMapObj* a = AddObject("Alpha");
  a->ID = 42;
  order.AddItem(0, 42, ritObject, 1);
  order.AddItem(-1, -1, ritPause, 0);
  // Lines end in carriage return and line feed, and an item without an element still gets its
  // line, with an empty text.
  EXPECT_EQ(order.Debug(),
            "Count= 2\r\n"
            "0: Item=0, ID=42, Type=0, Lev=1 text=\"Alpha\"\r\n"
            "1: Item=-1, ID=-1, Type=-1, Lev=0 text=\"\"\r\n");
}

struct ArrowDef {
  char from, to;
  int32_t type;
};

// One map and the order expected for it, written as DescribeOrder prints it. Object letters stand
// in list order and arrows in the order they are added, and both influence the result.
struct StructureCase {
  const char* what;
  std::string objects;
  std::vector<ArrowDef> arrows;
  std::string order;
};

class StructureTest : public MapTest, public ::testing::WithParamInterface<StructureCase> {};

TEST_P(StructureTest, DefaultReadOrder) {
  const StructureCase& c = GetParam();
  AddObjects(c.objects);
  for (const ArrowDef& a : c.arrows) {
    // The arrow's title is its two letters in small type, in the order of its ends. It does not
    // turn with the reading direction: a backward arrow from A to B is still "ab".
    const std::string title{static_cast<char>(std::tolower(a.from)), static_cast<char>(std::tolower(a.to))};
    AddArrow(Obj(std::string(1, a.from)), Obj(std::string(1, a.to)), a.type, title);
  }
  TStructure& st = *sit.Structure;
  // Set beforehand to show that building the tree leaves the mark as it was and does not claim or
  // clear an edit.
  st.Edited = true;
  st.AutoCreate();
  EXPECT_TRUE(st.HasStructure);
  EXPECT_TRUE(st.Edited);
  // Each object must be reached, including those in a cycle, where none is free of incoming arrows
  // and one has to be picked as a root.
  for (const auto& o : sit.Objects) EXPECT_TRUE(o->Visited) << o->Title;
  st.SetDefaultReadOrder();
  EXPECT_EQ(DescribeOrder(), c.order);
}

// An arrow and the object it leads to share a level, one below the object they come from. An
// object is expanded once and later appears as a leaf. In the cycle the last object, B, becomes
// the root; "ba" leads to A at level 2, "ab" back to B at level 3, and there the walk ends.
const StructureCase kStructureCases[] = {
    {"no arrows: last object first", "ABC", {}, "C:1 B:1 A:1"},
    {"one-way arrow", "AB", {{'A', 'B', atForward}}, "A:1 ab:2 B:2"},
    {"backward arrow", "AB", {{'A', 'B', atBackward}}, "B:1 ab:2 A:2"},
    {"no tips: the end is a root too", "AB", {{'A', 'B', atNone}}, "B:1 A:1 ab:2 B:2"},
    {"cycle", "AB", {{'A', 'B', atForward}, {'B', 'A', atForward}}, "B:1 ba:2 A:2 ab:3 B:3"},
    {"tips at both ends", "AB", {{'A', 'B', atBoth}}, "B:1 ab:2 A:2 ab:3 B:3"},
    {"children in arrow order",
     "ABCD",
     {{'A', 'C', atForward}, {'A', 'B', atForward}, {'B', 'D', atForward}},
     "A:1 ac:2 C:2 ab:2 B:2 bd:3 D:3"},
    {"diamond",
     "ABCD",
     {{'A', 'B', atForward}, {'A', 'C', atForward}, {'B', 'D', atForward}, {'C', 'D', atForward}},
     "A:1 ab:2 B:2 bd:3 D:3 ac:2 C:2 cd:3 D:3"},
    {"expansion starts with the first root",
     "ABC",
     {{'A', 'B', atForward}, {'C', 'B', atForward}},
     "C:1 cb:2 B:2 A:1 ab:2 B:2"},
    {"unknown arrow type blocks roots but links nothing", "AB", {{'A', 'B', 7}}, "B:1 A:1"},
    {"self loop", "A", {{'A', 'A', atForward}}, "A:1 aa:2 A:2"},
    {"two-way self loop counts once", "A", {{'A', 'A', atBoth}}, "A:1 aa:2 A:2"},
    {"two-way arrow followed from its second end",
     "ABC",
     {{'A', 'B', atForward}, {'C', 'B', atBoth}},
     "A:1 ab:2 B:2 cb:3 C:3 cb:4 B:4"},
    {"reachable leftover",
     "ABCD",
     {{'A', 'B', atForward}, {'C', 'D', atForward}, {'D', 'C', atForward}},
     "A:1 ab:2 B:2 D:1 dc:2 C:2 cd:3 D:3"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StructureTest, ::testing::ValuesIn(kStructureCases),
                         [](const ::testing::TestParamInfo<StructureCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // number is used and not the descriptive text with its blanks and
                           // colons.
                           return "Case" + std::to_string(info.index);
                         });

TEST_F(ReadOrderTest, TreeOfTheNoTipsCase) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TArrow* r = AddArrow(a, b, atNone, "ab");
  TStructure& st = *sit.Structure;
  st.AutoCreate();
  EXPECT_FALSE(st.Edited);
  // This reference is used for the first tree only; after the rebuild below the root is fetched
  // again.
  const TStrucNode& root = *st.Root;
  EXPECT_EQ(root.Owner, nullptr);
  ASSERT_EQ(root.Children.size(), 2u);
  // Relations runs parallel to Children: entry i is the arrow that leads to child i. Roots are
  // reached by no arrow, hence the nulls.
  EXPECT_EQ(root.Relations, (std::vector<TArrow*>{nullptr, nullptr}));
  EXPECT_EQ(root.Children[0]->Owner, b);
  EXPECT_TRUE(root.Children[0]->Children.empty());  // already expanded below A
  EXPECT_EQ(root.Children[1]->Owner, a);
  ASSERT_EQ(root.Children[1]->Children.size(), 1u);
  EXPECT_EQ(root.Children[1]->Relations[0], r);
  EXPECT_EQ(root.Children[1]->Children[0]->Owner, b);
  // A rebuilt tree replaces the old one.
  st.AutoCreate();
  EXPECT_EQ(st.Root->Children.size(), 2u);
  // An empty root gives an empty order.
  st.Root->Clear();
  // A leftover item is put in first, so that an empty result proves the old order was removed.
  order.AddItem(0, 0, ritObject, 1);
  st.SetDefaultReadOrder();
  EXPECT_EQ(order.Count(), 0);
}

TEST_F(ReadOrderTest, StrucNodeAssignCopiesTheTree) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TArrow* r = AddArrow(a, b);
  TStrucNode src;
  // The returned node belongs to its parent, so it lives as long as the source tree and must not
  // be freed here.
  TStrucNode* na = src.AddTopRelation(a);
  na->AddRelation(r, b);
  TStrucNode copy;
  // The target already has a child, which the assignment must replace and not extend.
  copy.AddTopRelation(b);
  copy.Assign(src);
  ASSERT_EQ(copy.Children.size(), 1u);
  EXPECT_NE(copy.Children[0].get(), na);
  // The nodes are new, but they still point at the same objects and arrow. A tree copied for
  // another situation therefore refers to the elements of the first.
  EXPECT_EQ(copy.Children[0]->Owner, a);
  ASSERT_EQ(copy.Children[0]->Children.size(), 1u);
  EXPECT_EQ(copy.Children[0]->Relations[0], r);
  EXPECT_EQ(copy.Children[0]->Children[0]->Owner, b);
}

TEST_F(ReadOrderTest, StructureAssignDropsUnresolvedItemsButNotTheFirst) {
  TMapObj* a = AddObject("A");
  TArrow* r = AddArrow(a, a, atForward, "aa");
  TStructure src;
  src.Map = &map;
  src.HasStructure = true;
  src.Edited = true;
  TReadOrder& so = *src.ReadOrder;
  so.AddItem(7, 999001, ritObject, 1);  // unresolved, but first
  so.AddItem(0, Low32(a->ID), ritObject, 1);
  so.AddItem(3, 999002, ritObject, 2);
  so.AddItem(0, Low32(r->ID), ritArrow, 2);
  so.AddItem(1, 999003, ritArrow, 2);
  so.AddItem(-1, -1, ritPause, 0);
  so.AddItem(-2, -2, ritStop, 0);
  // The ID exists, but as an arrow's, and an object item is looked up among the objects alone, so
  // this item is dropped.
  so.AddItem(0, Low32(r->ID), ritObject, 1);  // an arrow's ID in an object item
  TStructure dst;
  // The target holds an item of its own, which must not appear in the result.
  dst.ReadOrder->AddItem(1, 1, 1, 1);
  dst.Assign(src);
  EXPECT_EQ(dst.Map, &map);
  EXPECT_TRUE(dst.HasStructure);
  EXPECT_TRUE(dst.Edited);
  const TReadOrder& d = *dst.ReadOrder;
  // Five of the eight items remain. A pause and a stop refer to no element and are kept without a
  // lookup.
  EXPECT_EQ(d.ID, (std::vector<int32_t>{999001, Low32(a->ID), Low32(r->ID), -1, -2}));
  EXPECT_EQ(d.Item, (std::vector<int32_t>{7, 0, 0, -1, -2}));
  EXPECT_EQ(d.Level, (std::vector<int32_t>{1, 1, 2, 0, 0}));
}

TEST_F(ReadOrderTest, DeepChainNeedsNoDeepRecursion) {
  // The chain is as deep as it has objects. One call per level would use up the stack, so
  // building, reading, copying and also freeing the trees at the end of the test have to work
  // without such recursion.
  constexpr int32_t n = 200000;
  sit.Objects.reserve(n);
  sit.Arrows.reserve(n - 1);
  for (int32_t i = 0; i < n; ++i) AddObject();
  for (int32_t i = 0; i + 1 < n; ++i) AddArrow(sit.Objects[i].get(), sit.Objects[i + 1].get());
  TStructure& st = *sit.Structure;
  st.AutoCreate();
  ASSERT_EQ(st.Root->Children.size(), 1u);
  st.SetDefaultReadOrder();
  // n objects with n - 1 arrows between them give 2n - 1 items, here 399999.
  ASSERT_EQ(order.Count(), 2 * n - 1);
  EXPECT_EQ(order.GetItem(0), 0);
  EXPECT_EQ(order.GetItemLevel(0), 1);
  EXPECT_EQ(order.GetItem(2 * n - 2), n - 1);
  // The level grows by one with each object, so the last one stands at level n. The arrow before
  // it has index n - 2.
  EXPECT_EQ(order.GetItemLevel(2 * n - 2), n);
  EXPECT_EQ(order.GetItemType(2 * n - 3), ritArrow);
  EXPECT_EQ(order.GetItem(2 * n - 3), n - 2);
  // A copy of the situation copies the deep tree too.
  TSituation copy(&map);
  copy.Assign(sit);
  EXPECT_EQ(copy.Structure->ReadOrder->Count(), 2 * n - 1);
  EXPECT_EQ(copy.Structure->Root->Children.size(), 1u);
}

// ---------------------------------------------------------------------------
// Read tags

class ReadTagTest : public MapTest {};

TEST(ReadSeqs, AddDeleteAndLookup) {
  TReadSeqs s;
  TReadSeq* t = s.AddSeq(4);
  EXPECT_EQ(t->index, 4);
  EXPECT_EQ(t->TX, 0);
  EXPECT_EQ(t->AY, 0);
  EXPECT_EQ(TReadSeq().index, -1);
  s.AddSeq(6);
  EXPECT_TRUE(s.HasReadTag(6));
  EXPECT_FALSE(s.HasReadTag(5));
  EXPECT_EQ(s.GetItem(0), t);
  EXPECT_EQ(s.GetItem(2), nullptr);
  EXPECT_EQ(s.GetItem(-1), nullptr);
  s.DeleteSeq(2);  // out of range: ignored
  s.DeleteSeq(-1);
  EXPECT_EQ(s.Count(), 2);
  // Deleting by pointer hands the tag back, so the pointer used in the next line is still valid.
  std::unique_ptr<TReadSeq> taken = s.DeleteSeq(t);
  EXPECT_EQ(taken.get(), t);
  ASSERT_EQ(s.Count(), 1);
  EXPECT_EQ(s.GetItem(0)->index, 6);
  s.DeleteSeq(0);
  EXPECT_EQ(s.Count(), 0);
}

TEST(ReadSeqs, ArrangeSortsMergesAndLaysOut) {
  struct Case {
    std::vector<int32_t> in, out;
    bool removed;
  };
  // After sorting, a number is removed when it is exactly one above the last one kept: in 1 2 3 4,
  // 2 goes, 3 is two above 1 and stays, and 4 goes. Equal numbers both stay, and the result says
  // whether anything was removed, not whether the order changed.
  const std::vector<Case> cases = {
      {{1, 2}, {1}, true},     {{1, 3}, {1, 3}, false}, {{3, 1, 2}, {1, 3}, true},    {{5, 4, 3}, {3, 5}, true},
      {{2, 2}, {2, 2}, false}, {{}, {}, false},         {{1, 2, 3, 4}, {1, 3}, true}, {{4, 1, 2, 7}, {1, 4, 7}, true},
  };
  for (const Case& c : cases) {
    TReadSeqs s;
    for (int32_t k : c.in) s.AddSeq(k);
    EXPECT_EQ(s.Arrange(), c.removed);
    std::vector<int32_t> got;
    for (const auto& t : s.Tags) got.push_back(t->index);
    EXPECT_EQ(got, c.out);
    for (int32_t i = 0; i < s.Count(); ++i) {
      const TReadSeq& t = *s.Tags[i];
      EXPECT_EQ(t.TX, -1600);
      // The tags are stacked downward at a pitch of 3200, the first at 1600, the second at 4800.
      // The position follows the place in the list after merging, so there are no gaps.
      EXPECT_EQ(t.TY, 1600 * (2 * i + 1));
      EXPECT_EQ(t.AX, -5600);
      EXPECT_EQ(t.AY, t.TY);
    }
  }
}

TEST(ReadSeqs, ArrangeMovesNumbersNotTags) {
  TReadSeqs s;
  // DX serves to recognise each tag afterwards, since the numbers are about to change hands.
  for (auto [k, dx] : {std::pair{3, 10}, std::pair{1, 20}, std::pair{2, 30}}) s.AddSeq(k)->DX = dx;
  EXPECT_TRUE(s.Arrange());
  ASSERT_EQ(s.Count(), 2);
  // Numbers sorted in place: 1 (DX 10), 2 (DX 20, merged away), 3 (DX 30).
  EXPECT_EQ(s.Tags[0]->index, 1);
  EXPECT_EQ(s.Tags[0]->DX, 10);
  EXPECT_EQ(s.Tags[1]->index, 3);
  EXPECT_EQ(s.Tags[1]->DX, 30);
}

TEST_F(ReadTagTest, SituationWideNumbers) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  // Starts at a value no search would give, so the -1 below must have been written by the call
  // that found nothing.
  int32_t tagIndex = 99;
  EXPECT_EQ(sit.GetMaxReadSeq(), 0);
  EXPECT_EQ(sit.GetObjectWithReadOrder(1, tagIndex), nullptr);
  EXPECT_EQ(tagIndex, -1);
  a->ReadSeqs.AddSeq(4);
  a->ReadSeqs.AddSeq(2);
  b->ReadSeqs.AddSeq(2);
  b->ReadSeqs.AddSeq(7);
  EXPECT_EQ(sit.GetMaxReadSeq(), 7);
  // Both objects carry the number 2, and the first in the list is found. The index that comes back
  // is the tag's place within that object, where 2 was added second.
  EXPECT_EQ(sit.GetObjectWithReadOrder(2, tagIndex), a);
  EXPECT_EQ(tagIndex, 1);
  EXPECT_EQ(sit.GetObjectWithReadOrder(7, tagIndex), b);
  EXPECT_EQ(tagIndex, 1);
  // Raising includes the number given: 4 becomes 5 and 7 becomes 8. Lowering below does not: with
  // 2 given, both tags numbered 2 stay and just the higher ones drop.
  sit.IncreaseSeqIndexes(4);
  EXPECT_EQ(Tags(a), (std::vector<int32_t>{5, 2}));
  EXPECT_EQ(Tags(b), (std::vector<int32_t>{2, 8}));
  sit.DecreaseSeqIndexes(2);
  EXPECT_EQ(Tags(a), (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(Tags(b), (std::vector<int32_t>{2, 7}));
}

TEST_F(ReadTagTest, RenumClosesGaps) {
  struct Case {
    std::vector<int32_t> a, b, expA, expB;
  };
  // The numbers in use are mapped to 1, 2, 3 and so on without changing their order, so 1, 4, 6
  // become 1, 2, 3. A number shared by two objects stays shared.
  const std::vector<Case> cases = {
      {{2}, {5}, {1}, {2}},
      {{3}, {3}, {1}, {1}},
      {{1, 4}, {6}, {1, 2}, {3}},
      {{}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    sit.Clear();
    TMapObj* a = AddObject("A");
    TMapObj* b = AddObject("B");
    for (int32_t k : c.a) a->ReadSeqs.AddSeq(k);
    for (int32_t k : c.b) b->ReadSeqs.AddSeq(k);
    sit.RenumSeqIndexes();
    EXPECT_EQ(Tags(a), c.expA);
    EXPECT_EQ(Tags(b), c.expB);
  }
}

TEST_F(ReadTagTest, ArrangeSeqIndexesMergesAndRenumbers) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  a->ReadSeqs.AddSeq(2);
  a->ReadSeqs.AddSeq(1);
  b->ReadSeqs.AddSeq(3);
  // A's two steps in a row merge into 1, which leaves a gap before B's 3, and renumbering closes
  // it. A's 1 and B's 2 then also follow each other but are not merged, as they belong to
  // different objects.
  sit.ArrangeSeqIndexes();
  EXPECT_EQ(Tags(a), (std::vector<int32_t>{1}));
  EXPECT_EQ(Tags(b), (std::vector<int32_t>{2}));
  // Three steps in a row need two passes: 1 2 3 -> 1 3 -> 1 2 -> 1.
  sit.Clear();
  a = AddObject("A");
  b = AddObject("B");
  a->ReadSeqs.AddSeq(1);
  a->ReadSeqs.AddSeq(2);
  a->ReadSeqs.AddSeq(3);
  b->ReadSeqs.AddSeq(4);
  sit.ArrangeSeqIndexes();
  EXPECT_EQ(Tags(a), (std::vector<int32_t>{1}));
  EXPECT_EQ(Tags(b), (std::vector<int32_t>{2}));
}

TEST_F(ReadTagTest, SetToObjects) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TArrow* r = AddArrow(a, b, atForward, "ab");
  b->ReadSeqs.AddSeq(9);  // cleared first
  order.AddItem(0, Low32(a->ID), ritObject, 1);
  order.AddItem(0, Low32(r->ID), ritArrow, 2);
  order.AddItem(1, Low32(b->ID), ritObject, 2);
  order.AddItem(-1, -1, ritPause, 0);
  order.AddItem(0, Low32(a->ID), ritObject, 1);
  order.AddItem(2, 0, ritObject, 1);  // invalid index: no number used
  order.AddItem(1, 0, ritObject, 1);  // only the index counts
  // Only objects use up a number; the arrow, the pause and the item with a bad index are passed
  // over. That leaves A, B, A, B as 1 to 4.
  order.SetToObjects();
  EXPECT_EQ(Tags(a), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Tags(b), (std::vector<int32_t>{2, 4}));
  // A reads 1 and 3, which are not neighbours, so there is nothing to merge.
  EXPECT_FALSE(a->ReadSeqs.Arrange());
  EXPECT_EQ(Tags(a), (std::vector<int32_t>{1, 3}));
}

TEST_F(ReadTagTest, GetFromObjectsStopsAtAMissingNumber) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TMapObj* c = AddObject("C");
  AddArrow(a, b, atForward, "ab");
  AddArrow(b, c, atForward, "bc");
  a->ReadSeqs.AddSeq(1);
  b->ReadSeqs.AddSeq(2);
  c->ReadSeqs.AddSeq(4);
  // An item from before, which must be gone after the order is rebuilt from the tags.
  order.AddItem(0, 0, ritPause, 0);
  order.GetFromObjects();
  // The walk counts up from 1 and ends at the first number nobody has, 3, so C with its 4 is left
  // out. Items built from tags have level 0, as tags know nothing of a tree.
  EXPECT_EQ(DescribeOrder(), "A:0 ab:0 B:0");
}

TEST_F(ReadTagTest, GetFromObjectsPutsLinkingArrowsFirst) {
  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  TMapObj* c = AddObject("C");
  AddArrow(c, a, atForward, "ca");
  AddArrow(b, c, atNone, "bc");
  AddArrow(a, c, atForward, "ac");  // a later arrow between the same objects is not used
  a->ReadSeqs.AddSeq(1);
  b->ReadSeqs.AddSeq(2);
  c->ReadSeqs.AddSeq(3);
  // Before each newly read object come the unused arrows that join it to objects already read, in
  // whichever direction they point and even without tips. Nothing joins A and B, so both arrows
  // wait until C is read.
  order.GetFromObjects();
  EXPECT_EQ(DescribeOrder(), "A:0 B:0 ca:0 bc:0 C:0");

  // An arrow is used once, also when an object is read again.
  sit.Clear();
  a = AddObject("A");
  b = AddObject("B");
  AddArrow(a, b, atForward, "ab");
  a->ReadSeqs.AddSeq(1);
  a->ReadSeqs.AddSeq(3);
  b->ReadSeqs.AddSeq(2);
  order.GetFromObjects();
  EXPECT_EQ(DescribeOrder(), "A:0 ab:0 B:0 A:0");
}

TEST_F(ReadTagTest, MakeTagRefsList) {
  sit.MakeTagRefsList();
  // Entry n stands for read number n. Numbers start at 1, so entry 0 is a filler with a null
  // object and the largest integer as its tag index, present even when there are no tags.
  EXPECT_EQ(sit.ObjRefs, (std::vector<TMapObj*>{nullptr}));
  EXPECT_EQ(sit.TagIdxs, (std::vector<int32_t>{kMaxInt}));

  TMapObj* a = AddObject("A");
  TMapObj* b = AddObject("B");
  a->ReadSeqs.AddSeq(1);
  a->ReadSeqs.AddSeq(3);
  b->ReadSeqs.AddSeq(2);
  b->ReadSeqs.AddSeq(3);  // shared number: the later object wins
  sit.MakeTagRefsList();
  EXPECT_EQ(sit.ObjRefs, (std::vector<TMapObj*>{nullptr, a, b, b}));
  // Runs parallel to the object list and gives the tag's place within its object: number 3 is the
  // second tag of B, hence 1.
  EXPECT_EQ(sit.TagIdxs, (std::vector<int32_t>{kMaxInt, 0, 0, 1}));

  sit.ClearSeqTags();
  // The list holds plain pointers to objects and describes the tags just removed, so it is emptied
  // together with them.
  EXPECT_TRUE(sit.ObjRefs.empty());
  EXPECT_TRUE(sit.TagIdxs.empty());
  EXPECT_EQ(a->ReadSeqs.Count(), 0);
  EXPECT_EQ(b->ReadSeqs.Count(), 0);

  a->ReadSeqs.AddSeq(2);
  a->ReadSeqs.AddSeq(1);
  // Does the whole round: 2 and 1 are sorted and merged into 1, and the list is then rebuilt to
  // match.
  sit.UpdateSeqTags();
  EXPECT_EQ(Tags(a), (std::vector<int32_t>{1}));
  EXPECT_EQ(sit.ObjRefs, (std::vector<TMapObj*>{nullptr, a}));
  sit.Clear();
  EXPECT_TRUE(sit.ObjRefs.empty());
  EXPECT_TRUE(sit.TagIdxs.empty());
}

}  // namespace
}  // namespace kv
