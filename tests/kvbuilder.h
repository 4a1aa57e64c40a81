// Builds legacy map files byte by byte for tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvtest {

class KvBytes {
 public:
  std::vector<uint8_t> data;

  KvBytes& Raw(const std::string& bytes) {
    for (char c : bytes) data.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  KvBytes& Byte(uint8_t b) {
    data.push_back(b);
    return *this;
  }
  KvBytes& Int(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // int32 byte count, then the bytes.
  KvBytes& Str(const std::string& bytes) { return Int(static_cast<int32_t>(bytes.size())).Raw(bytes); }
  // A sized int32 value: size 4, then the value.
  KvBytes& SizedInt(int32_t v) { return Int(4).Int(v); }
  size_t size() const { return data.size(); }
};

// The file-level fields of a legacy map without objects and arrows.
struct EmptyMap {
  uint8_t version = 19;
  std::string mapName, author, className, date;  // raw string bytes
  std::vector<std::string> comments;
  std::string language;
  struct Table {
    int32_t id = 0, rows = 0, cols = 0, top = 0, left = 0, width = 0, height = 0, dispx = 0, dispy = 0;
    std::vector<int32_t> rowHeights, colWidths;
  };
  std::vector<Table> tables;
  bool hasStructure = false, edited = false;
  struct Item {
    int32_t index, type, level;
  };
  std::vector<Item> items;

  KvBytes Build() const {
    KvBytes b;
    b.Raw(std::string("KVX\x1A", 4)).Byte(version);
    if (version >= 1) {
      b.Str(mapName).Str(author).Str(className).Str(date).Int(static_cast<int32_t>(comments.size()));
      for (const auto& c : comments) b.Str(c);
    }
    if (version >= 19) b.Str(language);
    b.Int(0).Int(0);
    if (version >= 13) {
      b.Int(static_cast<int32_t>(tables.size()));
      for (const Table& t : tables) {
        for (int32_t v : {t.id, t.rows, t.cols, t.top, t.left, t.width, t.height, t.dispx, t.dispy}) b.SizedInt(v);
        b.SizedInt(static_cast<int32_t>(t.rowHeights.size()));
        for (int32_t v : t.rowHeights) b.SizedInt(v);
        b.SizedInt(static_cast<int32_t>(t.colWidths.size()));
        for (int32_t v : t.colWidths) b.SizedInt(v);
      }
    }
    if (version >= 5) {
      b.Byte(hasStructure ? 1 : 0);
      if (version >= 10) b.Byte(edited ? 1 : 0);
      b.Int(static_cast<int32_t>(items.size()));
      for (const Item& it : items) {
        b.Int(it.index).Int(it.type);
        if (version >= 6) b.Int(it.level);
      }
    }
    return b;
  }
};

}  // namespace kvtest
