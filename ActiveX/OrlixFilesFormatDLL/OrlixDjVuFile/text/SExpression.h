// The parenthesised list syntax of DjVu annotations: lists, strings (with
// C-style backslash escapes such as \" and \\), and bare symbols or numbers,
// separated by any white space. Damaged text is tolerated: a missing ')'
// closes at the end, a stray ')' is skipped. Top-level expressions are
// handed out one at a time, each bounded in depth and size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SExpression {
    enum EKind { Symbol, String, List };
    EKind kind = Symbol;
    std::string text;               // Symbol and String (UTF-8 bytes)
    std::vector<SExpression> items; // List

    bool IsSymbol(std::string_view name) const { return kind == Symbol && text == name; }
    // A Symbol that is a decimal integer with an optional sign; the value
    // saturates at the int32 range.
    std::optional<int32_t> AsInteger() const;
};

class CSExpressionReader {
public:
    // Deeper lists are read past but not kept, nor are items beyond the
    // budget of one top-level expression.
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxItems = 65536;

    explicit CSExpressionReader(std::string_view text) : m_text(text) {}
    // The next top-level expression; false at the end of the text.
    bool Next(SExpression& out);

private:
    enum EToken { End, Open, Close, Atom, Quoted };
    EToken token(std::string& value);

    std::string_view m_text;
    size_t m_position = 0;
};
