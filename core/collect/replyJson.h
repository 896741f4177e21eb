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
        m_text += simdjson::minify(name);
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
        m_text += simdjson::minify(e);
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
