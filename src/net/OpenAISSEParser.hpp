#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// Turns the text of a streamed chat completion ("data: {json}" lines ending with
// "data: [DONE]") into the answer's pieces. It knows nothing of HTTP and never fails: lines it
// cannot use yield nothing. One parser per stream.
class OpenAISSEParser {
public:
    // Appends `text` and returns the pieces of every line it completed, in order (empty pieces
    // included). A line ends at a line feed; a carriage return right before it is dropped. Text
    // after the last line feed waits for the next call. Parsing goes on after the end line.
    std::vector<std::string> feed(std::string_view text);

    // The piece one line (without its line end) carries: the "content" of the first choice's
    // "delta", also when empty; none for anything else.
    static std::optional<std::string> contentDelta(std::string_view line);

    // Set once a line that is exactly "data: [DONE]" (after trimming) has been seen.
    bool isDone() const { return isDone_; }

private:
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ already known to hold no line feed
    bool isDone_ = false;
};

}  // namespace quorlane
