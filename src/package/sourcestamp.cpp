#include "package/sourcestamp.h"

#include <charconv>

#include "model/codepage.h"

namespace kv::package {

namespace {

constexpr std::string_view Header = "kvconv-source 1 ";

// Takes `word` from the start of `text`; false when the text does not
// start with it.
bool Take(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

// Takes a number of decimal digits (a minus first when `T` is signed) from
// the start of `text`; false when there is none, or it does not fit.
template <typename T>
bool TakeNumber(std::string_view& text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

TSourceStamp SourceStampOf(const struct stat& st, const std::string& path) {
  TSourceStamp stamp;
  stamp.Size = static_cast<uint64_t>(st.st_size);
  stamp.Seconds = st.st_mtim.tv_sec;
  stamp.Nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  stamp.Name = path.substr(path.find_last_of('/') + 1);
  return stamp;
}

std::string SourceStampText(const TSourceStamp& stamp) {
  std::string nanoseconds = std::to_string(stamp.Nanoseconds);
  nanoseconds.insert(0, nanoseconds.size() < 9 ? 9 - nanoseconds.size() : 0, '0');
  return std::string(Header) + "size=" + std::to_string(stamp.Size) + " mtime=" + std::to_string(stamp.Seconds) +
         "." + nanoseconds + " name=" + EscapedText(stamp.Name, TEscape::Exact);
}

std::optional<TSourceStamp> ParseSourceStamp(std::string_view text) {
  if (text.size() > MaxSourceStampBytes) return std::nullopt;
  TSourceStamp stamp;
  if (!Take(text, Header) || !Take(text, "size=") || !TakeNumber(text, stamp.Size) || !Take(text, " mtime=") ||
      !TakeNumber(text, stamp.Seconds) || !Take(text, "."))
    return std::nullopt;
  // Nine digits of nanoseconds, whatever their value.
  std::string_view digits = text.substr(0, 9);
  text.remove_prefix(digits.size());
  if (digits.size() != 9 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      !TakeNumber(digits, stamp.Nanoseconds))
    return std::nullopt;
  if (!Take(text, " name=") || text.empty() || !UnescapeText(text, stamp.Name)) return std::nullopt;
  return stamp;
}

}  // namespace kv::package
