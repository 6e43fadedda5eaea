/*
 * Exercises the chat, streaming and transcription calls of the client, from the exact bytes of a
 * request to the typed result of a reply. Tests that need real sockets, split chunks or
 * cancellation run CurlHTTPTransport against a local server, whose handlers can copy the request
 * into `seen`. The others give the client a scripted transport and then look at its last request
 * or at the number of lines taken. Routes are set before the server starts, and a handler may
 * block on a gate that the fixture opens at the end of the test.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "net/CurlHTTPTransport.hpp"
#include "net/OpenAICompatibleClient.hpp"
#include "support/FakeHTTPTransport.hpp"
#include "support/FakeStreamingTransport.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace net_OpenAICompatibleClientTests {

using namespace std::chrono_literals;
using test::Gate;
using test::LocalHTTPServer;

// A text that does not parse fails the test but still yields an empty ParsedURL: EXPECT_TRUE
// carries on, and ASSERT_TRUE cannot be used in a function that returns a value.
ParsedURL url(std::string_view text) {
    auto parsed = ParsedURL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(ParsedURL{});
}

// Builds one event line without a line ending. The content is pasted in unescaped, so it must
// already be valid inside a JSON string. Callers that write to a socket add the blank line
// themselves, while the scripted transport takes the line as it is.
std::string chunk(std::string_view content) {
    return R"(data: {"choices":[{"delta":{"content":")" + std::string(content) + R"("}}]})";
}

// The next piece as text, "<end>" at the end, or "<error …>".
std::string next(OpenAIChatStream& stream) {
    // The outer result tells failure from success and the inner one tells a piece from the end. An
    // empty piece comes back as "", which stays distinct from "<end>".
    auto piece = stream.next();
    if (!piece) return "<error " + piece.error().description() + ">";
    if (!*piece) return "<end>";
    return **piece;
}

// `message` is raw JSON and not text, so a case can pass null content, tool calls or an empty
// object.
std::string reply(std::string_view message) { return R"({"choices":[{"message":)" + std::string(message) + "}]}"; }

const std::vector<ChatMessage> conversation = {ChatMessage::system("Be brief."), ChatMessage::user({ChatContentPart::text("Hi")})};

// The wire form of `conversation`. The two must change together, because expected bodies are built
// from this text. Even a message of plain text is sent as an array of typed parts.
constexpr std::string_view conversationJSON =
    R"([{"role":"system","content":[{"type":"text","text":"Be brief."}]},{"role":"user","content":[{"type":"text","text":"Hi"}]}])";

// What the server saw of the last request.
struct Seen {
    // Handlers record on a server thread while the test thread reads. Tests that read `path` or
    // `body` without the lock do so only after the client call has returned.
    std::mutex mutex;
    std::string path;
    std::string body;
    httplib::Headers headers;
    httplib::MultipartFormDataMap files;

    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        path = request.path;
        body = request.body;
        headers = request.headers;
        files = request.files;
    }
    std::string header(const std::string& name) {
        std::lock_guard lock(mutex);
        auto it = headers.find(name);
        return it == headers.end() ? "<none>" : it->second;
    }
};

class OpenAICompatibleClientTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so a handler still blocked on `release` can return
    // before the server goes away. It also runs when a failed ASSERT has left the test early.
    void TearDown() override { release.open(); }

    // The base URL ends in a slash, yet the expected paths have just one slash before "chat" or
    // "audio", so this also covers how the client joins the two. Each call makes a client with a
    // transport of its own, and the tests call it once the server has started.
    OpenAICompatibleClient localClient(std::optional<std::string> key = "sk-test") const {
        return OpenAICompatibleClient(url(server.url("/v1/")), std::move(key), 30s, std::make_shared<CurlHTTPTransport>());
    }

    // The order of these members matters. They are destroyed in reverse, so the server goes first,
    // while the gates and `seen` that its handlers refer to still exist.
    Gate arrived;
    Gate release;
    Seen seen;
    LocalHTTPServer server;
};

TEST_F(OpenAICompatibleClientTest, ChatCompletionPostsTheExactBodyAndReturnsTheFirstContent) {
    server.routes().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content(reply(R"({"role":"assistant","content":" Hello! "})"), "application/json");
    });
    server.start();

    auto messages = conversation;
    // Gives the user message a second part. The four bytes 89 50 4E 47 become "iVBORw==": three of
    // them fill one group of four characters, and the one left over needs two padding signs.
    messages[1].content.push_back(ChatContentPart::imagePNG("\x89PNG"));
    auto text = localClient().chatCompletion("llama-3", messages, 128, 0.2, std::nullopt);
    ASSERT_TRUE(text) << text.error().description();
    EXPECT_EQ(*text, " Hello! ");  // unchanged, not trimmed
    EXPECT_EQ(seen.path, "/v1/chat/completions");
    // Compared as text, so the order of the keys counts as well as their values. The nullopt
    // argument leaves no key behind, not even a null.
    EXPECT_EQ(seen.body, R"({"model":"llama-3","messages":[{"role":"system","content":[{"type":"text","text":"Be brief."}]},)"
                         R"({"role":"user","content":[{"type":"text","text":"Hi"},{"type":"image_url","image_url":)"
                         R"({"url":"data:image/png;base64,iVBORw=="}}]}],"temperature":0.2,"max_tokens":128})");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer sk-test");
}

TEST_F(OpenAICompatibleClientTest, TheKeyTravelsOnlyOverHttpsOrToThisMachine) {
    struct Case {
        const char* baseURL;
        std::optional<std::string> key;
        const char* expectedURL;
        std::optional<std::string> authorization;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", "k", "https://api.example.com/v1/chat/completions", "Bearer k"},
        {"HTTPS://api.example.com/v1/", "k", "https://api.example.com/v1/chat/completions", "Bearer k"},
        {"http://localhost:8080/v1", "k", "http://localhost:8080/v1/chat/completions", "Bearer k"},
        {"http://LOCALHOST:8080", "k", "http://LOCALHOST:8080/chat/completions", "Bearer k"},
        {"http://127.0.0.1:11434/v1", "k", "http://127.0.0.1:11434/v1/chat/completions", "Bearer k"},
        {"http://[::1]:8080/v1", "k", "http://[::1]:8080/v1/chat/completions", "Bearer k"},
        {"http://api.example.com/v1", "k", "http://api.example.com/v1/chat/completions", std::nullopt},
        {"http://192.168.1.20/v1", "k", "http://192.168.1.20/v1/chat/completions", std::nullopt},
        {"ftp://localhost/v1", "k", "ftp://localhost/v1/chat/completions", std::nullopt},
        {"https://api.example.com/v1", std::nullopt, "https://api.example.com/v1/chat/completions", std::nullopt},
        {"https://api.example.com/v1", "", "https://api.example.com/v1/chat/completions", "Bearer "},
        {"https://api.example.com/openai/v1?api-version=2", "k", "https://api.example.com/openai/v1/chat/completions?api-version=2",
         "Bearer k"},
    };
    for (const auto& c : cases) {
        auto transport = std::make_shared<FakeHTTPTransport>(reply(R"({"content":"ok"})"), 200);
        OpenAICompatibleClient client(url(c.baseURL), c.key, 12.5s, transport);
        ASSERT_TRUE(client.chatCompletion("m", conversation, 16, 0, std::nullopt)) << c.baseURL;
        const auto request = transport->lastRequest();
        ASSERT_TRUE(request);
        // The endpoint goes after the base path but before a query: "/openai/v1?api-version=2"
        // becomes "/openai/v1/chat/completions?api-version=2". The scheme comes out in lower case,
        // while the host keeps its spelling.
        EXPECT_EQ(request->url, c.expectedURL) << c.baseURL;
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->timeout, 12.5s);
        EXPECT_EQ(request->headers.value("Authorization"), c.authorization) << c.baseURL;
        // No header beyond these two is set by the client.
        EXPECT_EQ(request->headers.fields().size(), c.authorization ? 2u : 1u) << c.baseURL;
    }
}

TEST_F(OpenAICompatibleClientTest, RepliesThatCannotBeUsedFailWithTypedErrors) {
    using Result = std::expected<std::string, OpenAIClientError>;
    // The status decides first, so a 404 with readable JSON is http(404), while a 204 passes as a
    // success and then fails on its empty body. Null content is malformed, but an empty string is
    // a valid answer. A stray byte FF does not spoil the reply: it is replaced by U+FFFD, the
    // bytes EF BF BD.
    const std::pair<FakeHTTPTransport::Reply, Result> cases[] = {
        {{R"({"error":{"message":"not found"}})", 404}, std::unexpected(OpenAIClientError::http(404))},
        {{"", 204}, std::unexpected(OpenAIClientError::malformedResponse())},
        {{"<html>", 200}, std::unexpected(OpenAIClientError::malformedResponse())},
        {{R"({"choices":[]})", 200}, std::unexpected(OpenAIClientError::malformedResponse())},
        {{reply(R"({"content":null})"), 200}, std::unexpected(OpenAIClientError::malformedResponse())},
        {{reply(R"({"content":""})"), 200}, Result("")},
        {{reply("{\"content\":\"caf\xC3\xA9 \xFF\"}"), 200}, Result("caf\xC3\xA9 \xEF\xBF\xBD")},
    };
    for (const auto& [answer, expected] : cases) {
        auto transport = std::make_shared<FakeHTTPTransport>(answer.body, answer.status);
        OpenAICompatibleClient client(url("https://h/v1"), "k", 30s, transport);
        EXPECT_EQ(client.chatCompletion("m", conversation, 16, 0, std::nullopt), expected) << answer.body;
    }

    auto unreachable = std::make_shared<FakeHTTPTransport>(
        [](const HTTPRequest&) -> std::expected<FakeHTTPTransport::Reply, HTTPError> { return std::unexpected(HTTPError{"curl", 7}); });
    OpenAICompatibleClient client(url("https://h/v1"), "k", 30s, unreachable);
    // The transport's error is reduced to its two fields, "curl" and 7, joined by a space.
    EXPECT_EQ(client.chatCompletion("m", conversation, 16, 0, std::nullopt), std::unexpected(OpenAIClientError::transport("curl 7")));

    // A request that cannot be written is never sent.
    auto untouched = std::make_shared<FakeHTTPTransport>("{}", 200);
    OpenAICompatibleClient unsendable(url("https://h/v1"), "k", 30s, untouched);
    // JSON has no form for NaN or infinity, so the body cannot be written. Here it is the
    // temperature that fails, and in the call with tools below it is the infinite top_p.
    auto nan = unsendable.chatCompletion("m", conversation, 16, std::nan(""), std::nullopt);
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error().kind, OpenAIClientError::Kind::encoding);
    EXPECT_FALSE(unsendable.chatCompletionWithTools("m", conversation, 16, {}, 0, INFINITY));
    EXPECT_FALSE(untouched->lastRequest());
    // The streaming call reports the same cause under another kind: a transport failure with its
    // own text, not `encoding`. Code that switches on the kind has to expect both.
    auto streamed = unsendable.streamedText("m", conversation, 16, std::nan(""), std::nullopt);
    EXPECT_EQ(streamed, std::unexpected(OpenAIClientError::transport("quorlane.wire 1")));
}

TEST_F(OpenAICompatibleClientTest, ToolsAreSentOnlyWhenThereAreSome) {
    const auto tool = *JSONCodable::parse(R"({"type":"function","function":{"name":"click","parameters":{"type":"object"}}})");
    auto transport = std::make_shared<FakeHTTPTransport>(
        reply(R"({"content":null,"tool_calls":[{"id":"1","type":"function","function":{"name":"click","arguments":"{\"x\":1}"}}]})"),
        200);
    OpenAICompatibleClient client(url("https://h/v1"), std::nullopt, 30s, transport);

    auto message = client.chatCompletionWithTools("m", conversation, 64, {tool}, 0.5, 0.9);
    ASSERT_TRUE(message);
    // Null content is no error here, unlike in chatCompletion, because a message may consist of
    // tool calls alone.
    EXPECT_EQ(message->content, std::nullopt);
    // The arguments arrive as JSON inside a JSON string. One level of escaping is removed and the
    // result is kept as text, not parsed into an object.
    EXPECT_EQ(message->toolCalls, (std::vector<ToolCallWire>{{{"click", R"({"x":1})"}}}));
    // The tool is written from its parsed form, with "function" before "type", the reverse of the
    // text it was parsed from. The expected body therefore cannot simply repeat that text.
    EXPECT_EQ(transport->lastBody(), R"({"model":"m","messages":)" + std::string(conversationJSON) +
                                         R"(,"temperature":0.5,"tools":[{"function":{"name":"click","parameters":{"type":"object"}},)"
                                         R"("type":"function"}],"top_p":0.9,"max_tokens":64,"tool_choice":"auto"})");

    // An empty list removes "tools" and "tool_choice" together, and nullopt removes "top_p".
    ASSERT_TRUE(client.chatCompletionWithTools("m", conversation, 64, {}, 0.5, std::nullopt));
    EXPECT_EQ(transport->lastBody(), R"({"model":"m","messages":)" + std::string(conversationJSON) + R"(,"temperature":0.5,"max_tokens":64})");

    // An empty message object is a valid answer with neither content nor tool calls. An empty
    // `choices` list holds no message to return, so that one is malformed.
    auto empty = std::make_shared<FakeHTTPTransport>(reply("{}"), 200);
    OpenAICompatibleClient emptyClient(url("https://h/v1"), std::nullopt, 30s, empty);
    EXPECT_EQ(emptyClient.chatCompletionWithTools("m", conversation, 64, {tool}, 0, std::nullopt), ChatCompletionResponse::Choice::Message{});
    auto none = std::make_shared<FakeHTTPTransport>(R"({"choices":[]})", 200);
    OpenAICompatibleClient noneClient(url("https://h/v1"), std::nullopt, 30s, none);
    EXPECT_EQ(noneClient.chatCompletionWithTools("m", conversation, 64, {tool}, 0, std::nullopt),
              std::unexpected(OpenAIClientError::malformedResponse()));
}

TEST_F(OpenAICompatibleClientTest, StreamedPiecesArriveInOrderUntilTheEndLine) {
    server.routes().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        // The provider runs after this handler has returned, so its counter lives on the heap, and
        // each request starts again at 0.
        auto step = std::make_shared<int>(0);
        response.set_chunked_content_provider("text/event-stream", [step](std::size_t, httplib::DataSink& sink) {
            // Each call of the provider sends one part. The first event is cut after 20
            // characters, just past the quote that opens "delta", so the reader has to join chunks
            // before it looks for a line. The third part holds a comment and two events at once,
            // and the fourth ends its first event with CRLF and goes on after the end line.
            const std::string parts[] = {
                R"(data: {"choices":[{"delta":{"role":"assistant"}}]})" "\n\n" + chunk("Hel").substr(0, 20),
                chunk("Hel").substr(20) + "\n\n",
                ": keep-alive\n\n" + chunk("lo") + "\n\n" + chunk("") + "\n\n",
                chunk(", world") + "\r\n\r\ndata: [DONE]\n\n" + chunk("after the end") + "\n\n",
            };
            if (*step < 4) {
                const auto& part = parts[(*step)++];
                sink.write(part.data(), part.size());
            } else {
                sink.done();
            }
            return true;
        });
    });
    server.start();

    // The client is a temporary that is gone after this statement, so the stream has to keep alive
    // whatever its later next() calls need.
    auto stream = localClient().stream("m", conversation, 32, 0.7, std::nullopt);
    std::vector<std::string> pieces;
    while (true) {
        auto piece = stream.next();
        ASSERT_TRUE(piece) << piece.error().description();
        if (!*piece) break;
        pieces.push_back(**piece);
    }
    // The delta that carries only a role gives no piece, while the one with empty content gives an
    // empty piece.
    EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo", "", ", world"}));
    // Asking again repeats the end and does not go on to the event sent behind "[DONE]".
    EXPECT_EQ(next(stream), "<end>");
    EXPECT_EQ(seen.body, R"({"model":"m","messages":)" + std::string(conversationJSON) + R"(,"temperature":0.7,"stream":true,"max_tokens":32})");
    EXPECT_EQ(seen.header("Authorization"), "Bearer sk-test");

    // A second request to the same route, this time with the pieces joined: "Hel", "lo", "" and ",
    // world".
    EXPECT_EQ(localClient().streamedText("m", conversation, 32, 0.7, std::nullopt), "Hello, world");
}

TEST_F(OpenAICompatibleClientTest, StreamsEndAtTheEndLineOrAtTheEndOfTheLines) {
    const auto client = [](std::shared_ptr<HTTPTransport> transport) {
        return OpenAICompatibleClient(ParsedURL::parse("https://h/v1").value(), "k", 30s, std::move(transport));
    };
    // The status 500 plays no part, because this transport hands out its lines whatever the
    // status. Two lines are taken, the piece and the end line, and the third stays unread.
    auto scripted = std::make_shared<FakeStreamingTransport>(
        std::vector<std::string>{chunk("a"), "data: [DONE]", chunk("never read")}, FakeHTTPTransport::Reply{"", 500});
    EXPECT_EQ(client(scripted).streamedText("m", conversation, 8, 0, std::nullopt), "a");
    EXPECT_EQ(scripted->linesTaken(), 2u);

    // The end line must match with its space: "data:[DONE]" does not end the stream. That line and
    // the broken JSON are passed over, so "b" still arrives.
    auto noEndLine = std::make_shared<FakeStreamingTransport>(
        std::vector<std::string>{chunk("a"), "data:[DONE]", "data: {broken", chunk("b")}, FakeHTTPTransport::Reply{"", 200});
    EXPECT_EQ(client(noEndLine).streamedText("m", conversation, 8, 0, std::nullopt), "ab");

    // An end line with nothing before it is a complete, empty answer.
    auto onlyEnd = std::make_shared<FakeStreamingTransport>(std::vector<std::string>{"data: [DONE]"}, FakeHTTPTransport::Reply{"", 200});
    EXPECT_EQ(client(onlyEnd).streamedText("m", conversation, 8, 0, std::nullopt), "");

    // Servers that ignore "stream": true answer the whole completion as plain JSON.
    auto plainJSON = std::make_shared<FakeStreamingTransport>(
        std::vector<std::string>{"{", R"(  "choices": [{"message": {"role": "assistant", "content": "whole answer"}}])", "}"},
        FakeHTTPTransport::Reply{"", 200});
    // None of the three lines is a JSON object by itself, so they have to be put together before
    // they can be read as one completion.
    EXPECT_EQ(client(plainJSON).streamedText("m", conversation, 8, 0, std::nullopt), "whole answer");
    // Without a single event, the lines must form a readable completion. These do not, so the
    // result is an error and not an empty text.
    auto plainBroken = std::make_shared<FakeStreamingTransport>(std::vector<std::string>{R"({"choices": [)"},
                                                                FakeHTTPTransport::Reply{"", 200});
    EXPECT_EQ(client(plainBroken).streamedText("m", conversation, 8, 0, std::nullopt),
              std::unexpected(OpenAIClientError::malformedResponse()));
    // One event is enough to make this a stream, so the lack of any content gives "" here and not
    // malformedResponse.
    auto roleOnly = std::make_shared<FakeStreamingTransport>(
        std::vector<std::string>{R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", ": keep-alive"},
        FakeHTTPTransport::Reply{"", 200});
    EXPECT_EQ(client(roleOnly).streamedText("m", conversation, 8, 0, std::nullopt), "");

    // A consumer that stops after the first piece reads no further line.
    auto many = std::make_shared<FakeStreamingTransport>(std::vector<std::string>{chunk("1"), chunk("2"), chunk("3")},
                                                         FakeHTTPTransport::Reply{"", 200});
    {
        // The inner scope destroys the stream after one piece. The count below then shows that
        // nothing was read ahead and that destruction did not drain the rest.
        auto stream = client(many).stream("m", conversation, 8, 0, std::nullopt);
        EXPECT_EQ(next(stream), "1");
    }
    EXPECT_EQ(many->linesTaken(), 1u);

    // A transport that cannot stream answers the whole reply as one piece, without "stream".
    auto plain = std::make_shared<FakeHTTPTransport>(reply(R"({"content":"all at once"})"), 200);
    auto stream = client(plain).stream("m", conversation, 8, 0, std::nullopt);
    EXPECT_EQ(next(stream), "all at once");
    EXPECT_EQ(next(stream), "<end>");
    EXPECT_EQ(plain->lastBody()->find("stream"), std::string::npos);
    auto plainEmpty = std::make_shared<FakeHTTPTransport>(reply(R"({"content":null})"), 200);
    // When the whole reply comes at once, null content is malformed just as in chatCompletion. It
    // does not become an empty text, as it does for a stream whose events carry no content.
    EXPECT_EQ(client(plainEmpty).streamedText("m", conversation, 8, 0, std::nullopt), std::unexpected(OpenAIClientError::malformedResponse()));
}

TEST_F(OpenAICompatibleClientTest, StreamFailuresAreTyped) {
    server.routes().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        // The wrong key gets a bare 401 with no body, so the typed error can come only from the
        // status.
        if (request.get_header_value("Authorization") != "Bearer sk-test") {
            response.status = 401;
            return;
        }
        auto step = std::make_shared<int>(0);
        response.set_chunked_content_provider("text/event-stream", [step](std::size_t, httplib::DataSink& sink) {
            // Returning false makes httplib drop the connection without the closing chunk, so the
            // client sees a broken transfer and not a normal end.
            if ((*step)++ > 0) return false;  // the server goes away mid-answer
            const std::string first = chunk("partial") + "\n\n";
            sink.write(first.data(), first.size());
            return true;
        });
    });
    server.start();

    EXPECT_EQ(localClient("wrong").streamedText("m", conversation, 8, 0, std::nullopt), std::unexpected(OpenAIClientError::http(401)));
    // The text "partial" has arrived as a whole event by then, but streamedText gives it up and
    // returns the error. The failure must not look like a cancellation, since nobody asked for a
    // stop.
    auto cut = localClient().streamedText("m", conversation, 8, 0, std::nullopt);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, OpenAIClientError::Kind::transport);
    EXPECT_FALSE(cut.error().isCancellation());
}

TEST_F(OpenAICompatibleClientTest, ACancelledCompletionNeverAnswersWithPartialText) {
    server.routes().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        // One route serves both halves of the test. A body without "stream":true comes from
        // chatCompletion, and its answer is held back until the gate opens.
        if (request.body.find("\"stream\":true") == std::string::npos) {
            arrived.open();
            release.wait();
            response.set_content(reply(R"({"content":"late"})"), "application/json");
            return;
        }
        response.set_chunked_content_provider("text/event-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            // The offset is the number of bytes sent so far, so 0 marks the first call.
            if (offset == 0) {
                const std::string first = chunk("partial") + "\n\n";
                sink.write(first.data(), first.size());
                // Opened only after the write, so that the stop below comes when part of the
                // answer has already been sent.
                arrived.open();
                return true;
            }
            // Waits on the gate that TearDown opens, so the answer is still unfinished when the
            // stop is requested.
            release.wait();
            sink.done();
            return true;
        });
    });
    server.start();

    // Declared before the future on purpose of lifetime: a future from std::async waits in its
    // destructor, so even after a failed ASSERT the call has ended before the stop source it
    // refers to is destroyed.
    std::stop_source streamStop;
    auto streamed = std::async(std::launch::async, [&] {
        return localClient().streamedText("m", conversation, 8, 0, std::nullopt, streamStop.get_token());
    });
    ASSERT_TRUE(arrived.wait());
    streamStop.request_stop();
    auto text = streamed.get();
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().isCancellation());

    std::stop_source plainStop;
    auto plain = std::async(std::launch::async, [&] {
        auto client = OpenAICompatibleClient(url(server.url("/v1")), std::nullopt, 30s, std::make_shared<CurlHTTPTransport>());
        return client.chatCompletion("m", conversation, 8, 0, std::nullopt, plainStop.get_token());
    });
    // Nothing waits for this request to reach the server, so the stop may come before it is sent
    // or while the handler holds it. The result has to be cancelled() in both cases.
    plainStop.request_stop();
    EXPECT_EQ(plain.get(), std::unexpected(OpenAIClientError::cancelled()));
}

TEST_F(OpenAICompatibleClientTest, TranscriptionUploadsOneMultipartBody) {
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content(R"({"text":"hello there","language":"en"})", "application/json");
    });
    server.start();

    // The length is given because the text holds a zero byte, where the constructor without a
    // length would stop: 4 letters, 2 control bytes, CR, LF and 2 dashes make 10. The last four
    // also look like the start of a boundary line.
    const std::string audio("RIFF\0\x01\r\n--", 10);
    auto text = localClient().transcription(audio, "quorlane-dictation.wav", "whisper-1");
    ASSERT_TRUE(text) << text.error().description();
    EXPECT_EQ(*text, "hello there");
    EXPECT_EQ(seen.path, "/v1/audio/transcriptions");
    // The boundary is built from the size of the audio: 10 bytes give "quorlane-10-boundary".
    EXPECT_EQ(seen.header("Content-Type"), "multipart/form-data; boundary=quorlane-10-boundary");
    EXPECT_EQ(seen.header("Authorization"), "Bearer sk-test");
    {
        // `files` is read directly, so the lock is taken here. The header() calls come before it
        // because they take the same lock.
        std::lock_guard lock(seen.mutex);
        ASSERT_EQ(seen.files.size(), 2u);
        EXPECT_EQ(seen.files.find("model")->second.content, "whisper-1");
        EXPECT_EQ(seen.files.find("file")->second.filename, "quorlane-dictation.wav");
        EXPECT_EQ(seen.files.find("file")->second.content_type, "audio/wav");
        EXPECT_EQ(seen.files.find("file")->second.content, audio);
    }

    // The bytes themselves (the test server keeps only the parsed parts).
    auto recorder = std::make_shared<FakeHTTPTransport>(R"({"text":""})", 200);
    OpenAICompatibleClient client(url("https://h/v1"), std::nullopt, 30s, recorder);
    ASSERT_TRUE(client.transcription(audio, "quorlane-dictation.wav", "whisper-1"));
    EXPECT_EQ(recorder->lastBody(), "--quorlane-10-boundary\r\n"
                                    "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                                    "whisper-1\r\n"
                                    "--quorlane-10-boundary\r\n"
                                    "Content-Disposition: form-data; name=\"file\"; filename=\"quorlane-dictation.wav\"\r\n"
                                    "Content-Type: audio/wav\r\n\r\n" +
                                        audio + "\r\n--quorlane-10-boundary--\r\n");
    // With no audio, the CRLF that ends the headers, the empty line and the CRLF before the
    // closing boundary follow one another, which makes three in a row.
    ASSERT_TRUE(client.transcription("", "quorlane-dictation.wav", "whisper-1"));
    EXPECT_EQ(recorder->lastRequest()->headers.value("Content-Type"), "multipart/form-data; boundary=quorlane-0-boundary");
    EXPECT_TRUE(recorder->lastBody()->ends_with("Content-Type: audio/wav\r\n\r\n\r\n--quorlane-0-boundary--\r\n"));
}

TEST_F(OpenAICompatibleClientTest, MultipartTextCannotStartAPartOfItsOwn) {
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content(R"({"text":""})", "application/json");
    });
    server.start();

    // Empty audio makes the boundary "quorlane-0-boundary", and this text contains exactly that
    // line. Sent as it is, it would close the model part and open another one named "evil".
    const std::string model = "m\"\r\n--quorlane-0-boundary\r\nContent-Disposition: form-data; name=\"evil\"\r\n\r\nx";
    auto text = localClient().transcription("", "a\"b\r\n.wav", model);
    ASSERT_TRUE(text) << text.error().description();
    EXPECT_EQ(*text, "");
    // Held until the end of the test, so header() must not be called from here on.
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.files.size(), 2u);
    EXPECT_EQ(seen.files.count("evil"), 0u);
    EXPECT_EQ(seen.files.find("file")->second.filename, "a%22b%0D%0A.wav");
    EXPECT_EQ(seen.files.find("file")->second.content, "");
    // In the value of a field, too, a quote, CR and LF become %22, %0D and %0A, while colons,
    // semicolons and spaces stay. The server therefore receives an altered model name in one
    // piece.
    EXPECT_EQ(seen.files.find("model")->second.content, "m%22%0D%0A--quorlane-0-boundary%0D%0AContent-Disposition: form-data; name=%22evil%22%0D%0A%0D%0Ax");

    // The fields come out sorted by name, "a" before "z" although "z" is given first, and the file
    // is always the last part. Its four values are the field name, the file name, the bytes and
    // the content type.
    EXPECT_EQ(OpenAICompatibleClient::multipart("B", {{"z", "1"}, {"a", "2"}}, {"f", "n", "", "t"}),
              "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n2\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\n1\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n\"\r\nContent-Type: t\r\n\r\n\r\n--B--\r\n");
}

TEST_F(OpenAICompatibleClientTest, TranscriptionRepliesNeedText) {
    // Valid JSON with status 200 is still malformed when "text" is missing, whereas an empty
    // "text" counts as an answer.
    auto transport = std::make_shared<FakeHTTPTransport>(R"({"transcript":"x"})", 200);
    OpenAICompatibleClient client(url("https://h/v1"), "k", 30s, transport);
    EXPECT_EQ(client.transcription("abc", "a.wav", "m"), std::unexpected(OpenAIClientError::malformedResponse()));
    EXPECT_EQ(transport->lastRequest()->url, "https://h/v1/audio/transcriptions");
}

TEST_F(OpenAICompatibleClientTest, SecretsStayOutOfErrorsAndLogs) {
    // Set up before the client exists, so that the search at the end covers all three calls.
    test::LogCapture logs;
    // A port nobody listens on: the server was started and stopped.
    std::string deadURL;
    {
        LocalHTTPServer gone;
        gone.start();
        // The query and the key both contain the word "secret", so one search finds either of
        // them.
        deadURL = gone.url("/v1?token=query-secret", "localhost");
    }
    OpenAICompatibleClient client(url(deadURL), "sk-very-secret", 30s, std::make_shared<CurlHTTPTransport>());
    // The three calls share a result type and can stand in one list. All of them have run before
    // the first result is checked.
    for (auto result : {client.chatCompletion("m", conversation, 8, 0, std::nullopt),
                        client.streamedText("m", conversation, 8, 0, std::nullopt),
                        client.transcription("a", "b.wav", "m")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, OpenAIClientError::Kind::transport);
        // `transportFailure` is searched as well, because a caller can read or log that field
        // without going through description().
        const std::string text = result.error().description() + result.error().transportFailure;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("localhost"), std::string::npos) << text;
    }
    EXPECT_EQ(logs.all().find("secret"), std::string::npos);
}

}  // namespace
using namespace net_OpenAICompatibleClientTests;
}  // namespace quorlane
