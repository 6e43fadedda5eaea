// Per-event cost of the input path on the tap thread: the hub's fan-out to its subscribers, and
// the translation of a drained batch of raw X events. Reported as time per event.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/InputEventHub.hpp"
#include "platform/x11/RawInputTranslator.hpp"

namespace bench_InputHubBench {

using namespace quorlane;

// Hands events straight to the hub, as the tap thread does.
class DirectSource final : public EventTapping {
public:
    bool start(Handler handler) override {
        handler_ = std::move(handler);
        return true;
    }
    void stop() override { handler_ = nullptr; }
    void emit(const InputEvent& event) { handler_(event); }

private:
    Handler handler_;
};

const std::array<InputEvent, 8> mixed{
    InputEvent::mouseMoved({100, 200}),
    InputEvent::mouseMoved({101, 201}),
    InputEvent::mouseMoved({102, 202}),
    InputEvent::modifiersChanged(Modifier::option, {102, 202}),
    InputEvent::mouseMoved({103, 203}),
    InputEvent::keyDown(KeyCode::space, Modifier::option),
    InputEvent::keyUp(KeyCode::space, Modifier::option),
    InputEvent::mouseDown({103, 203}),
};

// The application's subscribers: the window manager (windowGestures), dictation and window
// search (keyboardAndClicks each). Handlers only count, as a real one only enqueues.
void BM_HubDispatch(benchmark::State& state) {
    auto source = std::make_shared<DirectSource>();
    auto hub = InputEventHub::create(source);
    std::uint64_t received = 0;
    std::vector<std::shared_ptr<EventTapping>> subscriptions;
    const EventKinds kinds[] = {EventKinds::windowGestures, EventKinds::keyboardAndClicks, EventKinds::keyboardAndClicks};
    for (int i = 0; i < state.range(0); ++i) {
        subscriptions.push_back(hub->subscription(kinds[i % 3]));
        subscriptions.back()->start([&received](const InputEvent&) { ++received; });
    }
    std::size_t next = 0;
    for (auto _ : state) {
        source->emit(mixed[next]);
        next = (next + 1) % mixed.size();
    }
    benchmark::DoNotOptimize(received);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HubDispatch)->Arg(1)->Arg(3)->Arg(8);

// One drained batch of 32 raw motion events with a key press in the middle: coalesced into one
// mouseMoved; the cost is per raw event.
void BM_TranslateBatch(benchmark::State& state) {
    RawInputTranslator translator;
    RawInputTranslator::KeyTable table{};
    table[64].modifier = Modifier::option | Modifier::leftOption;
    translator.setKeyTable(table);
    std::vector<RawInput> batch(32, RawInput::relativeMotion(1, 1));
    batch[16] = RawInput{RawInput::Type::keyPress, 38};
    batch[17] = RawInput{RawInput::Type::keyRelease, 38};
    std::vector<InputEvent> out;
    for (auto _ : state) {
        out.clear();
        translator.translate(batch, quorlane::Point{10, 10}, false, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_TranslateBatch);

}  // namespace
using namespace bench_InputHubBench;
