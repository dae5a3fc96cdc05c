// The attribute grammars shared by the XPS markup: numbers, booleans,
// points, rectangles, matrices, colours, enumerations and part references.
// Every parser treats unreadable text as the grammar's fallback; none throws.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace XPS {

// Scans the longest decimal number at the start of text (optional sign,
// digits with an optional point, optional exponent) with the C locale's
// rules. Hexadecimal, "inf" and "nan" are not numbers, and a value that is
// not finite as a 32-bit float is unreadable. Returns the characters used
// (0 when unreadable) and the value in out.
size_t ScanNumber(std::string_view text, float& out, bool* outOfRange = nullptr);

// Whole-attribute number: leading white space skipped, trailing text
// ignored; unreadable text gives 0.
float ParseNumber(std::string_view text);
// Decimal integer with the same leniency, clamped to 32 bits.
int32_t ParseInteger(std::string_view text);
bool ParseBool(std::string_view text);
// "x,y": split at the first comma, spaces trimmed; otherwise (0, 0).
QPointF ParsePoint(std::string_view text);
// "x,y,w,h": exactly four non-empty pieces, otherwise the empty rectangle.
QRectF ParseRect(std::string_view text);
// "m11,m12,m21,m22,dx,dy": exactly six non-empty pieces, otherwise none.
std::optional<QTransform> ParseMatrix(std::string_view text);
// Opacity clamped to 0..1, values below 0.004 taken as 0.
float ParseOpacity(std::string_view text);

// 32-bit ARGB from "#RRGGBB", "#AARRGGBB", "sc#a,r,g,b" or a decimal value.
uint32_t ParseColor(std::string_view text);

enum class TileMode { None = 0, Tile = 1, FlipX = 2, FlipY = 3, FlipXY = 4 };
enum class SpreadMethod { Pad = 0, Reflect = 1, Repeat = 2 };
enum class LineCap { Flat, Square, Round, Triangle };
enum class LineJoin { Miter, Bevel, Round };

TileMode ParseTileMode(std::string_view text);
SpreadMethod ParseSpreadMethod(std::string_view text);
LineCap ParseLineCap(std::string_view text);
// Dash caps have no square form: "Square" is flat.
LineCap ParseDashCap(std::string_view text);
LineJoin ParseLineJoin(std::string_view text);
// "NonZero" is nonzero winding; anything else even-odd.
bool IsNonZeroFillRule(std::string_view text);

// "%XX" escapes decoded to the character of that byte value (no UTF-8
// decoding); the result is UTF-8.
std::string UnescapeUri(std::string_view text);
// A reference resolved against the name of the part that holds it. A
// reference beginning with "/" starts at the package root. The result is a
// canonical part name: "/" followed by the non-empty segments.
std::string ResolvePartUri(std::string_view referringPart, std::string_view reference);
// UnescapeUri followed by ResolvePartUri.
std::string ResolveReference(std::string_view referringPart, std::string_view reference);
std::string CanonicalPartName(std::string_view name);

// "{StaticResource key}": the key when text is such a reference (key as it
// stands, up to the first "}"); isReference tells whether the prefix matched.
std::optional<std::string> StaticResourceKey(std::string_view text, bool& isReference);

// lineTo that keeps a first segment of zero length (Qt drops it) as a
// vanishing one, so that its caps still draw a dot.
void LineToKeepingDots(QPainterPath& path, QPointF point);

} // namespace XPS
