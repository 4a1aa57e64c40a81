// A rich-text editor whose documents are item lists set up by the test: the
// stream passed to LoadRVFFromStream names the document to hold.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/richedit.h"

namespace kvtest {

// Style and Para are positions in the editor's TextStyles and ParaAlignments, so the default 0
// picks the entry each of those lists starts with.
struct FakeItem {
  std::string Text;
  int32_t Style = 0;
  int32_t Para = 0;
  bool NewLine = false;
  int32_t Marker = -1;  // index of the paragraph's list marker
};

class FakeEditor : public kv::TRichViewEdit {
 public:
  // Loading copies the list out of here, so changing an entry afterwards has no effect on the held
  // document until it is loaded again.
  std::map<std::string, std::vector<FakeItem>> Docs;
  // Holds one entry from the start so that Style 0 resolves; a test using Style 1 must append a
  // second entry before that style is looked up.
  std::vector<kv::TTextParams> TextStyles{Arial(12)};
  std::vector<int32_t> ParaAlignments{0};

  static kv::TTextParams Arial(int32_t size) {
    kv::TTextParams p;
    p.FontName = "Arial";
    p.Size = size;
    p.Background = kv::clNone;
    return p;
  }
  // The stream that loads document `name`.
  static kv::TBytes Stream(const std::string& name) { return kv::TBytes(name.begin(), name.end()); }

  void Clear() override { Items.clear(); }
  // The stream's bytes are themselves the key into Docs. An unknown name returns false before
  // Items is touched, so the previously held document stays in place.
  bool LoadRVFFromStream(const kv::TBytes& stream) override {
    auto it = Docs.find(std::string(stream.begin(), stream.end()));
    if (it == Docs.end()) return false;
    Items = it->second;
    return true;
  }
  std::vector<kv::TReplacedFontSize> ReplacedFontSizes() const override { return {}; }
  kv::TBytes SaveRVFToStream() override { return {}; }
  void Format() override {}
  void InsertText(const std::string&) override {}
  void SelectAll() override {}
  void DeleteUnusedStyles(bool, bool, bool) override {}
  std::string GetFullTextNL() const override { return {}; }
  bool IsEmptyDocument() const override { return Items.empty(); }
  kv::TColor BackgroundColor() const override { return kv::clWhite; }
  void ApplyTextParams(const kv::TTextParams&, bool) override {}
  void CopyTextFormat(const kv::TBytes&, kv::TBytes&) override {}
  void SetStreamTextColor(kv::TBytes&, kv::TColor) override {}
  void ChangeFontSizes(kv::TBytes&, kv::TFontStep) override {}
  int32_t ItemCount() const override { return static_cast<int32_t>(Items.size()); }
  // The index is not checked here or in the item getters below: i must lie between 0 and
  // ItemCount() - 1.
  std::string GetItemText(int32_t i) const override { return Items[i].Text; }
  int32_t GetItemStyle(int32_t i) const override { return Items[i].Style; }
  int32_t GetItemPara(int32_t i) const override { return Items[i].Para; }
  bool IsFromNewLine(int32_t i) const override { return Items[i].NewLine; }
  int32_t GetListMarkerInfo(int32_t i) const override { return Items[i].Marker; }
  // Unlike the item getters, at() throws std::out_of_range for a style that was never added; a
  // negative s also throws, since it converts to a huge unsigned index.
  kv::TTextParams GetTextStyleParams(int32_t s) const override { return TextStyles.at(s); }
  int32_t GetParaAlignment(int32_t p) const override { return ParaAlignments.at(p); }
  bool SaveHTML(const std::string&, bool) override { return false; }
  // Fails on every call without writing to the sink.
  kv::TResult<> SaveHTMLTo(kv::TFileSink&, const std::string&, bool) override {
    return kv::Failed("l'editor di prova non esporta HTML");
  }
  bool ImportElementHtml(const std::string&) override { return false; }

 private:
  // Replaced by a successful load and emptied by Clear; the editing overrides leave it alone.
  std::vector<FakeItem> Items;
};

}  // namespace kvtest
