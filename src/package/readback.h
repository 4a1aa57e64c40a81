// What a correct package of a map reads back as, computed from the map
// itself: every field through its text form and the way the reader parses
// it (the field tables, the XML text rules), then the model's own operations
// that reading applies (parameters applied at once, with the re-centring
// and the type rules they bring). The document reader is not run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/map.h"

namespace kv::package {

struct TExpectedReadBack {
  std::unique_ptr<TMap> Map;
  // What the format itself cannot hold, in the user's language: the element,
  // the field and both values ("oggetto 3, titolo: «a]]>b» diventa «a]] >b»").
  std::vector<std::string> Losses;
  // What no correct package holds, though the written map does: a field's
  // number below the least it takes ("oggetto 1, altezza del testo: -5,
  // meno di 0"). A reader takes another value for it, so reading back
  // cannot tell.
  std::vector<std::string> OutOfRange;
};

// The written map's rich-text editor and title layout serve the expected map
// too; the written map is left as it was. Title documents travel as HTML:
// each is exported into `folder` and imported again by the same editor, as
// the reader imports it (without a folder they are taken as they are); the
// files stay there, so `folder` belongs in a scratch folder.
TExpectedReadBack ExpectedReadBack(const TMap& written, const std::string& folder = "");

}  // namespace kv::package
