// Text of one page as positioned runs grouped into lines, and the selection
// geometry behind the text queries of the readers that extract runs (PDF,
// XPS). Filled by one reader pass (AddTextRun..., Finish), then only queried
// under the reader's lock. Coordinates: page space at zoom 1, y down.
#pragma once

#include "base/BaseObject.h"

#include <cstdint>
#include <string>
#include <vector>

// Integer rectangle of the query interfaces: a selection is a drag from
// (left, top) to (right, bottom).
struct STextRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Float to int32 with NaN as 0 and out-of-range values clamped, so that odd
// coordinates from a document never make undefined conversions.
int32_t ClampToInt32(double value);

// Text runs in one of four directions on the shown page, in quarter turns
// clockwise: 0 left to right, 1 top to bottom, 2 upside down right to left,
// 3 bottom to top. A line keeps its boxes in the frame of its direction,
// the page turned so that its text runs left to right with y down.
namespace TextFrame {
void ToFrame(int rotation, double x, double y, double& u, double& v);
void FromFrame(int rotation, double u, double v, double& x, double& y);
} // namespace TextFrame

class CTextLine : public CBaseObject {
public:
    struct SRun {
        float x;
        float width;
        int32_t start; // in the line's text
        int32_t length;
    };
    static_assert(sizeof(SRun) == 16);

    float left = 0, top = 0, width = 0, height = 0; // in the frame of the rotation
    int rotation = 0;
    std::u16string text;
    std::vector<SRun> runs; // ordered by horizontal centre

    // True when a run with this box belongs on this line.
    bool Holds(float y, float h) const;
    // Runs are kept as they arrive and put in order by Settle, so that a
    // line filled from the right or from the middle costs no more than one
    // filled from the left.
    void AddRun(float x, float y, float w, float h, const std::u16string& runText);
    // Orders the runs added since the last call into runs and text.
    void Settle();
    void InsertWordSpaces();
    // Appends the rectangles of runs first..last (inclusive), on the page.
    void SelectRuns(size_t first, size_t last, std::vector<STextRect>& out) const;
    // Distance from a page point.
    double DistanceTo(double px, double py) const;
    // Position of a page point along the line's text direction.
    double FrameX(double px, double py) const;
    // First run whose right edge lies beyond x (a frame position, with
    // tolerance), or runs.size().
    size_t RunRightOf(double x, double tolerance = 0) const;

private:
    STextRect ToPage(const STextRect& frameRect) const;

    struct SPending {
        float x;
        float width;
        size_t from; // in m_pool
        size_t length;
    };
    std::vector<SPending> m_pending; // in arrival order
    std::u16string m_pool;
};

class CPageText : public CBaseObject {
public:
    double pageWidth = 0;
    double pageHeight = 0;

    // False only when a line cannot be allocated. The box is in the frame
    // of the text's rotation (TextFrame); a run joins the line being filled
    // only when both run in the same direction.
    bool AddTextRun(float x, float y, float width, float height, const std::u16string& text, int rotation = 0);
    void Finish();
    const std::u16string& GetText();
    void GetRectsByRect(const STextRect& rect, std::vector<STextRect>& out);
    void GetRectsByTextIndex(int32_t start, int32_t length, std::vector<STextRect>& out);
    void GetTextIndexByRect(const STextRect& rect, int32_t& start, int32_t& length);
    std::u16string GetTextByRect(const STextRect& rect);
    void RemoveAllLines();

    size_t LineCount() const { return m_lines.size(); }
    const CTextLine& Line(size_t i) const { return *m_lines[i]; }

private:
    void BuildText();
    size_t LineOfCorner(double x, double y) const;
    // Lines of a drag's first and second corners.
    void LinesOfDrag(double x1, double y1, double x2, double y2, size_t& first, size_t& second) const;
    double CornerFrameX(const CTextLine& line, double x, double y) const;

    std::vector<CRefPtr<CTextLine>> m_lines;
    CTextLine* m_current = nullptr; // the line being filled; owned by m_lines
    std::u16string m_text;
    std::vector<int32_t> m_lineStarts; // one per line plus the end
};
