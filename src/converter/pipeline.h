// One legacy map file to one package.
#pragma once

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/codepage.h"
#include "model/map.h"
#include "model/types.h"
#include "package/fields.h"
#include "package/writer.h"

namespace kv::render {
class TObjectPictures;
}
namespace kv::images {
class TPictureSandbox;
}

namespace kv::converter {

class TScratchSweeps;

// Whether the object has a picture its package cannot hold: its bytes gave
// no picture.
bool PictureMissing(const TMapObj& object);

// Each object whose picture's bytes gave no picture (they do not decode,
// claim a size over the limits, or went over the picture helper's limits):
// a warning naming the object, the picture's file and why.
void WarnOfMissingPictures(const TSituation& sit, std::vector<std::string>& warnings);

// Renders the two JPEG pictures of a map that has objects, leaving the map
// as it was. A picture that cannot be drawn is a failure saying why: its
// entry stays empty, and the map converts without it. Throws TConvertError
// when a picture's file cannot be written.
class TMapRenderer {
 public:
  virtual ~TMapRenderer() = default;
  // The preview's JPEG; `warnings` receives what the picture lacks (an
  // element that could not be painted).
  virtual TResult<TBytes> GetPreview(const TMap& map, int size, std::vector<std::string>& warnings) = 0;
  // Writes the full image to the file `path`; `warnings` receives what the
  // image lacks (drawn at a smaller scale, an element not painted).
  virtual TResult<> WriteImage(const TMap& map, const std::string& path, std::vector<std::string>& warnings) = 0;
};

// Renders through the cairo canvas, painting pictures with `pictures` (the
// picture layer's painter when none is lent). The full image goes to its
// file band by band as it is drawn. Keeps its band buffer and encoder from
// one map to the next: one for each worker.
class TCanvasMapRenderer final : public TMapRenderer {
 public:
  explicit TCanvasMapRenderer(const render::TObjectPictures* pictures = nullptr);
  ~TCanvasMapRenderer() override;
  TCanvasMapRenderer(const TCanvasMapRenderer&) = delete;
  TCanvasMapRenderer& operator=(const TCanvasMapRenderer&) = delete;
  TResult<TBytes> GetPreview(const TMap& map, int size, std::vector<std::string>& warnings) override;
  TResult<> WriteImage(const TMap& map, const std::string& path, std::vector<std::string>& warnings) override;

 private:
  struct TParts;
  std::unique_ptr<TParts> FParts;
};

using package::FormatDateTime;
using package::TDateSeparators;

// Separators of the current LC_TIME locale ('/' and ':' in the C locale).
TDateSeparators LocaleDateSeparators();

// What every conversion of a run may share: values, and objects that are
// safe to use from several threads at once.
struct TConvertSettings {
  // ANSI code page: strings of old legacy files, "properties.ini", "text.txt".
  std::shared_ptr<const TCodePage> CodePage;
  TDateSeparators Separators;
  // Decode embedded pictures and paint them in place of the sandbox and the
  // picture layer's painter (both must be safe from several threads).
  const TPictureDecoder* PictureDecoder = nullptr;
  const render::TObjectPictures* PicturePainter = nullptr;
  // The run's record of swept folders; without one, every conversion sweeps
  // its package folder for stale scratch folders.
  TScratchSweeps* Sweeps = nullptr;
  // The folder the packages go below (a folder run's mirror folder), taken
  // as the system resolves it, a link followed; the folders below it must be
  // real folders, not links, and a package in a link fails. Without one, a
  // package's own folder is taken as the system resolves it.
  std::string PackageRoot;
  // Read every package back before it replaces anything and compare it with
  // what a correct package of the map reads back as; a difference fails the
  // map, what the format cannot hold is a warning.
  bool Verify = false;
  // The element data is written with these tables; without them, with the
  // format's own (tests plant a field written wrong here).
  const package::TFieldTables* Fields = nullptr;
};

// What one conversion uses and changes while it runs: a worker's own, lent
// to one conversion at a time and never reachable from another worker. None
// of it is owned here; what is missing, a conversion makes for itself.
struct TWorkerContext {
  TRichViewEdit* RichEdit = nullptr;
  TTitleLayoutEngine* TitleLayout = nullptr;
  // Without one, each conversion renders through a TCanvasMapRenderer of its
  // own.
  TMapRenderer* Renderer = nullptr;
  // Decodes the embedded pictures and draws SVG documents in a confined
  // helper process; without one (and without a decoder in the settings)
  // each conversion starts a helper of its own.
  images::TPictureSandbox* Sandbox = nullptr;
};

struct TConvertOptions : TConvertSettings, TWorkerContext {};

// Prefix of the error text for a map that does not load.
constexpr const char* LoadFailedText = "File KV non trovato: ";

// What happened to a map.
enum class TOutcome { Converted, Failed, Skipped };

// What one conversion did, said at its end: the conversion's failures stay
// inside it.
struct TConversionReport {
  // The failure, as the log says it; empty when the package was written.
  // For a map that does not load it is always LoadFailedText and the path.
  std::string Error;
  // Why a map did not load (the reader's reason), which Error does not say.
  std::string Reason;
  // What the package lacks or could not keep, each naming the element and
  // why (a picture that does not load, an element not painted, a full image
  // drawn at a smaller scale).
  std::vector<std::string> Warnings;
  // Not converted, its package being up to date (a run that updates).
  bool Skipped = false;
  // The map as read: its objects, arrows and the pictures its package holds.
  int Objects = 0, Arrows = 0, Pictures = 0;
  // The size of the package written or kept.
  uint64_t PackageBytes = 0;
  int64_t Milliseconds = 0;

  bool Converted() const { return Error.empty() && !Skipped; }
  // Why the map failed, as precisely as known: the reader's reason when
  // there is one, else the error.
  const std::string& Why() const { return Reason.empty() ? Error : Reason; }
  TOutcome Outcome() const {
    return !Error.empty() ? TOutcome::Failed : Skipped ? TOutcome::Skipped : TOutcome::Converted;
  }
};

// Converts `source` into the package `package`. An existing package is
// replaced only by a complete new one (a link there is replaced, not
// followed); no scratch files remain either way. The package's folder is
// opened once, as the options' PackageRoot says, and everything the
// conversion does in it goes through that folder, whatever takes its path
// meanwhile.
TConversionReport ConvertMap(const std::string& source, const std::string& package, const TConvertOptions& options);

}  // namespace kv::converter
