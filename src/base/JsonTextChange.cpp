#include "base/JsonTextChange.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

constexpr std::size_t none = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One member of an object as it stands in the text.
struct TextMember {
    std::string key;         // decoded
    std::size_t leadBegin;   // just after the '{' or ',' before it
    std::size_t keyBegin;    // its opening quote
    std::size_t valueBegin;  // and the value's bytes
    std::size_t valueEnd;
    std::size_t gapEnd;  // the ',' or '}' after it
};

struct TextObject {
    std::size_t open;   // '{'
    std::size_t close;  // '}'
    std::vector<TextMember> members;
};

// The places of the values in a text the JSON parser has taken already; scanning only steps
// over what it does not look into, so values it could not decode cost nothing here.
class Layout {
public:
    explicit Layout(std::string_view text) : text_(text) {
        newline_ = text.find("\r\n") != none ? "\r\n" : "\n";
    }

    std::string_view text() const { return text_; }
    const std::string& newline() const { return newline_; }

    std::size_t skipSpace(std::size_t at) const {
        while (at < text_.size() && isSpace(text_[at])) ++at;
        return at;
    }

    // Just past the value that starts at `at`; none when it does not end.
    std::size_t valueEnd(std::size_t at) const {
        if (at >= text_.size()) return none;
        const char first = text_[at];
        if (first == '"') return stringEnd(at);
        if (first != '{' && first != '[') {
            std::size_t end = at;
            while (end < text_.size() && !isSpace(text_[end]) && std::string_view(",]}").find(text_[end]) == none) ++end;
            return end == at ? none : end;
        }
        int depth = 0;
        for (std::size_t i = at; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '"') {
                i = stringEnd(i);
                if (i == none) return none;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return none;
    }

    // The object whose '{' is at `open`; none when the text does not hold one there.
    std::optional<TextObject> object(std::size_t open) const {
        if (open >= text_.size() || text_[open] != '{') return std::nullopt;
        TextObject object{open, none, {}};
        std::size_t at = open + 1;
        if (const std::size_t first = skipSpace(at); first < text_.size() && text_[first] == '}') {
            object.close = first;
            return object;
        }
        for (;;) {
            TextMember member{};
            member.leadBegin = at;
            member.keyBegin = skipSpace(at);
            if (member.keyBegin >= text_.size() || text_[member.keyBegin] != '"') return std::nullopt;
            const std::size_t keyEnd = stringEnd(member.keyBegin);
            if (keyEnd == none) return std::nullopt;
            member.key = decodedKey(text_.substr(member.keyBegin, keyEnd - member.keyBegin));
            const std::size_t colon = skipSpace(keyEnd);
            if (colon >= text_.size() || text_[colon] != ':') return std::nullopt;
            member.valueBegin = skipSpace(colon + 1);
            member.valueEnd = valueEnd(member.valueBegin);
            if (member.valueEnd == none) return std::nullopt;
            member.gapEnd = skipSpace(member.valueEnd);
            if (member.gapEnd >= text_.size()) return std::nullopt;
            const char after = text_[member.gapEnd];
            object.members.push_back(std::move(member));
            if (after == '}') {
                object.close = object.members.back().gapEnd;
                return object;
            }
            if (after != ',') return std::nullopt;
            at = object.members.back().gapEnd + 1;
        }
    }

    // The white space that starts the line holding `at`.
    std::string lineIndent(std::size_t at) const {
        std::size_t start = text_.rfind('\n', at == 0 ? 0 : at - 1);
        start = start == none ? 0 : start + 1;
        std::size_t end = start;
        while (end < at && (text_[end] == ' ' || text_[end] == '\t')) ++end;
        return std::string(text_.substr(start, end - start));
    }

    std::string_view slice(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }

private:
    std::size_t stringEnd(std::size_t at) const {
        for (std::size_t i = at + 1; i < text_.size(); ++i) {
            if (text_[i] == '\\') ++i;
            else if (text_[i] == '"') return i + 1;
        }
        return none;
    }

    static std::string decodedKey(std::string_view quoted) {
        if (auto parsed = parseJson(Text::sanitizeUtf8(quoted)); parsed && parsed->is_string())
            return parsed->get<std::string>();
        return std::string(quoted.substr(1, quoted.size() - 2));
    }

    std::string_view text_;
    std::string newline_;
};

// What of `after` differs from `before`, object by object: a section the text lacks gets the
// values the change sets, the others keep reading as they did (as defaults).
nlohmann::json changedPart(const nlohmann::json& before, const nlohmann::json& after) {
    if (!before.is_object() || !after.is_object()) return after;
    nlohmann::json part = nlohmann::json::object();
    for (auto it = after.begin(); it != after.end(); ++it) {
        const auto was = before.find(it.key());
        if (was == before.end()) part[it.key()] = it.value();
        else if (*was != it.value()) part[it.key()] = changedPart(*was, it.value());
    }
    return part;
}

class Editor {
public:
    Editor(const Layout& layout, std::size_t& steps) : layout_(layout), steps_(steps) {}

