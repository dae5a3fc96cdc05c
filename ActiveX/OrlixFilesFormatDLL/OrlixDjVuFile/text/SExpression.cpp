/*
 * Reads annotation text as a stream of tokens and builds one top-level expression per call of
 * Next. token() advances the shared m_position, so each call resumes where the last one stopped.
 * Numbers stay symbols until AsInteger is asked to interpret them.
 */
#include "SExpression.h"

#include <limits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

std::optional<int32_t> SExpression::AsInteger() const {
    if (kind != Symbol || text.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Digits stop accumulating once the value passes the int32 maximum, so a long number
        // cannot overflow int64, yet the remaining characters are still checked. 2147483648 is
        // kept exactly, which lets -2147483648 come out right.
        if (value <= std::numeric_limits<int32_t>::max()) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

CSExpressionReader::EToken CSExpressionReader::token(std::string& value) {
    while (m_position < m_text.size() && IsBlank(m_text[m_position])) ++m_position;
    if (m_position >= m_text.size()) return End;
    const char c = m_text[m_position];
    if (c == '(') {
        ++m_position;
        return Open;
    }
    if (c == ')') {
        ++m_position;
        return Close;
    }
    // Touched only for Atom and Quoted. Clearing also resets a string that Next has moved from.
    value.clear();
    if (c == '"') {
        ++m_position;
        // An unterminated string runs to the end of the text.
        while (m_position < m_text.size() && m_text[m_position] != '"') {
            char ch = m_text[m_position++];
            if (ch == '\\' && m_position < m_text.size()) {
                const char e = m_text[m_position];
                // The two strings are matched by position: the letter at index k of kFrom stands
                // for the character at index k of kTo.
                static constexpr std::string_view kFrom = "abtnvfr\\\"", kTo = "\a\b\t\n\v\f\r\\\"";
                const size_t k = kFrom.find(e);
                if (k != std::string_view::npos) {
                    ch = kTo[k];
                    ++m_position;
                } else if (e >= '0' && e <= '7') {
                    int v = 0;
                    for (int n = 0;
                         n < 3 && m_position < m_text.size() && m_text[m_position] >= '0' && m_text[m_position] <= '7';
                         ++n)
                        v = v * 8 + (m_text[m_position++] - '0');
                    // Up to three octal digits, cut to the low 8 bits: \101 gives 65, \777 gives
                    // 255.
                    ch = static_cast<char>(v & 0xFF);
                }
                // Any other backslash stays as written.
            }
            value.push_back(ch);
        }
        if (m_position < m_text.size()) ++m_position;
        return Quoted;
    }
    const size_t start = m_position;
    // The delimiter is left for the next call, so abc"d" yields an Atom and then a Quoted.
    while (m_position < m_text.size() && !IsBlank(m_text[m_position]) && m_text[m_position] != '(' &&
           m_text[m_position] != ')' && m_text[m_position] != '"')
        ++m_position;
    value.assign(m_text.substr(start, m_position - start));
    return Atom;
}

bool CSExpressionReader::Next(SExpression& out) {
    out = SExpression();
    std::string value;
    for (;;) {
        const EToken t = token(value);
        if (t == End) return false;
        if (t == Close) continue; // a stray ')' between expressions
        if (t == Atom || t == Quoted) {
            out.kind = t == Atom ? SExpression::Symbol : SExpression::String;
            out.text = std::move(value);
            return true;
        }
        break;
    }
    // A list: an explicit stack of open lists, so nesting costs no recursion.
    out.kind = SExpression::List;
    // The pointers stay valid because items are added only to the innermost open list, whose own
    // child lists are all closed by then; a reallocation moves no list that is still open.
    std::vector<SExpression*> open{&out};
    int skipped = 0; // open lists below the depth cap, read but not kept
    size_t items = 0;
    while (!open.empty()) {
        const EToken t = token(value);
        if (t == End) break;
        // Counts parentheses so that the matching ')' is found: for a skipped (x (y) z) the count
        // runs 1, 2, 1, 0.
        if (skipped > 0) {
            if (t == Open) ++skipped;
            if (t == Close) --skipped;
            continue;
        }
        if (t == Close) {
            open.pop_back();
            continue;
        }
        // Past the budget, tokens are still consumed up to the closing ')', so the following call
        // starts at the next expression.
        const bool keep = items < kMaxItems;
        if (t == Open) {
            if (!keep || open.size() >= static_cast<size_t>(kMaxDepth)) {
                skipped = 1;
                continue;
            }
            ++items;
            SExpression& list = open.back()->items.emplace_back();
            list.kind = SExpression::List;
            open.push_back(&list);
            continue;
        }
        if (!keep) continue;
        ++items;
        SExpression& atom = open.back()->items.emplace_back();
        atom.kind = t == Atom ? SExpression::Symbol : SExpression::String;
        atom.text = std::move(value);
    }
    return true;
}
