/*
 * Builds compact JSON texts for opening hours, the structured address and attribute groups from
 * elements of a search reply's place array. Each function checks the element's shape with the
 * replyJson path helpers and writes through one Json writer. It returns empty text instead of an
 * empty object or array when nothing useful was found.
 */
#include "core/collect/placeReply.h"

#include "core/collect/replyJson.h"

// The three values a search reply's place holds beside the place reply's: opening hours, structured address and
// attributes, as the compact JSON the store keeps and the exports write.
namespace placeReply {

using namespace replyJson;

QString openHoursOf(const element& hours)
{
    array days;
    if (hours.get_array().get(days))
        return {};
    Json json;
    json.open('{');
    // seen holds views into the parsed document, which lives through this call. A day whose name
    // was seen before, or is empty, is skipped, so the first one wins.
    std::vector<std::string_view> seen;
    for (element day : days) {
        element name;
        array ranges;
        if (!path(day, {0}, name) || !isString(name) || !arrayAt(day, {1}, ranges))
            continue;
        const std::string_view n(name);
        bool repeated = false;
        for (const std::string_view s : seen)
            repeated = repeated || s == n;
        if (repeated || n.empty())
            continue;
        seen.push_back(n);
        json.keyOf(name);
        json.open('[');
        for (element range : ranges)
            if (isString(range))
                json.string(range);
        json.close(']');
    }
    json.close('}');
    // Empty text when no day was kept; a kept day whose ranges are all non-strings still shows as
    // an empty list.
    return seen.empty() ? QString() : qtext(json.text());
}

QString completeAddressOf(const element& address)
{
    if (address.type() != element_type::ARRAY)
        return {};
    // Index 2 of the address array is never read. Every key is written, with "" where the part is
    // missing or not a string.
    static const std::pair<const char*, size_t> kParts[] = {{"borough", 0}, {"street", 1}, {"city", 3},
                                                            {"postal_code", 4}, {"state", 5}, {"country", 6}};
    bool any = false;
    Json json;
    json.open('{');
    for (const auto& [name, index] : kParts) {
        element e;
        json.key(name);
        if (path(address, {index}, e) && isString(e)) {
            json.string(e);
            any = any || !std::string_view(e).empty();
        } else {
            json.raw("\"\"");
        }
    }
    json.close('}');
    // Empty text when every part is missing or empty.
    return any ? qtext(json.text()) : QString();
}

QString aboutOf(const element& groups)
{
    array list;
    if (groups.get_array().get(list))
        return {};
    Json json;
    json.open('[');
    bool any = false;
    for (element group : list) {
        if (group.type() != element_type::ARRAY)
            continue;
        array options;
        const bool hasOptions = arrayAt(group, {2}, options);
        // Any array group is kept, even without an options list, which then gives "options":[]; id
        // and name fall back to "".
        any = true;
        json.open('{');
        json.key("id");
        json.stringOr(group, {0});
        json.key("name");
        json.stringOr(group, {1});
        json.key("options");
        json.open('[');
        if (hasOptions)
            for (element option : options) {
                element name, flag;
                if (!path(option, {1}, name) || !isString(name) || std::string_view(name).empty())
                    continue;
                int64_t enabled = 0;
                // enabled is true only when [2][1][0][0] is the count 1; a missing flag or any
                // other value gives false. Options with a missing or empty name were dropped
                // above.
                const bool on = path(option, {2, 1, 0, 0}, flag) && countOf(flag, enabled) && enabled == 1;
                json.open('{');
                json.key("name");
                json.string(name);
                json.key("enabled");
                json.raw(on ? "true" : "false");
                json.close('}');
            }
        json.close(']');
        json.close('}');
    }
    json.close(']');
    return any ? qtext(json.text()) : QString();
}

} // namespace placeReply