    // The document with the change made; none when its top level is not an object.
    std::optional<std::string> edited(const nlohmann::json& before, const nlohmann::json& after) {
        std::size_t open = 0;
        if (layout_.text().starts_with("\xEF\xBB\xBF")) open = 3;
        open = layout_.skipSpace(open);
        const auto root = layout_.object(open);
        if (!root) return std::nullopt;
        unit_ = indentUnit(*root);
        std::string out(layout_.slice(0, root->open));
        // An empty top level takes the layout of a new file.
        out += editedObject(*root, before, after, isPretty(*root) || root->members.empty());
        out += layout_.slice(root->close + 1, layout_.text().size());
        return out;
    }

private:
    static bool hasNewline(std::string_view text) { return text.find('\n') != none; }

    bool isPretty(const TextObject& object) const {
        return std::any_of(object.members.begin(), object.members.end(), [this](const TextMember& member) {
            return hasNewline(layout_.slice(member.leadBegin, member.keyBegin));
        });
    }

    // One level of the person's indentation, as the top level shows it; two spaces by default.
    std::string indentUnit(const TextObject& root) const {
        const std::string outer = layout_.lineIndent(root.open);
        for (const auto& member : root.members) {
            if (!hasNewline(layout_.slice(member.leadBegin, member.keyBegin))) continue;
            const std::string inner = layout_.lineIndent(member.keyBegin);
            if (inner.size() > outer.size() && inner.starts_with(outer)) return inner.substr(outer.size());
        }
        return "  ";
    }

    // A new value in the layout around it: one member or element a line, or all on one line.
    std::string render(const nlohmann::json& value, bool pretty, const std::string& indent) const {
        const bool object = value.is_object();
        if ((!object && !value.is_array()) || value.empty()) return dumpJson(value);
        std::string out = object ? "{" : "[";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ",";
            out += pretty ? layout_.newline() + indent + unit_ : std::string(first ? "" : " ");
            first = false;
            if (object) out += dumpJson(nlohmann::json(it.key())) + ": ";
            out += render(it.value(), pretty, indent + unit_);
        }
        if (pretty) out += layout_.newline() + indent;
        out += object ? "}" : "]";
        return out;
    }

    // The new text of the value at [begin, end), which differs from `before` in the program's eyes.
    std::string editedValue(std::size_t begin, std::size_t end, const nlohmann::json& before,
                            const nlohmann::json& after, bool pretty, const std::string& indent) const {
        if (after.is_object())
            if (const auto object = layout_.object(begin); object && object->close + 1 == end)
                return editedObject(*object, before, after, isPretty(*object) || (object->members.empty() && pretty));
        return render(after, pretty, indent);
    }

    std::string editedObject(const TextObject& object, const nlohmann::json& before, const nlohmann::json& after,
                             bool pretty) const {
        static const nlohmann::json empty = nlohmann::json::object();
        const nlohmann::json& base = before.is_object() ? before : empty;
        const auto& members = object.members;
        const auto changes = [&](const std::string& key) {
            ++steps_;
            const auto now = after.find(key);
            if (now == after.end()) return false;
            const auto was = base.find(key);
            return was == base.end() || *was != *now;
        };

        struct Out {
            std::optional<std::size_t> original;  // index in `members`; none for a new member
            std::string key;
            std::string body;  // from the key's quote to the value's end
        };
        // Where each key stands last: the copy readers take, so the one a change goes into. Looked
        // up, not searched for, so a file of many keys costs time in proportion to their number.
        std::unordered_map<std::string_view, std::size_t> lastCopy;
        lastCopy.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) lastCopy[members[i].key] = i;
        steps_ += members.size();

