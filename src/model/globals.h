// Process-wide values of the model.
//
// The converter never fills the user defaults: they keep their zero values,
// so new elements start black, unframed and without language. They are read
// only, so any number of conversions may share them.
#pragma once

#include <cstdint>
#include <string>

#include "model/types.h"

namespace kv {

struct TSpellCheckParams {
  std::string LangCode;
};

struct TUserParams {
  TObjParams MapObj;
  TArrowParams Arrow;
  TTextParams TextTitle;
  TTextParams TextDeep;
  TTextParams TextArrow;
  TSpellCheckParams SpellCheck;
  int32_t ObjWidth = 0;
  int32_t ObjHeight = 0;
  int32_t ChildDist = 0;
  bool SnapToGrid = false;
  int32_t GridStep = 0;
  bool TitleUpperCase = false;
};

const TUserParams& UserParams();

// Language code of new objects; empty in the converter.
const std::string& DefaultLangCode();

// Takes the next element identifier. Safe to call from several threads; the
// counter starts at 0 and is never reset.
int64_t TakeNextElementID();

}  // namespace kv
