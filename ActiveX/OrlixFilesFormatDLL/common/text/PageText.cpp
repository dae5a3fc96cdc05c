/*
 * Groups positioned text runs into lines, orders and joins them into one page text, and answers
 * selection queries against that text. Runs arrive through AddTextRun, Finish inserts word spaces
 * and caches the joined text, and later queries read that cache. A rectangle is treated as a drag:
 * each corner is assigned to a line, then to a run along that line's direction, and the result is
 * rectangles or a text range. Lines keep their boxes in a turned frame, so points are turned into
 * it and rectangles back out. Runs must be in before the first query, because the cached text is
 * not rebuilt until RemoveAllLines.
 */
#include "text/PageText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Slack in page units for rounding in float boxes: a centre or point this close outside an edge
// still counts as inside.
constexpr double kTolerance = 0.01;
// Query rectangles are whole units, and the ones we give are grown outwards
// to whole units: a corner of a word's own box given back lies up to a unit
// off its line on each axis, up to this far from the line's box.
constexpr double kCornerSlack = 1.5;
// A gap wider than a third of the line's average character width becomes a space.
constexpr float kSpaceFactor = 0.33333334f;

float Centre(const CTextLine::SRun& r) { return r.x + r.width / 2; }

} // namespace

namespace TextFrame {

// The mask brings a rotation outside 0..3 into range. With rotation 1 the page point (10, 200)
// becomes u = 200, v = -10, so moving down the page advances along the text.
void ToFrame(int rotation, double x, double y, double& u, double& v) {
    switch (rotation & 3) {
    case 1:
        u = y, v = -x;
        break;
    case 2:
        u = -x, v = -y;
        break;
    case 3:
        u = -y, v = x;
        break;
    default:
        u = x, v = y;
        break;
    }
}

// Exact inverse of ToFrame for the same rotation: u = 200, v = -10 with rotation 1 gives (10, 200)
// again.
void FromFrame(int rotation, double u, double v, double& x, double& y) {
    switch (rotation & 3) {
    case 1:
        x = -v, y = u;
        break;
    case 2:
        x = -u, y = -v;
        break;
    case 3:
        x = v, y = -u;
        break;
    default:
        x = u, y = v;
        break;
    }
}

} // namespace TextFrame

// The fraction is cut towards zero, so 2.9 gives 2 and -2.9 gives -2; callers that need outward
// rounding apply floor or ceil first.
int32_t ClampToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// Only the vertical centre counts, not the horizontal position. On a line with top 100 and height
// 12, a run at y 104 of height 6 has its centre at 107 and belongs, as a smaller raised or lowered
// run would.
bool CTextLine::Holds(float y, float h) const {
    const double centre = double(y) + double(h) / 2;
    return centre > top - kTolerance && centre < double(top) + height + kTolerance;
}

// The first run sets the box instead of extending it; otherwise the initial zero box would stretch
// the line to the origin. Both lists are tested because settled runs have left m_pending.
void CTextLine::AddRun(float x, float y, float w, float h, const std::u16string& runText) {
    if (runs.empty() && m_pending.empty()) {
        left = x;
        top = y;
        width = w;
        height = h;
    } else {
        const float right = std::max(left + width, x + w), bottom = std::max(top + height, y + h);
        left = std::min(left, x);
        top = std::min(top, y);
        width = right - left;
        height = bottom - top;
    }
    // The pool's size is this run's offset, so it must be taken before the text is appended.
    m_pending.push_back({x, w, m_pool.size(), runText.size()});
    m_pool += runText;
}