        std::vector<Out> out;
        out.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            const TextMember& member = members[i];
            ++steps_;
            if (base.contains(member.key) && !after.contains(member.key)) continue;  // the program cleared it
            const bool last = lastCopy.at(member.key) == i;
            std::string body(layout_.slice(member.keyBegin, member.valueEnd));
            if (last && changes(member.key)) {
                const auto was = base.find(member.key);
                body = std::string(layout_.slice(member.keyBegin, member.valueBegin)) +
                       editedValue(member.valueBegin, member.valueEnd, was == base.end() ? nlohmann::json() : *was,
                                   after[member.key], pretty, layout_.lineIndent(member.keyBegin));
            }
            out.push_back(Out{i, member.key, std::move(body)});
        }

        const bool sorted = std::is_sorted(members.begin(), members.end(),
                                           [](const TextMember& a, const TextMember& b) { return a.key < b.key; });
        std::string memberIndent = layout_.lineIndent(object.open) + unit_;
        for (const auto& member : members)
            if (hasNewline(layout_.slice(member.leadBegin, member.keyBegin))) {
                memberIndent = layout_.lineIndent(member.keyBegin);
                break;
            }
        // New members, in the order of their keys.
        std::vector<Out> fresh;
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (!changes(it.key()) || lastCopy.contains(it.key())) continue;
            const auto was = base.find(it.key());
            std::string body = dumpJson(nlohmann::json(it.key())) + ": " +
                               render(changedPart(was == base.end() ? nlohmann::json() : *was, it.value()), pretty,
                                      memberIndent);
            fresh.push_back(Out{std::nullopt, it.key(), std::move(body)});
        }
        std::stable_sort(fresh.begin(), fresh.end(), [](const Out& a, const Out& b) { return a.key < b.key; });
        const std::size_t added = fresh.size();
        if (!sorted) {
            std::move(fresh.begin(), fresh.end(), std::back_inserter(out));
        } else if (!fresh.empty()) {
            // Each new member goes before the first kept one whose key sorts after it: a merge of
            // two sorted lists, the kept members first where keys are equal.
            std::vector<Out> merged;
            merged.reserve(out.size() + fresh.size());
            auto kept = out.begin();
            for (auto& member : fresh) {
                while (kept != out.end() && !(member.key < kept->key)) {
                    ++steps_;
                    merged.push_back(std::move(*kept++));
                }
                merged.push_back(std::move(member));
            }
            std::move(kept, out.end(), std::back_inserter(merged));
            out = std::move(merged);
        }
        if (added == 0 && out.size() == members.size() &&
            std::equal(out.begin(), out.end(), members.begin(), [&](const Out& o, const TextMember& m) {
                return o.body == layout_.slice(m.keyBegin, m.valueEnd);
            }))
            return std::string(layout_.slice(object.open, object.close + 1));
        if (out.empty()) return "{}";

        // Each place keeps the white space it had; a member that moves to another place, or a new
        // one, takes the object's separator.
        const std::string separator =
            pretty ? layout_.newline() + memberIndent
                   : (members.size() > 1 ? std::string(layout_.slice(members[1].leadBegin, members[1].keyBegin)) : " ");
        const auto lead = [&](std::size_t place, const Out& o) -> std::string {
            if (members.empty()) return pretty ? layout_.newline() + memberIndent : std::string(place == 0 ? "" : " ");
            if (place == 0) return std::string(layout_.slice(members[0].leadBegin, members[0].keyBegin));
            if (o.original && *o.original > 0)
                return std::string(layout_.slice(members[*o.original].leadBegin, members[*o.original].keyBegin));
            return separator;
        };
        const auto gap = [&](std::size_t place, const Out& o) -> std::string {
            if (members.empty())
                return place + 1 == out.size() && pretty ? layout_.newline() + layout_.lineIndent(object.open) : "";
            const TextMember& lastMember = members.back();
            if (place + 1 == out.size()) return std::string(layout_.slice(lastMember.valueEnd, lastMember.gapEnd));
            if (o.original && *o.original + 1 < members.size())
                return std::string(layout_.slice(members[*o.original].valueEnd, members[*o.original].gapEnd));
            return "";
        };
        std::string text = "{";
        for (std::size_t place = 0; place < out.size(); ++place) {
            ++steps_;
            if (place > 0) text += ",";
            text += lead(place, out[place]) + out[place].body + gap(place, out[place]);
        }
        return text + "}";
    }

    const Layout& layout_;
    std::size_t& steps_;
    std::string unit_ = "  ";
};

}  // namespace

std::optional<std::string> JsonTextChange::applied(std::string_view text, const nlohmann::json& before,
                                                   const nlohmann::json& after, std::size_t* steps) {
    const Layout layout(text);
    std::size_t counted = 0;
    auto changed = Editor(layout, counted).edited(before, after);
    if (steps) *steps += counted;
    return changed;
}

}  // namespace quorlane
