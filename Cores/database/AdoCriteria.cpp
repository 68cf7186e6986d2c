// Reading and evaluating find criteria and filters.
#include "Cores/database/AdoCriteria.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// Turns a criteria text into a tree once, then tests that tree against field values the caller
// supplies. The constructor refuses blank text and runs a recursive descent parser: Expr handles
// OR, Term AND, and Factor a comparison or a parenthesised Expr. Matches walks the tree, fetches
// each needed value through the lookup, and Compare decides. And/Or nodes use only left and right;
// Compare nodes use only field, op and literal. Malformed text raises during construction, an
// unknown field only when its comparison is evaluated.
struct CAdoCriteria::Node {
    enum Kind { And, Or, Compare } kind = Compare;
    std::unique_ptr<Node> left, right;
    std::string field;
    std::string op; // = <> < > <= >= LIKE
    CVariant literal;
};

namespace {

// Declared noreturn because callers such as Operator end with it and return no value on that path.
[[noreturn]] void Fail(const std::string& text, const std::string& why) {
    throw CComError(kAdoErrInvalidArgument, "Criteria \"" + text + "\": " + why);
}

// Keeps a reference to the text, so the text must outlive the parser. One cursor, m_pos, only
// moves forward, which makes a parser good for a single Parse.
class CParser {
public:
    explicit CParser(const std::string& text) : m_text(text) {}