// Merges settled and pending runs into one list over one pool, sorts indices, then rewrites runs
// and text in that order. With nothing pending it returns at once, so repeated calls are cheap.
void CTextLine::Settle() {
    if (m_pending.empty()) return;
    // Runs already in order come first in arrival order.
    std::vector<SPending> all;
    all.reserve(runs.size() + m_pending.size());
    std::u16string pool;
    pool.reserve(text.size() + m_pool.size());
    for (const SRun& r : runs) {
        // Runs and text are public, so each range is cut to the text before it is copied.
        const size_t from = std::min<size_t>(size_t(std::max(r.start, 0)), text.size());
        const size_t length = std::min<size_t>(size_t(std::max(r.length, 0)), text.size() - from);
        all.push_back({r.x, r.width, pool.size(), length});
        pool.append(text, from, length);
    }
    for (const SPending& p : m_pending) {
        // Pending offsets count from the start of m_pool, which is appended right after this loop;
        // until then pool.size() is the base to add.
        all.push_back({p.x, p.width, pool.size() + p.from, p.length});
    }
    pool += m_pool;
    // By horizontal centre; of equal centres the later run goes first. A
    // centre that is not a number sorts first.
    std::vector<size_t> order(all.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // NaN would break the strict ordering that std::sort requires, hence the substitute key.
    const auto key = [&](size_t i) {
        const float c = Centre({all[i].x, all[i].width, 0, 0});
        return std::isnan(c) ? -std::numeric_limits<float>::infinity() : c;
    };
    std::vector<float> keys(all.size());
    for (size_t i = 0; i < all.size(); ++i) keys[i] = key(i);
    // Indices are distinct, so equal keys still have a definite order and the result does not
    // depend on std::sort being stable.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        return a > b;
    });
    runs.clear();
    runs.reserve(all.size());
    text.clear();
    text.reserve(pool.size());
    for (size_t i : order) {
        runs.push_back(
            {all[i].x, all[i].width, static_cast<int32_t>(text.size()), static_cast<int32_t>(all[i].length)});
        text.append(pool, all[i].from, all[i].length);
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_pool.clear();
    m_pool.shrink_to_fit();
}

// Needs settled runs, since a gap is measured between neighbours. For 10 characters in runs 60
// wide altogether, the average is 6 and a gap above about 2 gets a space.
void CTextLine::InsertWordSpaces() {
    Settle();
    // A gap needs two runs; the text check also keeps the division below from dividing by zero.
    if (text.size() < 2 || runs.size() < 2) return;
    float sum = 0;
    for (const SRun& r : runs) sum += r.width;
    const float threshold = sum / float(text.size()) * kSpaceFactor;
    std::vector<SRun> out;
    std::u16string joined;
    out.reserve(runs.size() * 2);
    for (size_t i = 0; i < runs.size(); ++i) {
        SRun r = runs[i];
        if (i > 0) {
            const SRun& prev = runs[i - 1];
            const float gap = r.x - (prev.x + prev.width);
            if (gap > threshold) {
                // The space is a run of its own that fills the gap, so text indices count it and a
                // selection across two words merges into one rectangle.
                out.push_back({prev.x + prev.width, gap, static_cast<int32_t>(joined.size()), 1});
                joined += u' ';
            }
        }
        const size_t from = std::min<size_t>(size_t(std::max(r.start, 0)), text.size());
        const std::u16string piece = text.substr(from, size_t(std::max(r.length, 0)));
        // Inserted spaces shift what follows: after "ab" and a space, a run that started at 2 now
        // starts at 3.
        r.start = static_cast<int32_t>(joined.size());
        joined += piece;
        out.push_back(r);
    }
    runs = std::move(out);
    text = std::move(joined);
}

// A turn changes which corner is the smallest, so the edges are sorted again. With rotation 1 the
// frame box (100, -20, 150, -10) becomes (10, 100, 20, 150).
STextRect CTextLine::ToPage(const STextRect& r) const {
    if (rotation == 0) return r;
    double x1, y1, x2, y2;
    TextFrame::FromFrame(rotation, r.left, r.top, x1, y1);
    TextFrame::FromFrame(rotation, r.right, r.bottom, x2, y2);
    return {ClampToInt32(std::min(x1, x2)), ClampToInt32(std::min(y1, y2)), ClampToInt32(std::max(x1, x2)),
            ClampToInt32(std::max(y1, y2))};
}

double CTextLine::FrameX(double px, double py) const {
    double u, v;
    TextFrame::ToFrame(rotation, px, py, u, v);
    return u;
}

