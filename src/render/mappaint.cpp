/*
 * Paints a map's elements in a fixed stacking order, in two passes so that one placing can serve
 * many bands. Place works out how each element is displayed and, if asked, its title and the rows
 * it covers; Paint uses these to skip what lies outside the rows wanted. The scene keeps plain
 * pointers into the map, which must stay alive and unchanged until Clear or the next Place.
 */
#include "render/mappaint.h"

namespace kv::render {

TView CenteredView(const TMap& Map, int32_t Width, int32_t Height) {
  return TView::Centred(Map.ZoomFactor, Map.CenterX, Map.CenterY, Width, Height);
}

void TMapScene::Place(const TMap& Map, const TView& View, bool Rows) {
  Clear();
  FView = View;
  FLaidOut = Rows;
  const TSituation& sit = *Map.Situation;
  // Without Rows this widest range stands, so elements are not skipped for want of a measured one.
  constexpr int64_t all[2] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  FObjects.reserve(sit.Objects.size());
  for (const auto& o : sit.Objects) {
    TObjectAt& at = FObjects.emplace_back(TObjectAt{o.get(), o->DisplayAt(View), all[0], all[1], nullptr});
    if (!Rows) continue;
    at.Title = PlaceTitle(*at.Obj, at.Display, View);
    PaintedRows(*at.Obj, at.Display, View, at.Title.get(), at.Top, at.Bottom);
  }
  FArrows.reserve(sit.Arrows.size());
  for (const auto& a : sit.Arrows) {
    TArrowAt& at = FArrows.emplace_back(TArrowAt{a.get(), ArrowDisplayAt(*a, View), all[0], all[1], {}, nullptr});
    if (!Rows) continue;
    at.Layout = LayOutArrow(*at.Arrow, at.Display, View);
    at.Title = PlaceTitle(*at.Arrow, at.Layout, View);
    PaintedRows(at.Layout, at.Title.get(), at.Top, at.Bottom);
  }
}

void TMapScene::Clear() {
  FObjects.clear();
  FArrows.clear();
}

void TMapScene::Paint(TCairoCanvas& Dest, const TObjectPictures* Pictures, int64_t From, int64_t To) const {
  // Ranges exclude their end: rows 10 to 20 do not touch a band from 20, and an empty range
  // touches none.
  const auto touches = [From, To](int64_t top, int64_t bottom) { return top < To && bottom > From && top < bottom; };
  const auto paint = [&](const TArrowAt& at) {
    if (FLaidOut) {
      render::Paint(*at.Arrow, at.Layout, FView, Dest, true, at.Title.get());
    } else {
      render::Paint(*at.Arrow, at.Display, FView, Dest, true);
    }
  };
  // Each list is painted backwards, so its first element ends on top; objects cover these arrows,
  // and the DrawOver ones follow last.
  for (auto it = FArrows.rbegin(); it != FArrows.rend(); ++it) {
    if (!it->Arrow->Params.DrawOver && touches(it->Top, it->Bottom)) paint(*it);
  }
  for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it) {
    if (touches(it->Top, it->Bottom)) render::Paint(*it->Obj, it->Display, FView, Dest, Pictures, it->Title.get());
  }
  for (auto it = FArrows.rbegin(); it != FArrows.rend(); ++it) {
    if (it->Arrow->Params.DrawOver && touches(it->Top, it->Bottom)) paint(*it);
  }
}

void PaintElements(const TMap& Map, const TView& View, TCairoCanvas& Dest, const TObjectPictures* Pictures) {
  TMapScene scene;
  scene.Place(Map, View, false);
  scene.Paint(Dest, Pictures);
}

}  // namespace kv::render
