#include "converter/pipeline.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>

#include "base/files.h"
#include "base/sysutil.h"
#include "converter/fsutil.h"
#include "images/decoder.h"
#include "images/painter.h"
#include "images/sandbox.h"
#include "legacy/legacyfile.h"
#include "package/compare.h"
#include "package/document.h"
#include "package/elements.h"
#include "package/readback.h"
#include "package/sourcestamp.h"
#include "package/unpack.h"
#include "package/writer.h"
#include "render/mapexport.h"
#include "render/textdesc.h"
#include "richtext/editor.h"

namespace kv::converter {

TDateSeparators LocaleDateSeparators() {
  // The first character of the formats that is not part of a conversion.
  auto firstSeparator = [](const char* fmt, char fallback) {
    for (const char* p = fmt; p && *p; ++p) {
      if (*p == '%') {
        if (p[1] == 'E' || p[1] == 'O') ++p;
        if (p[1]) ++p;
        continue;
      }
      if (*p != ' ') return *p;
    }
    return fallback;
  };
  TDateSeparators s;
  s.Date = firstSeparator(nl_langinfo(D_FMT), '/');
  s.Time = firstSeparator(nl_langinfo(T_FMT), ':');
  return s;
}

namespace {

// Draws the package's pictures: the preview now, the map's image when the
// package is written. A map without objects has no pictures: both entries
// stay empty. A picture that cannot be drawn leaves its entry empty too,
// with a warning saying why: the map converts without it.
void DrawPictures(const TMap& map, TMapRenderer* renderer, package::TPackageParts& parts,
                  std::vector<std::string>& warnings) {
  const auto without = [&warnings](const char* entry, const std::string& why) {
    warnings.push_back(std::string("il pacchetto non ha ") + entry + ": " + why);
  };
  if (map.Situation->Objects.empty()) return;
  if (!renderer) {
    const std::string why = "il disegno degli oggetti non è disponibile";
    without("l'anteprima", why);
    without("l'immagine della mappa", why);
    return;
  }
  if (TResult<TBytes> preview = renderer->GetPreview(map, 200, warnings)) parts.Preview = std::move(*preview);
  else without("l'anteprima", preview.Why());
  parts.DrawImage = [&map, renderer, &warnings, without](const std::string& file) {
    const TResult<> image = renderer->WriteImage(map, file, warnings);
    if (!image) without("l'immagine della mappa", image.Why());
    return image.Ok();
  };
}

}  // namespace

bool PictureMissing(const TMapObj& object) {
  const auto* p = dynamic_cast<const TUndecodedPicture*>(object.GetPicture());
  return p && !p->Kind().empty();  // not decoded, though there were bytes
}

void WarnOfMissingPictures(const TSituation& sit, std::vector<std::string>& warnings) {
  for (size_t i = 0; i < sit.Objects.size(); ++i) {
    const TMapObj& o = *sit.Objects[i];
    if (!PictureMissing(o)) continue;
    const auto* p = static_cast<const TUndecodedPicture*>(o.GetPicture());
    const std::string why =
        !p->Problem().empty() ? p->Problem() : "non caricata: " + images::RefusalReason(p->Kind(), p->FileBytes());
    warnings.push_back("oggetto " + std::to_string(i + 1) + ": immagine «" + package::BareFileName(o.Params.ImageFile) +
                       "» " + why + "; il pacchetto ne è privo");
  }
}

namespace {

// A title whose text is wider or taller than the format's numbers hold is
// laid out at the largest size they do, its box as large as they allow.
void WarnOfTitlesAtTheBound(const TSituation& sit, std::vector<std::string>& warnings) {
  constexpr int32_t largest = std::numeric_limits<int32_t>::max();
  for (size_t i = 0; i < sit.Objects.size(); ++i) {
    const TAreaInfo& a = sit.Objects[i]->AreaInfo;
    if (a.TextWidth != largest && a.TextHeight != largest) continue;
    warnings.push_back("oggetto " + std::to_string(i + 1) +
                       ": il titolo è più grande di quanto il formato possa indicare; le sue misure sono limitate a " +
                       std::to_string(largest));
  }
}

// Each size of a title's or a detail text's characters that the editor
// replaced, as no page of the package would carry it: the text is laid out
// and written at the replacing size.
void WarnOfReplacedFontSizes(const TSituation& sit, TRichViewEdit& editor, std::vector<std::string>& warnings) {
  const auto warn = [&](const std::string& text, const TBytes& stream) {
    editor.LoadRVFFromStream(stream);
    for (const TReplacedFontSize& r : editor.ReplacedFontSizes())
      warnings.push_back(text + " ha caratteri di dimensione " + std::to_string(r.Held) +
                         ", che il pacchetto non può indicare: sono impaginati e scritti di dimensione " +
                         std::to_string(r.Used));
  };
  for (size_t i = 0; i < sit.Objects.size(); ++i) {
    const TMapObj& o = *sit.Objects[i];
    const std::string name = "oggetto " + std::to_string(i + 1);
    if (o.HasTitle) warn(name + ": il titolo", o.TitleText);
    if (o.HasDeep) warn(name + ": il testo di dettaglio", o.DeepText);
  }
  for (size_t i = 0; i < sit.Arrows.size(); ++i)
    if (sit.Arrows[i]->HasTitle) warn("freccia " + std::to_string(i + 1) + ": il titolo", sit.Arrows[i]->TitleText);
}

// Writes the package of the map into the scratch folder, as its part file;
// false, with the reader's reason in the report, when the map does not
// load. Throws TConvertError for every other failure (TSystemError for a
// folder it cannot make). Pictures are decoded
// by `pictures`, which is `sandbox` when there is one.
bool WritePart(const std::string& source, const TScratchFolder& scratch, const TConvertOptions& options,
               const TPictureDecoder& pictures, const images::TPictureSandbox* sandbox, TConversionReport& report) {
  std::vector<std::string>& warnings = report.Warnings;
  const TCodePage& cp = options.CodePage ? *options.CodePage : TCodePage::Default();
  // Without a lent editor the conversion uses one of its own.
  std::unique_ptr<rv::TRVEditor> ownEditor;
  TRichViewEdit* editor = options.RichEdit;
  if (!editor) {
    ownEditor = std::make_unique<rv::TRVEditor>(options.CodePage);
    editor = ownEditor.get();
  }
  // Titles are laid out through that editor unless a layout is lent too.
  std::unique_ptr<render::TRenderTitleLayout> ownLayout;
  TTitleLayoutEngine* layout = options.TitleLayout;
  if (!layout) {
    ownLayout = std::make_unique<render::TRenderTitleLayout>(editor);
    layout = ownLayout.get();
  }
  auto map = std::make_unique<TMap>(false);
  map->RichEdit = editor;
  map->TitleLayout = layout;
  TSituation& sit = *map->Situation;

  legacy::TLoadOptions load;
  load.AnsiCodePage = &cp;
  // The package says what it was made from: the map as it was opened,
  // before any of it was read, so that a map saved meanwhile is seen to
  // differ from it.
  struct stat opened {};
  if (const TResult<> loaded = legacy::LoadFromFile(sit, source, load, &opened); !loaded) {
    report.Reason = loaded.Why();
    return false;
  }
  const std::string stamp = package::SourceStampText(package::SourceStampOf(opened, source));
  images::DecodePictures(sit, pictures);
  LayOutTitles(sit);
  // Without its helper the map's pictures would be lost: no package then.
  if (sandbox && !sandbox->Unavailable().empty())
    throw TConvertError("Impossibile decodificare le immagini della mappa: " + sandbox->Unavailable());
  WarnOfMissingPictures(sit, warnings);
  WarnOfTitlesAtTheBound(sit, warnings);
  WarnOfReplacedFontSizes(sit, *editor, warnings);
  report.Objects = sit.ObjectCount();
  report.Arrows = sit.ArrowCount();
  for (const auto& o : sit.Objects) report.Pictures += o->HasImage() && !PictureMissing(*o);

  std::unique_ptr<TCanvasMapRenderer> ownRenderer;
  TMapRenderer* renderer = options.Renderer;
  if (!renderer) {
    ownRenderer = std::make_unique<TCanvasMapRenderer>(options.PicturePainter);
    renderer = ownRenderer.get();
  }
  package::TPackageParts parts;
  parts.Source = source;
  parts.Separators = options.Separators;
  parts.CodePage = &cp;
  parts.Stamp = stamp;
  parts.Fields = options.Fields;
  DrawPictures(*map, renderer, parts, warnings);

  // The package is complete in the scratch folder before it replaces anything.
  const std::string part = JoinPath(scratch.Path(), TScratchFolder::PartName);
  package::WritePackage(*map, scratch.Path(), part, parts);
  if (options.Verify) {
    TMap back(false);
    back.RichEdit = editor;
    back.TitleLayout = layout;
    package::TReadOptions read;
    read.Pictures = &pictures;
    // Unpacked inside the scratch folder, so that a run killed meanwhile
    // leaves nothing the next run's sweep does not remove.
    if (const TResult<> reread = package::ReadPackage(back, part, read, {}, true, scratch.Path()); !reread)
      throw TConvertError("Verifica del pacchetto non riuscita: " + reread.Why());
    // Compared with what a correct package of the map reads back as; what
    // the format itself cannot hold is said, not refused.
    const std::string titles = JoinPath(scratch.Path(), "verify");
    ForceFolder(titles);
    const package::TExpectedReadBack expected = package::ExpectedReadBack(*map, titles);
    if (!expected.OutOfRange.empty())
      throw TConvertError("Verifica del pacchetto non riuscita: il pacchetto contiene un valore che nessun pacchetto "
                          "corretto contiene (" + expected.OutOfRange.front() + ")");
    if (const TResult<> same = package::CompareMaps(*expected.Map, back); !same)
      throw TConvertError("Verifica del pacchetto non riuscita: il pacchetto riletto differisce dalla mappa (" +
                          same.Why() + ")");
    for (const std::string& loss : expected.Losses) warnings.push_back("il formato non conserva " + loss);
  }
  return true;
}

// The pipeline proper: writes the package in a scratch folder of its own,
// then puts it in the place of the earlier one. Throws TConvertError
// (TSystemError for the package's folder) for every failure but a load
// failure, which it puts in the report with the reader's reason. The
// package's folder is opened once (links below the options' package root
// refused) and everything in it goes through its descriptor.
void ReplacePackage(const std::string& source, const std::string& package, const TConvertOptions& options,
                    const TPictureDecoder& pictures, const images::TPictureSandbox* sandbox,
                    TConversionReport& report) {
  const auto notLoaded = [&] { report.Error = LoadFailedText + source; };
  const TOpenFolder folder(ParentFolder(package), options.PackageRoot);
  report.Reason = RegularFileProblem(source);
  if (!report.Reason.empty()) return notLoaded();

  TScratchFolder scratch(folder, options.Sweeps);
  try {
    if (!WritePart(source, scratch, options, pictures, sandbox, report)) return notLoaded();
  } catch (const TConvertError& e) {
    throw TConvertError(scratch.Shown(e.what()));
  } catch (const package::TPackageError& e) {
    throw TConvertError(scratch.Shown(e.what()));
  } catch (const TSystemError& e) {
    throw TConvertError(scratch.Shown(e.what()));
  }
  // The package goes nowhere but into the folder opened; a folder put in
  // its place meanwhile fails the map instead.
  folder.CheckInPlace();
  // Nor where an allocation failed while it was made (noted in the helper
  // programs only): a library may have gone on without the memory.
  if (AllocationFailed()) throw std::bad_alloc();
  const std::string part = JoinPath(scratch.Path(), TScratchFolder::PartName);
  const uint64_t bytes = FileSize(part);
  const std::string name = package.substr(package.find_last_of('/') + 1);
  if (::renameat(scratch.Fd(), TScratchFolder::PartName, folder.Fd(), name.c_str()) != 0)
    throw TConvertError(SysMessage("Impossibile scrivere il pacchetto", package));
  report.PackageBytes = bytes;
}

}  // namespace

TConversionReport ConvertMap(const std::string& source, const std::string& package, const TConvertOptions& options) {
  // Pictures go through a lent decoder, else the lent sandbox, else a
  // sandbox of this conversion's own.
  std::shared_ptr<images::TPictureSandbox> ownSandbox;
  images::TPictureSandbox* sandbox = options.PictureDecoder ? nullptr : options.Sandbox;
  if (!options.PictureDecoder && !sandbox) {
    ownSandbox = images::TPictureSandbox::Create();
    sandbox = ownSandbox.get();
  }
  if (sandbox) sandbox->TakeReport();  // what earlier conversions left is theirs
  const TPictureDecoder& pictures = options.PictureDecoder ? *options.PictureDecoder : *sandbox;
  const auto start = std::chrono::steady_clock::now();
  TConversionReport report;
  try {
    ReplacePackage(source, package, options, pictures, sandbox, report);
  } catch (const TConvertError& e) {
    report.Error = e.what();
  } catch (const TSystemError& e) {
    report.Error = e.what();
  } catch (const std::bad_alloc&) {
    report.Error = OutOfMemoryText;
  } catch (const std::exception& e) {
    report.Error = std::string("Errore interno: ") + e.what();
  }
  if (sandbox) {
    // What the helper could not draw while the map loaded comes first, as
    // it happened first.
    std::vector<std::string> notDrawn = sandbox->TakeReport().NotDrawn;
    report.Warnings.insert(report.Warnings.begin(), std::make_move_iterator(notDrawn.begin()),
                           std::make_move_iterator(notDrawn.end()));
  }
  report.Milliseconds = MillisecondsSince(start);
  return report;
}

struct TCanvasMapRenderer::TParts {
  images::TPicturePainter Painter;
  const render::TObjectPictures* Pictures = nullptr;
  render::TRenderContext Context;
};

TCanvasMapRenderer::TCanvasMapRenderer(const render::TObjectPictures* pictures) : FParts(std::make_unique<TParts>()) {
  FParts->Pictures = pictures ? pictures : &FParts->Painter;
}

TCanvasMapRenderer::~TCanvasMapRenderer() = default;

TResult<TBytes> TCanvasMapRenderer::GetPreview(const TMap& map, int size, std::vector<std::string>& warnings) {
  TResult<TBytes> jpeg = FParts->Context.Preview(map, size, FParts->Pictures);
  if (!jpeg) return Failed("impossibile disegnare l'anteprima della mappa: " + jpeg.Why());
  for (const std::string& f : FParts->Context.Failures) warnings.push_back("anteprima: " + f);
  return jpeg;
}

TResult<> TCanvasMapRenderer::WriteImage(const TMap& map, const std::string& path,
                                         std::vector<std::string>& warnings) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw TConvertError(SysMessage("Impossibile creare il file", path));
  TResult<render::TMapImage> drawn = FParts->Context.Image(map, FParts->Pictures, f);
  const int err = errno;
  const bool written = !std::ferror(f);
  if (std::fclose(f) != 0 || !written) throw TConvertError(SysMessage("Impossibile scrivere il file", path, written ? errno : err));
  if (!drawn) return Failed("impossibile disegnare l'immagine della mappa: " + drawn.Why());
  if (!drawn->Note.empty()) warnings.push_back(std::move(drawn->Note));
  for (const std::string& f : FParts->Context.Failures) warnings.push_back("immagine della mappa: " + f);
  return {};
}

}  // namespace kv::converter