// Boxes take the full line height and are rounded outwards: x 10.4 with width 20.3 gives 10 to 31.
// Results are appended, and what out already holds stays.
void CTextLine::SelectRuns(size_t first, size_t last, std::vector<STextRect>& out) const {
    bool open = false;
    STextRect cur;
    for (size_t i = first; i <= last && i < runs.size(); ++i) {
        const SRun& r = runs[i];
        const STextRect box{ClampToInt32(std::floor(r.x)), ClampToInt32(std::floor(top)),
                            ClampToInt32(std::ceil(double(r.x) + r.width)),
                            ClampToInt32(std::ceil(double(top) + height))};
        // Boxes that touch or overlap are merged. Runs are ordered by centre, so a wide later run
        // can begin further left, and the left edge has to be widened too.
        if (open && box.left <= cur.right && box.right >= cur.left) {
            cur.left = std::min(cur.left, box.left);
            cur.right = std::max(cur.right, box.right);
            cur.top = std::min(cur.top, box.top);
            cur.bottom = std::max(cur.bottom, box.bottom);
            continue;
        }
        if (open) out.push_back(ToPage(cur));
        cur = box;
        open = true;
    }
    if (open) out.push_back(ToPage(cur));
}

// Zero inside the box, else the distance to the nearest edge or corner. For an unturned box from
// (0, 0) to (100, 10), the point (103, 14) is nearest to corner (100, 10), at distance 5.
double CTextLine::DistanceTo(double x, double y) const {
    double px, py;
    TextFrame::ToFrame(rotation, x, y, px, py);
    const double l = left, t = top, r = double(left) + width, b = double(top) + height;
    const bool inX = px >= l - kTolerance && px <= r + kTolerance;
    const bool inY = py >= t - kTolerance && py <= b + kTolerance;
    if (inX && inY) return 0;
    if (inX) return std::min(std::fabs(py - t), std::fabs(py - b));
    if (inY) return std::min(std::fabs(px - l), std::fabs(px - r));
    const double cy = py <= t + kTolerance ? t : b;
    const double cx = std::fabs(px - l) < std::fabs(px - r) ? l : r;
    return std::hypot(px - cx, py - cy);
}

// Linear, because ordering by centre does not guarantee ascending right edges. Without tolerance,
// an x exactly on a run's right edge passes on to a later run.
size_t CTextLine::RunRightOf(double x, double tolerance) const {
    for (size_t i = 0; i < runs.size(); ++i)
        if (double(runs[i].x) + runs[i].width + tolerance > x) return i;
    return runs.size();
}

