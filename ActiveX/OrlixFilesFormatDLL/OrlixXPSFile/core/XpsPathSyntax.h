// The abbreviated geometry syntax ("M 0,0 L 10,0 Z") turned into a
// QPainterPath, and the elliptical arc shared with ArcSegment.
#pragma once

#include <QPainterPath>
#include <QPointF>

#include <string>
#include <string_view>

namespace XPS {

// The tokenizer's errors; they never leave the geometry parsers.
enum class ExceptionType { UnexpectedEnd = 0, NumberExpected = 2, CommaExpected = 3 };

// Cursor over one attribute text. White space is TAB, LF, CR and SPACE.
class CGraphicsPathStringParser {
public:
    explicit CGraphicsPathStringParser(std::string_view text);

    bool AtEnd() const { return m_pos >= m_text.size(); }
    void SkipWhitespace();
    char Peek() const;
    char ReadChar();
    float ReadNumber();
    QPointF ReadPoint();
    // Digit, "." or "-" at the cursor: another implicit repetition follows.
    bool NumericStart() const;

private:
    std::string m_text;
    size_t m_pos = 0;
};

// Parses the text into path (reset first). On failure the path is empty and
// the result false. nonZero receives the fill rule of the "F" prefix.
bool ParseAbbreviatedGeometry(std::string_view text, QPainterPath& path, bool& nonZero);

// Appends the arc from start to end as cubic curves (at most 45 degrees each,
// so any point is within a few millionths of the radius). A zero radius gives
// a straight line; coinciding end points add nothing. Radii too small to span
// the chord are enlarged in proportion.
void AppendArc(QPainterPath& path, QPointF start, QPointF radii, double rotationDegrees, bool largeArc, bool clockwise,
               QPointF end);

} // namespace XPS
