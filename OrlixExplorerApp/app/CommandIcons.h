// Icons of the commands, the pane tabs and the zoom buttons: the glyph from
// the freedesktop icon theme when one is installed (its symbolic variant
// included), else from the program's own small set, else the widget
// style's. Symbolic and own glyphs are drawn in the palette's button text
// colour at paint time, so that they keep their contrast in every look.
#pragma once

#include <QIcon>
#include <QStringList>

// The theme names tried for a command, in order (empty for none).
QStringList CommandIconNames(int id);
QIcon CommandIcon(int id);
// The same look-up for a theme name list (pane tabs, zoom buttons).
QIcon ThemedIcon(const QStringList& names);
