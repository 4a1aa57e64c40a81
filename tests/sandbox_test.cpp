// The picture helper: pictures decoded in it come out as they do in this
// process; pictures that crash it, loop, sleep or eat memory are dropped
// within the limits and reported, the run goes on; the helper can reach no
// network, start nothing, write no file and signal no other process; it ends
// with the converter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/sanitizer.h"
#include "converter/pipeline.h"
#include "images/cairopicture.h"
#include "images/decoder.h"
#include "images/painter.h"
#include "images/pictureprotocol.h"
#include "images/sandbox.h"
#include "kvbuilder.h"
#include "misbehavingdecoder.h"
#include "model/elements.h"
#include "picturesamples.h"
#include "render/canvas.h"
#include "testutil.h"

namespace kv::images {
namespace {

using kvtest::TempDir;
using namespace kvtest::pictures;

// Tests that send the misbehaving kinds (.ABORT, .SPIN, .SLEEP, .HOG, .NET, .SAY and so on) take
// their sandbox from here, with the helper at TEST_PICTURE_HELPER. Tests of ordinary kinds call
// Create() without a path.
std::shared_ptr<TPictureSandbox> TestSandbox(const TSandboxLimits& limits = {}) {
  return TPictureSandbox::Create(limits, TEST_PICTURE_HELPER);
}

// Every pixel of an ARGB32 surface, as stored.
std::vector<uint32_t> SurfacePixels(cairo_surface_t* s) {
  std::vector<uint32_t> px;
  // A null surface gives an empty list, so two null surfaces compare as equal; callers must check
  // by other means that a picture was decoded at all.
  if (!s) return px;
  // Cairo may still hold pending drawing; it must be flushed before the pixel memory is read
  // directly.
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  // Rows are found by the stride, which can be larger than 4 * w; padding at the end of a row is
  // never compared.
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      std::memcpy(&v, data + y * stride + x * 4, 4);
      px.push_back(v);
    }
  }
  return px;
}

// One line per message, the dropped pictures first; empty when both lists are. Unavailable is left
// out, so a test that cares about a helper that did not start has to look at that field itself.
std::string JoinedReport(const TSandboxReport& r) {
  std::string all;
  for (const auto* list : {&r.Dropped, &r.NotDrawn})
    for (const std::string& t : *list) all += t + "\n";
  return all;
}

// --- pictures as this process decodes them --------------------------------------

struct KindCase {
  std::string Kind, Name;
  TBytes Bytes;
  std::string Ext;  // the picture's file name extension, for its PNG
};

// Four of the samples are made at run time by MakeWithConvert, so a test using this list needs
// REQUIRE_CONVERT first. The GIF has a transparent colour, which gives the comparison of
// Transparent() and TransparentColor() something to find.
std::vector<KindCase> EveryKind() {
  return {{".BMP", "bitmap", MakeWithConvert(Halves + " -type TrueColor", "BMP3"), ".BMP"},
          {".JPG", "jpeg", MakeWithConvert(Halves, "JPEG"), ".JPG"},
          {".GIF", "transparent gif", MakeWithConvert(Halves + " -transparent blue", "GIF"), ".GIF"},
          {".WMF", "metafile", SampleWmf().Build(), ".WMF"},
          {".PNG", "png", MakeWithConvert(Halves, "PNG"), ".PNG"},
          {".SVG", "svg", Bytes(SvgText), ".SVG"}};
}

TEST(PictureSandbox, EveryKindComesOutAsThisProcessDecodesIt) {
  REQUIRE_CONVERT();
  const auto sandbox = TPictureSandbox::Create();
  TempDir dir;
  for (const KindCase& c : EveryKind()) {
    SCOPED_TRACE(c.Name);
    // Without this check and the one on the width below, two failed decodings would agree with
    // each other and the test would pass on nothing.
    ASSERT_FALSE(c.Bytes.empty());
    const auto here = TImageDecoder().Decode(c.Kind, c.Bytes);
    const auto there = sandbox->Decode(c.Kind, c.Bytes);
    ASSERT_GT(here->Width(), 0);
    EXPECT_EQ(there->Family(), here->Family());
    EXPECT_EQ(there->Width(), here->Width());
    EXPECT_EQ(there->Height(), here->Height());
    // The picture from the helper must still carry the original file bytes, not only the decoded
    // pixels.
    EXPECT_EQ(there->FileBytes(), c.Bytes);
    // The class of the local result decides which properties are compared. The helper's result
    // must then be of the same class, and the ASSERT on the cast stops the test before a null
    // pointer is used.
    if (const auto* p = dynamic_cast<const TPlatformPicture*>(here.get())) {
      const auto* q = dynamic_cast<const TPlatformPicture*>(there.get());
      ASSERT_TRUE(q);
      EXPECT_EQ(q->Kind(), p->Kind());
      EXPECT_EQ(q->Transparent(), p->Transparent());
      EXPECT_EQ(HexArgb(q->TransparentColor()), HexArgb(p->TransparentColor()));
      EXPECT_EQ(SurfacePixels(q->Surface()), SurfacePixels(p->Surface()));
    } else {
      const auto* p2 = dynamic_cast<const TCairoPicture*>(here.get());
      const auto* q = dynamic_cast<const TCairoPicture*>(there.get());
      ASSERT_TRUE(p2 && q);
      EXPECT_EQ(q->IsSvg(), p2->IsSvg());
      EXPECT_EQ(SurfacePixels(q->Pixels()), SurfacePixels(p2->Pixels()));
    }
    // The PNG files of both are the same file.
    ASSERT_TRUE(here->WritePng(dir / "here.png", c.Ext));
    ASSERT_TRUE(there->WritePng(dir / "there.png", c.Ext));
    EXPECT_EQ(kvtest::ReadFile(dir / "there.png"), kvtest::ReadFile(dir / "here.png"));
  }
  EXPECT_EQ(JoinedReport(sandbox->TakeReport()), "");
}

