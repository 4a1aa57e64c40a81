/*
 * Paints a map's elements in two steps: Place works out how each one is displayed at a view, and
 * Paint draws those touching a range of rows. Paint can be repeated for band after band, while
 * PaintElements does both steps for one full pass.
 */
#include "render/mappaint.h"

namespace kv::render {

TView CenteredView(const TMap& Map, int32_t Width, int32_t Height) {
  return TView::Centred(Map.ZoomFactor, Map.CenterX, Map.CenterY, Width, Height);
}

void TMapScene::Place(const TMap& Map, const TView& View, bool Rows) {
  Clear();
  FView = View;
  const TSituation& sit = *Map.Situation;
  // Without Rows an element keeps this full range and so is never skipped.
  constexpr int64_t all[2] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  FObjects.reserve(sit.Objects.size());
  for (const auto& o : sit.Objects) {
    TObjectAt& at = FObjects.emplace_back(TObjectAt{o.get(), o->DisplayAt(View), all[0], all[1]});
    if (Rows) PaintedRows(*at.Obj, at.Display, View, at.Top, at.Bottom);
  }
  FArrows.reserve(sit.Arrows.size());
  for (const auto& a : sit.Arrows) {
    TArrowAt& at = FArrows.emplace_back(TArrowAt{a.get(), ArrowDisplayAt(*a, View), all[0], all[1]});
    if (Rows) PaintedRows(*at.Arrow, at.Display, View, at.Top, at.Bottom);
  }
}

void TMapScene::Clear() {
  FObjects.clear();
  FArrows.clear();
}

void TMapScene::Paint(TCairoCanvas& Dest, const TObjectPictures* Pictures, int64_t From, int64_t To) const {
  // Both ranges exclude their end: rows 10 to 20 do not touch a band starting at 20. An element
  // with no rows is skipped.
  const auto touches = [From, To](int64_t top, int64_t bottom) { return top < To && bottom > From && top < bottom; };
  // Arrows without DrawOver go below the objects, the others above. Each list is painted
  // backwards, so its first element ends on top.
  for (auto it = FArrows.rbegin(); it != FArrows.rend(); ++it) {
    if (!it->Arrow->Params.DrawOver && touches(it->Top, it->Bottom)) render::Paint(*it->Arrow, it->Display, FView, Dest, true);
  }
  for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it) {
    if (touches(it->Top, it->Bottom)) render::Paint(*it->Obj, it->Display, FView, Dest, Pictures);
  }
  for (auto it = FArrows.rbegin(); it != FArrows.rend(); ++it) {
    if (it->Arrow->Params.DrawOver && touches(it->Top, it->Bottom)) render::Paint(*it->Arrow, it->Display, FView, Dest, true);
  }
}

void PaintElements(const TMap& Map, const TView& View, TCairoCanvas& Dest, const TObjectPictures* Pictures) {
  TMapScene scene;
  scene.Place(Map, View, false);
  scene.Paint(Dest, Pictures);
}

}  // namespace kv::render