// Only the line being filled is considered, so a run that returns to the height of an earlier line
// opens a new one.
bool CPageText::AddTextRun(float x, float y, float width, float height, const std::u16string& text, int rotation) {
    rotation &= 3;
    if (!m_current || m_current->rotation != rotation || !m_current->Holds(y, height)) {
        try {
            m_lines.emplace_back(new CTextLine);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Points at the line object, not at its slot in m_lines, so growth of the vector does not
        // invalidate it.
        m_current = m_lines.back().get();
        m_current->rotation = rotation;
        if (text.empty()) return true; // an empty line keeps an all-zero box
    }
    if (!text.empty()) m_current->AddRun(x, y, width, height, text);
    return true;
}

// Spaces must go in before BuildText, which would otherwise cache the text and line starts without
// them.
void CPageText::Finish() {
    for (auto& line : m_lines) line->InsertWordSpaces();
    m_current = nullptr;
    BuildText();
}

// Non-empty text marks the cache as valid. This works because even an empty line contributes a
// line break; only a page without lines is rebuilt each time, at no cost.
void CPageText::BuildText() {
    if (!m_text.empty()) return;
    for (const auto& line : m_lines) line->Settle();
    m_lineStarts.clear();
    for (const auto& line : m_lines) {
        // Lines "ab" and "cde" start at 0 and 4, and the closing entry is 9, so the next entry
        // bounds the last line as well.
        m_lineStarts.push_back(static_cast<int32_t>(m_text.size()));
        m_text += line->text;
        m_text += u"\r\n";
    }
    m_lineStarts.push_back(static_cast<int32_t>(m_text.size()));
}

const std::u16string& CPageText::GetText() {
    BuildText();
    return m_text;
}

// Infinity selects the first run or runs past the last one. With rotation 3, u is -y, so the
// corner (0, 0) would otherwise give 0, beyond text at negative u, and stand for its end.
double CPageText::CornerFrameX(const CTextLine& line, double x, double y) const {
    // The page's corners stand for the start and the end of a turned line,
    // whichever corner of the page these lie at.
    if (line.rotation != 0) {
        if (x <= 0 && y <= 0) return -std::numeric_limits<double>::infinity();
        if (x >= pageWidth && y >= pageHeight) return std::numeric_limits<double>::infinity();
    }
    return line.FrameX(x, y);
}

// Needs at least one line, or size() - 1 wraps; the queries return early without lines. The page
// size must be set too, since it defines the far corner. Of equally near lines the earlier one
// wins.
size_t CPageText::LineOfCorner(double x, double y) const {
    if (x <= 0 && y <= 0) return 0;
    if (x >= pageWidth && y >= pageHeight) return m_lines.size() - 1;
    size_t best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const double d = m_lines[i]->DistanceTo(x, y);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void CPageText::LinesOfDrag(double x1, double y1, double x2, double y2, size_t& first, size_t& second) const {
    first = LineOfCorner(x1, y1);
    second = LineOfCorner(x2, y2);
    if (first == second) return;
    // Page corners name the first and the last line whatever lies there.
    const auto pageCorner = [this](double x, double y) {
        return (x <= 0 && y <= 0) || (x >= pageWidth && y >= pageHeight);
    };
    if (pageCorner(x1, y1) || pageCorner(x2, y2)) return;
    // Corners on the border between lines (lines whose boxes touch or
    // overlap, a rectangle rounded outwards) are near more than one line:
    // when one line is that near to both corners, the drag stays on it, so
    // that a word's own box selects that word and not the line beside it.
    const double near1 = m_lines[first]->DistanceTo(x1, y1) + kCornerSlack;
    const double near2 = m_lines[second]->DistanceTo(x2, y2) + kCornerSlack;
    // Picks the line with the smallest summed distance. With A at 0 and 1.2 from the corners and B
    // at 0.8 and 0, both are within the slack and B wins. If no line is near both corners, the
    // drag keeps its two lines.
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const double d1 = m_lines[i]->DistanceTo(x1, y1);
        if (!(d1 <= near1)) continue;
        const double d2 = m_lines[i]->DistanceTo(x2, y2);
        if (d2 <= near2 && d1 + d2 < best) {
            best = d1 + d2;
            first = second = i;
        }
    }
}

void CPageText::GetRectsByRect(const STextRect& rect, std::vector<STextRect>& out) {
    BuildText();
    if (m_lines.empty()) return;
    double x1 = rect.left, y1 = rect.top, x2 = rect.right, y2 = rect.bottom;
    size_t s = 0, e = 0;
    LinesOfDrag(x1, y1, x2, y2, s, e);
    // The corners are swapped with the lines, so each corner stays with the line it was matched
    // to.
    if (s > e) {
        std::swap(s, e);
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const CTextLine& first = *m_lines[s];
    const CTextLine& last = *m_lines[e];
    if (s == e) {
        // On one line the drag runs along the text whichever corner comes
        // first on the page: on a turned line the page's left or top edge
        // can be the end of the text.
        double begin = CornerFrameX(first, x1, y1), end = CornerFrameX(first, x2, y2);
        if (end < begin) std::swap(begin, end);
        const size_t from = first.RunRightOf(begin);
        if (from >= first.runs.size()) return;
        // Extends to the first run whose right edge passes the end. With runs 0-10, 10-20 and
        // 20-30, a drag from 5 to 15 takes the first two.
        size_t to = from;
        while (to + 1 < first.runs.size() && !(double(first.runs[to].x) + first.runs[to].width > end)) ++to;
        first.SelectRuns(from, to, out);
        return;
    }
    // Across lines, the first is taken from its corner to its end, those between whole, and the
    // last from its start to its corner.
    const size_t from = first.RunRightOf(CornerFrameX(first, x1, y1));
    if (from < first.runs.size()) first.SelectRuns(from, first.runs.size() - 1, out);
    for (size_t i = s + 1; i < e; ++i)
        if (!m_lines[i]->runs.empty()) m_lines[i]->SelectRuns(0, m_lines[i]->runs.size() - 1, out);
    // Must precede the clamp below, where size() - 1 would wrap for a line without runs.
    if (last.runs.empty()) return;
    const size_t to = std::min(last.RunRightOf(CornerFrameX(last, x2, y2)), last.runs.size() - 1);
    last.SelectRuns(0, to, out);
}

void CPageText::GetRectsByTextIndex(int32_t start, int32_t length, std::vector<STextRect>& out) {
    BuildText();
    const auto total = static_cast<int64_t>(m_text.size());
    if (m_lines.empty() || length <= 0 || start >= total) return;
    // Out-of-range requests are cut to the text instead of reading past it.
    int64_t from = std::max<int64_t>(start, 0);
    // A negative start uses up part of the length: start -2 with length 5 leaves 3 characters from
    // 0. The sum is made in 64 bits because two int32 values could overflow.
    int64_t left = std::min<int64_t>(int64_t(start) + length, total) - from;
    size_t line =
        size_t(std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), int32_t(from)) - m_lineStarts.begin()) - 1;
    int64_t offset = from - m_lineStarts[line];
    for (; line < m_lines.size() && left > 0; ++line, offset = 0) {
        // The range includes the line break, which has no run: a request for the break alone uses
        // up length but gives no rectangle.
        const int64_t rangeLength = m_lineStarts[line + 1] - m_lineStarts[line];
        const int64_t take = std::min(left, rangeLength - offset);
        const CTextLine& l = *m_lines[line];
        const int64_t lastWanted = offset + take - 1;
        size_t a = 0;
        while (a < l.runs.size() && !(int64_t(l.runs[a].start) + l.runs[a].length > offset)) ++a;
        if (a < l.runs.size()) {
            size_t b = a;
            while (b + 1 < l.runs.size() && !(int64_t(l.runs[b].start) + l.runs[b].length > lastWanted)) ++b;
            l.SelectRuns(a, b, out);
        }
        left -= take;
    }
}

