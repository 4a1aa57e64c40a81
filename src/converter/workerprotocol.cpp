/*
 * Turns the driver's settings, map requests and map reports into bytes and back. An Encode
 * function fills a fixed header, appends it as raw memory, then appends the texts end to end
 * without separators. The matching Read function takes the header first and splits what follows by
 * the lengths in it, so both must handle the texts in the same order. Reads go through a TReader
 * over a TMessageSource, where the first check that fails puts its reason in `why` and ends the
 * read. A refused read can leave its output partly filled and the rest of the message unread in
 * the source.
 */
#include "converter/workerprotocol.h"

#include <algorithm>
#include <cstring>

#include "base/sysutil.h"

namespace kv::converter::workerprotocol {

// In memory, a read takes its bytes off the front of the view, so successive reads walk through a
// message as they would on a socket. At the end it gives 0, which Header reports as Ended when it
// comes at the start of a message.
size_t TMessageSource::Read(void* to, size_t size) {
  if (FFd >= 0) return ReadFully(FFd, to, size);
  const size_t n = std::min(size, FBytes.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (n > 0) std::memcpy(to, FBytes.data(), n);
  FBytes.remove_prefix(n);
  return n;
}

namespace {

// Copies the value's memory as it lies, so T must be a plain type without pointers. The headers
// have no padding (TReportHeader: 8 x 4 + 2 x 8 = 48, the size asserted for it), so no unset bytes
// are sent.
template <class T>
void Append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A text of a report within its bound: cut, and ended with "…", where it is
// longer (not in the middle of a character, where it is UTF-8).
std::string Cut(const std::string& text) {
  if (text.size() <= MaxTextLength) return text;
  const std::string ellipsis = "…";
  size_t end = MaxTextLength - ellipsis.size();
  // text[end] is the first byte dropped; when it is a continuation byte (10xxxxxx), the cut would
  // split a character, so it moves back to the lead byte. With a bound of 1048576 and a 3-byte
  // "…", end starts at 1048573; a "€" at 1048572 to 1048574 moves it to 1048572. Three steps are
  // enough for the longest UTF-8 character, and they limit what text in another encoding loses.
  for (int back = 0; back < 3 && end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return text.substr(0, end) + ellipsis;
}

// Reads one message's parts, saying in `why` what was wrong with the first
// that could not be read.
class TReader {
 public:
  TReader(TMessageSource& from, std::string& why) : FFrom(from), FWhy(why) {}

  // The fixed header, which says what follows; Ended when nothing came.
  template <class T>
  TRead Header(T& header, uint32_t magic, const char* what) {
    const size_t got = FFrom.Read(&header, sizeof header);
    if (got == 0) return TRead::Ended;
    // The kind is checked as soon as its four bytes came, before the length: a shorter message of
    // another kind is then called unexpected rather than cut short.
    if (got >= sizeof header.Magic && header.Magic != magic)
      return Refuse(std::string("messaggio inatteso (atteso: ") + what + ")");
    if (got < sizeof header) return Refuse(std::string("messaggio troncato (") + what + ")");
    return TRead::Done;
  }
  // A text of `length` bytes, at most `bound`.
  bool Text(std::string& text, uint64_t length, uint64_t bound, const char* what) {
    if (length > bound)
      return Fail(std::string(what) + " di " + std::to_string(length) + " byte, oltre il limite di " +
                  std::to_string(bound));
    text.resize(static_cast<size_t>(length));
    return Bytes(text.data(), text.size(), what);
  }
  bool Bytes(void* to, size_t size, const char* what) {
    if (FFrom.Read(to, size) == size) return true;
    return Fail(std::string("messaggio troncato (") + what + ")");
  }
  // A flag: 0 or 1.
  bool Flag(uint32_t value, bool& flag, const char* what) {
    // Flags travel as integers and are checked before they become a bool, since a bool read
    // straight from memory holding another value than 0 or 1 is undefined behaviour.
    if (value > 1) return Fail(std::string(what) + " non valido (" + std::to_string(value) + ")");
    flag = value != 0;
    return true;
  }
  bool Fail(std::string why) {
    FWhy = std::move(why);
    return false;
  }
  TRead Refuse(std::string why) {
    FWhy = std::move(why);
    return TRead::Refused;
  }

 private:
  TMessageSource& FFrom;
  std::string& FWhy;
};

}  // namespace

// --- settings -----------------------------------------------------------------

std::string EncodeSettings(const TWorkerSettings& s) {
  TSettingsHeader h;
  h.CodePageLength = static_cast<uint32_t>(s.CodePage.size());
  h.LocaleLength = static_cast<uint32_t>(s.Locale.size());
  h.PictureHelperLength = static_cast<uint32_t>(s.PictureHelper.size());
  h.DateSeparator = s.Separators.Date;
  h.TimeSeparator = s.Separators.Time;
  h.Verify = s.Verify;
  h.MemoryBytes = s.MemoryBytes;
  std::string out;
  Append(out, h);
  out += s.CodePage + s.Locale + s.PictureHelper;
  return out;
}

TRead ReadSettings(TMessageSource& from, TWorkerSettings& s, std::string& why) {
  TReader r(from, why);
  TSettingsHeader h;
  if (const TRead got = r.Header(h, SettingsMagic, "le impostazioni"); got != TRead::Done) return got;
  // Checked before the lengths are used: in another version the same bytes may mean something
  // else.
  if (h.Version != Version)
    return r.Refuse("impostazioni di un'altra versione del programma (" + std::to_string(h.Version) + ")");
  s = {};
  // The && chain reads the texts in the order EncodeSettings wrote them and stops at the first
  // failure, so `why` speaks of that one.
  const bool ok = r.Text(s.CodePage, h.CodePageLength, MaxNameLength, "nome della code page") &&
                  r.Text(s.Locale, h.LocaleLength, MaxNameLength, "nome della localizzazione") &&
                  r.Text(s.PictureHelper, h.PictureHelperLength, MaxPathLength, "programma delle immagini");
  // The failed check has already filled `why`; Refuse takes a copy of it, puts it back and gives
  // the result to return.
  if (!ok || !r.Flag(h.Verify, s.Verify, "verifica")) return r.Refuse(why);
  if (h.Reserved != 0) return r.Refuse("impostazioni non valide");
  s.Separators = {h.DateSeparator, h.TimeSeparator};
  s.MemoryBytes = h.MemoryBytes;
  return TRead::Done;
}

// --- requests ---------------------------------------------------------------------

std::string EncodeRequest(const TMapRequest& q) {
  // The other end would refuse such a path. The check also keeps the casts to uint32_t below from
  // losing bits.
  for (const std::string* path : {&q.Source, &q.Package, &q.PackageRoot})
    if (path->size() > MaxPathLength) return {};
  TMapHeader h;
  h.SourceLength = static_cast<uint32_t>(q.Source.size());
  h.PackageLength = static_cast<uint32_t>(q.Package.size());
  h.PackageRootLength = static_cast<uint32_t>(q.PackageRoot.size());
  h.Update = q.Update;
  h.SweepOncePerRun = q.SweepOncePerRun;
  h.Run = q.Run;
  std::string out;
  Append(out, h);
  out += q.Source + q.Package + q.PackageRoot;
  return out;
}

TRead ReadRequest(TMessageSource& from, TMapRequest& q, std::string& why) {
  TReader r(from, why);
  TMapHeader h;
  if (const TRead got = r.Header(h, MapMagic, "la richiesta"); got != TRead::Done) return got;
  q = {};
  // The flags came with the header and take nothing from the source; the three paths are then read
  // in the order they were sent.
  const bool ok = r.Flag(h.Update, q.Update, "aggiornamento") &&
                  r.Flag(h.SweepOncePerRun, q.SweepOncePerRun, "pulizia per esecuzione") &&
                  r.Text(q.Source, h.SourceLength, MaxPathLength, "percorso della mappa") &&
                  r.Text(q.Package, h.PackageLength, MaxPathLength, "percorso del pacchetto") &&
                  r.Text(q.PackageRoot, h.PackageRootLength, MaxPathLength, "cartella dei pacchetti");
  if (!ok) return TRead::Refused;
  q.Run = h.Run;
  return TRead::Done;
}

// --- reports ----------------------------------------------------------------------

std::string EncodeReport(const TConversionReport& report) {
  // Cut before anything is counted, so that `total` and the lengths in the header are those of the
  // texts as sent.
  const std::string error = Cut(report.Error), reason = Cut(report.Reason);
  std::string warnings;
  uint64_t total = error.size() + reason.size();
  uint32_t count = 0;
  const auto add = [&](const std::string& w) {
    Append(warnings, static_cast<uint32_t>(w.size()));
    warnings += w;
    total += w.size();
    ++count;
  };
  // Room for the warning that counts those left out.
  constexpr uint64_t noteRoom = 128;
  const size_t all = report.Warnings.size();
  size_t i = 0;
  for (; i < all; ++i) {
    const std::string w = Cut(report.Warnings[i]);
    const bool last = i + 1 == all;
    // Any warning but the last must leave a place and 128 bytes for the closing note; the last may
    // use them, as no note follows it. So MaxWarnings short warnings all fit, while with one more
    // the loop stops at count MaxWarnings - 1, and the note, speaking of 2 left out, takes the
    // final place.
    if (count >= MaxWarnings - (last ? 0 : 1) || total + w.size() + (last ? 0 : noteRoom) > MaxReportLength) break;
    add(w);
  }
  // The note is about 60 characters and a number of at most 20 digits, within noteRoom. A break at
  // the last warning finds that room too, because the warnings before it left it free.
  if (i < all) add("altri " + std::to_string(all - i) + " avvisi non riportati: troppi per il rapporto della mappa");

  TReportHeader h;
  h.Skipped = report.Skipped;
  h.Objects = report.Objects;
  h.Arrows = report.Arrows;
  h.Pictures = report.Pictures;
  h.ErrorLength = static_cast<uint32_t>(error.size());
  h.ReasonLength = static_cast<uint32_t>(reason.size());
  h.WarningCount = count;
  h.PackageBytes = report.PackageBytes;
  h.Milliseconds = report.Milliseconds;
  std::string out;
  Append(out, h);
  out += error + reason + warnings;
  return out;
}

TRead ReadReport(TMessageSource& from, TConversionReport& report, std::string& why) {
  TReader r(from, why);
  TReportHeader h;
  if (const TRead got = r.Header(h, ReportMagic, "il rapporto"); got != TRead::Done) return got;
  report = {};
  if (!r.Flag(h.Skipped, report.Skipped, "indicatore di pacchetto aggiornato")) return TRead::Refused;
  if (h.WarningCount > MaxWarnings)
    return r.Refuse(std::to_string(h.WarningCount) + " avvisi, oltre il limite di " + std::to_string(MaxWarnings));
  if (!r.Text(report.Error, h.ErrorLength, MaxTextLength, "errore") ||
      !r.Text(report.Reason, h.ReasonLength, MaxTextLength, "motivo"))
    return TRead::Refused;
  uint64_t total = report.Error.size() + report.Reason.size();
  // The count is the sender's claim: up to 1024 places are made at once, and the vector grows
  // further only as warnings really arrive.
  report.Warnings.reserve(std::min<uint32_t>(h.WarningCount, 1024));
  for (uint32_t i = 0; i < h.WarningCount; ++i) {
    uint32_t length = 0;
    if (!r.Bytes(&length, sizeof length, "avviso")) return TRead::Refused;
    // Counts the texts without their 4-byte lengths, as EncodeReport does, so a report filled
    // exactly to MaxReportLength is still accepted. The sum is checked before the text is read,
    // and Text then applies the bound of a single warning.
    total += length;
    if (total > MaxReportLength)
      return r.Refuse("testi del rapporto oltre il limite di " + std::to_string(MaxReportLength) + " byte");
    if (!r.Text(report.Warnings.emplace_back(), length, MaxTextLength, "avviso")) return TRead::Refused;
  }
  // Copied once the texts are all read, so a refused report keeps its default numbers.
  report.Objects = h.Objects;
  report.Arrows = h.Arrows;
  report.Pictures = h.Pictures;
  report.PackageBytes = h.PackageBytes;
  report.Milliseconds = h.Milliseconds;
  return TRead::Done;
}

}  // namespace kv::converter::workerprotocol
