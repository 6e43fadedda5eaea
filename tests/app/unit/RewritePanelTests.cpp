/*
 * Drives the rewrite windows (review, Lab and template editor) through their real widgets, with
 * clicks and keys, and checks what reaches the caller's callbacks and the models. Rewrites go
 * through the real post-processor and curl to a small HTTP server on this machine, whose status
 * and timing the test sets. Replies come back by way of the main thread, so a test has to pump Qt
 * events until the model has settled before it reads the widgets. Loss of a native window is
 * played by a fake watch whose stored callbacks the test calls itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../AppTestApplication.hpp"
#include "app/rewrite/RewritePanelLayout.hpp"
#include "app/rewrite/TranscriptProcessingControlsView.hpp"
#include "app/rewrite/TranscriptProcessingReviewPanel.hpp"
#include "app/rewrite/TranscriptProcessingStatusLabel.hpp"
#include "app/rewrite/TranscriptPromptTemplateEditorPanel.hpp"
#include "app/rewrite/TranscriptRewriteLabPanel.hpp"
#include "app/rewrite/TranscriptWordDiffText.hpp"
#include "app/core/QtMainThread.hpp"
#include "app/rewrite/PromptTextEditor.hpp"
#include "base/Json.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "rewrite/TranscriptPostProcessor.hpp"
#include "rewrite/TranscriptProcessingConfigurationModel.hpp"
#include "rewrite/TranscriptProcessingReviewModel.hpp"
#include "rewrite/TranscriptRewriteLabModel.hpp"
#include "support/LocalHTTPServer.hpp"
#include "windows/WindowDestructionWatching.hpp"

namespace quorlane {
namespace app_unit_RewritePanelTests {

using Backend = TranscriptProcessingConfiguration::Backend;

// Sends the whole text as one streamed chunk, then the end marker. The doubled braces make
// `choices` an array holding one object, as in {"choices":[{"delta":{"content":"..."}}]}; the
// blank line after each `data:` line ends that event.
std::string eventStream(const std::string& content) {
    const nlohmann::json chunk{{"choices", {{{"delta", {{"content", content}}}}}}};
    return "data: " + dumpJson(chunk) + "\n\ndata: [DONE]\n\n";
}

// Pumps events between checks, because the states waited for change through work run on this
// thread: a plain sleep would never see them. Returns false once the time is up, and the predicate
// is always tried once more before giving up.
template <class Predicate>
bool waitUntil(Predicate predicate, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// At the size a panel takes on an ordinary desktop screen (the offscreen screen is small).
void keepScreenshot(QWidget* window, const std::string& name, QSize size = {}) {
    // The default QSize is invalid and leaves the window at its own size. The minimum is cleared
    // first because `resize` cannot go below it.
    if (size.isValid()) {
        window->setMinimumSize(0, 0);
        window->resize(size);
        // Lets the layout follow the new size before the picture is taken.
        QCoreApplication::processEvents();
    }
    const std::filesystem::path artifacts = QUORLANE_ARTIFACT_DIR;
    std::filesystem::create_directories(artifacts);
    window->grab().save(QString::fromStdString((artifacts / name).string()));
}

// A rewrite endpoint on 127.0.0.1 whose reply the test picks, and which can hold it back.
struct Endpoint {
    // Atomic, like `hold`, because the handler reads it on a server thread while the test changes
    // it between requests.
    std::atomic<int> status{200};
    std::string content = R"({"transcript":"The meeting is at three."})";
    test::Gate release;
    std::atomic<bool> hold{false};

    Endpoint() {
        server.routes().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
            // The status is read only after the wait, so a held request answers with whatever is
            // set when the gate opens.
            if (hold) release.wait();
            response.status = status;
            // Success is an event stream, anything else a JSON error body, so the client meets
            // both forms of reply.
            if (status == 200) response.set_content(eventStream(content), "text/event-stream");
            else response.set_content(R"({"error":{"message":"overloaded"}})", "application/json");
        });
        server.start();
    }
    // Pass false to open a panel with the rewrite switched off; the endpoint and model name are
    // filled in all the same.
    TranscriptProcessingConfiguration configuration(bool enabled = true) const {
        TranscriptProcessingConfiguration c;
        c.enabled = enabled;
        c.backend = Backend::localAPI;
        c.api = {server.url("/v1"), "", "rewriter"};
        c.timeout = 20;
        return c;
    }
    // Declared last so that it is destroyed first: its handler reaches the members above through
    // `this`.
    test::LocalHTTPServer server;
};

class RewritePanelTest : public ::testing::Test {
protected:
    // Widgets cannot be created before the application object exists.
    void SetUp() override { test::qtApplication(); }
    std::shared_ptr<TranscriptPostProcessor> processor =
        std::make_shared<TranscriptPostProcessor>(noInferenceTransport, std::make_shared<CurlHTTPTransport>());
};

template <class T>
T* child(QWidget* root, const char* name) {
    // Searches all descendants by object name and type; if either does not match, the result is
    // null.
    return root->findChild<T*>(name);
}

TEST(RewritePanelLayoutTests, SizesFollowTheVisibleFrame) {
    struct Case {
        Rect area;
        Size ideal;
        Size content;
        Size minimum;
    };
    // Content is the ideal size, capped at the area less 48 each way: 1000 - 48 = 952 and 700 - 48
    // = 652. The minimum asked for, 1240 x 800, is capped by the content in turn, so a window is
    // never forced larger than it opens. In the last case the margin would leave 652 x 552, and
    // the whole 700 x 600 is used instead.
    const std::vector<Case> cases{
        {{{0, 0}, {1000, 700}}, {1440, 940}, {952, 652}, {952, 652}},
        {{{0, 0}, {2000, 1300}}, {1440, 940}, {1440, 940}, {1240, 800}},
        {{{0, 0}, {900, 700}}, {1360, 900}, {852, 652}, {852, 652}},
        // A screen smaller than the usual floor: the whole area, never more.
        {{{0, 0}, {700, 600}}, {1360, 900}, {700, 600}, {700, 600}},
    };
    for (const auto& c : cases) {
        const auto sizes = RewritePanelLayout::sizes(c.area, c.ideal, {1240, 800});
        EXPECT_EQ(sizes.content, c.content);
        EXPECT_EQ(sizes.minimum, c.minimum);
    }
}

TEST(RewriteWordDiffTests, MarksOnlyTheChangedWords) {
    // The two texts differ only in spacing, which is not a change of words: no markup, and the
    // single space of the second text.
    EXPECT_EQ(TranscriptWordDiffText::html("same  words", "same words"), "same words");
    const QString added = TranscriptWordDiffText::html("", "all new");
    EXPECT_TRUE(added.startsWith("<span style=\"color:#16a34a; font-weight:bold"));
    // Two added words in a row share one span.
    EXPECT_EQ(added.count("<span"), 1);
    // Old text comes first, new text second: the removed word is struck through and its
    // replacement emphasised.
    const QString both = TranscriptWordDiffText::html("the cat sat", "the dog sat");
    EXPECT_TRUE(both.contains("line-through\">cat</span>"));
    EXPECT_TRUE(both.contains("font-size:13pt\">dog</span>"));
    // The result is shown as HTML, so a tag in the text has to be escaped or it would vanish into
    // the markup.
    EXPECT_TRUE(TranscriptWordDiffText::html("a", "<b>").contains("&lt;b&gt;"));
}

TEST_F(RewritePanelTest, ReviewGeneratesAtOnceAndAcceptHandsBackTheProposal) {
    Endpoint endpoint;
    std::vector<TranscriptProcessingReviewPanel::Outcome> outcomes;
    TranscriptProcessingReviewPanel panel(QtMainThread::shared());
    // The rewrite is enabled in this configuration, so presenting alone starts a run; no button is
    // pressed.
    panel.present("so um the meeting is at three", endpoint.configuration(), {}, processor,
                  [&](auto outcome) { outcomes.push_back(outcome); });
    QWidget* window = panel.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Review transcript rewrite");
    auto model = panel.model();
    // Had no run started, this would return at once, and the state check below would fail on an
    // idle model.
    ASSERT_TRUE(waitUntil([&] { return !model->state().isRunning(); }));
    EXPECT_EQ(model->state(), TranscriptGenerationPhase::result(TranscriptProcessingStatus::changed()));
    EXPECT_EQ(child<QPlainTextEdit>(window, "proposedText")->toPlainText(), "The meeting is at three.");
    EXPECT_EQ(child<QPushButton>(window, "generateButton")->text(), "Regenerate");
    EXPECT_EQ(window->findChild<TranscriptProcessingStatusLabel*>()->text(), "Model proposed changes");
    keepScreenshot(window, "rewrite-review.png", {1360, 900});

    // Return in the editable proposal makes a new line; Return anywhere else accepts.
    auto* proposed = child<QPlainTextEdit>(window, "proposedText");
    QTest::keyClick(proposed, Qt::Key_Return);
    EXPECT_TRUE(outcomes.empty());
    // Takes out the line break that Return has just typed, so the accepted text can be compared
    // exactly.
    proposed->setPlainText("The meeting is at three.");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0]);
    EXPECT_EQ(outcomes[0]->text, "The meeting is at three.");
    // Validating the configuration handed back changes nothing: the caller receives it already in
    // its validated form.
    EXPECT_EQ(outcomes[0]->configuration, outcomes[0]->configuration.validated());
    // Every later way out is ignored: the caller hears once.
    window->close();
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(panel.window());
}

TEST_F(RewritePanelTest, ReviewShowsFailuresAndStopsAndClosingAnswersNone) {
    Endpoint endpoint;
    endpoint.status = 500;
    std::vector<TranscriptProcessingReviewPanel::Outcome> outcomes;
    TranscriptProcessingReviewPanel panel(QtMainThread::shared());
    panel.present("hello there", endpoint.configuration(), {}, processor,
                  [&](auto outcome) { outcomes.push_back(outcome); });
    auto model = panel.model();
    ASSERT_TRUE(waitUntil([&] { return !model->state().isRunning(); }));
    EXPECT_EQ(model->state().status.kind, TranscriptProcessingStatus::Kind::failed);
    EXPECT_TRUE(panel.window()->findChild<TranscriptProcessingStatusLabel*>()->text().startsWith("Rewrite failed: "));
    // A failed run leaves the source text as the proposal, so there is still something usable to
    // accept.
    EXPECT_EQ(model->proposedText(), "hello there");

    // A slow reply stopped by the user: the late answer changes nothing.
    endpoint.status = 200;
    // Set before the click, or the server could answer before the test gets to stop the run.
    endpoint.hold = true;
    // One button both starts and stops: this click starts a run, and the second one below stops
    // it.
    child<QPushButton>(panel.window(), "generateButton")->click();
    EXPECT_EQ(child<QPushButton>(panel.window(), "generateButton")->text(), "Stop generation");
    EXPECT_FALSE(child<QPushButton>(panel.window(), "acceptButton")->isEnabled());
    // Return means accept, and accepting is disabled during a run, so the key must not get round
    // the disabled button.
    QTest::keyClick(panel.window(), Qt::Key_Return);
    EXPECT_TRUE(outcomes.empty());
    child<QPushButton>(panel.window(), "generateButton")->click();
    EXPECT_EQ(model->state(), TranscriptGenerationPhase::result(TranscriptProcessingStatus::cancelled()));
    // The reply now goes out with status 200 and a changed text, so it would show in the proposal
    // if the stopped run still listened.
    endpoint.release.open();
    // The predicate never holds, so this just pumps events for 300 ms to give the late answer time
    // to arrive; the result is of no interest.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(model->proposedText(), "hello there");

    panel.window()->close();
    ASSERT_EQ(outcomes.size(), 1u);
    // An empty outcome means no decision, unlike an accepted text that happens to equal the
    // source.
    EXPECT_FALSE(outcomes[0]);
}

TEST_F(RewritePanelTest, AReviewDestroyedBeforeTheUserDecidesAnswersNoneOnce) {
    Endpoint endpoint;
    // Declared outside the block because the panel calls back while it is being destroyed.
    std::vector<TranscriptProcessingReviewPanel::Outcome> outcomes;
    {
        TranscriptProcessingReviewPanel panel(QtMainThread::shared());
        // With the rewrite off no run is started, so the panel's destruction is the only thing
        // left that can answer.
        panel.present("hello", endpoint.configuration(false), {}, processor,
                      [&](auto outcome) { outcomes.push_back(outcome); });
        ASSERT_TRUE(panel.window());
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0]);
}

TEST_F(RewritePanelTest, ReviewWithTheRewriteOffSendsNothing) {
    Endpoint endpoint;
    std::atomic<int> requests{0};
    // Runs before any route is matched, so a request to an unexpected path is counted too.
    // `Unhandled` lets the request carry on to its route.
    endpoint.server.routes().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
        ++requests;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    std::vector<TranscriptProcessingReviewPanel::Outcome> outcomes;
    TranscriptProcessingReviewPanel panel(QtMainThread::shared());
    panel.present("hello", endpoint.configuration(false), {}, processor,
                  [&](auto outcome) { outcomes.push_back(outcome); });
    QWidget* window = panel.window();
    EXPECT_EQ(child<QLabel>(window, "idleText")->text(), "Edit prompts or generate a proposal");
    EXPECT_FALSE(child<QPushButton>(window, "generateButton")->isEnabled());
    // Declining the rewrite is still a decision: the caller gets an outcome with the source text
    // and a configuration that is switched off, not the empty outcome that closing gives.
    child<QPushButton>(window, "disableRewriteButton")->click();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]->text, "hello");
    EXPECT_FALSE(outcomes[0]->configuration.enabled);
    EXPECT_EQ(requests, 0);
}

TEST_F(RewritePanelTest, LabRunsTheProductionRequestAndSavesOnlyPresets) {
    Endpoint endpoint;
    int saves = 0;
    TranscriptRewriteLabPanel panel(QtMainThread::shared());
    int closes = 0;
    panel.onClose = [&] { ++closes; };
    // The rewrite is off in the caller's configuration. The Lab turns it on in its own copy, as
    // the check on its controls below shows, and that alone must not count as a save.
    panel.open(endpoint.configuration(false), {}, processor, [&](const auto&) { ++saves; });
    QWidget* window = panel.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Rewrite Lab — live model");
    auto model = panel.model();
    EXPECT_TRUE(model->controls().configuration().enabled);
    EXPECT_EQ(child<QPlainTextEdit>(window, "sourceEditor")->toPlainText().toStdString(),
              TranscriptRewriteLabModel::sampleSource);
    EXPECT_EQ(child<QLabel>(window, "emptyRequestTitle")->text(), "No request captured");
    auto* run = child<QPushButton>(window, "runButton");
    EXPECT_EQ(run->text(), "Run rewrite");

    // Return in the source editor types a line break and starts nothing, hence the idle state; the
    // sample text is then put back for the run.
    QTest::keyClick(child<QPlainTextEdit>(window, "sourceEditor"), Qt::Key_Return);
    EXPECT_EQ(model->state(), TranscriptGenerationPhase::idle());
    child<QPlainTextEdit>(window, "sourceEditor")->setPlainText(QString::fromStdString(std::string(TranscriptRewriteLabModel::sampleSource)));
    // Sent to the window and not to an editor, Return starts the run.
    QTest::keyClick(window, Qt::Key_Return);
    // While the run goes, Return does not cancel it.
    QTest::keyClick(window, Qt::Key_Return);
    // The trace is there only once the run is over, so it also shows that the second Return did
    // not stop it.
    ASSERT_TRUE(waitUntil([&] { return model->trace().has_value(); }));
    EXPECT_EQ(run->text(), "Run again");
    EXPECT_TRUE(child<QLabel>(window, "traceHeader")->text().endsWith(" s"));
    // The request view opens on the system prompt; the `part1` button switches it to the user
    // text. Both are compared with the trace, that is, with what was really sent.
    EXPECT_EQ(child<QPlainTextEdit>(window, "requestText")->toPlainText().toStdString(),
              model->trace()->request.systemPrompt);
    child<QPushButton>(window, "part1")->click();
    EXPECT_EQ(child<QPlainTextEdit>(window, "requestText")->toPlainText().toStdString(),
              model->trace()->request.userText);
    keepScreenshot(window, "rewrite-lab.png", {1440, 940});

    child<QPushButton>(window, "copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "The meeting is at three.");

    // A prompt edit stays in the Lab; a saved preset leaves it once.
    model->controls().set(&TranscriptProcessingConfiguration::systemPrompt, std::string("edited"));
    EXPECT_EQ(saves, 0);
    // The result on show no longer belongs to the current prompts, so the button stops offering to
    // run it again.
    EXPECT_EQ(run->text(), "Run rewrite");
    auto changed = model->controls().configuration();
    // Changes only the preset list on top of the edited prompt, so the one save that follows is
    // due to the preset.
    changed.userPromptPresets.push_back({"rewrite.user.x", "Mine", "", TranscriptRewritePresetCategory::custom,
                                         TranscriptRewriteIntensity::light, "s", "{{transcript}}", false});
    model->controls().assign(changed);
    // Called as well as `assign`, and still the caller is told of the new preset only once.
    model->controls().report();
    EXPECT_EQ(saves, 1);

    window->close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(panel.window());
}

TEST_F(RewritePanelTest, TheTemplatePanelOpensOnceAndReportsItsClosing) {
    TranscriptProcessingConfiguration configuration;
    configuration.backend = Backend::remoteAPI;
    TranscriptProcessingConfigurationModel model(configuration, {});
    TranscriptProcessingControlsView controls(model, "Prompt edits apply to this Lab window only.");
    std::vector<bool> presents;
    controls.onPresentsTemplateEditorChanged = [&](bool value) { presents.push_back(value); };
    controls.presentTranscriptTemplateEditor();
    QWidget* first = controls.templateEditor()->panel();
    // Asking again while the panel is open keeps the same window and reports nothing: `presents`
    // ends as one true and one false.
    controls.presentTranscriptTemplateEditor();
    EXPECT_EQ(controls.templateEditor()->panel(), first);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Transcript prompt template");
    keepScreenshot(first, "rewrite-template-panel.png");

    // The model changes under the open panel, which must stay open and still report its closing
    // once.
    model.restoreDefaultPrompts();
    first->close();
    EXPECT_EQ(presents, (std::vector<bool>{true, false}));
    EXPECT_FALSE(controls.templateEditor()->isShown());
}

// A destruction watch whose reports the test sends.
struct RewriteWindowDestructionWatch final : WindowDestructionWatching {
    // Keyed by native window id, so a test can check that a window is being watched and then play
    // its destruction by calling the stored callback. Watching the same id again replaces the
    // callback.
    std::map<std::uint64_t, std::function<void()>> watched;
    void watch(std::uint64_t window, std::function<void()> destroyed) override { watched[window] = std::move(destroyed); }
    void forget(std::uint64_t window) override { watched.erase(window); }
};

// Another client destroys only the template panel: it counts as closed (the text typed so far is
// kept), and "Edit template…" makes a new one instead of raising the dead window.
TEST_F(RewritePanelTest, ATemplatePanelAnotherClientDestroysIsMadeAnewAtTheNextEdit) {
    TranscriptProcessingConfigurationModel model(TranscriptProcessingConfiguration{}, {});
    auto watch = std::make_shared<RewriteWindowDestructionWatch>();
    std::vector<bool> presents;  // outlives the view, which reports the panel's closing as it goes
    TranscriptProcessingControlsView controls(model, "Prompt edits apply to this Lab window only.", watch);
    controls.onPresentsTemplateEditorChanged = [&](bool value) { presents.push_back(value); };
    controls.presentTranscriptTemplateEditor();
    // A QPointer, because the test has to see the widget being deleted; a plain pointer would
    // dangle.
    QPointer<QWidget> first = controls.templateEditor()->panel();
    ASSERT_TRUE(first);
    auto* editor = first->findChild<PromptTextEditor*>("templateEditor");
    ASSERT_NE(editor, nullptr);
    editor->setPlainText("Tidy this: {{transcript}}");  // not yet committed

    // The watch knows windows by native id, so the widget's id is taken while the window is still
    // in place.
    const auto native = static_cast<std::uint64_t>(first->winId());
    ASSERT_TRUE(watch->watched.contains(native));
    // Only the report is sent; the native window itself is untouched, so whatever follows is the
    // panel's own reaction to it.
    watch->watched.at(native)();
    QApplication::processEvents();
    // The widgets are not deleted inside the report but on a later turn of the loop, so the loop
    // has to run until the pointer clears.
    EXPECT_TRUE(test::runLoopUntil([&] { return first.isNull(); })) << "the dead window's widgets go";
    EXPECT_FALSE(controls.templateEditor()->isShown());
    EXPECT_EQ(presents, (std::vector<bool>{true, false}));
    // Closing by loss commits the pending edit, just as leaving the editor would have to.
    EXPECT_EQ(model.configuration().userPromptTemplate, "Tidy this: {{transcript}}");

    controls.presentTranscriptTemplateEditor();
    QWidget* second = controls.templateEditor()->panel();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    // The replacement has to be watched under its own id, or a second loss would go unnoticed.
    EXPECT_TRUE(watch->watched.contains(static_cast<std::uint64_t>(second->winId())));
    // The new editor is filled from the model, so this holds only because the lost panel committed
    // its text.
    EXPECT_EQ(second->findChild<PromptTextEditor*>("templateEditor")->toPlainText().toStdString(),
              "Tidy this: {{transcript}}");
    EXPECT_EQ(presents, (std::vector<bool>{true, false, true}));
}

// Another client destroys the Lab's window: the Lab closes as if the user had closed it, and the
// next opening shows a new window.
TEST_F(RewritePanelTest, ALabWindowAnotherClientDestroysClosesTheLab) {
    Endpoint endpoint;
    auto watch = std::make_shared<RewriteWindowDestructionWatch>();
    TranscriptRewriteLabPanel panel(QtMainThread::shared(), watch);
    int closes = 0;
    panel.onClose = [&] { ++closes; };
    panel.open(endpoint.configuration(false), {}, processor, [](const auto&) {});
    QPointer<QWidget> first = panel.window();
    ASSERT_TRUE(first);
    // Its preset editor is open: it ends with the window, as cancelled.
    QPushButton* save = nullptr;
    for (auto* button : first->findChildren<QPushButton*>())
        if (button->text() == "Save current as preset…") save = button;
    ASSERT_NE(save, nullptr);
    // The click returns with the editor open, without waiting for an answer, which lets the test
    // go on and take the window away under it.
    save->click();
    // The editor is a child of the Lab window and may be deleted along with it, so the check
    // further down accepts either gone or hidden.
    QPointer<QDialog> editor;
    for (auto* dialog : first->findChildren<QDialog*>())
        if (dialog->isVisible()) editor = dialog;
    ASSERT_TRUE(editor);
    const auto native = static_cast<std::uint64_t>(first->winId());
    ASSERT_TRUE(watch->watched.contains(native));
    // Plays the loss while the preset editor is still open, the harder case: both windows have to
    // end, and `onClose` may be called only once.
    watch->watched.at(native)();
    QApplication::processEvents();
    EXPECT_TRUE(!editor || !editor->isVisible());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(panel.window(), nullptr);
    // The model is let go with the window, so the next opening starts from the configuration it is
    // given.
    EXPECT_EQ(panel.model(), nullptr);
    EXPECT_TRUE(test::runLoopUntil([&] { return first.isNull(); })) << "the dead window's widgets go";

    panel.open(endpoint.configuration(false), {}, processor, [](const auto&) {});
    ASSERT_NE(panel.window(), nullptr);
    EXPECT_TRUE(panel.window()->isVisible());
    EXPECT_TRUE(watch->watched.contains(static_cast<std::uint64_t>(panel.window()->winId())));
}

TEST_F(RewritePanelTest, AClosedTemplatePanelLeavesItsModelAloneWhenItsWindowGoesLater) {
    // Held by pointer so that the test can destroy it at a chosen moment, between the panel's
    // closing and the deletion of its window.
    auto model = std::make_unique<TranscriptProcessingConfigurationModel>(TranscriptProcessingConfiguration{},
                                                                          std::vector<TextModelSpec>{});
    TranscriptPromptTemplateEditorPanel panel;
    panel.present(*model, "Prompt edits apply to this window only.", [] {});
    ASSERT_TRUE(panel.isShown());
    panel.close();  // its window is deleted on a later turn of the loop, after the model is gone
    // From here on the panel's reference to the model dangles: anything the closed window still
    // did with it would touch freed memory.
    model.reset();
    // Runs whatever the closed window left queued, now that the model is gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.isShown());
}

// The widgets inside `window` that have a native window of their own.
std::vector<std::string> nativeChildren(QWidget* window) {
    std::vector<std::string> found;
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (!widget->isWindow() && (widget->testAttribute(Qt::WA_NativeWindow) || widget->internalWinId()))
            found.push_back(widget->metaObject()->className() + (" " + widget->objectName().toStdString()));
    return found;
}

// A dialog over the Lab (the preset editor, a question) leaves the Lab's widgets alien: native
// child windows would flicker and slow every resize.
TEST_F(RewritePanelTest, ADialogOverTheLabKeepsItsWidgetsAlien) {
    Endpoint endpoint;
    TranscriptRewriteLabPanel panel(QtMainThread::shared(), std::make_shared<RewriteWindowDestructionWatch>());
    auto configuration = endpoint.configuration(false);
    // The preset is selected and both prompts equal its own, so the Lab opens on an unedited user
    // preset, one that can be deleted; the loop below needs both buttons enabled.
    configuration.userPromptPresets.push_back({"rewrite.user.x", "Mine", "", TranscriptRewritePresetCategory::custom,
                                               TranscriptRewriteIntensity::light, "s", "{{transcript}}", false});
    configuration.selectedPresetID = "rewrite.user.x";
    configuration.systemPrompt = "s";
    configuration.userPromptTemplate = "{{transcript}}";
    panel.open(configuration, {}, processor, [](const auto&) {});
    QWidget* window = panel.window();
    ASSERT_TRUE(window);
    QApplication::processEvents();
    // Taken before any dialog opens, so that a native child found later can be put down to the
    // dialog.
    EXPECT_EQ(nativeChildren(window), std::vector<std::string>{});
    for (const char* button : {"savePresetButton", "deletePresetButton"}) {
        SCOPED_TRACE(button);
        auto* open = child<QPushButton>(window, button);
        ASSERT_TRUE(open && open->isEnabled());
        open->click();
        QApplication::processEvents();
        // The dialog is found as the active modal widget, so the same steps serve the preset
        // editor and the delete question.
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        // Checked while the dialog is up, as its opening is what could turn the Lab's widgets
        // native.
        EXPECT_EQ(nativeChildren(window), std::vector<std::string>{});
        // Ends the dialog without carrying out its action, and clears the way for the next button,
        // which a modal dialog would block.
        qobject_cast<QDialog*>(dialog)->reject();
        QApplication::processEvents();
    }
    window->close();
}

}  // namespace app_unit_RewritePanelTests
using namespace app_unit_RewritePanelTests;
}  // namespace quorlane