// Each corner maps to the first character of its run, not to a character within it.
void CPageText::GetTextIndexByRect(const STextRect& rect, int32_t& start, int32_t& length) {
    start = 0;
    length = 0;
    BuildText();
    if (m_lines.empty()) return;
    size_t firstLine = 0, secondLine = 0;
    LinesOfDrag(rect.left, rect.top, rect.right, rect.bottom, firstLine, secondLine);
    auto indexAt = [this](size_t line, double x, double y) -> int64_t {
        const CTextLine& l = *m_lines[line];
        const size_t run = l.RunRightOf(CornerFrameX(l, x, y), kTolerance);
        // A corner beyond the last run gives the position of the line break.
        const int64_t inLine = run < l.runs.size() ? l.runs[run].start : int64_t(l.text.size());
        return m_lineStarts[line] + inLine;
    };
    const int64_t a = indexAt(firstLine, rect.left, rect.top), b = indexAt(secondLine, rect.right, rect.bottom);
    const int64_t s = std::min(a, b);
    const int64_t total = static_cast<int64_t>(m_text.size());
    // Both ends are included, so indices 3 and 7 give start 3 and length 5, and two corners in the
    // same run give length 1.
    const int64_t n = std::min<int64_t>(std::llabs(a - b) + 1, total - s);
    start = static_cast<int32_t>(s);
    length = static_cast<int32_t>(std::max<int64_t>(n, 0));
}

// GetTextIndexByRect has built m_text and cut the range to it by the time substr runs.
std::u16string CPageText::GetTextByRect(const STextRect& rect) {
    int32_t start = 0, length = 0;
    GetTextIndexByRect(rect, start, length);
    if (length <= 0) return {};
    return m_text.substr(size_t(start), size_t(length));
}

// The text must go with the lines, as BuildText takes non-empty text for current, and m_current
// would point at a released line.
void CPageText::RemoveAllLines() {
    m_lines.clear();
    m_current = nullptr;
    m_text.clear();
    m_lineStarts.clear();
}
