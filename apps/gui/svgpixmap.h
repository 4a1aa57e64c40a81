// Pictures drawn as SVG, rendered through librsvg and cairo.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace kv::gui {

// Renders the SVG file (a resource path works too) as large as fits `box`,
// keeping its aspect ratio; a null pixmap when it cannot be read.
QPixmap RenderSvg(const QString& path, QSize box);

}  // namespace kv::gui
