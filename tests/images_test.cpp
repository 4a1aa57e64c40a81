// Element pictures: decoding of pictures made by other programs (ImageMagick,
// or built byte by byte from the formats' records), their sizes and pixels,
// PNG export with the transparency rules read back through cairo, refusal of
// bad, cut and oversized input, and painting into a canvas.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/cairopicture.h"
#include "images/decoder.h"
#include "images/painter.h"
#include "images/platformpicture.h"
#include "images/pngfile.h"
#include "model/elements.h"
#include "render/objpaint.h"
#include "picturesamples.h"
#include "pixels.h"
#include "pngread.h"
#include "testutil.h"

namespace kv::images {
namespace {

using kvtest::TempDir;

// --- helpers ---------------------------------------------------------------------

using namespace kvtest::pictures;

// --- bitmaps -----------------------------------------------------------------------

struct BmpCase {
  // Shown by SCOPED_TRACE, so a failure deep in the loop names the bitmap it belongs to.
  const char* Name;
  // Arguments handed to ImageMagick's convert. They draw the picture and also force the wanted
  // pixel type, which Format alone does not settle.
  std::string Args;
  const char* Format;
  // What the made file's own header must say. It is checked before decoding, so a convert that
  // picks another depth fails as a setup error and does not quietly test a different path.
  int Bits, Compression;
  // Opaque ARGB values expected well inside the left and right half, in the decoded picture and
  // again in the exported PNG.
  uint32_t LeftColor, RightColor;
};

// Each case goes through the same steps: make the file, confirm its depth and compression, decode,
// compare pixels, then export and compare again. The decoded object must also hand back the input
// bytes unchanged.
TEST(ImagesBitmap, DecodesEveryDepthMadeByImageMagick) {
  REQUIRE_CONVERT();
  // The grey gradient laid over row 15 adds many more colours than the 16 a 4-bit palette can
  // hold, so convert has to write 8 bits.
  const std::string many = Halves + " \\( -size 32x1 gradient:white-black \\) -geometry +0+15 -composite";
  // One lime pixel at (0, 15) makes a third colour, which is too many for a 1-bit palette and
  // brings convert to 4 bits.
  const std::string few = Halves + " -fill lime -draw 'point 0,15'";
  const BmpCase cases[] = {
      {"24-bit", Halves + " -type TrueColor", "BMP3", 24, 0, aRed, aBlue},
      {"32-bit", Halves + " -alpha set -type TrueColorAlpha", "BMP", 32, 3, aRed, aBlue},
      {"8-bit", many + " -type Palette -compress None", "BMP3", 8, 0, aRed, aBlue},
      {"8-bit RLE", many + " -type Palette -compress RLE", "BMP3", 8, 1, aRed, aBlue},
      {"4-bit", few + " -type Palette -compress None", "BMP3", 4, 0, aRed, aBlue},
      {"1-bit", "-size 32x16 xc:black -fill white -draw 'rectangle 16,0 31,15' -type Bilevel", "BMP3", 1, 0, aBlack,
       aWhite},
      {"OS/2 core header", few + " -type Palette", "BMP2", 4, 0, aRed, aBlue},
  };
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes bmp = MakeWithConvert(c.Args, c.Format);
    ASSERT_FALSE(bmp.empty());
    ASSERT_EQ(BmpFormat(bmp), std::make_pair(c.Bits, c.Compression)) << "convert wrote another kind of bitmap";
    const auto pic = DecodeBitmap(bmp);
    ASSERT_EQ(pic->Width(), 32);
    ASSERT_EQ(pic->Height(), 16);
    EXPECT_EQ(pic->Kind(), TPlatformKind::Bitmap);
    EXPECT_EQ(pic->FileBytes(), bmp);
    EXPECT_FALSE(pic->Transparent());
    // Row 15 is left out because it holds the extra colours that force the depth. Rows 0, 7 and 14
    // would still expose a picture decoded upside down or shifted, since row 15 would then show up
    // among them.
    for (int y : {0, 7, 14}) {
      EXPECT_EQ(HexArgb(pic->Argb(3, y)), HexArgb(c.LeftColor)) << "row " << y;
      EXPECT_EQ(HexArgb(pic->Argb(28, y)), HexArgb(c.RightColor)) << "row " << y;
    }
    TempDir dir;
    // The second argument is the extension that selects the transparency rule. With .BMP the PNG
    // must come out without a transparent colour.
    ASSERT_TRUE(pic->WritePng(dir / "b.png", ".BMP"));
    const auto png = ReadPng(dir / "b.png");
    ASSERT_TRUE(png);
    EXPECT_FALSE(png->Trns);
    EXPECT_EQ(HexArgb(png->At(3, 7)), HexArgb(c.LeftColor));
    EXPECT_EQ(HexArgb(png->At(28, 7)), HexArgb(c.RightColor));
  }
}

TEST(ImagesBitmap, HandMadeRle4AndTopDown) {
  // 8 x 2, 4 bits run-length encoded; rows bottom up: red/blue alternating,
  // then four lime and four white.
  const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x0000FF, 0x00FF00, 0xFFFFFF};
  // Read in pairs: 8 pixels alternating entries 1 and 2, end of line, 4 pixels of entry 3, 4 of
  // entry 4, end of line, end of bitmap. The first run belongs to the bottom row, so it is checked
  // at y = 1 and the second at y = 0.
  const TBytes rle = {8, 0x12, 0, 0, 4, 0x33, 4, 0x44, 0, 0, 0, 1};
  const auto rle4 = DecodeBitmap(BuildBmp(8, 2, 4, 2, palette, rle));
  ASSERT_EQ(rle4->Width(), 8);
  ASSERT_EQ(rle4->Height(), 2);
  EXPECT_EQ(HexArgb(rle4->Argb(0, 0)), HexArgb(aLime));
  EXPECT_EQ(HexArgb(rle4->Argb(5, 0)), HexArgb(aWhite));
  EXPECT_EQ(HexArgb(rle4->Argb(0, 1)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(rle4->Argb(1, 1)), HexArgb(aBlue));

  // 2 x 2, 24 bits, rows top down (negative height): red, blue / lime, white.
  const TBytes rows = {0, 0, 255, 255, 0, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0};
  // Pixels are stored blue, green, red, and each row has 6 bytes of pixels and 2 of padding. The
  // height of -2 must be reported as 2, with the first stored row at y = 0.
  const auto topDown = DecodeBitmap(BuildBmp(2, -2, 24, 0, {}, rows));
  ASSERT_EQ(topDown->Width(), 2);
  ASSERT_EQ(topDown->Height(), 2);
  EXPECT_EQ(HexArgb(topDown->Argb(0, 0)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(topDown->Argb(1, 0)), HexArgb(aBlue));
  EXPECT_EQ(HexArgb(topDown->Argb(0, 1)), HexArgb(aLime));
  EXPECT_EQ(HexArgb(topDown->Argb(1, 1)), HexArgb(aWhite));

  // 2 x 1, 32 bits with the fourth byte 0: a bitmap is drawn opaque.
  const auto noAlpha = DecodeBitmap(BuildBmp(2, 1, 32, 0, {}, {0, 0, 255, 0, 255, 0, 0, 0}));
  ASSERT_EQ(noAlpha->Width(), 2);
  EXPECT_EQ(HexArgb(noAlpha->Argb(0, 0)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(noAlpha->Argb(1, 0)), HexArgb(aBlue));
}

// Rows of a 24-bit bitmap are padded to four bytes, the last one too: a file
// cut inside the last row's padding lacks data its header announces.
TEST(ImagesBitmap, CutInsideTheLastRowsPaddingIsEmpty) {
  // 3 x 2, rows bottom up: three red pixels, then three blue, each row 9
  // bytes of pixels and 3 of padding.
  const TBytes rows = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0,   //
                       255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0};  //
  // The uncut file is decoded first, so the empty results below can be put down to the cut and not
  // to a badly built bitmap.
  const TBytes whole = BuildBmp(3, 2, 24, 0, {}, rows);
  const size_t pixelsEnd = whole.size() - 3;  // the last row's pixels are all there
  const auto complete = DecodeBitmap(whole);
  ASSERT_EQ(complete->Width(), 3);
  ASSERT_EQ(complete->Height(), 2);
  EXPECT_EQ(HexArgb(complete->Argb(2, 0)), HexArgb(aBlue));
  EXPECT_EQ(HexArgb(complete->Argb(2, 1)), HexArgb(aRed));
  // These cuts drop 3, 2 and 1 of the final padding bytes. All the pixels are still there each
  // time, yet the picture must be empty, so a decoder may not stop checking once it has the pixel
  // bytes.
  for (size_t cut : {pixelsEnd, pixelsEnd + 1, pixelsEnd + 2}) {
    const auto pic = DecodeBitmap(Cut(whole, cut));
    EXPECT_EQ(pic->Width(), 0) << "cut at " << cut << " of " << whole.size();
    EXPECT_EQ(pic->Height(), 0) << "cut at " << cut << " of " << whole.size();
  }
}

// The colour count of a palette bitmap is a claim like its size: one beyond
// what the file holds is refused before any room is made for it, and one the
// file holds decodes.
TEST(ImagesBitmap, PaletteCountIsBoundByTheFile) {
  // 6 x 4, 4 bits, two colours: pixels 2 and 3 of each row red, the others
  // black (rows of three bytes and one of padding).
  TBytes rows(4 * 4, 0x00);
  // Two pixels share a byte, so byte 1 of a row holds pixels 2 and 3, and 0x11 sets both to
  // palette entry 1. Six pixels take three bytes and the fourth is padding.
  for (size_t y = 0; y < 4; ++y) rows[y * 4 + 1] = 0x11;
  const TBytes whole = BuildBmp(6, 4, 4, 0, {0x000000, 0xFF0000}, rows);
  struct Case {
    // The claimed number of palette entries. The file itself holds two in every case. At four
    // bytes an entry, 0x80000000 entries come to 2^33 bytes, which wraps to 0 in 32-bit arithmetic
    // and would slip past a size check done that way.
    uint32_t Count;
    bool Decodes;
  } cases[] = {{2, true}, {0x8000'0000, false}, {0xFFFF'FFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    TBytes b = whole;
    // Overwrites the header's colour count in place, lowest byte first: 14 bytes of file header
    // and 32 bytes into the info header give offset 46. Everything else in the file stays valid.
    for (int i = 0; i < 4; ++i) b[46 + i] = uint8_t(c.Count >> (8 * i));
    const auto pic = DecodeBitmap(b);
    if (!c.Decodes) {
      EXPECT_EQ(pic->Width(), 0);
      EXPECT_EQ(pic->Height(), 0);
      continue;
    }
    ASSERT_EQ(pic->Width(), 6);
    ASSERT_EQ(pic->Height(), 4);
    EXPECT_EQ(HexArgb(pic->Argb(0, 0)), HexArgb(aBlack));
    EXPECT_EQ(HexArgb(pic->Argb(2, 3)), HexArgb(aRed));
  }
}

// --- JPEG images ------------------------------------------------------------------

// The frame marker and component count of a JPEG file.
std::pair<int, int> JpegFrame(const TBytes& b) {
  // Starts after the two-byte start-of-image marker and walks from segment to segment. The bound
  // keeps b[i + 9], the furthest byte read, inside the file.
  for (size_t i = 2; i + 9 < b.size();) {
    // Segments follow each other directly, so a byte other than 0xFF means the walk has lost its
    // place. The result {-1, -1} equals no case's expectation and fails the caller's check.
    if (b[i] != 0xFF) return {-1, -1};
    const int m = b[i + 1];
    // Markers 0xC0 to 0xC3 open a frame header. After the marker come two bytes of length, one of
    // precision, two of height and two of width, which puts the component count at offset 9.
    if (m >= 0xC0 && m <= 0xC3) return {m, b[i + 9]};
    // The stored length counts its own two bytes but not the marker's, hence the extra 2. A table
    // segment with length 0x0043 is stepped over by 2 + 67 = 69 bytes.
    i += 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
  }
  return {-1, -1};
}

TEST(ImagesJpeg, DecodesBaselineProgressiveCmykAndGrey) {
  REQUIRE_CONVERT();
  const std::string greyHalves = "-size 32x16 xc:black -fill white -draw 'rectangle 16,0 31,15'";
  struct Case {
    const char* Name;
    std::string Args;
    // The expected frame header: 0xC0 for baseline and 0xC2 for progressive, with 1, 3 or 4 colour
    // components. It proves that convert produced the variant the case is named after.
    int Marker, Components;
    uint32_t Left, Right;
  } cases[] = {
      {"baseline", Halves, 0xC0, 3, aRed, aBlue},
      {"progressive", Halves + " -interlace Plane", 0xC2, 3, aRed, aBlue},
      {"CMYK", Halves + " -colorspace CMYK", 0xC0, 4, aRed, aBlue},
      {"greyscale", greyHalves + " -colorspace Gray", 0xC0, 1, aBlack, aWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes jpg = MakeWithConvert(c.Args + " -quality 90", "JPG");
    ASSERT_FALSE(jpg.empty());
    ASSERT_EQ(JpegFrame(jpg), std::make_pair(c.Marker, c.Components)) << "convert wrote another kind of JPEG";
    const auto pic = DecodeJpeg(jpg);
    ASSERT_EQ(pic->Width(), 32);
    ASSERT_EQ(pic->Height(), 16);
    EXPECT_EQ(pic->Kind(), TPlatformKind::Jpeg);
    EXPECT_EQ(pic->FileBytes(), jpg);
    // Lossy: compared within a tolerance, away from the edge between the halves.
    for (int y : {2, 8, 13}) {
      // The tolerance of 40 covers the loss at quality 90. The columns 5 and 26 lie 10 pixels or
      // more from the edge at x = 16, where compression smears the two halves into each other.
      EXPECT_PRED3(NearArgb, pic->Argb(5, y), c.Left, 40) << HexArgb(pic->Argb(5, y));
      EXPECT_PRED3(NearArgb, pic->Argb(26, y), c.Right, 40) << HexArgb(pic->Argb(26, y));
    }
    // Exported without transparency.
    TempDir dir;
    ASSERT_TRUE(pic->WritePng(dir / "j.png", ".JPG"));
    const auto png = ReadPng(dir / "j.png");
    ASSERT_TRUE(png);
    EXPECT_FALSE(png->Trns);
    // PNG is lossless, so the exported pixel must equal the decoded one exactly. Only the
    // comparison with the original colours needs a tolerance.
    EXPECT_EQ(png->At(5, 8), pic->Argb(5, 8));
  }
}

// --- GIF images --------------------------------------------------------------------

TEST(ImagesGif, OpaqueGifHasNoTransparentColour) {
  REQUIRE_CONVERT();
  const TBytes gif = MakeWithConvert(Halves, "GIF");
  const auto pic = DecodeGif(gif);
  ASSERT_EQ(pic->Width(), 32);
  ASSERT_EQ(pic->Height(), 16);
  EXPECT_EQ(pic->Kind(), TPlatformKind::Gif);
  // A GIF without a transparent index must not get one by default, or the export with .GIF below
  // would punch holes into one of its colours.
  EXPECT_FALSE(pic->Transparent());
  EXPECT_EQ(HexArgb(pic->Argb(3, 3)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(pic->Argb(28, 3)), HexArgb(aBlue));
  TempDir dir;
  ASSERT_TRUE(pic->WritePng(dir / "g.png", ".GIF"));
  const auto png = ReadPng(dir / "g.png");
  ASSERT_TRUE(png);
  EXPECT_FALSE(png->Trns);
  EXPECT_EQ(HexArgb(png->At(28, 3)), HexArgb(aBlue));
}

TEST(ImagesGif, TransparentColourFollowsTheExtension) {
  REQUIRE_CONVERT();
  // Marks the blue half as transparent, so the left half serves as the control and the right half
  // shows what each export rule does.
  const TBytes gif = MakeWithConvert(Halves + " -transparent blue", "GIF");
  const auto pic = DecodeGif(gif);
  ASSERT_EQ(pic->Width(), 32);
  // Asserted and not just expected, because the transparent colour read below has a meaning only
  // if the picture has one.
  ASSERT_TRUE(pic->Transparent());
  EXPECT_EQ(HexArgb(pic->Argb(3, 3)), HexArgb(aRed));
  EXPECT_EQ(pic->Argb(28, 3), 0u) << "transparent pixels have alpha 0";
  // The transparent colour is the palette entry of the transparent index,
  // whatever colour the pixels had before.
  const uint32_t shown = OpaqueOf(pic->TransparentColor());

  struct Case {
    const char* Ext;
    bool Trns;
    uint32_t Right;  // the right half read back
  } cases[] = {
      {".GIF", true, 0},         // keeps the GIF's transparent colour
      {".BMP", false, shown},    // transparency removed: the rendered bitmap
      {".JPEG", false, shown},
      {".WMF", true, 0},         // drawn on the key colour, which is transparent
  };
  // One decoded picture is written under every extension, so the choice rests on the extension
  // passed to WritePng and an export must not change the picture for the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ext);
    TempDir dir;
    ASSERT_TRUE(pic->WritePng(dir / "g.png", c.Ext));
    const auto png = ReadPng(dir / "g.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->Trns, c.Trns);
    // This colour type has no alpha channel, so transparency in the file can come only from a tRNS
    // entry naming one colour. That is why Trns and the pixel's alpha have to agree.
    EXPECT_EQ(png->ColorType, 2) << "8-bit RGB";
    EXPECT_EQ(HexArgb(png->At(3, 3)), HexArgb(aRed));
    EXPECT_EQ(HexArgb(png->At(28, 3)), HexArgb(c.Right));
  }
}

// An interlaced GIF stores rows 0 and 8 first, then 4 and 12, then the even rows between, then the
// odd ones. Taken in file order, row 8 would land on row 1 and show blue where the first stripe is
// red.
TEST(ImagesGif, InterlacedRowsLandInPlace) {
  REQUIRE_CONVERT();
  const TBytes gif = MakeWithConvert(
      "-size 32x16 xc:red -fill lime -draw 'rectangle 0,4 31,7' -fill blue -draw 'rectangle 0,8 31,11' "
      "-fill white -draw 'rectangle 0,12 31,15' -interlace GIF",
      "GIF");
  ASSERT_GT(gif.size(), 40u);
  const auto pic = DecodeGif(gif);
  ASSERT_EQ(pic->Height(), 16);
  const uint32_t stripes[] = {aRed, aLime, aBlue, aWhite};
  // Four rows to a stripe, so y / 4 picks the colour: rows 0 to 3 red, 4 to 7 lime, 8 to 11 blue,
  // 12 to 15 white. Checking all 16 rows covers every interlace pass.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(HexArgb(pic->Argb(10, y)), HexArgb(stripes[y / 4])) << "row " << y;
}

TEST(ImagesGif, SizeIsTheLogicalScreen) {
  REQUIRE_CONVERT();
  // A 4 x 3 frame at (2, 1) on an 8 x 6 screen.
  const TBytes gif = MakeWithConvert("-size 4x3 xc:red -repage 8x6+2+1", "GIF");
  const auto pic = DecodeGif(gif);
  ASSERT_EQ(pic->Width(), 8);
  ASSERT_EQ(pic->Height(), 6);
  // The first and last pixel of the frame: (2, 1) and (2 + 4 - 1, 1 + 3 - 1) = (5, 3). Together
  // they fix both the offset and the extent of the frame on the screen.
  EXPECT_EQ(HexArgb(pic->Argb(2, 1)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(pic->Argb(5, 3)), HexArgb(aRed));
  EXPECT_EQ(pic->Argb(0, 0) >> 24, 0xFFu) << "outside the frame: the opaque background";
}

// --- metafiles ---------------------------------------------------------------------

TEST(ImagesMetafile, SizeIsThePlaceableBoxAt96PixelsAnInch) {
  struct Case {
    // Signed 16-bit, as in the placeable header, so a box may start at negative coordinates. From
    // -500 to 500 it is 1000 units wide.
    int16_t Left, Top, Right, Bottom;
    uint16_t Inch;
    int64_t W, H;
  } cases[] = {
      {0, 0, 960, 720, 1440, 64, 48},
      {100, 50, 1060, 770, 1440, 64, 48},  // only the box's size counts
      {0, 0, 254, 127, 254, 96, 48},
      {0, 0, 100, 50, 96, 100, 50},
      {-500, -300, 500, 300, 1000, 96, 58},  // 57.6 rounds up
      {0, 0, 10, 10, 1440, 1, 1},            // 0.67 pixels
  };
  for (const Case& c : cases) {
    TWmf w;
    w.Left = c.Left;
    w.Top = c.Top;
    w.Right = c.Right;
    w.Bottom = c.Bottom;
    w.Inch = c.Inch;
    const auto size = MetafileSize(w.Build());
    ASSERT_TRUE(size) << c.Right << " at " << c.Inch;
    EXPECT_EQ(*size, (TPictureSize{c.W, c.H})) << c.Right << " at " << c.Inch;
  }
}

TEST(ImagesMetafile, DrawsOnTheKeyColour) {
  const TBytes wmf = SampleWmf().Build();
  const auto pic = DecodeMetafile(wmf);
  ASSERT_EQ(pic->Width(), 64);
  ASSERT_EQ(pic->Height(), 48);
  EXPECT_EQ(pic->Kind(), TPlatformKind::Metafile);
  EXPECT_EQ(pic->FileBytes(), wmf);
  // A metafile counts as transparent even though the file names no transparent colour: it is drawn
  // on a key colour, and what still shows that colour is the background.
  EXPECT_TRUE(pic->Transparent());
  EXPECT_EQ(pic->TransparentColor(), MetafileKeyColor);
  // The red rectangle spans (20, 13)-(53, 40); the white strip x < 10.
  EXPECT_EQ(HexArgb(pic->Argb(36, 26)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(pic->Argb(22, 15)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(pic->Argb(51, 38)), HexArgb(aRed));
  // These four points lie outside both drawn shapes. Alpha must be 0 there, not the key colour
  // made opaque, or the key colour would show when the picture is painted.
  EXPECT_EQ(pic->Argb(17, 26), 0u) << "left of the rectangle nothing is drawn";
  EXPECT_EQ(pic->Argb(36, 10), 0u) << "above the rectangle nothing is drawn";
  EXPECT_EQ(pic->Argb(60, 4), 0u);
  EXPECT_EQ(pic->Argb(60, 45), 0u);
  // White drawn by the metafile, even along the border, stays white.
  EXPECT_EQ(HexArgb(pic->Argb(0, 0)), HexArgb(aWhite));
  EXPECT_EQ(HexArgb(pic->Argb(4, 24)), HexArgb(aWhite));
  EXPECT_EQ(HexArgb(pic->Argb(8, 47)), HexArgb(aWhite));

  struct Case {
    const char* Ext;
    bool Trns;
    // With .WMF this reads as transparent, while the extensions that drop transparency leave the
    // key colour itself visible in the file.
    uint32_t Background;  // read back where nothing is drawn
  } cases[] = {
      {".WMF", true, 0},
      {".BMP", false, aKey},  // the bitmap the metafile was drawn on
      {".GIF", false, aKey},  // a metafile is no GIF: no transparent colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ext);
    TempDir dir;
    ASSERT_TRUE(pic->WritePng(dir / "m.png", c.Ext));
    const auto png = ReadPng(dir / "m.png");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->Width, 64);
    ASSERT_EQ(png->Height, 48);
    EXPECT_EQ(png->Trns, c.Trns);
    EXPECT_EQ(HexArgb(png->At(60, 4)), HexArgb(c.Background));
    EXPECT_EQ(HexArgb(png->At(36, 26)), HexArgb(aRed));
    EXPECT_EQ(HexArgb(png->At(4, 24)), HexArgb(aWhite));
  }
}

TEST(ImagesMetafile, FileWithoutWindowIsPlacedByItsBox) {
  // The box starts at (1000, 1000); the records set no window.
  TWmf w;
  // With 960 units across 64 pixels, one pixel is 15 units. If the box's origin were ignored, the
  // shape at 1300 would be drawn near pixel 87 and fall outside the picture.
  w.Left = 1000;
  w.Top = 1000;
  w.Right = 1960;
  w.Bottom = 1720;
  // Objects are numbered in the order of creation, so the pen is selected as 0 and the brush as 1.
  // The rectangle's parameters come last side first: bottom 1600, right 1800, top 1200, left 1300.
  // Less the origin and divided by 15, its left edge is at 20 and its top at about 13.
  w.Rec(CreatePen, {5, 0, 0, 0, 0})
      .Rec(SelectObject, {0})
      .Rec(CreateBrush, {0, Lo(0x0000FF), Hi(0x0000FF), 0})
      .Rec(SelectObject, {1})
      .Rec(Rectangle, {1600, 1800, 1200, 1300});
  const auto pic = DecodeMetafile(w.Build());
  ASSERT_EQ(pic->Width(), 64);
  EXPECT_EQ(HexArgb(pic->Argb(36, 26)), HexArgb(aRed));
  EXPECT_EQ(pic->Argb(10, 5), 0u);
  EXPECT_EQ(pic->Argb(60, 45), 0u);
}

// --- cairo pictures ---------------------------------------------------------------

TEST(ImagesCairo, PngKeepsItsBytes) {
  REQUIRE_CONVERT();
  const TBytes png = MakeWithConvert(Halves, "PNG");
  ASSERT_FALSE(png.empty());
  const auto pic = TImageDecoder().Decode(".PNG", png);
  ASSERT_EQ(pic->Family(), TPictureFamily::Cairo);
  EXPECT_EQ(pic->Width(), 32);
  EXPECT_EQ(pic->Height(), 16);
  EXPECT_EQ(pic->FileBytes(), png);
  TempDir dir;
  // The .BMP extension would select a conversion for a platform picture. A PNG ignores it and goes
  // out byte for byte, which keeps whatever transparency and metadata it carries.
  ASSERT_TRUE(pic->WritePng(dir / "p.png", ".BMP"));
  const std::string written = kvtest::ReadFile(dir / "p.png");
  EXPECT_EQ(TBytes(written.begin(), written.end()), png) << "written as it was read";
}

TEST(ImagesCairo, SvgWithTextAndGradientRendersAtItsSize) {
  const TBytes svg = Bytes(SvgText);
  const auto pic = TImageDecoder().Decode(".SVG", svg);
  ASSERT_EQ(pic->Family(), TPictureFamily::Cairo);
  ASSERT_EQ(pic->Width(), 40);
  ASSERT_EQ(pic->Height(), 20);
  EXPECT_EQ(pic->FileBytes(), svg);
  TempDir dir;
  ASSERT_TRUE(pic->WritePng(dir / "s.png", ".SVG"));
  const auto png = ReadPng(dir / "s.png");
  ASSERT_TRUE(png);
  ASSERT_EQ(png->Width, 40);
  ASSERT_EQ(png->Height, 20);
  // The gradient runs from red to blue.
  EXPECT_GT(Ch(png->At(1, 5), 16), 200);
  EXPECT_LT(Ch(png->At(1, 5), 0), 60);
  EXPECT_GT(Ch(png->At(38, 5), 0), 200);
  EXPECT_LT(Ch(png->At(38, 5), 16), 60);
  // Halfway along the gradient red and blue are each about 0x80.
  EXPECT_TRUE(NearArgb(png->At(20, 5), 0xFF800080, 30)) << HexArgb(png->At(20, 5));
  // The text below is dark on a transparent ground.
  int ink = 0, clear = 0;
  for (int y = 14; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t p = png->At(x, y);
      if (p >> 24 > 128 && Ch(p, 16) < 100) ++ink;
      if (p >> 24 == 0) ++clear;
    }
  EXPECT_GT(ink, 5);
  EXPECT_GT(clear, 100);
}

TEST(ImagesCairo, PngCutInsideItsDataIsEmpty) {
  REQUIRE_CONVERT();
  const TBytes png = MakeWithConvert("-seed 1 -size 64x64 plasma:fractal", "PNG");
  ASSERT_GT(png.size(), 200u);
  // The header survives the cut and still states 64 x 64, yet the picture must report 0 x 0, so
  // the size may not be taken from the header without decoding the data.
  auto pic = TImageDecoder().Decode(".PNG", Cut(png, png.size() - 40));
  EXPECT_EQ(pic->Family(), TPictureFamily::Cairo);
  EXPECT_EQ(pic->Width(), 0);
  EXPECT_EQ(pic->Height(), 0);
  // The object holds a picture, but there is nothing to export.
  TMapObj obj(nullptr);
  obj.Params.ImageFile = "cut.png";
  obj.SetCairoImage(std::move(pic));
  // Holding a picture object and having something to show are separate: HasImage is true here
  // although the picture is 0 x 0. Code that needs pixels has to check the size as well.
  EXPECT_TRUE(obj.HasImage());
  TempDir dir;
  // The directory x does not exist beforehand. A refused export must return false and leave no
  // file behind, not even an empty one.
  EXPECT_FALSE(obj.SaveImageAsPng(dir / "x/cut.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x/cut.png"));
}

TEST(ImagesCairo, HugeSvgIsNotRendered) {
  const auto pic =
      TImageDecoder().Decode(".SVG", Bytes("<svg xmlns='http://www.w3.org/2000/svg' width='30000' height='30000'/>"));
  // The document's size is still reported, because reading it needs no pixels. Rendering would
  // take 30000 x 30000 x 4 bytes, about 3.6 GB, so the refusal has to come in WritePng before a
  // surface is made.
  EXPECT_EQ(pic->Width(), 30000);
  TempDir dir;
  EXPECT_FALSE(pic->WritePng(dir / "h.png", ".SVG"));
  EXPECT_FALSE(std::filesystem::exists(dir / "h.png"));
}

// --- decoding by kind, bad and oversized input ---------------------------------------

TEST(ImagesDecoder, KindChoosesTheDecoder) {
  const TBytes bmp = BuildBmp(2, 1, 24, 0, {}, {0, 0, 255, 255, 0, 0, 0, 0});
  const TBytes wmf = SampleWmf().Build();
  struct Case {
    const char* Kind;
    // Points at the two buffers above, which outlive the loop. Most cases share the same bitmap,
    // so the kind alone makes the difference between them.
    const TBytes* Data;
    TPictureFamily Family;
    int32_t Width;
  } cases[] = {
      {".BMP", &bmp, TPictureFamily::Platform, 2},
      {".bmp", &bmp, TPictureFamily::Platform, 2},
      {".WMF", &wmf, TPictureFamily::Platform, 64},
      {".JPG", &bmp, TPictureFamily::Platform, 0},  // by kind, not by content
      {".GIF", &bmp, TPictureFamily::Platform, 0},
      {".PNG", &bmp, TPictureFamily::Cairo, 0},
      {".TIF", &bmp, TPictureFamily::Platform, 0},
      {"", &bmp, TPictureFamily::Platform, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    const auto pic = TImageDecoder().Decode(c.Kind, *c.Data);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->Family(), c.Family);
    EXPECT_EQ(pic->Width(), c.Width);
    EXPECT_EQ(pic->Height() > 0, c.Width > 0);
    EXPECT_EQ(pic->FileBytes().empty(), c.Width == 0) << "an empty picture keeps no bytes";
  }
}

TEST(ImagesDecoder, BadAndCutInputGivesEmptyPictures) {
  REQUIRE_CONVERT();
  const TBytes bmp = MakeWithConvert(Halves + " -type TrueColor", "BMP3");
  const TBytes jpg = MakeWithConvert("-seed 1 -size 64x64 plasma:fractal -quality 90", "JPG");
  const TBytes gif = MakeWithConvert("-seed 1 -size 64x64 plasma:fractal", "GIF");
  const TBytes wmf = SampleWmf().Build();
  const TBytes png = MakeWithConvert("-seed 1 -size 64x64 plasma:fractal", "PNG");
  const TBytes svg = Bytes(SvgText);
  struct Source {
    const char* Kind;
    TBytes Data;
  } sources[] = {{".BMP", bmp}, {".JPG", jpg}, {".GIF", gif}, {".WMF", wmf}, {".PNG", png}, {".SVG", svg}};
  for (const Source& s : sources) {
    // Ensures that the 30-byte cut below really shortens the source. The next check proves that
    // the whole file decodes, so each empty result comes from the damage.
    ASSERT_GT(s.Data.size(), 40u) << s.Kind;
    ASSERT_GT(TImageDecoder().Decode(s.Kind, s.Data)->Width(), 0) << s.Kind << " as made decodes";
    const std::vector<std::pair<std::string, TBytes>> bad = {
        {"empty", {}},
        {"garbage", Bytes("this is no picture at all, just some text")},
        {"header only", Cut(s.Data, 30)},
        {"cut in half", Cut(s.Data, s.Data.size() / 2)},
    };
    for (const auto& [what, data] : bad) {
      SCOPED_TRACE(std::string(s.Kind) + " " + what);
      const auto pic = TImageDecoder().Decode(s.Kind, data);
      ASSERT_TRUE(pic);
      EXPECT_EQ(pic->Width(), 0);
      EXPECT_EQ(pic->Height(), 0);
      TempDir dir;
      // An empty picture must refuse to export under its own kind, and no file may appear at the
      // path.
      EXPECT_FALSE(pic->WritePng(dir / "bad.png", s.Kind));
      EXPECT_FALSE(std::filesystem::exists(dir / "bad.png"));
    }
  }
}

TEST(ImagesDecoder, MetafileRecordsMustHoldTogether) {
  const TBytes good = SampleWmf().Build();
  // The argument false leaves out the closing end-of-file record. Every other record is intact.
  TBytes noEof = SampleWmf().Build(false);
  TBytes zeroRecord = good;
  // The placeable header takes 22 bytes and the metafile header 18, so records start at offset 40.
  // A size of zero would keep a loop over the records on the same spot for ever.
  zeroRecord[40] = 0;  // the first record's size
  TBytes longRecord = good;
  // Byte 42 is the third byte of the record's 32-bit size, so the claim becomes at least 0x7F0000
  // words, about 16 MB, far past the end of the file.
  longRecord[42] = 0x7F;
  TBytes notPlaceable(good.begin() + 22, good.end());
  TBytes noInch = good;
  // Bytes 14 and 15 hold the units per inch, after a 4-byte key, a 2-byte handle and the 8-byte
  // box. Zero would be a divisor in the size calculation.
  noInch[14] = noInch[15] = 0;
  TWmf emptyBox = SampleWmf();
  emptyBox.Right = 0;
  TWmf wideBox = SampleWmf();
  wideBox.Left = -20000;
  wideBox.Right = 20000;
  // At 20000 units an inch the 40000 units make just 192 pixels, so the pixel limits cannot be
  // what refuses this box. Each edge fits 16 bits, but the difference between them does not.
  wideBox.Inch = 20000;
  const std::pair<const char*, TBytes> cases[] = {
      {"no end-of-file record", noEof},
      {"record of no size", zeroRecord},
      {"record past the end", longRecord},
      {"no placeable header", notPlaceable},
      {"inch of 0", noInch},
      {"empty box", emptyBox.Build()},
      {"box wider than 32767 units", wideBox.Build()},
  };
  ASSERT_EQ(DecodeMetafile(good)->Width(), 64);
  for (const auto& [what, data] : cases) EXPECT_EQ(DecodeMetafile(data)->Width(), 0) << what;
}

TEST(ImagesDecoder, MetafileHeaderClaimsAreNotTrusted) {
  // libwmf sizes its buffers by the header's counts; what the records really
  // need is handed to it instead.
  const TBytes good = SampleWmf().Build();
  const size_t h = 22;  // the metafile header after the placeable one
  // Returns a copy of the good file with a little-endian value of the given number of bytes
  // written at an offset. It uses at(), so a wrong offset throws instead of damaging memory.
  auto with = [&](size_t at, uint32_t value, int bytes) {
    TBytes b = good;
    for (int i = 0; i < bytes; ++i) b.at(at + size_t(i)) = uint8_t(value >> (8 * i));
    return b;
  };
  // In the header the file size is at offset 6, the object count at 10 and the largest record at
  // 12. These fields may be wrong and the file still decodes, unlike the damaged records in the
  // test before.
  const std::pair<const char*, TBytes> cases[] = {
      {"largest record of 2^31 words", with(h + 12, 0x7FFFFFFF, 4)},
      {"largest record of 0 words", with(h + 12, 0, 4)},
      {"file size of 0 words", with(h + 6, 0, 4)},
      {"file size past the end", with(h + 6, 0x7FFFFFFF, 4)},
      {"no objects", with(h + 10, 0, 2)},
  };
  for (const auto& [what, data] : cases) {
    const auto pic = DecodeMetafile(data);
    ASSERT_EQ(pic->Width(), 64) << what;
    EXPECT_EQ(HexArgb(pic->Argb(36, 26)), HexArgb(aRed)) << what;
    // Whatever is corrected for the library stays internal: the picture keeps the file's bytes as
    // given, wrong counts included.
    EXPECT_EQ(pic->FileBytes(), data) << what;
  }
}

TEST(ImagesDecoder, SizeLimits) {
  struct Case {
    // 64 bits wide, so that a claim such as 100000 x 100000, ten thousand million pixels, can be
    // passed and multiplied without overflow.
    int64_t W, H;
    bool Allowed;
  } cases[] = {
      {1, 1, true},           {32767, 1, true},       {1, 32767, true},       {32768, 1, false},
      {1, 32768, false},      {8192, 8192, true},     {8193, 8192, false},    {0, 5, false},
      {5, 0, false},          {-1, 5, false},         {100000, 100000, false},
  };
  // Two rules apply at once: each side lies between 1 and 32767, and the area is at most 8192 x
  // 8192 = 67108864 pixels. One more column, 8193 x 8192, is already too much.
  for (const Case& c : cases) EXPECT_EQ(PictureSizeAllowed(c.W, c.H), c.Allowed) << c.W << " x " << c.H;
}

// Headers claiming pictures past the limits, with valid but tiny data (a
// bitmap's run-length data that ends at once): a decoder that trusted them
// would allocate the claimed size.
TEST(ImagesDecoder, OversizedClaimsAreRefused) {
  const TBytes endOfBitmap = {0, 1};
  const std::vector<uint32_t> grey = {0x808080};
  // The data is complete as run-length coding goes, since it ends the bitmap at once. A decoder
  // therefore finds no error in it, and the claimed size is left as the reason to refuse.
  auto rle8 = [&](int32_t w, int32_t h) { return BuildBmp(w, h, 8, 1, grey, endOfBitmap); };
  // A baseline JPEG: quantisation table, a frame header of 65535 x 65535, end.
  TBytes hugeJpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  // The 64 table entries. With the table's id byte and the two length bytes they make up the
  // announced 0x43 = 67.
  hugeJpeg.insert(hugeJpeg.end(), 64, 1);
  hugeJpeg.insert(hugeJpeg.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x11, 0x00,
                                   0xFF, 0xD9});
  // GIF: a 65535 x 65535 screen; an 8 x 8 screen with a 65535 x 65535 frame.
  auto gif = [](uint16_t sw, uint16_t sh, uint16_t fw, uint16_t fh) {
    TBytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, sw);
    Put16(b, sh);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
    Put16(b, fw);
    Put16(b, fh);
    // The compressed data is a clear code, one pixel and an end code, which is exactly enough for
    // a 1 x 1 frame.
    b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return b;
  };
  TWmf giantBox = SampleWmf();
  giantBox.Right = 32767;
  giantBox.Bottom = 32767;
  giantBox.Inch = 1;  // 3145632 pixels a side
  // A metafile whose embedded bitmap claims 100000 x 100000 pixels.
  TBytes dib;
  Put32(dib, 14 + 40);  // size in words: 3 + 11 parameters + the 40-byte header
  Put16(dib, DibStretchBlt);
  for (int i = 0; i < 10; ++i) Put16(dib, 1);  // raster operation, source and destination
  Put32(dib, 40);
  Put32(dib, 100000);
  Put32(dib, 100000);
  Put16(dib, 1);
  Put16(dib, 24);
  for (int i = 0; i < 6; ++i) Put32(dib, 0);
  TWmf giantDib = SampleWmf();
  giantDib.Raw(dib);
  // A page of 4100 x 4100 pixels: within the picture budget, past the
  // metafile page budget.
  TWmf largePage = SampleWmf();
  largePage.Right = 4100;
  largePage.Bottom = 4100;
  // At 96 units an inch one unit is one pixel, so the box's numbers are the page size. The area is
  // 16.8 million pixels, against 67.1 million allowed for a picture.
  largePage.Inch = 96;

  struct Case {
    const char* What;
    const char* Kind;
    TBytes Data;
    // The size the header reader should report. In the cases claiming 8 x 8 and 64 x 48 this size
    // is acceptable, so the refusal has to come from a check further inside the file.
    std::optional<TPictureSize> Claimed;
  } cases[] = {
      {"bitmap 100000 x 100000", ".BMP", rle8(100000, 100000), TPictureSize{100000, 100000}},
      {"bitmap 32768 x 1", ".BMP", rle8(32768, 1), TPictureSize{32768, 1}},
      {"bitmap 8193 x 8193", ".BMP", rle8(8193, 8193), TPictureSize{8193, 8193}},
      {"JPEG 65535 x 65535", ".JPG", hugeJpeg, TPictureSize{65535, 65535}},
      {"GIF screen", ".GIF", gif(65535, 65535, 1, 1), TPictureSize{65535, 65535}},
      {"GIF frame", ".GIF", gif(8, 8, 65535, 65535), TPictureSize{8, 8}},
      {"metafile box", ".WMF", giantBox.Build(), TPictureSize{3145632, 3145632}},
      {"metafile bitmap", ".WMF", giantDib.Build(), TPictureSize{64, 48}},
      {"metafile page", ".WMF", largePage.Build(), TPictureSize{4100, 4100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string kind = c.Kind;
    // The header readers must still report the oversized claim as it stands. Refusing it is the
    // decoder's part, checked right after.
    const auto claimed = kind == ".BMP"   ? BitmapHeaderSize(c.Data)
                         : kind == ".JPG" ? JpegHeaderSize(c.Data)
                         : kind == ".GIF" ? GifHeaderSize(c.Data)
                                          : MetafileSize(c.Data);
    EXPECT_EQ(claimed, c.Claimed);
    const auto pic = TImageDecoder().Decode(c.Kind, c.Data);
    EXPECT_EQ(pic->Width(), 0);
    EXPECT_EQ(pic->Height(), 0);
  }
  // Just within the limits the same headers decode.
  EXPECT_EQ(TImageDecoder().Decode(".BMP", rle8(32767, 1))->Width(), 32767);
  EXPECT_EQ(TImageDecoder().Decode(".GIF", gif(8, 8, 1, 1))->Width(), 8);
}

// --- export through the map object ------------------------------------------------

TEST(ImagesExport, ImageFileExtensionChoosesTheConversion) {
  REQUIRE_CONVERT();
  const TBytes gif = MakeWithConvert(Halves + " -transparent blue", "GIF");
  const auto transparentGif = DecodeGif(gif);
  ASSERT_TRUE(transparentGif->Transparent());
  struct Case {
    // In "a.b/c" the dot belongs to a directory name, so the file has no extension and behaves
    // like "noext". The case of the letters does not matter.
    const char* ImageFile;
    // False for .png and .tif: no conversion applies to a platform picture under these names, so
    // nothing is written.
    bool Written;
    bool Transparent;  // the right half reads back transparent
  } cases[] = {
      {"a.gif", true, true},   {"a.GIF", true, true},   {"a.bmp", true, false}, {"a.JPEG", true, false},
      {"a.jpg", true, false},  {"noext", true, false},  {"a.wmf", true, true},  {"a.png", false, false},
      {"a.tif", false, false}, {"a.b/c", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ImageFile);
    TMapObj obj(nullptr);
    obj.Params.ImageFile = c.ImageFile;
    // The object takes ownership of the picture it is given, so every case needs a clone and the
    // original stays usable for the next one.
    obj.SetVCLImage(transparentGif->Clone());
    TempDir dir;
    // Neither node nor node/image exists yet, so a successful export has to create the directories
    // first.
    const std::string file = dir / "node/image/image.png";
    ASSERT_EQ(obj.SaveImageAsPng(file), c.Written);
    ASSERT_EQ(std::filesystem::exists(file), c.Written);
    if (!c.Written) continue;
    const auto png = ReadPng(file);
    ASSERT_TRUE(png);
    EXPECT_EQ(HexArgb(png->At(3, 3)), HexArgb(aRed));
    EXPECT_EQ(png->At(28, 3) >> 24, c.Transparent ? 0u : 255u);
  }
}

TEST(ImagesExport, ClonesShareWhatTheyShow) {
  const TBytes wmf = SampleWmf().Build();
  const auto pic = DecodeMetafile(wmf);
  // Clone returns the base type, so AsPlatform is needed to reach Argb and Kind. The copy must
  // keep the concrete type as well as the size and bytes.
  const auto copy = AsPlatform(pic->Clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Width(), 64);
  EXPECT_EQ(copy->FileBytes(), wmf);
  EXPECT_EQ(copy->Argb(36, 26), pic->Argb(36, 26));
  EXPECT_EQ(copy->Kind(), TPlatformKind::Metafile);

  const auto svg = TCairoPicture::FromSvg(Bytes(SvgText));
  const auto svgCopy = svg->Clone();
  EXPECT_EQ(svgCopy->Family(), TPictureFamily::Cairo);
  EXPECT_EQ(svgCopy->Width(), 40);
  EXPECT_EQ(svgCopy->FileBytes(), Bytes(SvgText));
  // A default-made picture, with nothing decoded in it, must also clone without trouble and stay
  // empty.
  EXPECT_EQ(TPlatformPicture().Clone()->Width(), 0);
}

// --- PNG compression: other bytes, the same pictures ---------------------------------

using kvtest::PngDifference;
using kvtest::ReadPngContents;

TBytes CairoPng(cairo_surface_t* s) {
  TBytes out;
  const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<TBytes*>(closure)->insert(static_cast<TBytes*>(closure)->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  EXPECT_EQ(cairo_surface_write_to_png_stream(s, append, &out), CAIRO_STATUS_SUCCESS);
  return out;
}

// The PNG file of a picture as it was written before the compression was
// chosen: libpng's defaults for a platform picture, cairo's own writer for
// an SVG picture.
TBytes PngAsBefore(const TElementPicture& pic, const std::string& ext) {
  if (const auto* svg = dynamic_cast<const TCairoPicture*>(&pic)) return CairoPng(svg->Pixels());
  TBytes out;
  TRgbPixels pixels;
  TColor key = clNone;
  const auto* platform = dynamic_cast<const TPlatformPicture*>(&pic);
  if (platform && platform->PngPixels(ext, pixels, key)) {
    EXPECT_TRUE(EncodePng(pixels, out, key, LibpngDefaults));
  }
  return out;
}

TEST(ImagesPngCompression, EveryKindOfPictureKeepsItsPixelsDepthColourTypeAndTransparency) {
  REQUIRE_CONVERT();
  const std::string photo = "-seed 7 -size 96x64 plasma:fractal";
  const std::string drawing = "-size 96x64 xc:white -fill red -draw 'circle 30,30 30,8' -fill blue "
                              "-draw 'rectangle 50,10 90,50' -fill lime -draw 'line 0,63 95,0'";
  const auto platform = [](std::unique_ptr<TPlatformPicture> p) {
    return std::shared_ptr<const TElementPicture>(std::move(p));
  };
  const auto bmp = [&](const std::string& args) { return platform(DecodeBitmap(MakeWithConvert(args, "BMP3"))); };
  const auto jpeg = [&](const std::string& args) { return platform(DecodeJpeg(MakeWithConvert(args, "JPG"))); };
  const auto transparentGif = platform(DecodeGif(MakeWithConvert(drawing + " -transparent blue", "GIF")));
  const auto metafile = platform(DecodeMetafile(SampleWmf().Build()));
  const std::shared_ptr<const TElementPicture> clearSvg = TCairoPicture::FromSvg(Bytes(SvgText));
  const std::shared_ptr<const TElementPicture> opaqueSvg = TCairoPicture::FromSvg(
      Bytes("<svg xmlns='http://www.w3.org/2000/svg' width='60' height='40'><rect width='60' height='40' fill='#8ce'/>"
            "<circle cx='30' cy='20' r='15' fill='#c33' stroke='#000'/></svg>"));
  const std::vector<int> noKey;
  const auto* gifPic = dynamic_cast<const TPlatformPicture*>(transparentGif.get());
  ASSERT_TRUE(gifPic && gifPic->Transparent());
  const TColor gifKey = gifPic->TransparentColor();
  const std::vector<int> gifTrns = {gifKey & 0xFF, (gifKey >> 8) & 0xFF, (gifKey >> 16) & 0xFF};
  const std::vector<int> wmfTrns = {0x12, 0x0B, 0x21};  // MetafileKeyColor
  struct Case {
    const char* What;
    std::shared_ptr<const TElementPicture> Pic;
    const char* Ext;
    int ColorType;
    bool HasTrns;
    std::vector<int> Trns;
  } cases[] = {
      {"BMP drawing", bmp(drawing + " -type TrueColor"), ".BMP", 2, false, noKey},
      {"BMP photograph", bmp(photo + " -type TrueColor"), ".BMP", 2, false, noKey},
      {"JPEG photograph", jpeg(photo + " -quality 85"), ".JPG", 2, false, noKey},
      {"JPEG drawing", jpeg(drawing + " -quality 85"), ".JPEG", 2, false, noKey},
      {"opaque GIF", platform(DecodeGif(MakeWithConvert(photo, "GIF"))), ".GIF", 2, false, noKey},
      {"GIF with a transparent colour", transparentGif, ".GIF", 2, true, gifTrns},
      {"that GIF as a bitmap", transparentGif, ".BMP", 2, false, noKey},
      {"metafile on its key colour", metafile, ".WMF", 2, true, wmfTrns},
      {"metafile as a bitmap", metafile, ".BMP", 2, false, noKey},
      {"SVG on a transparent ground", clearSvg, ".SVG", 6, false, noKey},
      {"opaque SVG", opaqueSvg, ".SVG", 2, false, noKey},
  };
  int drawings = 0, photographs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_GT(c.Pic->Width(), 0);
    TBytes png;
    ASSERT_TRUE(c.Pic->PngBytes(c.Ext, png));
    const auto now = ReadPngContents(png);
    const auto before = ReadPngContents(PngAsBefore(*c.Pic, c.Ext));
    ASSERT_TRUE(now && before);
    EXPECT_EQ(PngDifference(*before, *now), "");
    // What the files were before, which they still are.
    EXPECT_EQ(before->BitDepth, 8);
    EXPECT_EQ(before->ColorType, c.ColorType);
    EXPECT_EQ(before->HasTrns, c.HasTrns);
    EXPECT_EQ(before->Trns, c.Trns);
    EXPECT_EQ(now->Width, uint32_t(c.Pic->Width()));
    // Which of the two compressions the picture got.
    TBytes drawn;
    if (const auto* svg = dynamic_cast<const TCairoPicture*>(c.Pic.get())) {
      ASSERT_TRUE(EncodeSurfacePng(svg->Pixels(), drawn, DrawingCompression));
    } else {
      TRgbPixels pixels;
      TColor key = clNone;
      ASSERT_TRUE(dynamic_cast<const TPlatformPicture&>(*c.Pic).PngPixels(c.Ext, pixels, key));
      ASSERT_TRUE(EncodePng(pixels, drawn, key, DrawingCompression));
    }
    ++(png == drawn ? drawings : photographs);
  }
  EXPECT_GT(drawings, 0) << "some pictures are written as drawings";
  EXPECT_GT(photographs, 0) << "some as photographs";
}

// A surface of Width x Height pixels, each Pixel(x, y) as stored (ARGB32:
// premultiplied 0xAARRGGBB; RGB24: 0x00RRGGBB).
TSurfacePtr HandMadeSurface(cairo_format_t format, int w, int h, const std::function<uint32_t(int, int)>& pixel) {
  TSurfacePtr s(cairo_image_surface_create(format, w, h));
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = pixel(x, y);
      std::memcpy(data + y * stride + x * 4, &v, 4);
    }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// Every alpha (a column each) under colours that make every premultiplied
// level, some over their alpha as no drawing makes them.
uint32_t EveryAlpha(int x, int y) {
  const uint32_t a = uint32_t(x), c = uint32_t(y * 37) % 256;
  const uint32_t r = y < 8 ? std::min(c, a) : c, g = a - std::min(a, c / 2), b = (a * uint32_t(y)) / 16 % 256;
  return a << 24 | r << 16 | g << 8 | b;
}

TEST(ImagesPngCompression, SurfacesAreWrittenAsCairoWritesThem) {
  const auto colours = [](int x, int y) { return uint32_t(x * 6) << 16 | uint32_t(y * 8) << 8 | 0x40; };
  const auto opaque = [&](int x, int y) { return 0xFF000000u | colours(x, y); };
  const auto spareByteSet = [&](int x, int y) { return uint32_t(x * y + 1) << 24 | colours(x, y); };
  struct Case {
    const char* What;
    TSurfacePtr Surface;
    int ColorType;
  } cases[] = {
      {"every alpha", HandMadeSurface(CAIRO_FORMAT_ARGB32, 256, 16, EveryAlpha), 6},
      {"opaque", HandMadeSurface(CAIRO_FORMAT_ARGB32, 40, 30, opaque), 2},
      {"one pixel not quite opaque",
       HandMadeSurface(CAIRO_FORMAT_ARGB32, 40, 30,
                       [](int x, int y) { return x == 39 && y == 29 ? 0xFE7F7F7Fu : 0xFF336699u; }),
       6},
      {"nothing drawn", HandMadeSurface(CAIRO_FORMAT_ARGB32, 20, 10, [](int, int) { return 0u; }), 6},
      {"RGB24, its spare byte set", HandMadeSurface(CAIRO_FORMAT_RGB24, 20, 10, spareByteSet), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TBytes cairo = CairoPng(c.Surface.get());
    TBytes same, png;
    ASSERT_TRUE(EncodeSurfacePng(c.Surface.get(), same, LibpngDefaults));
    EXPECT_TRUE(same == cairo) << "with libpng's defaults, cairo's bytes";
    ASSERT_TRUE(EncodeSurfacePng(c.Surface.get(), png));
    const auto now = ReadPngContents(png), before = ReadPngContents(cairo);
    ASSERT_TRUE(now && before);
    EXPECT_EQ(PngDifference(*before, *now), "");
    EXPECT_EQ(now->ColorType, c.ColorType);
    EXPECT_EQ(now->BitDepth, 8);
    EXPECT_EQ(now->Background, (std::vector<int>{0, 255, 255, 255, 0})) << "cairo's white background";
  }
  TBytes untouched{1, 2, 3};
  const TSurfacePtr a8(cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8));
  EXPECT_FALSE(EncodeSurfacePng(a8.get(), untouched)) << "a format cairo's writer would convert first";
  EXPECT_FALSE(EncodeSurfacePng(nullptr, untouched));
  EXPECT_EQ(untouched, (TBytes{1, 2, 3}));
}

TEST(ImagesPngCompression, DrawingsAndPhotographsGetTheirOwnCompression) {
  // A pattern of a few colours repeated (as a hatching, a dithered fill or
  // a text is); a slope of colours with a grain; that photograph under a
  // band of the drawing, a sixth of its height: the photograph is the most
  // of it.
  TRgbPixels drawing{200, 240, {}}, photo{200, 240, {}}, underBand{200, 240, {}};
  static const uint8_t inks[5][3] = {{255, 255, 255}, {200, 30, 30}, {30, 30, 200}, {0, 0, 0}, {240, 200, 40}};
  uint32_t grain = 12345;
  for (int32_t y = 0; y < 240; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const uint8_t* ink = inks[(x * 7 + y * 3) % 5];
      drawing.Data.insert(drawing.Data.end(), ink, ink + 3);
      grain = grain * 1103515245u + 12345u;
      const auto noisy = [&](int v) { return static_cast<uint8_t>(v + int(grain >> 28)); };
      photo.Data.insert(photo.Data.end(), {noisy(x), noisy(y / 2 + 40), noisy((x + y) / 2)});
      const auto* from = y < 40 ? &drawing : &photo;
      underBand.Data.insert(underBand.Data.end(), from->Data.end() - 3, from->Data.end());
    }
  struct Case {
    const char* What;
    const TRgbPixels& Pixels;
    TPngCompression Expected;
  } cases[] = {{"drawing", drawing, DrawingCompression},
               {"photograph", photo, PhotoCompression},
               {"photograph under a drawn band", underBand, PhotoCompression}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TBytes chosen, expected, drawn, photographed;
    ASSERT_TRUE(EncodePng(c.Pixels, chosen));
    ASSERT_TRUE(EncodePng(c.Pixels, expected, clNone, c.Expected));
    EXPECT_TRUE(chosen == expected);
    ASSERT_TRUE(EncodePng(c.Pixels, drawn, clNone, DrawingCompression));
    ASSERT_TRUE(EncodePng(c.Pixels, photographed, clNone, PhotoCompression));
    EXPECT_EQ(chosen.size(), std::min(drawn.size(), photographed.size())) << "the smaller of the two";
  }
}

TEST(ImagesPngCompression, RenderedIsThePremultipliedColourOverTheBackground) {
  const TSurfacePtr s = HandMadeSurface(CAIRO_FORMAT_ARGB32, 256, 16, EveryAlpha);
  cairo_surface_t* surface = s.get();
  const TPlatformPicture pic(TPlatformPixels{TPlatformKind::Bitmap, cairo_surface_reference(surface), false, clNone},
                             TBytes{1});
  for (const TColor background : {clWhite, MetafileKeyColor, TColor{0x123456}, clBlack}) {
    SCOPED_TRACE(kvtest::Hex(background));
    const uint32_t bg[3] = {uint32_t(background) & 0xFF, (uint32_t(background) >> 8) & 0xFF,
                            (uint32_t(background) >> 16) & 0xFF};
    const TRgbPixels r = pic.Rendered(background);
    ASSERT_EQ(r.Data.size(), size_t(256 * 16 * 3));
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 256; ++x) {
        const uint32_t v = EveryAlpha(x, y), a = v >> 24;
        for (int i = 0; i < 3; ++i) {
          const uint32_t c = (v >> (16 - 8 * i)) & 0xFF;
          const auto expected = static_cast<uint8_t>(c + ((255 - a) * bg[i] + 127) / 255);
          if (r.Data[(size_t(y) * 256 + size_t(x)) * 3 + size_t(i)] != expected && wrong++ < 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << i;
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

// --- painting ------------------------------------------------------------------------

using render::TBitmap;
using render::TCairoCanvas;

// Brings a canvas pixel into the opaque ARGB form of the colour constants, so the alpha a bitmap
// stores cannot upset a comparison.
uint32_t CanvasArgb(const TBitmap& b, int x, int y) { return OpaqueOf(b.Pixel(x, y)); }

void FillCanvas(TCairoCanvas& c, TColor color, int w, int h) {
  // No outline is drawn, so the fill alone sets the pixels. Pen and brush keep these settings
  // afterwards.
  c.Pen.Style = render::psClear;
  c.Brush.Style = render::bsSolid;
  c.Brush.Color = color;
  c.FillRect({0, 0, w, h});
}

TEST(ImagesPaint, PictureSizeOfObjects) {
  TPicturePainter painter;
  TMapObj none(nullptr);
  // Start values that no picture can have, so the zeros expected further down prove that
  // PictureSize wrote them.
  int32_t w = -1, h = -1;
  EXPECT_FALSE(painter.PictureSize(none, w, h));
  TMapObj undecoded(nullptr);
  // Holds bytes but has no decoded size. PictureSize reports success with 0 x 0, unlike the object
  // without a picture, for which it returns false. A caller that divides by the size must allow
  // for this.
  undecoded.SetVCLImage(std::make_unique<TUndecodedPicture>(TPictureFamily::Platform, TBytes{1, 2, 3}));
  ASSERT_TRUE(painter.PictureSize(undecoded, w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  TMapObj wmf(nullptr);
  wmf.SetVCLImage(DecodeMetafile(SampleWmf().Build()));
  ASSERT_TRUE(painter.PictureSize(wmf, w, h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
}

TEST(ImagesPaint, PicturesAreStretchedIntoTheirTarget) {
  REQUIRE_CONVERT();
  const TBytes halves = MakeWithConvert(Halves + " -type TrueColor", "BMP3");
  const TBytes gif = MakeWithConvert(Halves + " -transparent blue", "GIF");
  const TBytes png = MakeWithConvert(Halves, "PNG");
  struct Case {
    const char* Name;
    const char* Kind;
    const TBytes* Data;
    // The transparent GIF expects lime on the right because its clear pixels must leave the canvas
    // as it was.
    uint32_t Left, Right;  // each half as painted over a lime canvas
    bool Exact;            // edges land on whole pixels (cairo pictures: as the canvas draws them)
  } cases[] = {
      {"bitmap", ".BMP", &halves, aRed, aBlue, true},
      {"transparent GIF", ".GIF", &gif, aRed, aLime, true},
      {"cairo PNG", ".PNG", &png, aRed, aBlue, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMapObj obj(nullptr);
    auto pic = TImageDecoder().Decode(c.Kind, *c.Data);
    ASSERT_EQ(pic->Width(), 32);
    // The object has a setter for each family, and the move empties pic, so the family is read
    // first and pic is not used afterwards.
    if (pic->Family() == TPictureFamily::Cairo)
      obj.SetCairoImage(std::move(pic));
    else
      obj.SetVCLImage(std::move(pic));
    TBitmap bmp(100, 60);
    {
      // The inner block ends the canvas before the bitmap's pixels are read, so no drawing is
      // still pending.
      TCairoCanvas canvas(bmp);
      FillCanvas(canvas, 0x00FF00, 100, 60);
      TPicturePainter().DrawPicture(obj, canvas, {10, 10, 74, 42});
    }
    // Twice the picture's size: 64 x 32 pixels from (10, 10).
    EXPECT_EQ(HexArgb(CanvasArgb(bmp, 20, 26)), HexArgb(c.Left));
    // Canvas column 60 maps back to picture column (60 - 10) / 2 = 25, in the right half, as
    // column 20 above maps to 5 in the left. The four checks that follow stay 4 or more pixels
    // outside the target, which leaves room for smoothing at the edges.
    EXPECT_EQ(HexArgb(CanvasArgb(bmp, 60, 26)), HexArgb(c.Right));
    EXPECT_EQ(HexArgb(CanvasArgb(bmp, 6, 26)), HexArgb(aLime));
    EXPECT_EQ(HexArgb(CanvasArgb(bmp, 40, 6)), HexArgb(aLime));
    EXPECT_EQ(HexArgb(CanvasArgb(bmp, 78, 26)), HexArgb(aLime));
    EXPECT_EQ(HexArgb(CanvasArgb(bmp, 40, 46)), HexArgb(aLime));
    if (c.Exact) {
      // Platform pictures fill the target exactly, edge pixels included,
      // the right and bottom edges excluded.
      EXPECT_EQ(HexArgb(CanvasArgb(bmp, 10, 10)), HexArgb(c.Left)) << "top-left pixel";
      // The target is {10, 10, 74, 42}, so its last pixel is (73, 41). Blending with the canvas
      // along the border would turn it into a mix with lime.
      EXPECT_EQ(HexArgb(CanvasArgb(bmp, 73, 41)), HexArgb(c.Right)) << "bottom-right pixel";
      EXPECT_EQ(HexArgb(CanvasArgb(bmp, 9, 26)), HexArgb(aLime));
      EXPECT_EQ(HexArgb(CanvasArgb(bmp, 40, 9)), HexArgb(aLime));
      EXPECT_EQ(HexArgb(CanvasArgb(bmp, 74, 26)), HexArgb(aLime)) << "right edge excluded";
      EXPECT_EQ(HexArgb(CanvasArgb(bmp, 20, 42)), HexArgb(aLime)) << "bottom edge excluded";
    }
  }
}

TEST(ImagesPaint, MetafileBackgroundLetsTheCanvasThrough) {
  TMapObj obj(nullptr);
  obj.SetVCLImage(DecodeMetafile(SampleWmf().Build()));
  TBitmap bmp(64, 48);
  {
    TCairoCanvas canvas(bmp);
    FillCanvas(canvas, 0x00FF00, 64, 48);
    // Painted at its own size, so canvas and picture coordinates are the same and the points can
    // be compared with those of the decoding test.
    TPicturePainter().DrawPicture(obj, canvas, {0, 0, 64, 48});
  }
  EXPECT_EQ(HexArgb(CanvasArgb(bmp, 36, 26)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(CanvasArgb(bmp, 4, 24)), HexArgb(aWhite));
  EXPECT_EQ(HexArgb(CanvasArgb(bmp, 60, 4)), HexArgb(aLime));
  EXPECT_EQ(HexArgb(CanvasArgb(bmp, 36, 8)), HexArgb(aLime));
}

TEST(ImagesPaint, ShrinkingAveragesFineDetail) {
  // A 64 x 64 checkerboard of single black and white pixels shrunk to 16 x 16:
  // a good scaler gives grey, not a pattern of black and white samples.
  TBytes rows;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Neighbours differ in both directions. A row is 64 x 3 = 192 bytes, a multiple of four, so
      // the rows need no padding.
      const uint8_t v = (x + y) % 2 ? 255 : 0;
      rows.insert(rows.end(), {v, v, v});
    }
  TMapObj obj(nullptr);
  obj.SetVCLImage(DecodeBitmap(BuildBmp(64, 64, 24, 0, {}, rows)));
  TBitmap bmp(16, 16);
  {
    TCairoCanvas canvas(bmp);
    // Every target pixel stands for a 4 x 4 block with 8 black and 8 white pixels, whose average
    // is 127.5.
    TPicturePainter().DrawPicture(obj, canvas, {0, 0, 16, 16});
  }
  for (int y : {3, 8, 12})
    for (int x : {3, 8, 12}) {
      const int grey = Ch(CanvasArgb(bmp, x, y), 8);
      // The limits lie evenly around 127.5. Picking single source pixels would give 0 or 255 and
      // fail on one side or the other.
      EXPECT_GT(grey, 100) << x << "," << y;
      EXPECT_LT(grey, 155) << x << "," << y;
    }
}

TEST(ImagesPaint, ThumbnailFitsThePicture) {
  REQUIRE_CONVERT();
  TMapObj obj(nullptr);
  obj.Params.ObjType = otImage;
  obj.SetVCLImage(DecodeBitmap(MakeWithConvert(Halves + " -type TrueColor", "BMP3")));
  // Without convert's picture the thumbnail would have nothing to fit, so the size is confirmed
  // before painting.
  ASSERT_EQ(obj.GetPicture()->Width(), 32);
  TPicturePainter painter;
  TBitmap bmp(100, 100);
  // The scale is the smaller of 100 / 32 and 100 / 16, that is 3.125, which keeps the proportions.
  // The height of 50 leaves 25 rows above and below, and these must be white.
  render::PaintToBitmap(obj, bmp, &painter);
  // 32 x 16 fitted into 100 x 100: 100 x 50 from row 25.
  EXPECT_EQ(HexArgb(CanvasArgb(bmp, 20, 50)), HexArgb(aRed));
  EXPECT_EQ(HexArgb(CanvasArgb(bmp, 80, 50)), HexArgb(aBlue));
  EXPECT_EQ(HexArgb(CanvasArgb(bmp, 50, 10)), HexArgb(aWhite));
  EXPECT_EQ(HexArgb(CanvasArgb(bmp, 50, 90)), HexArgb(aWhite));
}

}  // namespace
}  // namespace kv::images