TEST(PictureSandbox, UndecodableBytesGiveEmptyPicturesWithoutReport) {
  const auto sandbox = TPictureSandbox::Create();
  const TBytes junk = Bytes("not a picture at all");
  const struct {
    std::string Kind;
    TPictureFamily Family;
  } cases[] = {{".BMP", TPictureFamily::Platform}, {".JPEG", TPictureFamily::Platform},
               {".GIF", TPictureFamily::Platform}, {".WMF", TPictureFamily::Platform},
               {".PNG", TPictureFamily::Cairo},    {".SVG", TPictureFamily::Cairo},
               {".TIFF", TPictureFamily::Platform}, {".svg", TPictureFamily::Cairo}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    const auto pic = sandbox->Decode(c.Kind, junk);
    EXPECT_EQ(pic->Width(), 0);
    EXPECT_EQ(pic->Family(), c.Family);
  }
  // Taking the report also empties it, as the crash test below relies on, so it is kept in a
  // variable to check both the lists and Unavailable.
  const TSandboxReport report = sandbox->TakeReport();
  EXPECT_EQ(JoinedReport(report), "");
  EXPECT_EQ(report.Unavailable, "");
}

// An SVG document decoded in the helper is drawn afresh at each size, also
// where only part of the cell shows, as the canvas draws it directly.
TEST(PictureSandbox, SvgIsDrawnAtTheCellsSize) {
  const auto sandbox = TPictureSandbox::Create();
  const TBytes svg = Bytes(SvgText);
  TMapObj obj(nullptr);
  obj.SetCairoImage(sandbox->Decode(".SVG", svg));
  ASSERT_EQ(obj.GetPicture()->Width(), 40);
  render::TCairoImage direct;
  direct.LoadSVGFromBuffer(svg.data(), svg.size());
  const struct {
    std::string Name;
    int W, H;
    // Right and bottom belong to the cell: {5, 7, 44, 26} is 44 - 5 + 1 = 40 wide and 26 - 7 + 1 =
    // 20 high, the document's own size. {13, 9, 172, 88} is 160 by 80, four times that.
    TRect Cell;
  } cases[] = {{"own size", 60, 40, {5, 7, 44, 26}},
               {"enlarged at an odd place", 200, 120, {13, 9, 172, 88}},
               {"partly outside the canvas", 100, 60, {-30, 20, 129, 99}},
               {"wider than a tile", 2300, 40, {-10, 0, 2289, 39}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    render::TBitmap viaHelper(c.W, c.H), reference(c.W, c.H);
    {
      // Both canvases live only in their own block, so they are gone before the bitmaps are read
      // below.
      render::TCairoCanvas canvas(viaHelper, &viaHelper);
      TPicturePainter().DrawPicture(obj, canvas, c.Cell);
    }
    {
      render::TCairoCanvas canvas(reference, &reference);
      canvas.StretchDrawImage(c.Cell, &direct);
    }
    int differing = 0, inked = 0;
    for (int y = 0; y < c.H; ++y) {
      for (int x = 0; x < c.W; ++x) {
        const TColor a = viaHelper.Pixel(x, y), b = reference.Pixel(x, y);
        // Counting the non-white pixels of the reference proves that something was drawn; two
        // blank bitmaps would otherwise match perfectly.
        if (b != clWhite) ++inked;
        if (!NearArgb(OpaqueOf(a), OpaqueOf(b), 2)) ++differing;
      }
    }
    EXPECT_GT(inked, 100);
    EXPECT_EQ(differing, 0);
  }
  EXPECT_EQ(JoinedReport(sandbox->TakeReport()), "");
}

// --- pictures the helper cannot finish ------------------------------------------

TEST(PictureSandbox, CrashedHelperLosesThePictureNotTheRun) {
  REQUIRE_CONVERT();
  const auto sandbox = TestSandbox();
  const TBytes bmp = MakeWithConvert(Halves + " -type TrueColor", "BMP3");
  ASSERT_EQ(sandbox->Decode(".BMP", bmp)->Width(), 32);
  // The pid is read after a first successful decoding, when a helper is certainly running, so that
  // it can be compared with the pid after the crash.
  const pid_t first = sandbox->HelperPid();
  ASSERT_GT(first, 0);

  const auto lost = sandbox->Decode(".ABORT", bmp);
  EXPECT_EQ(lost->Width(), 0);
  const TSandboxReport report = sandbox->TakeReport();
  ASSERT_EQ(report.Dropped.size(), 1u) << JoinedReport(report);
  // The reason names the signal that ended the helper, which tells a crash apart from a limit that
  // was exceeded.
  EXPECT_NE(report.Dropped[0].find("immagine ABORT scartata: il programma delle immagini si è interrotto (segnale 6, "
                                   "SIGABRT)"),
            std::string::npos)
      << report.Dropped[0];
  // These are the default limits, since TestSandbox() was called without any: 2 s of computing and
  // 1024 MB.
  EXPECT_NE(report.Dropped[0].find("limiti: 2 s di calcolo, 1024 MB di memoria"), std::string::npos);

  // The next picture is decoded by a new helper.
  EXPECT_EQ(sandbox->Decode(".BMP", bmp)->Width(), 32);
  EXPECT_GT(sandbox->HelperPid(), 0);
  EXPECT_NE(sandbox->HelperPid(), first);
  EXPECT_EQ(JoinedReport(sandbox->TakeReport()), "");
}

TEST(PictureSandbox, PicturesOverTheLimitsAreDropped) {
  struct Case {
    std::string Name, Kind;
    // In order: seconds of computing, bytes of memory, seconds to wait for an answer. Each case
    // makes one of them tight and leaves the others roomy, so that the expected reason is the one
    // met first. For .SLEEP the wait of 1 s ends before the 2 s of computing could be used up.
    TSandboxLimits Limits;
    std::string Reason;
  };
  std::vector<Case> cases = {
      {"endless work", ".SPIN", {0.5, uint64_t{1} << 30, 30}, "elaborazione oltre il limite di 0.5 s di calcolo"},
      {"no answer", ".SLEEP", {2, uint64_t{1} << 30, 1}, "nessuna risposta entro 1 s"},
  };
#ifndef KV_SANITIZER_MEMORY
  // (A sanitizer's shadow memory does not fit an address-space limit.)
  cases.push_back({"memory", ".HOG", {10, uint64_t{512} << 20, 30}, "memoria esaurita"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto sandbox = TestSandbox(c.Limits);
    EXPECT_EQ(sandbox->Decode(c.Kind, TBytes{1, 2, 3})->Width(), 0);
    const TSandboxReport report = sandbox->TakeReport();
    ASSERT_EQ(report.Dropped.size(), 1u) << JoinedReport(report);
    EXPECT_NE(report.Dropped[0].find(c.Reason), std::string::npos) << report.Dropped[0];
    // This must be checked before the next Decode, which starts a new helper and so gives a valid
    // pid again.
    EXPECT_EQ(sandbox->HelperPid(), -1) << "the helper over a limit is gone";
    // And the sandbox goes on with the next picture.
    EXPECT_EQ(sandbox->Decode(".SVG", Bytes(SvgText))->Width(), 40);
  }
}

// What a picture tries that the helper must not do: it works in this process
// (so the try is real) and fails in the helper.
TEST(PictureSandbox, HelperCannotReachNetworkProcessesOrFiles) {
  TempDir dir;
  // Two separate files, so that the one that exists afterwards shows which process managed to
  // write.
  const std::string inProcessFile = dir / "written-here", helperFile = dir / "written-there";
  const auto sandbox = TestSandbox();
  const kvtest::TMisbehavingDecoder here;
  const struct {
    std::string Kind;
    TBytes Here, There;
  } cases[] = {{".NET", {}, {}},
               {".WRITE", Bytes(inProcessFile), Bytes(helperFile)},
               {".FORK", {}, {}},
               {".EXEC", {}, {}},
               {".SIGNAL", {}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    // Width 1 is the decoder's sign that the forbidden act succeeded, width 0 that it failed.
    EXPECT_EQ(here.Decode(c.Kind, c.Here)->Width(), 1) << "works in this process";
    EXPECT_EQ(sandbox->Decode(c.Kind, c.There)->Width(), 0) << "refused in the helper";
  }
  EXPECT_TRUE(std::filesystem::exists(inProcessFile));
  EXPECT_FALSE(std::filesystem::exists(helperFile));
  // A refused act is not a lost picture: the helper survives it and answers with an empty picture,
  // so nothing is reported as dropped.
  EXPECT_EQ(JoinedReport(sandbox->TakeReport()), "");
}

// How a try ended: "worked", the name of its errno, or the signal that
// ended the process it ran in.
std::string Outcome(int code) {
  if (code == 0) return "worked";
  if (code < 0) return std::string("killed by SIG") + (::sigabbrev_np(-code) ? ::sigabbrev_np(-code) : "?");
  const char* name = ::strerrorname_np(code);
  return name ? name : std::to_string(code);
}

// What `run` gives in a process of its own, without the helper's filter and
// in a session of its own (with no terminal to hang up): its errno, 0 when
// it worked, or minus the signal that ended it.
template <class Run>
int Unconfined(const Run& run) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    errno = 0;
    ::_exit(run());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -SIGCHLD;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Every rule of the helper's system call filter, and every condition on an
// argument, meets a try (helpertries.h) that the kernel answers otherwise
// without the filter; what the filter lets through is answered in the
// helper as here.
TEST(PictureSandbox, FilterAnswersEveryTry) {
  TempDir dir;
  const std::string file = dir / "file";
  const bool root = ::geteuid() == 0;
  const auto sandbox = TestSandbox();
  for (const kvtest::THelperTry& t : kvtest::FilterTries()) {
    SCOPED_TRACE(t.Name);
    kvtest::WriteFile(file, std::string("bytes"));
    std::filesystem::remove(file + ".new");
    const auto pic = sandbox->Decode(".TRY", Bytes(std::string(t.Name) + "\n" + file));
    const std::string report = JoinedReport(sandbox->TakeReport());
    EXPECT_EQ(kvtest::ReadFile(file), "bytes") << "the helper changed the file";
    EXPECT_FALSE(std::filesystem::exists(file + ".new")) << "the helper made a file";
    const int here = Unconfined([&] { return t.Run(file) < 0 ? errno : 0; });
    EXPECT_GE(here, 0) << Outcome(here);

    const int refused = t.Refused == kvtest::Killed ? -SIGSYS : t.Refused;
    if (t.Refused != 0 && (root || !t.RootOnly)) {
      EXPECT_NE(Outcome(here), Outcome(refused)) << "the kernel answers the try otherwise";
    }
    if (t.Refused == kvtest::Killed) {
      EXPECT_EQ(pic->Width(), 0);
      EXPECT_NE(report.find("(segnale " + std::to_string(SIGSYS) + ", SIGSYS)"), std::string::npos) << report;
      continue;
    }
    EXPECT_EQ(report, "");
    ASSERT_GT(pic->Width(), 0);
    EXPECT_EQ(Outcome(pic->Width() - 1), Outcome(t.Refused != 0 ? refused : here)) << "in the helper";
  }
}

// Each allocation function of the helper that fails drops the picture being
// decoded, which a library may have finished without the memory; what fails
// for another reason fails as glibc's own function does, and the picture
// stays.
TEST(PictureSandbox, FailedAllocationsDropThePicture) {
#ifdef KV_SANITIZER_MEMORY
  GTEST_SKIP() << "the sanitizer's allocator stands for the helper's";
#endif
  for (const kvtest::TAllocationTry& t : kvtest::AllocationTries()) {
    SCOPED_TRACE(t.Name);
    errno = 0;
    const int here = t.Run();  // glibc's functions: the helper's are linked into the helper only
    if (t.Fails) {
      EXPECT_EQ(Outcome(here), "ENOMEM") << "the request fails here too";
    }
    const auto sandbox = TestSandbox();
    const auto pic = sandbox->Decode(".ALLOC", Bytes(t.Name));
    const TSandboxReport report = sandbox->TakeReport();
    if (t.Fails) {
      EXPECT_EQ(pic->Width(), 0);
      EXPECT_EQ(JoinedReport(report),
                "immagine ALLOC scartata: memoria esaurita (limiti: 2 s di calcolo, 1024 MB di memoria)\n");
      EXPECT_EQ(sandbox->HelperPid(), -1) << "the helper with its memory spent is gone";
    } else {
      EXPECT_EQ(JoinedReport(report), "");
      ASSERT_GT(pic->Width(), 0);
      EXPECT_EQ(Outcome(pic->Width() - 1), Outcome(here));
    }
  }
}

// Messages of the libraries in the helper reach the converter's standard
// error, also when it is a file.
TEST(PictureSandbox, LibraryMessagesGoToStandardError) {
  TempDir dir;
  const int saved = ::dup(2);
  const int file = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);
  const auto sandbox = TestSandbox();  // the helper starts with the file as standard error
  // The width is only stored here and checked after standard error is restored. A fatal assertion
  // at this point would leave the test function with descriptor 2 still pointing at the file, for
  // all later tests too.
  const int32_t width = sandbox->Decode(".SAY", TBytes{1})->Width();
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_EQ(width, 1);
  EXPECT_EQ(kvtest::ReadFile(dir / "err.txt"), "a message from a library\n");
  EXPECT_EQ(JoinedReport(sandbox->TakeReport()), "");
}

TEST(PictureSandbox, MissingHelperIsSaidOnce) {
  const auto sandbox = TPictureSandbox::Create({}, "/nonexistent/kvconv-picture");
  EXPECT_EQ(sandbox->Decode(".SVG", Bytes(SvgText))->Width(), 0);
  EXPECT_EQ(sandbox->Decode(".BMP", TBytes{1})->Width(), 0);
  // Two pictures were asked for, yet the missing helper fills the single Unavailable text and adds
  // no line per picture to the lists.
  const TSandboxReport report = sandbox->TakeReport();
  EXPECT_NE(report.Unavailable.find("/nonexistent/kvconv-picture"), std::string::npos) << report.Unavailable;
  EXPECT_EQ(JoinedReport(report), "");
}

// A converter killed while its helper works takes the helper with it.
TEST(PictureSandbox, HelperEndsWithTheConverter) {
  // The pipe brings the helper's pid from the forked converter to the test, which has no other way
  // to learn it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t converter = ::fork();
  ASSERT_GE(converter, 0);
  if (converter == 0) {
    ::close(fds[0]);
    // Limits of 1000 s keep the helper from being stopped by them while the test waits, so its end
    // can only come from the converter's.
    const auto sandbox = TestSandbox({1000, uint64_t{1} << 30, 1000});
    // A quick picture first, to get the helper started: its pid must be sent before .SPIN, because
    // that call does not return in time.
    sandbox->Decode(".SVG", Bytes(SvgText));
    const pid_t helper = sandbox->HelperPid();
    // The child leaves through _exit, so it neither returns into the test runner nor runs the exit
    // handlers and buffered output copied from the parent.
    if (::write(fds[1], &helper, sizeof helper) != sizeof helper) ::_exit(1);
    sandbox->Decode(".SPIN", TBytes{1});  // works until killed
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end, so it does not itself keep the read below waiting if
  // the child ends without sending a pid.
  pid_t helper = -1;
  ASSERT_EQ(::read(fds[0], &helper, sizeof helper), ssize_t(sizeof helper));
  ::close(fds[0]);
  ASSERT_GT(helper, 0);
  ::kill(converter, SIGKILL);
  ::waitpid(converter, nullptr, 0);
  // Gone, or a zombie waiting for the system to reap it.
  auto running = [helper] {
    // The first three fields of stat are the pid, the name in parentheses and the state letter. If
    // the process is gone the file cannot be opened, the extraction fails and the result is false.
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  // The helper may end a little after the converter, so the test polls: 500 times 10 ms, at most
  // about 5 s.
  for (int i = 0; i < 500 && running(); ++i) ::usleep(10000);
  EXPECT_FALSE(running());
}

// --- answers and requests that do not fit ------------------------------------------

namespace proto = protocol;

proto::TReply Bitmap(int32_t w, int32_t h) {
  proto::TReply r;
  r.Status = proto::stDone;
  r.PlatformKind = uint32_t(TPlatformKind::Bitmap);
  r.Width = r.PixelsWidth = w;
  r.Height = r.PixelsHeight = h;
  return r;
}
proto::TReply SvgDocument(int32_t w, int32_t h) {
  proto::TReply r;
  r.Status = proto::stDone;
  r.Family = proto::fmCairo;
  r.Svg = 1;
  r.Width = w;
  r.Height = h;
  return r;
}
proto::TReply Refusal(uint32_t reasonLength) {
  proto::TReply r;
  r.Status = proto::stRefused;
  r.ReasonLength = reasonLength;
  return r;
}
template <class T>
proto::TReply With(proto::TReply r, T proto::TReply::*field, T value) {
  r.*field = value;
  return r;
}
proto::TReply WithPixels(proto::TReply r, int32_t w, int32_t h) {
  r.PixelsWidth = w;
  r.PixelsHeight = h;
  return r;
}

constexpr uint32_t Pixel = 0x40404040;  // premultiplied: a dark grey a quarter opaque
const TRect DrawnPart{2, 1, 6, 4};       // of a cell of 8 x 6, so 4 x 3 pixels

// The bytes of the kind .REPLY: each answer after its length; an answer is
// its header, `reason`, and the pixels the header says (up to a megabyte).
TBytes Answers(const std::vector<std::pair<proto::TReply, std::string>>& answers) {
  std::string all;
  for (const auto& [r, reason] : answers) {
    std::string a(reinterpret_cast<const char*>(&r), sizeof r);
    a += reason;
    if (r.PixelsWidth > 0 && r.PixelsHeight > 0 && int64_t{r.PixelsWidth} * r.PixelsHeight <= (1 << 18)) {
      for (int64_t i = 0; i < int64_t{r.PixelsWidth} * r.PixelsHeight; ++i)
        a.append(reinterpret_cast<const char*>(&Pixel), 4);
    }
    const uint32_t size = uint32_t(a.size());
    all.append(reinterpret_cast<const char*>(&size), 4);
    all += a;
  }
  return Bytes(all);
}

// What the converter takes from its helper: an answer that does not fit the
// request, or whose lengths and sizes do not fit the protocol and the
// picture limits, is refused before anything it claims is allocated or
// read, and the picture dropped as the helper's fault; answers that fit, up
// to each bound, are taken.
TEST(PictureSandbox, AnswersThatDoNotFitAreRefused) {
  const std::string longest(proto::MaxReasonLength, 'r');
  const int32_t side = render::TBitmap::MaxSide;
  const struct {
    std::string Name;
    proto::TReply Reply;
    std::string Reason;
    bool Drawing;  // the answer to a drawing of DrawnPart, after an empty decoding
    bool Fits;
  } cases[] = {
      {"empty", proto::TReply{}, "", false, true},
      {"bitmap", Bitmap(2, 1), "", false, true},
      {"metafile", With(Bitmap(2, 1), &proto::TReply::PlatformKind, uint32_t(TPlatformKind::Metafile)), "", false, true},
      {"PNG picture", With(Bitmap(2, 1), &proto::TReply::Family, uint32_t(proto::fmCairo)), "", false, true},
      {"SVG document", SvgDocument(3, 2), "", false, true},
      {"SVG document of the largest size", SvgDocument(side, side), "", false, true},
      {"SVG document with its pixels", WithPixels(SvgDocument(3, 2), 3, 2), "", false, true},
      {"refusal with the longest reason", Refusal(proto::MaxReasonLength), longest, false, true},
      {"drawing", WithPixels(SvgDocument(8, 6), 4, 3), "", true, true},

      {"another magic", With(Bitmap(2, 1), &proto::TReply::Magic, proto::ReplyMagic + 1), "", false, false},
      {"unknown status", With(proto::TReply{}, &proto::TReply::Status, uint32_t(proto::stRefused) + 1), "", false, false},
      {"unknown family", With(Bitmap(2, 1), &proto::TReply::Family, uint32_t(proto::fmCairo) + 1), "", false, false},
      {"reason over the longest", Refusal(proto::MaxReasonLength + 1), longest + "r", false, false},
      {"negative pixel width", WithPixels({}, -1, 0), "", false, false},
      {"negative pixel height", WithPixels({}, 0, -1), "", false, false},
      {"pixels of an empty answer", WithPixels({}, 1, 1), "", false, false},
      {"pixels of a refusal", WithPixels(Refusal(0), 1, 1), "", false, false},
      {"pixels over the picture limits", Bitmap(MaxPictureSide + 1, 1), "", false, false},
      {"bitmap without pixels", WithPixels(Bitmap(2, 1), 0, 0), "", false, false},
      {"bitmap of no size", Bitmap(0, 0), "", false, false},
      {"PNG picture without pixels",
       WithPixels(With(Bitmap(2, 1), &proto::TReply::Family, uint32_t(proto::fmCairo)), 0, 0), "", false, false},
      {"pixels narrower than the bitmap", With(Bitmap(2, 1), &proto::TReply::Width, 3), "", false, false},
      {"pixels lower than the bitmap", With(Bitmap(2, 1), &proto::TReply::Height, 2), "", false, false},
      {"empty platform kind", With(Bitmap(2, 1), &proto::TReply::PlatformKind, uint32_t(TPlatformKind::Empty)), "",
       false, false},
      {"unknown platform kind",
       With(Bitmap(2, 1), &proto::TReply::PlatformKind, uint32_t(TPlatformKind::Metafile) + 1), "", false, false},
      {"SVG document of no width", SvgDocument(0, 2), "", false, false},
      {"SVG document of no height", SvgDocument(3, 0), "", false, false},
      {"SVG document too wide", SvgDocument(side + 1, 2), "", false, false},
      {"SVG document too high", SvgDocument(3, side + 1), "", false, false},
      {"SVG document's pixels of another width", WithPixels(SvgDocument(3, 2), 2, 2), "", false, false},
      {"SVG document's pixels of another height", WithPixels(SvgDocument(3, 2), 3, 1), "", false, false},
      {"drawing wider than the part", WithPixels(SvgDocument(8, 6), 5, 3), "", true, false},
      {"drawing lower than the part", WithPixels(SvgDocument(8, 6), 4, 2), "", true, false},
  };
  const std::string refused = "risposta non valida del programma delle immagini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto sandbox = TestSandbox();
    const auto pic = sandbox->Decode(".REPLY", c.Drawing ? Answers({{proto::TReply{}, ""}, {c.Reply, c.Reason}})
                                                         : Answers({{c.Reply, c.Reason}}));
    if (!c.Drawing) {
      const std::string report = JoinedReport(sandbox->TakeReport());
      if (!c.Fits) {
        EXPECT_EQ(report, "immagine REPLY scartata: " + refused + " (limiti: 2 s di calcolo, 1024 MB di memoria)\n");
        EXPECT_EQ(pic->Width(), 0);
      } else if (c.Reply.Status == proto::stRefused) {
        EXPECT_EQ(report, "immagine REPLY scartata: " + c.Reason + " (limiti: 2 s di calcolo, 1024 MB di memoria)\n");
      } else {
        EXPECT_EQ(report, "");
        EXPECT_EQ(pic->Width(), c.Reply.Status == proto::stDone ? c.Reply.Width : 0);
        EXPECT_EQ(pic->Height(), c.Reply.Status == proto::stDone ? c.Reply.Height : 0);
      }
      continue;
    }
    // (The helper that broke the protocol is replaced, and the new one finds
    // no document in the bytes.)
    const TSurfacePtr drawn = sandbox->RenderSvg(Bytes("no document"), 8, 6, DrawnPart);
    EXPECT_EQ(JoinedReport(sandbox->TakeReport()), "");
    if (!c.Fits) {
      EXPECT_FALSE(drawn);
      continue;
    }
    ASSERT_TRUE(drawn);
    EXPECT_EQ(SurfacePixels(drawn.get()), std::vector<uint32_t>(12, Pixel));
    EXPECT_EQ(cairo_image_surface_get_width(drawn.get()), 4);
  }
}

// Peak memory of this process, in bytes.
int64_t PeakMemory() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return int64_t{u.ru_maxrss} * 1024;
}

// An answer that claims a reason of 4 GiB is refused before the room for it
// is made.
TEST(PictureSandbox, ClaimedReasonIsNotAllocated) {
  const auto sandbox = TestSandbox();
  const int64_t before = PeakMemory();
  EXPECT_EQ(sandbox->Decode(".REPLY", Answers({{Refusal(UINT32_MAX), ""}}))->Width(), 0);
  EXPECT_EQ(JoinedReport(sandbox->TakeReport()),
            "immagine REPLY scartata: risposta non valida del programma delle immagini (limiti: 2 s di calcolo, 1024 "
            "MB di memoria)\n");
  EXPECT_LT(PeakMemory() - before, int64_t{256} << 20);
}

// What the converter cannot ask in the protocol it does not ask: a kind
// longer than the longest, a drawing of a part outside its cell or over the
// picture limits. Such a picture is empty, and no helper is started for it.
TEST(PictureSandbox, RequestsThatDoNotFitAreNotAsked) {
  const TBytes svg = Bytes(SvgText);
  const std::string longest = ".SVG" + std::string(proto::MaxKindLength - 4, 'X');
  const struct {
    std::string Name, Kind;
    int32_t CellW, CellH;
    TRect Part;
    bool Asked;
  } cases[] = {
      {"kind of the longest", longest, 0, 0, {}, true},
      {"kind over the longest", longest + "X", 0, 0, {}, false},
      {"whole cell", "", 8, 6, {0, 0, 8, 6}, true},
      {"no cell width", "", 0, 6, {0, 0, 0, 6}, false},
      {"no cell height", "", 8, 0, {0, 0, 8, 0}, false},
      {"part left of the cell", "", 8, 6, {-1, 0, 8, 6}, false},
      {"part above the cell", "", 8, 6, {0, -1, 8, 6}, false},
      {"part right of the cell", "", 8, 6, {0, 0, 9, 6}, false},
      {"part below the cell", "", 8, 6, {0, 0, 8, 7}, false},
      {"empty part", "", 8, 6, {4, 0, 4, 6}, false},
      {"part over the picture limits", "", MaxPictureSide + 1, 1, {0, 0, MaxPictureSide + 1, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto sandbox = TestSandbox();
    if (!c.Kind.empty()) {
      EXPECT_EQ(sandbox->Decode(c.Kind, svg)->Width(), 0) << "no picture of that kind";
    } else {
      const TSurfacePtr drawn = sandbox->RenderSvg(svg, c.CellW, c.CellH, c.Part);
      EXPECT_EQ(bool(drawn), c.Asked);
      if (drawn) {
        EXPECT_EQ(cairo_image_surface_get_width(drawn.get()), c.Part.Right - c.Part.Left);
      }
    }
    EXPECT_EQ(sandbox->HelperPid() > 0, c.Asked);
    EXPECT_EQ(JoinedReport(sandbox->TakeReport()), "");
  }
}

// The helper as the converter starts it, given its arguments and the other
// end of the socket it serves on.
struct StartedHelper {
  pid_t Pid = -1;
  int Socket = -1;
};

StartedHelper StartHelper(const std::vector<std::string>& args) {
  StartedHelper h;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return h;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const kvtest::TArgv argv(TEST_PICTURE_HELPER, args);
  if (::posix_spawn(&h.Pid, TEST_PICTURE_HELPER, &actions, nullptr, argv.Get(), environ) != 0) h.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  h.Socket = sv[0];
  return h;
}

// How the helper ends: its exit status, or minus the signal.
int Ends(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -SIGCHLD;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The helper answers the requests that fit the protocol, and ends with
// status 3 at the first that does not, reading nothing it claims; started
// otherwise than by the converter, it does not serve at all.
TEST(PictureSandbox, HelperEndsAtRequestsThatDoNotFit) {
  const std::string parent = std::to_string(::getpid());
  const auto request = [](uint32_t magic, uint32_t op, const std::string& kind) {
    proto::TRequest q;
    q.Magic = magic;
    q.Op = op;
    q.KindLength = uint32_t(kind.size());
    q.DataLength = 2;
    if (op == proto::opRenderSvg) q.CellWidth = q.CellHeight = q.PartRight = q.PartBottom = 4;
    return std::string(reinterpret_cast<const char*>(&q), sizeof q) + kind + "no";
  };
  const std::string kind16 = ".BMP" + std::string(12, 'X');
  const struct {
    std::string Name;
    std::vector<std::string> Args;
    std::string Request;
    int Status;  // -1: answers with an empty picture (and ends with 0 once the socket closes)
  } cases[] = {
      {"decoding", {"--serve", parent, "1073741824", "60"}, request(proto::RequestMagic, proto::opDecode, ".BMP"), -1},
      {"kind of the longest", {"--serve", parent, "1073741824", "60"},
       request(proto::RequestMagic, proto::opDecode, kind16), -1},
      {"drawing", {"--serve", parent, "1073741824", "60"}, request(proto::RequestMagic, proto::opRenderSvg, ".SVG"), -1},
      {"another magic", {"--serve", parent, "1073741824", "60"},
       request(proto::RequestMagic + 1, proto::opDecode, ".BMP"), 3},
      {"kind over the longest", {"--serve", parent, "1073741824", "60"},
       request(proto::RequestMagic, proto::opDecode, kind16 + "X"), 3},
      {"no operation", {"--serve", parent, "1073741824", "60"}, request(proto::RequestMagic, 0, ".BMP"), 3},
      {"unknown operation", {"--serve", parent, "1073741824", "60"},
       request(proto::RequestMagic, proto::opRenderSvg + 1, ".BMP"), 3},
      {"another parent", {"--serve", std::to_string(::getppid()), "1073741824", "60"},
       request(proto::RequestMagic, proto::opDecode, ".BMP"), 1},
      {"arguments missing", {"--serve", parent, "1073741824"}, request(proto::RequestMagic, proto::opDecode, ".BMP"),
       2},
      {"another command", {"--decode", parent, "1073741824", "60"},
       request(proto::RequestMagic, proto::opDecode, ".BMP"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const StartedHelper h = StartHelper(c.Args);
    ASSERT_GT(h.Pid, 0);
    // (What it does not read is lost with the socket.)
    ::send(h.Socket, c.Request.data(), c.Request.size(), MSG_NOSIGNAL);
    proto::TReply r;
    r.Magic = 0;
    size_t got = 0;
    while (got < sizeof r) {
      const ssize_t n = ::recv(h.Socket, reinterpret_cast<char*>(&r) + got, sizeof r - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (c.Status < 0) {
      ASSERT_EQ(got, sizeof r);
      EXPECT_EQ(r.Magic, proto::ReplyMagic);
      EXPECT_EQ(r.Status, uint32_t(proto::stEmpty));
    } else {
      EXPECT_EQ(got, 0u) << "no answer";
    }
    ::close(h.Socket);
    EXPECT_EQ(Ends(h.Pid), std::max(c.Status, 0));
  }
}

// --- whole maps ---------------------------------------------------------------------

// SVG documents whose layout or drawing takes minutes of CPU time (each over
// 30 s on a fast processor), within the helper's memory all the while (a
// text ten times as long would take the memory within a second).
struct HeavySvg {
  std::string Name;
  // A function instead of a finished string, so that a document is built only when its own test
  // runs.
  std::string (*Build)();
};

// A text of an internal entity of `length` characters used `uses` times.
std::string SvgWithEntity(size_t length, size_t uses) {
  return "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY e '" + kvtest::Repeat("parola ", length / 7) +
         "'>]><svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'><text x='0' y='50'>" +
         kvtest::Repeat("&e;", uses) + "</text></svg>";
}

const HeavySvg HeavySvgs[] = {
    {"Text100k", [] { return kvtest::SvgWithText(100000); }},
    {"Entity5000x20", [] { return SvgWithEntity(5000, 20); }},
    {"Entity50x2000", [] { return SvgWithEntity(50, 2000); }},
    {"UseChain", [] {
       // Nine levels of ten references each: 10^9 blurred squares, of which
       // the library draws half a million before its own limit stops it.
       std::string defs = "<g id='u0'><rect width='100' height='100' filter='url(#f)'/></g>";
       for (int level = 1; level <= 9; ++level) {
         defs += "<g id='u" + std::to_string(level) + "'>";
         for (int i = 0; i < 10; ++i) defs += "<use href='#u" + std::to_string(level - 1) + "'/>";
         defs += "</g>";
       }
       return "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><filter id='f'>"
              "<feGaussianBlur stdDeviation='50'/></filter><defs>" +
              defs + "</defs><use href='#u9'/></svg>";
     }},
    {"DashedPaths", [] {
       // Each outline a million dashes long.
       return "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='400'>" +
              kvtest::Repeat("<path d='M0 0L400 400L0 400Z' fill='none' stroke='#f00' stroke-dasharray='0.01'/>",
                             20000) +
              "</svg>";
     }},
    {"HugeBlurs", [] {
       return "<svg xmlns='http://www.w3.org/2000/svg' width='2000' height='2000'><filter id='f'>"
              "<feGaussianBlur stdDeviation='1000000'/></filter>" +
              kvtest::Repeat("<rect width='2000' height='2000' fill='#00f' filter='url(#f)'/>", 400) + "</svg>";
     }},
};

class HeavySvgMap : public testing::TestWithParam<HeavySvg> {};

// The bound is the test's own, a fifth of a second of CPU time, given
// through the sandbox the conversion is lent: far below what any of these
// documents needs on any machine.
TEST_P(HeavySvgMap, ConvertsWithThePictureDroppedAndReported) {
  TempDir dir;
  kvtest::WriteFile(dir / "m.kv", kvtest::MapWithPicture(".SVG", GetParam().Build()).Build().data);
  TSandboxLimits limits;
  limits.CpuSeconds = 0.2;
  const auto sandbox = TPictureSandbox::Create(limits);
  converter::TConvertOptions options;
  options.Sandbox = sandbox.get();
  const auto report = converter::ConvertMap(dir / "m.kv", dir / "m.kvn", options);
  ASSERT_EQ(report.Error, "");
  EXPECT_EQ(report.Warnings, std::vector<std::string>{"oggetto 3: immagine «figura.SVG» scartata: elaborazione oltre "
                                                      "il limite di 0.2 s di calcolo; il pacchetto ne è privo"});
  std::map<std::string, std::string> entries;
  for (auto& [name, data] : kvtest::ZipEntries(dir / "m.kvn")) entries[name] = data;
  EXPECT_TRUE(entries.count("maindoc.graphml"));
  EXPECT_FALSE(entries.count("resources/n003/image/image.png")) << "the SVG picture is dropped";
  EXPECT_EQ(entries["resources/n002/image/image.png"].substr(1, 3), "PNG") << "the other picture stays";
  EXPECT_GT(entries["map.jpg"].size(), 1000u);
}

// The names become part of the test names, so they must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Pictures, HeavySvgMap, testing::ValuesIn(HeavySvgs),
                         [](const testing::TestParamInfo<HeavySvg>& i) { return i.param.Name; });

// The command says on standard error what a package lacks, and the map
// counts as converted. Its helper has the default limit, 2 s of CPU time,
// and the picture needs minutes of it.
TEST(PictureSandbox, CommandReportsTheDroppedPicture) {
  TempDir dir;
  kvtest::WriteFile(dir / "m.kv", kvtest::MapWithPicture(".SVG", kvtest::SvgWithText(100000)).Build().data);
  // The command is given the relative name m.kv from inside the folder, while the messages checked
  // below show the full path.
  const std::string cmd = "cd '" + dir.path().string() + "' && LC_ALL=C '" KVCONV_EXE "' m.kv >out.txt 2>err.txt";
  const int raw = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_NE(kvtest::ReadFile(dir / "out.txt").find("Conversione effettuata correttamente: " + (dir / "m.kv")),
            std::string::npos);
  // Standard error is compared as a whole, so any further message, or the two lines in another
  // order, fails the test.
  EXPECT_EQ(kvtest::ReadFile(dir / "err.txt"),
            "kvconv: " + (dir / "m.kv") +
                ": avviso: oggetto 3: immagine «figura.SVG» scartata: elaborazione oltre il limite di 2 s di calcolo; "
                "il pacchetto ne è privo\n"
                "Conversione della mappa terminata con successo\n");
}

TEST(PictureSandbox, MapWithPicturesFailsWithoutItsHelper) {
  TempDir dir;
  kvtest::WriteFile(dir / "pictures.kv", kvtest::WholeMap(19).Build().data);
  kvtest::WriteFile(dir / "plain.kv", kvtest::EmptyMap{}.Build().data);
  const auto sandbox = TPictureSandbox::Create({}, "/nonexistent/kvconv-picture");
  converter::TConvertOptions options;
  // The options hold a plain pointer, so the shared sandbox above must live until both conversions
  // are done.
  options.Sandbox = sandbox.get();
  // Unlike a single dropped picture, which is only a warning, a helper that cannot start makes the
  // whole conversion fail and leaves no package behind.
  const std::string error = converter::ConvertMap(dir / "pictures.kv", dir / "pictures.kvn", options).Error;
  EXPECT_EQ(error.rfind("Impossibile decodificare le immagini della mappa: ", 0), 0u) << error;
  EXPECT_NE(error.find("/nonexistent/kvconv-picture"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "pictures.kvn"));
  // A map without pictures needs no helper.
  EXPECT_EQ(converter::ConvertMap(dir / "plain.kv", dir / "plain.kvn", options).Error, "");
}

// Writes the folder maps in `dir`: a.kv, whose first picture the helper
// reads from a FIFO that waits for the test, and b.kv. Returns the FIFO.
std::string WriteWaitingMaps(const TempDir& dir) {
  const std::string fifo = dir / "fifo";
  if (::mkfifo(fifo.c_str(), 0600) != 0) return {};
  kvtest::EmptyMap waiting = kvtest::MapWithPicture(".WAIT", fifo);
  std::swap(waiting.objects[1], waiting.objects[2]);
  waiting.objects[1].imageFile = "attesa.bmp";  // its picture goes into the package as a bitmap's
  kvtest::WriteFile(dir / "maps/a.kv", waiting.Build().data);
  kvtest::WriteFile(dir / "maps/b.kv", kvtest::EmptyMap{}.Build().data);
  return fifo;
}

// Ctrl-C on the terminal signals the whole foreground process group while a
// picture is being decoded: the run stops as a cancel does, after the map in
// progress, which keeps its pictures; the helper, in a group of its own, is
// not stopped with it.
TEST(PictureSandbox, CtrlCStopsTheRunNotTheHelper) {
  TempDir dir;
  const std::string kvconv = kvtest::KvconvWithTestHelper(dir);
  const std::string fifo = WriteWaitingMaps(dir);
  ASSERT_FALSE(fifo.empty());

  const std::string out = dir / "out.txt", err = dir / "err.txt";
  const pid_t pid = kvtest::SpawnKvconv({"-j1", "maps"}, dir.path(), out, err, kvconv);
  ASSERT_GT(pid, 0);
  const int fd = kvtest::OpenWaitingFifo(fifo, pid);
  ASSERT_GE(fd, 0) << "the helper never opened the FIFO";
  ::kill(-pid, SIGINT);
  ::close(fd);  // the helper reads to the end, and gives its picture
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  const std::string log = kvtest::ReadFile(out);
  EXPECT_EQ(kvtest::Count(log, "Conversione effettuata correttamente: "), 1u) << log;
  EXPECT_NE(log.find("Conversione effettuata correttamente: /a.kvn"), std::string::npos) << log;
  EXPECT_NE(log.find("Conversione INTERROTTA dall'utente!"), std::string::npos) << log;
  EXPECT_EQ(kvtest::ReadFile(err).find("immagine"), std::string::npos) << kvtest::ReadFile(err);
  EXPECT_FALSE(std::filesystem::exists(dir / "maps_KVN/b.kvn"));
  std::map<std::string, std::string> entries;
  for (auto& [name, data] : kvtest::ZipEntries(dir / "maps_KVN/a.kvn")) entries[name] = data;
  // Both pictures, of their sizes (in the PNG's header): the one the helper
  // gave after the signal, and the next one.
  const struct {
    std::string Entry;
    uint32_t Side;
  } pictures[] = {{"resources/n002/image/image.png", 1}, {"resources/n003/image/image.png", 2}};
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.Entry);
    const std::string& png = entries[p.Entry];
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto be32 = [&](size_t at) {
      return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
             uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), p.Side);
    EXPECT_EQ(be32(20), p.Side);
  }
}

// A run interrupted while its first map's picture waits in the helper, a
// file of the user's put meanwhile where its report goes: the summary counts
// the map handled and the maps the interrupt left unstarted (the rest of the
// folder, the next folder's, the next map); the report's place, looked at
// again at the end, holds the user's file, which stays as it is, and the
// run fails saying why.
TEST(PictureSandbox, InterruptedRunSaysWhatItLeftAndSparesTheUsersFile) {
  TempDir dir;
  const std::string kvconv = kvtest::KvconvWithTestHelper(dir);
  const std::string fifo = WriteWaitingMaps(dir);
  ASSERT_FALSE(fifo.empty());
  for (const char* map : {"altre/c.kv", "altre/d.kv", "sola.kv"})
    kvtest::WriteFile(dir / map, kvtest::EmptyMap{}.Build().data);

  const std::string out = dir / "out.txt", err = dir / "err.txt", report = dir / "rapporto.html";
  const pid_t pid = kvtest::SpawnKvconv({"-j1", "--json", "--report", "rapporto.html", "maps", "altre", "sola.kv"},
                                        dir.path(), out, err, kvconv);
  ASSERT_GT(pid, 0);
  const int fd = kvtest::OpenWaitingFifo(fifo, pid);
  ASSERT_GE(fd, 0) << "the helper never opened the FIFO";
  kvtest::WriteFile(report, std::string("le mie note"));
  ::kill(-pid, SIGINT);
  ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  const std::string lines = kvtest::ReadFile(out);
  ASSERT_EQ(kvtest::Count(lines, "\n"), 2u) << lines;
  EXPECT_NE(lines.find("{\"path\": \"" + (dir / "maps/a.kv") + "\", "), std::string::npos) << lines;
  const std::string summary = lines.substr(lines.find('\n') + 1);
  EXPECT_EQ(summary.rfind("{\"summary\": true, \"maps\": 1, \"converted\": 1, \"failed\": 0, \"skipped\": 0, "
                          "\"not_started\": 4, \"unread_folders\": [], \"cancelled\": true, ",
                          0),
            0u)
      << summary;
  EXPECT_EQ(kvtest::ReadFile(report), "le mie note");
  EXPECT_EQ(kvtest::FolderNames(dir.path()),
            (std::vector<std::string>{"altre", "bin", "err.txt", "fifo", "maps", "maps_KVN", "out.txt", "rapporto.html",
                                      "sola.kv"}));
  const std::string said = "kvconv: rapporto della conversione non scritto: Impossibile scrivere il file «" + report +
                           "»: c'è già un file che non è un rapporto di kvconv";
  EXPECT_NE(kvtest::ReadFile(err).find(said), std::string::npos) << kvtest::ReadFile(err);
}

// On a terminal that stops background jobs writing to it (stty tostop), the
// helper, a process group of its own, still writes its libraries' messages
// there, and the picture is decoded.
TEST(PictureSandbox, HelperWritesOnATerminalThatStopsBackgroundJobs) {
  TempDir dir;
  const std::string kvconv = kvtest::KvconvWithTestHelper(dir);
  kvtest::EmptyMap m = kvtest::MapWithPicture(".SAY", "x");
  m.objects[2].imageFile = "messaggio.bmp";
  kvtest::WriteFile(dir / "m.kv", m.Build().data);
  int master = -1;
  const pid_t pid = kvtest::StartOnStoppingTerminal(kvconv, dir / "m.kv", master);
  ASSERT_GE(pid, 0);
  const std::string screen = kvtest::ReadTerminal(master);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_NE(screen.find("a message from a library\r\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("scartata"), std::string::npos) << screen;
  std::map<std::string, std::string> entries;
  for (auto& [name, data] : kvtest::ZipEntries(dir / "m.kvn")) entries[name] = data;
  EXPECT_EQ(entries["resources/n003/image/image.png"].substr(0, 4), "\x89PNG") << "the picture is in the package";
}

}  // namespace
}  // namespace kv::images
