// The messages between the batch driver and its workers: each field comes
// back as it went, a message cut short or over a bound is refused with the
// reason, and a report over its bounds is cut to them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "converter/workerprotocol.h"
#include "model/codepage.h"

namespace {

namespace proto = kv::converter::workerprotocol;
using kv::converter::TConversionReport;

// The explicit length of 11 keeps both NULs: built from the literal alone, the string would stop
// at the first one and hold just "nul". A field sent as a C string would come back shorter in the
// same way.
const std::string kNul("nul\0inside\0", 11);
// 0xFF and 0xFE occur nowhere in UTF-8, 0xC3 lacks its second byte, and 0x80 0xBF lack a lead
// byte, so a field repaired as text on the way would come back changed.
const std::string kNotUtf8 = "\xff\xfe \xc3 \x80\xbf";

// A text of exactly `bound` bytes that ends in a character of two.
std::string AtTheBound(uint32_t bound, char fill) { return std::string(bound - 2, fill) + "é"; }

// The header's bytes as they lie in memory, then the rest. This makes a message because the
// protocol sends its headers in that same form, so the template suits plain structs without
// strings or pointers inside.
template <class THeader>
std::string Bytes(const THeader& header, const std::string& rest = {}) {
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + rest;
}

// The bytes of a header as `set` leaves a default one, then `rest`.
template <class THeader, class F>
std::string With(F set, const std::string& rest = {}) {
  // The default header has to pass the reader's checks by itself, so that the field changed by
  // `set` is what the reader refuses.
  THeader header;
  set(header);
  return Bytes(header, rest);
}

// A plain function pointer, so that ReadReport, ReadRequest and ReadSettings can be passed by
// address and T can be deduced from the pointer as well as from the value.
template <class T>
using TReadFn = proto::TRead (*)(proto::TMessageSource&, T&, std::string&);

// Reads one message of the kind from the bytes; `why` receives the reason
// of a refusal. Nothing may be left after a message read whole.
template <class T>
proto::TRead ReadFrom(const std::string& bytes, TReadFn<T> read, T& value, std::string& why) {
  proto::TMessageSource from(bytes);
  const proto::TRead got = read(from, value, why);
  char more = 0;
  // The probe for one more byte makes sense only after Done, as a refused message may leave bytes
  // unread. A count of 0 shows that the reader took exactly the length the writer gave.
  if (got == proto::TRead::Done) {
    EXPECT_EQ(from.Read(&more, 1), 0u) << "bytes left after the message";
  }
  return got;
}

// Messages of one kind that are refused, each with the reason expected.
using TRefusals = std::vector<std::tuple<const char*, std::string, std::string>>;

template <class T>
void ExpectRefused(const TRefusals& refusals, TReadFn<T> read) {
  for (const auto& [what, bytes, reason] : refusals) {
    SCOPED_TRACE(what);
    // A new value and reason for each message, so that a reason left by the one before cannot make
    // this one pass.
    T back;
    std::string why;
    EXPECT_EQ(ReadFrom(bytes, read, back, why), proto::TRead::Refused);
    EXPECT_EQ(why, reason);
  }
}

// EXPECT rather than ASSERT, because an ASSERT needs a function that returns void. After a refusal
// the caller goes on with whatever the reader left in `back`, so its own comparisons may fail too.
TConversionReport ReportBack(const std::string& bytes) {
  TConversionReport back;
  std::string why;
  EXPECT_EQ(ReadFrom(bytes, &proto::ReadReport, back, why), proto::TRead::Done) << why;
  return back;
}

// Texts are compared with EXPECT_TRUE, which names the field on failure; EXPECT_EQ would print
// both strings, and these can hold a megabyte or bytes that are not UTF-8. A new report field has
// to be added here, or its loss goes unnoticed.
void ExpectSameReport(const TConversionReport& back, const TConversionReport& sent) {
  EXPECT_TRUE(back.Error == sent.Error) << "Error";
  EXPECT_TRUE(back.Reason == sent.Reason) << "Reason";
  EXPECT_TRUE(back.Warnings == sent.Warnings) << "Warnings";
  EXPECT_EQ(back.Skipped, sent.Skipped);
  EXPECT_EQ(back.Objects, sent.Objects);
  EXPECT_EQ(back.Arrows, sent.Arrows);
  EXPECT_EQ(back.Pictures, sent.Pictures);
  EXPECT_EQ(back.PackageBytes, sent.PackageBytes);
  EXPECT_EQ(back.Milliseconds, sent.Milliseconds);
}

// Reports whose every field differs from the others, from the empty one to
// texts at their bounds, with NULs and bytes that are not UTF-8.
std::vector<std::pair<const char*, TConversionReport>> SampleReports() {
  std::vector<std::pair<const char*, TConversionReport>> cases;
  cases.emplace_back("empty", TConversionReport{});
  TConversionReport r;
  r.Objects = 1;
  r.Arrows = 2;
  r.Pictures = 3;
  r.PackageBytes = 4;
  r.Milliseconds = 5;
  // The empty warning in the middle must keep its place: it travels as a length of 0 without
  // bytes, and a reader that skipped it would return two warnings.
  r.Warnings = {"primo avviso", "", "terzo, con «virgolette»"};
  cases.emplace_back("converted, with warnings", r);
  r = {};
  r.Error = kNul;
  r.Reason = kNotUtf8;
  r.Objects = std::numeric_limits<int32_t>::min();
  r.Arrows = std::numeric_limits<int32_t>::max();
  r.Pictures = -7;
  r.PackageBytes = std::numeric_limits<uint64_t>::max();
  r.Milliseconds = std::numeric_limits<int64_t>::min();
  cases.emplace_back("failed, numbers at their extremes", r);
  r = {};
  r.Skipped = true;
  // 2^40 has 0 in its low 32 bits, so a count narrowed to 32 bits on the way would come back as 0.
  r.PackageBytes = uint64_t{1} << 40;
  r.Milliseconds = std::numeric_limits<int64_t>::max();
  r.Warnings = {kNotUtf8, kNul, std::string(1, '\0')};
  cases.emplace_back("kept up to date", r);
  r = {};
  // The bound is 1048576 bytes, so this is 1048574 letters and the two bytes of "é". A cut made
  // one byte too early would break that last character.
  r.Error = AtTheBound(proto::MaxTextLength, 'e');
  r.Reason = AtTheBound(proto::MaxTextLength, 'r');
  r.Warnings = {AtTheBound(proto::MaxTextLength, 'w'), "", "x"};
  r.Objects = 11;
  cases.emplace_back("texts at their bound", r);
  r = {};
  // The number in the text makes the warnings differ, so a swap or a repeat shows as well as a
  // wrong count.
  for (int i = 0; i < 1000; ++i) r.Warnings.push_back("avviso " + std::to_string(i));
  r.Arrows = 12;
  cases.emplace_back("a thousand warnings", r);
  return cases;
}

TEST(WorkerProtocol, ReportsComeBackFieldByField) {
  for (const auto& [what, report] : SampleReports()) {
    SCOPED_TRACE(what);
    ExpectSameReport(ReportBack(proto::EncodeReport(report)), report);
  }
  // As many warnings as a report holds, none of them cut or counted.
  TConversionReport full;
  // 1048576 empty warnings reach the bound on the count while their texts add nothing to the
  // total. The word in the last place would be lost if the writer put its counting warning there
  // one too early.
  full.Warnings.assign(proto::MaxWarnings, "");
  full.Warnings.back() = "ultimo";
  ExpectSameReport(ReportBack(proto::EncodeReport(full)), full);
}

TEST(WorkerProtocol, SettingsAndRequestsComeBackFieldByField) {
  std::vector<std::pair<const char*, proto::TWorkerSettings>> settings(1, {"default", {}});
  proto::TWorkerSettings s;
  s.CodePage = "windows-1251";
  s.Locale = "LC_CTYPE=it_IT.UTF-8;LC_NUMERIC=C;LC_TIME=it_IT.UTF-8";
  // A blank, bytes that are not UTF-8 and NULs in one path: it must travel as counted bytes, not
  // as text or as a C string.
  s.PictureHelper = "/opt/kv conv/" + kNotUtf8 + kNul + "/kvconv-picture";
  s.Separators = {'.', '\0'};
  s.Verify = true;
  // 3 << 33 is 25769803776, or 24 GiB. Its low 32 bits are 0, so a limit narrowed to 32 bits would
  // come back as 0.
  s.MemoryBytes = uint64_t{3} << 33;
  settings.emplace_back("every field", s);
  s = {};
  // Names have a bound of their own, 4096 bytes against 1048576 for a path, so the two kinds of
  // text are filled to different lengths.
  s.CodePage = AtTheBound(proto::MaxNameLength, 'c');
  s.Locale = AtTheBound(proto::MaxNameLength, 'l');
  s.PictureHelper = AtTheBound(proto::MaxPathLength, 'p');
  s.Separators = {'-', '.'};
  settings.emplace_back("texts at their bound", s);
  for (const auto& [what, sent] : settings) {
    SCOPED_TRACE(what);
    proto::TWorkerSettings back;
    std::string why;
    // ASSERT ends the test here, since the fields of a refused message say nothing about the round
    // trip.
    ASSERT_EQ(ReadFrom(proto::EncodeSettings(sent), &proto::ReadSettings, back, why), proto::TRead::Done) << why;
    EXPECT_TRUE(back.CodePage == sent.CodePage);
    EXPECT_TRUE(back.Locale == sent.Locale);
    EXPECT_TRUE(back.PictureHelper == sent.PictureHelper);
    EXPECT_EQ(back.Separators.Date, sent.Separators.Date);
    EXPECT_EQ(back.Separators.Time, sent.Separators.Time);
    EXPECT_EQ(back.Verify, sent.Verify);
    EXPECT_EQ(back.MemoryBytes, sent.MemoryBytes);
  }

  std::vector<std::pair<const char*, proto::TMapRequest>> requests(1, {"default", {}});
  proto::TMapRequest q;
  q.Source = "/mappe/" + kNotUtf8 + ".kv";
  q.Package = "/mappe_KVN/" + kNul + ".kvn";
  q.PackageRoot = "/mappe_KVN";
  q.Update = true;
  q.Run = std::numeric_limits<uint64_t>::max();
  requests.emplace_back("updating", q);
  q = {};
  q.Source = AtTheBound(proto::MaxPathLength, 's');
  q.Package = AtTheBound(proto::MaxPathLength, 'p');
  q.PackageRoot = AtTheBound(proto::MaxPathLength, 'r');
  // Update is set in the case above and this flag here, so each of the two has a case of its own.
  q.SweepOncePerRun = true;
  q.Run = 3;
  requests.emplace_back("paths at their bound", q);
  for (const auto& [what, sent] : requests) {
    SCOPED_TRACE(what);
    proto::TMapRequest back;
    std::string why;
    ASSERT_EQ(ReadFrom(proto::EncodeRequest(sent), &proto::ReadRequest, back, why), proto::TRead::Done) << why;
    EXPECT_TRUE(back.Source == sent.Source);
    EXPECT_TRUE(back.Package == sent.Package);
    EXPECT_TRUE(back.PackageRoot == sent.PackageRoot);
    EXPECT_EQ(back.Update, sent.Update);
    EXPECT_EQ(back.SweepOncePerRun, sent.SweepOncePerRun);
    EXPECT_EQ(back.Run, sent.Run);
  }
}

// Each message cut anywhere: nothing at all is the other end gone; any
// other part of it is refused as cut short.
TEST(WorkerProtocol, AMessageCutShortIsRefused) {
  // Short texts keep the messages small: the loop below reads the message anew for each length, so
  // its work grows with the square of the size.
  proto::TWorkerSettings settings;
  settings.CodePage = "1252";
  settings.Locale = "C";
  settings.PictureHelper = "/usr/libexec/kvconv/kvconv-picture";
  proto::TMapRequest request;
  request.Source = "/m/a.kv";
  request.Package = "/m_KVN/a.kvn";
  request.PackageRoot = "/m_KVN";
  TConversionReport report;
  report.Error = "errore";
  report.Reason = "motivo";
  report.Warnings = {"uno", "", "tre"};
  // The three readers fill different types, so each is wrapped in a function of one signature that
  // makes its own value. The order must match that of `whole`, since k indexes both.
  const std::vector<std::pair<const char*, std::function<proto::TRead(const std::string&, std::string&)>>> kinds = {
      {"settings", [&](const std::string& b, std::string& why) {
         proto::TWorkerSettings v;
         return ReadFrom(b, &proto::ReadSettings, v, why);
       }},
      {"request", [&](const std::string& b, std::string& why) {
         proto::TMapRequest v;
         return ReadFrom(b, &proto::ReadRequest, v, why);
       }},
      {"report", [&](const std::string& b, std::string& why) {
         TConversionReport v;
         return ReadFrom(b, &proto::ReadReport, v, why);
       }},
  };
  const std::string whole[] = {proto::EncodeSettings(settings), proto::EncodeRequest(request),
                               proto::EncodeReport(report)};
  for (size_t k = 0; k < kinds.size(); ++k) {
    SCOPED_TRACE(kinds[k].first);
    std::string why;
    // The whole message has to be read first; otherwise a refusal of its parts would not show that
    // the cut is the cause.
    ASSERT_EQ(kinds[k].second(whole[k], why), proto::TRead::Done) << why;
    EXPECT_EQ(kinds[k].second("", why), proto::TRead::Ended);
    // From one byte to one less than the whole, so the cut falls inside the header, inside a text
    // and between two texts.
    for (size_t n = 1; n < whole[k].size(); ++n) {
      SCOPED_TRACE(n);
      why.clear();
      EXPECT_EQ(kinds[k].second(whole[k].substr(0, n), why), proto::TRead::Refused);
      // rfind with position 0 looks at the start alone, so this means "begins with". What stands
      // after the bracket is left open.
      EXPECT_EQ(why.rfind("messaggio troncato (", 0), 0u) << why;
    }
  }
}

// Headers that claim more than a bound, values no writer gives, and one
// message in place of another: each refused with its reason, before
// anything is taken for what it claims.
TEST(WorkerProtocol, AMessageOverABoundOrOfAnotherKindIsRefused) {
  const std::string over = " oltre il limite di ";
  using TReport = proto::TReportHeader;
  using TMap = proto::TMapHeader;
  using TSettings = proto::TSettingsHeader;
  const uint32_t longWarning = proto::MaxTextLength + 1;
  // The texts together: as many warnings at their bound as the report holds
  // bytes, then one byte more.
  const uint32_t fit = static_cast<uint32_t>(proto::MaxReportLength / proto::MaxTextLength);
  std::string warnings;
  // Variables, because a length goes in as the four bytes found at an address, in the machine's
  // own byte order.
  const uint32_t full = proto::MaxTextLength, one = 1;
  for (uint32_t i = 0; i < fit; ++i)
    warnings += std::string(reinterpret_cast<const char*>(&full), 4) + std::string(proto::MaxTextLength, 'w');
  warnings += std::string(reinterpret_cast<const char*>(&one), 4) + "w";
  // The length cases stop right after the length that is too large. A reader that went on to fetch
  // the text would find the end and report a message cut short, so the reason expected also proves
  // that the bound is checked first.
  ExpectRefused<TConversionReport>(
      {
          {"error", With<TReport>([](auto& h) { h.ErrorLength = proto::MaxTextLength + 1; }),
           "errore di 1048577 byte," + over + "1048576"},
          {"error, by far", With<TReport>([](auto& h) { h.ErrorLength = std::numeric_limits<uint32_t>::max(); }),
           "errore di 4294967295 byte," + over + "1048576"},
          {"reason", With<TReport>([](auto& h) { h.ReasonLength = proto::MaxTextLength + 1; }),
           "motivo di 1048577 byte," + over + "1048576"},
          {"warnings", With<TReport>([](auto& h) { h.WarningCount = proto::MaxWarnings + 1; }),
           "1048577 avvisi," + over + "1048576"},
          {"a warning",
           With<TReport>([](auto& h) { h.WarningCount = 1; }, std::string(reinterpret_cast<const char*>(&longWarning), 4)),
           "avviso di 1048577 byte," + over + "1048576"},
          {"the texts together", With<TReport>([&](auto& h) { h.WarningCount = fit + 1; }, warnings),
           "testi del rapporto" + over + "67108864 byte"},
          {"a flag", With<TReport>([](auto& h) { h.Skipped = 2; }), "indicatore di pacchetto aggiornato non valido (2)"},
          {"a request", proto::EncodeRequest({}), "messaggio inatteso (atteso: il rapporto)"},
      },
      &proto::ReadReport);
  // The flags travel as numbers, and 2 and 7 are neither no nor yes. The reader has to refuse them
  // instead of taking them for true, and it repeats the number it received.
  ExpectRefused<proto::TMapRequest>(
      {
          {"source", With<TMap>([](auto& h) { h.SourceLength = proto::MaxPathLength + 1; }),
           "percorso della mappa di 1048577 byte," + over + "1048576"},
          {"package", With<TMap>([](auto& h) { h.PackageLength = proto::MaxPathLength + 1; }),
           "percorso del pacchetto di 1048577 byte," + over + "1048576"},
          {"package root", With<TMap>([](auto& h) { h.PackageRootLength = proto::MaxPathLength + 1; }),
           "cartella dei pacchetti di 1048577 byte," + over + "1048576"},
          {"update", With<TMap>([](auto& h) { h.Update = 2; }), "aggiornamento non valido (2)"},
          {"sweep", With<TMap>([](auto& h) { h.SweepOncePerRun = 7; }), "pulizia per esecuzione non valido (7)"},
          {"a report", proto::EncodeReport({}), "messaggio inatteso (atteso: la richiesta)"},
      },
      &proto::ReadRequest);
  // Here the two bounds meet in one message: 4097 is refused for a name, while the helper's path
  // is refused from 1048577. The version in the reason is the one received, not the reader's own.
  ExpectRefused<proto::TWorkerSettings>(
      {
          {"code page", With<TSettings>([](auto& h) { h.CodePageLength = proto::MaxNameLength + 1; }),
           "nome della code page di 4097 byte," + over + "4096"},
          {"locale", With<TSettings>([](auto& h) { h.LocaleLength = proto::MaxNameLength + 1; }),
           "nome della localizzazione di 4097 byte," + over + "4096"},
          {"picture helper", With<TSettings>([](auto& h) { h.PictureHelperLength = proto::MaxPathLength + 1; }),
           "programma delle immagini di 1048577 byte," + over + "1048576"},
          {"version", With<TSettings>([](auto& h) { h.Version = proto::Version + 1; }),
           "impostazioni di un'altra versione del programma (" + std::to_string(proto::Version + 1) + ")"},
          {"verify", With<TSettings>([](auto& h) { h.Verify = 2; }), "verifica non valido (2)"},
          {"reserved", With<TSettings>([](auto& h) { h.Reserved = 1; }), "impostazioni non valide"},
          {"a request", proto::EncodeRequest({}), "messaggio inatteso (atteso: le impostazioni)"},
      },
      &proto::ReadSettings);
}

// What is over a bound is not sent as it is: a report's long text is cut,
// where it is UTF-8 between two characters, and ends in "…"; the warnings
// beyond the count or the bytes a report holds give way to one warning
// that counts them; a request whose path is over its bound has no bytes.
TEST(WorkerProtocol, WhatIsOverABoundIsCutOrNotSent) {
  // Three bytes in UTF-8, so a text that is cut keeps at most 1048573 bytes of its own.
  const std::string ellipsis = "…";
  TConversionReport r;
  r.Error = std::string(proto::MaxTextLength + 10, 'x');
  // 1048572 letters and six bytes make 1048578. The 1048573 bytes that may stay would end inside
  // the first "é", so the cut moves back before it and the result is 1048575 bytes long, one under
  // the bound.
  r.Reason = std::string(proto::MaxTextLength - 4, 'y') + "ééé";
  r.Warnings = {std::string(proto::MaxTextLength + 1, 'z') + "\xff"};
  TConversionReport back = ReportBack(proto::EncodeReport(r));
  EXPECT_TRUE(back.Error == std::string(proto::MaxTextLength - ellipsis.size(), 'x') + ellipsis);
  EXPECT_TRUE(back.Reason == std::string(proto::MaxTextLength - 4, 'y') + ellipsis);
  EXPECT_EQ(kv::SanitizeUtf8(back.Reason.data(), back.Reason.size()), back.Reason);
  ASSERT_EQ(back.Warnings.size(), 1u);
  EXPECT_TRUE(back.Warnings[0] == std::string(proto::MaxTextLength - ellipsis.size(), 'z') + ellipsis);

  r = {};
  // Two warnings over the bound, yet three are counted as left out: the notice takes the last of
  // the 1048576 places, so 1048575 stay and 1048578 - 1048575 is 3.
  r.Warnings.assign(proto::MaxWarnings + 2, "w");
  back = ReportBack(proto::EncodeReport(r));
  ASSERT_EQ(back.Warnings.size(), proto::MaxWarnings);
  EXPECT_EQ(back.Warnings[proto::MaxWarnings - 2], "w");
  EXPECT_EQ(back.Warnings.back(), "altri 3 avvisi non riportati: troppi per il rapporto della mappa");

  r = {};
  // 70 texts of 1048575 bytes make 73400250, over the 67108864 a report holds, though the count is
  // far below its own bound. Neighbours differ in their letter, so a shifted warning shows.
  for (int i = 0; i < 70; ++i) r.Warnings.push_back(std::string(proto::MaxTextLength - 1, char('a' + i % 26)));
  back = ReportBack(proto::EncodeReport(r));
  ASSERT_GE(back.Warnings.size(), 2u);
  const size_t kept = back.Warnings.size() - 1;
  for (size_t i = 0; i < kept; ++i) EXPECT_TRUE(back.Warnings[i] == r.Warnings[i]) << i;
  EXPECT_EQ(back.Warnings.back(),
            "altri " + std::to_string(70 - kept) + " avvisi non riportati: troppi per il rapporto della mappa");
  uint64_t total = 0;
  for (const std::string& w : back.Warnings) total += w.size();
  EXPECT_LE(total, proto::MaxReportLength);
  // The notice is 64 bytes long, so 64 warnings kept give exactly 67108864 and 63 give 66060289.
  // Both pass the two checks; with 62 a further warning would still have fitted, and this check
  // fails.
  EXPECT_GT(total + proto::MaxTextLength, proto::MaxReportLength);  // as many as fit

  // A path is not shortened as a report's text is, because a shortened path would name another
  // file. The empty string tells the caller that there is no message to send.
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path);
    proto::TMapRequest q;
    (path == 0 ? q.Source : path == 1 ? q.Package : q.PackageRoot) = std::string(proto::MaxPathLength + 1, 'p');
    EXPECT_EQ(proto::EncodeRequest(q), "");
  }
}

}  // namespace
