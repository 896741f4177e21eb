#pragma once

#include <simdjson.h>

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Reading the map service's nested reply arrays (simdjson DOM) defensively, and writing what is found as compact
// JSON: shared by the place reply's reader and the three values a search reply's place also holds.
namespace replyJson {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;

// The element at a path of indexes below `from`; false when any step is not an array or is too short.
inline bool path(const element& from, std::initializer_list<size_t> indexes, element& out)
{
    element e = from;
    for (const size_t i : indexes) {
        array a;
        if (e.get_array().get(a) || i >= a.size() || a.at(i).get(e))
            return false;
    }
    out = e;
    return true;
}

inline bool arrayAt(const element& from, std::initializer_list<size_t> indexes, array& out)
{
    element e;
    return path(from, indexes, e) && !e.get_array().get(out);
}

inline bool isString(const element& e)
{
    return e.type() == element_type::STRING;
}

inline bool isNumber(const element& e)
{
    const element_type t = e.type();
    return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

// A whole number of zero or more, when the value is one.
inline bool countOf(const element& e, int64_t& n)
{
    switch (e.type()) {
    case element_type::INT64:
        n = int64_t(e);
        return n >= 0;
    case element_type::UINT64:
        n = static_cast<int64_t>(uint64_t(e));
        return n >= 0;
    case element_type::DOUBLE: {
        const double d = e;
        if (d < 0 || d >= 9007199254740992.0 || d != static_cast<double>(static_cast<int64_t>(d)))
            return false;
        n = static_cast<int64_t>(d);
        return true;
    }
    default:
        return false;
    }
}

// Appends a text as a JSON string: quotes, backslashes and control characters escaped (the short escapes where
// JSON has them, else \u00xx), everything else as it is.
inline void appendQuoted(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, from, i - from);
        from = i + 1;
        out += '\\';
        switch (c) {
        case '"':
        case '\\':
            out += static_cast<char>(c);
            break;
        case '\b':
            out += 'b';
            break;
        case '\t':
            out += 't';
            break;
        case '\n':
            out += 'n';
            break;
        case '\f':
            out += 'f';
            break;
        case '\r':
            out += 'r';
            break;
        default:
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text, from, text.size() - from);
    out += '"';
}

// Compact JSON text, written as the values are found.
class Json
{
public:
    std::string& text() { return m_text; }

    // `"key":` after a comma when the object already has a member.
    void key(std::string_view name)
    {
        comma();
        m_text += '"';
        m_text += name;
        m_text += "\":";
        m_first = true; // the value follows without a comma
    }
    // A string element as the key.
    void keyOf(const element& name)
    {
        comma();
        json(name);
        m_text += ':';
        m_first = true;
    }
    void open(char bracket)
    {
        comma();
        m_text += bracket;
        m_first = true;
    }
    void close(char bracket)
    {
        m_text += bracket;
        m_first = false;
    }
    // A string element as the JSON text of that string.
    void string(const element& e)
    {
        comma();
        json(e);
        m_first = false;
    }
    // The string at a path, or the empty string.
    void stringOr(const element& from, std::initializer_list<size_t> indexes)
    {
        element e;
        if (path(from, indexes, e) && isString(e))
            string(e);
        else
            raw("\"\"");
    }
    void raw(std::string_view text)
    {
        comma();
        m_text += text;
        m_first = false;
    }
    void number(int64_t n) { raw(std::to_string(n)); }

private:
    // The JSON text of an element, a string written without the general writer's buffers.
    void json(const element& e)
    {
        std::string_view s;
        if (e.get_string().get(s))
            m_text += simdjson::minify(e);
        else
            appendQuoted(m_text, s);
    }

    void comma()
    {
        if (!m_first)
            m_text += ',';
        m_first = false;
    }

    std::string m_text;
    bool m_first = true;
};

inline QString qtext(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace replyJson
