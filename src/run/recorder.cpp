/*
 * Passes texts between threads through a mutex-guarded queue and builds the piece-marked names
 * that recorders hand on. Both ends of a channel share one state object: senders push and wake the
 * receiver, which drains the queue before it reports the end. The count of live senders decides
 * when the channel closes, so making, copying, moving or dropping a sender must keep it exact. A
 * worker's stage call checks the stop flag before it sends, while the prefix recorder rewrites the
 * name and returns the inner recorder's answer.
 */
#include "run/recorder.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorvel {

namespace detail {

// The queue, the sender count and the receiver flag are touched only with the mutex held.
struct TextChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
    std::size_t senders = 0;
    bool has_receiver = true;
};

}  // namespace detail

// ---------------------------------------------------------------- channel

TextSender::TextSender(std::shared_ptr<detail::TextChannelState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

TextSender::TextSender(const TextSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

// The count stays unchanged because the end only changes hands; the source is left without a
// state, so its destructor's close does nothing.
TextSender::TextSender(TextSender&& other) noexcept : state_(std::move(other.state_)) {}

// Taking the argument by value counts a copy before the old end closes. Assigning a sole sender to
// itself therefore goes 1, 2, 1 and never closes the channel.
TextSender& TextSender::operator=(TextSender other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
}

TextSender::~TextSender() { close(); }

void TextSender::close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->ready.notify_all();
    }
    // Dropped only after the lock's scope ends, since this may be the last owner and would destroy
    // the mutex with the state.
    state_.reset();
}

bool TextSender::send(std::string text) const {
    if (!state_) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->has_receiver) return false;
        state_->queue.push_back(std::move(text));
    }
    state_->ready.notify_one();
    return true;
}

TextReceiver::TextReceiver(std::shared_ptr<detail::TextChannelState> state)
    : state_(std::move(state)) {}

TextReceiver& TextReceiver::operator=(TextReceiver&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

TextReceiver::~TextReceiver() { release(); }

void TextReceiver::release() {
    if (!state_) return;
    // Declared outside the locked scope so that the queued texts are freed after the mutex is
    // released and senders don't wait for it.
    std::deque<std::string> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->has_receiver = false;
        dropped.swap(state_->queue);
    }
    state_.reset();
}

std::optional<std::string> TextReceiver::receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    // The wait is over and the queue is empty, so no sender is left; texts queued before the last
    // sender closed are still delivered first.
    if (state_->queue.empty()) return std::nullopt;
    std::string text = std::move(state_->queue.front());
    state_->queue.pop_front();
    return text;
}

std::optional<std::string> TextReceiver::try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::string text = std::move(state_->queue.front());
    state_->queue.pop_front();
    return text;
}

std::pair<TextSender, TextReceiver> make_text_channel() {
    auto state = std::make_shared<detail::TextChannelState>();
    return {TextSender(state), TextReceiver(state)};
}

// ---------------------------------------------------------------- sinks

Status ChannelRecorder::stage(std::string_view name) {
    // Only the flag itself is shared: no other memory needs ordering with it.
    if (stop_.load(std::memory_order_relaxed)) return Error::stopped();
    sender_.send(std::string(name));  // a receiver that is gone drops it
    return {};
}

PrefixRecorder PrefixRecorder::for_piece(std::uint64_t index, std::uint64_t n_pieces,
                                         Recorder& inner) {
    return PrefixRecorder(piece_prefix(index), piece_label(index, n_pieces), inner);
}

void PrefixRecorder::record(std::string_view name, const RecordValue& value) {
    std::string full;
    full.reserve(name.size() + 1 + prefix_.size());
    full.append(name).append("/").append(prefix_);
    inner_.record(full, value);
}

Status PrefixRecorder::stage(std::string_view name) {
    std::string full;
    full.reserve(label_.size() + 2 + name.size());
    full.append(label_).append(": ").append(name);
    return inner_.stage(full);
}

std::string piece_prefix(std::uint64_t index) {
    std::string digits = std::to_string(index);
    // The size test keeps the unsigned subtraction from wrapping for longer numbers: 7 becomes
    // "007", while 1234 stays as it is.
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return "piece-" + digits;
}

std::string piece_label(std::uint64_t index, std::uint64_t n_pieces) {
    return "piece " + std::to_string(index + 1) + " of " + std::to_string(n_pieces);
}

void record_note(Recorder& recorder, std::string_view name, std::string_view text) {
    if (recorder.enabled()) recorder.record(name, RecordValue::Note{text});
}

}  // namespace quorvel