    std::unique_ptr<CAdoCriteria::Node> Parse() {
        auto node = Expr();
        Blanks();
        // Expr stops at the first thing it cannot use, so leftovers must be refused here. "a = 1 b
        // = 2" stops at offset 6 instead of passing as "a = 1".
        if (m_pos != m_text.size())
            Fail(m_text, "unexpected text at " + std::to_string(m_pos));
        return node;
    }

private:
    void Blanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\r' || m_text[m_pos] == '\n'))
            ++m_pos;
    }
    // Bytes from 0x80 up count as word characters, which lets UTF-8 letters appear in an
    // unbracketed field name.
    static bool IsWordChar(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    // The keyword (without case) next, as a whole word; consumed when it is.
    bool Keyword(const char* word) {
        Blanks();
        size_t n = std::char_traits<char>::length(word);
        if (m_pos + n > m_text.size())
            return false;
        // Only the text is upper-cased, so callers must pass the word in capitals.
        if (AdoText::Upper(m_text.substr(m_pos, n)) != word)
            return false;
        // Without this check "ORDER" would be read as OR followed by "DER".
        if (m_pos + n < m_text.size() && IsWordChar(m_text[m_pos + n]))
            return false;
        m_pos += n;
        return true;
    }

    // AND binds tighter because each operand of OR is a whole Term: "a=1 OR b=2 AND c=3" becomes
    // Or(a, And(b, c)). Equal operators group from the left.
    std::unique_ptr<CAdoCriteria::Node> Expr() {
        auto left = Term();
        while (Keyword("OR")) {
            auto node = std::make_unique<CAdoCriteria::Node>();
            node->kind = CAdoCriteria::Node::Or;
            node->left = std::move(left);
            node->right = Term();
            left = std::move(node);
        }
        return left;
    }
    std::unique_ptr<CAdoCriteria::Node> Term() {
        auto left = Factor();
        while (Keyword("AND")) {
            auto node = std::make_unique<CAdoCriteria::Node>();
            node->kind = CAdoCriteria::Node::And;
            node->left = std::move(left);
            node->right = Factor();
            left = std::move(node);
        }
        return left;
    }
    std::unique_ptr<CAdoCriteria::Node> Factor() {
        Blanks();
        if (m_pos < m_text.size() && m_text[m_pos] == '(') {
            ++m_pos;
            auto node = Expr();
            Blanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != ')')
                Fail(m_text, "missing )");
            ++m_pos;
            return node;
        }
        auto node = std::make_unique<CAdoCriteria::Node>();
        node->field = Field();
        node->op = Operator();
        node->literal = Literal();
        return node;
    }
    std::string Field() {
        Blanks();
        // Brackets admit names with blanks, as in [Unit Price]. The first ] ends the name; there
        // is no escape for it.
        if (m_pos < m_text.size() && m_text[m_pos] == '[') {
            size_t end = m_text.find(']', m_pos);
            if (end == std::string::npos)
                Fail(m_text, "missing ]");
            std::string name = m_text.substr(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            if (name.empty())
                Fail(m_text, "empty field name");
            return name;
        }
        size_t start = m_pos;
        while (m_pos < m_text.size() && IsWordChar(m_text[m_pos]))
            ++m_pos;
        if (start == m_pos)
            Fail(m_text, "field name expected at " + std::to_string(start));
        return m_text.substr(start, m_pos - start);
    }
    std::string Operator() {
        Blanks();
        // Two-character symbols come first. If "<" were tried before "<=", the "=" would be left
        // over and fail as a value.
        static const char* const symbols[] = {"<=", ">=", "<>", "=", "<", ">"};
        for (const char* s : symbols) {
            size_t n = std::char_traits<char>::length(s);
            if (m_text.compare(m_pos, n, s) == 0) {
                m_pos += n;
                return s;
            }
        }
        if (Keyword("LIKE"))
            return "LIKE";
        Fail(m_text, "operator expected at " + std::to_string(m_pos));
    }
    CVariant Literal() {
        Blanks();
        if (m_pos >= m_text.size())
            Fail(m_text, "value expected");
        const char c = m_text[m_pos];
        if (c == '\'' || c == '"') {
            std::string value;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_text.size())
                    Fail(m_text, "unterminated text");
                if (m_text[m_pos] == c) {
                    // A doubled delimiter stands for one character of the value: 'it''s' gives
                    // it's. The other kind of quote needs no doubling.
                    if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == c) {
                        value += c;
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                value += m_text[m_pos++];
            }
            return CVariant::Str(value);
        }
        if (c == '#') {
            size_t end = m_text.find('#', m_pos + 1);
            if (end == std::string::npos)
                Fail(m_text, "unterminated date");
            std::string body = m_text.substr(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            return ParseDate(body);
        }
        if (Keyword("NULL"))
            return CVariant::Null();
        if (Keyword("TRUE"))
            return CVariant::Bool(true);
        if (Keyword("FALSE"))
            return CVariant::Bool(false);
        const char* begin = m_text.c_str() + m_pos;
        char* end = nullptr;
        double value = std::strtod(begin, &end);
        if (end == begin)
            Fail(m_text, "value expected at " + std::to_string(m_pos));
        m_pos += static_cast<size_t>(end - begin);
        // Refuses "12abc" as a bad number, and likewise "5AND": a word must be separated from the
        // number before it.
        if (m_pos < m_text.size() && IsWordChar(m_text[m_pos]))
            Fail(m_text, "bad number");
        return CVariant::R8(value);
    }
    CVariant ParseDate(const std::string& body) {
        int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0;
        COleDateTime date;
        bool ok = false;
        // Three converted parts suffice, so the time is optional and missing parts stay 0. Dashes
        // mean year-month-day, slashes month/day/year: #3/5/2024# is 5 March 2024. SetDateTime
        // then decides whether the date is valid.
        if (std::sscanf(body.c_str(), "%d-%d-%d %d:%d:%d", &a, &b, &c, &h, &mi, &s) >= 3)
            ok = date.SetDateTime(a, b, c, h, mi, s);
        else if (std::sscanf(body.c_str(), "%d/%d/%d %d:%d:%d", &a, &b, &c, &h, &mi, &s) >= 3)
            ok = date.SetDateTime(c, a, b, h, mi, s);
        if (!ok)
            Fail(m_text, "bad date #" + body + "#");
        return CVariant::Date(date.m_dt);
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

// Matches the pattern from pi against the text from ti, comparing bytes exactly; AdoLikeMatch
// lower-cases both sides beforehand.
bool LikeAt(const std::string& t, size_t ti, const std::string& p, size_t pi) {
    while (pi < p.size()) {
        const char pc = p[pi];
        if (pc == '*' || pc == '%') {
            // Tries every split point, including the end of the text, so the wildcard can match
            // nothing. For "a*c" on "abbc", k runs 1, 2, 3 and succeeds at 3.
            for (size_t k = ti; k <= t.size(); ++k)
                if (LikeAt(t, k, p, pi + 1))
                    return true;
            return false;
        }
        if (ti >= t.size())
            return false;
        if (pc == '?' || pc == '_') {
            // one code point
            ++ti;
            // Steps over UTF-8 continuation bytes (10xxxxxx), so a two-byte letter uses up one
            // wildcard.
            while (ti < t.size() && (static_cast<unsigned char>(t[ti]) & 0xC0) == 0x80)
                ++ti;
            ++pi;
            continue;
        }
        if (t[ti] != pc)
            return false;
        ++ti;
        ++pi;
    }
    // The match is anchored at both ends: "ab" does not match "abc", "ab*" does.
    return ti == t.size();
}

bool Compare(const CVariant& value, const std::string& op, const CVariant& literal) {
    // A NULL literal tests for absence with = and <>; every other operator gives false.
    if (literal.IsNull()) {
        const bool isNull = value.IsNull() || value.IsEmpty();
        if (op == "=")
            return isNull;
        if (op == "<>")
            return !isNull;
        return false;
    }
    // A missing value fails every comparison with a real literal, even <>, so "a <> 5" skips rows
    // where a is null.
    if (value.IsNull() || value.IsEmpty())
        return false;
    if (op == "LIKE")
        return AdoLikeMatch(value.ToText(), literal.ToText());
    int order = 0;
    const bool numeric = value.IsNumeric() && literal.IsNumeric();
    bool textAsNumber = false;
    // A quoted number against a numeric field is compared as a number: 9 < '10' holds, though as
    // text "9" sorts after "10". The whole literal must parse; '10 kg' falls back to text.
    if (!numeric && value.IsNumeric() && literal.vt == VT_BSTR) {
        char* end = nullptr;
        const char* begin = literal.bstrVal.c_str();
        std::strtod(begin, &end);
        textAsNumber = end != begin && *end == '\0';
    }
    if (numeric || textAsNumber) {
        const double a = value.ToDouble(), b = literal.ToDouble();
        order = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        order = AdoText::CompareNoCase(value.ToText(), literal.ToText());
    }
    if (op == "=")
        return order == 0;
    if (op == "<>")
        return order != 0;
    if (op == "<")
        return order < 0;
    if (op == ">")
        return order > 0;
    if (op == "<=")
        return order <= 0;
    // Only >= is left here, since Operator yields a fixed set and LIKE has already returned.
    return order >= 0;
}

bool Evaluate(const CAdoCriteria::Node& node, const CAdoCriteria::Lookup& lookup) {
    switch (node.kind) {
    case CAdoCriteria::Node::And:
        // Evaluation short-circuits, so an unknown field on the skipped side raises nothing.
        return Evaluate(*node.left, lookup) && Evaluate(*node.right, lookup);
    case CAdoCriteria::Node::Or:
        return Evaluate(*node.left, lookup) || Evaluate(*node.right, lookup);
    default: {
        // A null pointer means there is no such field, which differs from a field holding a null
        // value.
        const CVariant* value = lookup(node.field);
        if (!value)
            throw CComError(kAdoErrItemNotFound, "Field \"" + node.field + "\" not found");
        return Compare(*value, node.op, node.literal);
    }
    }
}

} // namespace

bool AdoLikeMatch(const std::string& text, const std::string& pattern) {
    return LikeAt(AdoText::Lower(text), 0, AdoText::Lower(pattern), 0);
}

CAdoCriteria::CAdoCriteria(const std::string& text) {
    if (AdoText::Trim(text).empty())
        Fail(text, "empty");
    m_root = CParser(text).Parse();
}

// Defaulted here rather than in the class because Node is a complete type only in this file, and
// destroying the tree needs that.
CAdoCriteria::~CAdoCriteria() = default;

bool CAdoCriteria::Matches(const Lookup& lookup) const {
    return Evaluate(*m_root, lookup);
}
