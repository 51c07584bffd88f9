/*
 * Lays out JSON in one forward pass whose only state is the nesting depth. Brackets, commas and
 * colons outside strings drive the layout, while a string is copied whole so that such characters
 * inside it are never taken for structure. Nothing is parsed or validated, so other bytes are
 * simply copied.
 */
#include "core/json/indented_json.hpp"

#include <cstddef>

namespace quorvane::json {

namespace {

void new_line(std::string& out, std::size_t depth) {
    out.push_back('\n');
    out.append(2 * depth, ' ');
}

}  // namespace

std::string indented(std::string_view compact) {
    std::string out;
    out.reserve(compact.size() + compact.size() / 2);
    std::size_t depth = 0;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        switch (c) {
            case '"': {
                // A string, to its closing quote: a backslash escapes the character after it.
                std::size_t end = i + 1;
                while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
                // Without a closing quote the scan can stop past the end (by one more after a
                // final backslash), so the end is pulled back to the last byte.
                end = end < compact.size() ? end : compact.size() - 1;
                out.append(compact.substr(i, end - i + 1));
                i = end;
                break;
            }
            case '{':
            case '[':
                out.push_back(c);
                // An empty pair is consumed here, so it never changes the depth or reaches the
                // closing case.
                if (i + 1 < compact.size() && compact[i + 1] == (c == '{' ? '}' : ']')) {
                    out.push_back(compact[++i]);  // empty: {} or []
                } else {
                    new_line(out, ++depth);
                }
                break;
            case '}':
            case ']':
                // The guard keeps an unmatched closing bracket from wrapping the unsigned depth.
                new_line(out, depth > 0 ? --depth : 0);
                out.push_back(c);
                break;
            case ',':
                out.push_back(',');
                new_line(out, depth);
                break;
            case ':':
                out.append(": ");
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace quorvane::json
