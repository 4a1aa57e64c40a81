#include "render/mappaint.h"

#include "model/kvmath.h"
#include "render/arrowpaint.h"

namespace kv::render {

void CenterView(TMap& Map, int32_t Width, int32_t Height) {
  Map.OffsetX = num::Sub(Map.CenterX, num::Round32((int64_t{Width} + 2) / Map.ZoomFactor / 2));
  Map.OffsetY = num::Sub(Map.CenterY, num::Round32((int64_t{Height} + 2) / Map.ZoomFactor / 2));
}

void PaintElements(TMap& Map, TCairoCanvas& Dest, const TObjectPictures* Pictures) {
  TSituation& sit = *Map.Situation;
  // Links markers never show in a painting pass.
  struct TRestoreLinks {
    TMap& M;
    bool Was;
    ~TRestoreLinks() { M.ShowLinks = Was; }
  } restore{Map, Map.ShowLinks};
  Map.ShowLinks = false;
  for (auto& o : sit.Objects) o->UpdateDisplayInfo();
  for (auto& a : sit.Arrows) UpdateDisplayInfo(*a);
  for (auto it = sit.Arrows.rbegin(); it != sit.Arrows.rend(); ++it) {
    if (!(*it)->Params.DrawOver) Paint(**it, Dest, true);
  }
  for (auto it = sit.Objects.rbegin(); it != sit.Objects.rend(); ++it) Paint(**it, Dest, false, Pictures);
  for (auto it = sit.Arrows.rbegin(); it != sit.Arrows.rend(); ++it) {
    if ((*it)->Params.DrawOver) Paint(**it, Dest, true);
  }
}

}  // namespace kv::render
