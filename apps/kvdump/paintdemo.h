// The paint demonstration of kvdump: one object of every type and layout and
// arrows of every kind, painted into a PNG for a person to look at.
#pragma once

#include <string>

namespace kvdump {

// Paints the demonstration into FileName; false with the reason otherwise.
bool PaintDemo(const std::string& FileName, std::string& reason);

}  // namespace kvdump
