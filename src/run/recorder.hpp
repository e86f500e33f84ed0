// The recorder: the one channel through which a remesh run reports progress,
// can be cancelled, and hands intermediate results (meshes, lines, points,
// notes) to whoever watches it. `stage` announces a stage and is where the
// host is asked whether to go on: its error ends the attempt and, as a rule,
// the run. `stop_token` hands the stages a view of the run's stop flag, so
// that their long loops end soon after a stop was answered (on another
// thread, or in an attempt that a retry started after the answer).
// `record` hands over a named value whose fields are references into the
// run's data, valid only for the call; a sink that keeps anything copies it.
//
// The core's own sinks: `NullRecorder` (records nothing, never stops),
// `ChannelRecorder` (for piece workers on other threads: forwards stage names
// over a text channel and answers `Stopped` once a shared stop flag is set)
// and `PrefixRecorder` (marks names and stages with the piece they belong to).
// A recorder is used by one thread at a time; only the text channel and the
// stop flag cross threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "base/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel {

// Red, green, blue.
using Colour = std::array<std::uint8_t, 3>;

// A value handed to `Recorder::record`. The variant index is the fixed tag:
// Surface 0, PolyMesh 1, Lines 2, Points 3, Note 4.
struct RecordValue {
    struct Surface {
        std::optional<std::span<const double>> values;  // one per vertex of `mesh`, or none
        const TriMesh& mesh;
    };
    struct PolyMesh {
        const ::quorvel::PolyMesh& mesh;
    };
    struct Lines {
        Colour colour;
        std::span<const std::vector<Vec3>> lines;  // polylines; a segment has two points
    };
    struct Points {
        Colour colour;
        std::optional<std::span<const std::string>> labels;  // one per point, or none
        std::span<const Vec3> points;
    };
    struct Note {
        std::string_view text;
    };

    std::variant<Surface, PolyMesh, Lines, Points, Note> value;

    RecordValue(Surface v) : value(std::in_place_index<0>, v) {}
    RecordValue(PolyMesh v) : value(std::in_place_index<1>, v) {}
    RecordValue(Lines v) : value(std::in_place_index<2>, v) {}
    RecordValue(Points v) : value(std::in_place_index<3>, v) {}
    RecordValue(Note v) : value(std::in_place_index<4>, v) {}

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
};

// The sink interface of a run. Every implementation answers `enabled` the
// same way throughout a run, copies what it keeps of a `record` value, and
// answers `stage` promptly; a sink that wants the run stopped answers
// `Stopped` to that and to every later `stage` call, because some retries
// drop the error of the attempt they retry.
class Recorder {
public:
    virtual ~Recorder() = default;
    // True when the sink wants recorded values; writers that would spend
    // work building a value ask first.
    virtual bool enabled() const = 0;
    virtual void record(std::string_view name, const RecordValue& value) = 0;
    // The named stage begins; an error ends the run with it, unchanged.
    virtual Status stage(std::string_view name) = 0;
    // The run's stop flag as the stages read it: set once `stage` answered
    // Stopped. A sink that never stops gives a token that never asks to.
    virtual StopToken stop_token() const { return {}; }
};

// For calls that take no recorder: wants nothing, never stops the run.
class NullRecorder final : public Recorder {
public:
    bool enabled() const override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status stage(std::string_view) override { return {}; }
};

namespace detail {
struct TextChannelState;
}

class TextReceiver;

// The sending end of an unbounded multi-producer channel of texts. Copying
// clones the end; the channel closes for the receiver when every sending end
// is gone (destroyed or closed). Sends never block.
class TextSender {
public:
    TextSender(const TextSender& other);
    TextSender(TextSender&& other) noexcept;
    TextSender& operator=(TextSender other) noexcept;
    ~TextSender();

    // False, and the text dropped, when the receiving end is gone or this
    // end was closed.
    bool send(std::string text) const;
    // Gives up this end now rather than at destruction.
    void close();

private:
    friend std::pair<TextSender, TextReceiver> make_text_channel();
    explicit TextSender(std::shared_ptr<detail::TextChannelState> state);
    std::shared_ptr<detail::TextChannelState> state_;
};

// The receiving end, owned by one thread. Dropping it makes later sends fail
// and releases the texts still queued.
class TextReceiver {
public:
    TextReceiver(TextReceiver&& other) noexcept = default;
    TextReceiver& operator=(TextReceiver&& other) noexcept;
    ~TextReceiver();

    // The next text, waiting for one; none once every sending end is gone
    // and the queue is empty.
    std::optional<std::string> receive();
    // The next text when one is queued, without waiting.
    std::optional<std::string> try_receive();

private:
    friend std::pair<TextSender, TextReceiver> make_text_channel();
    explicit TextReceiver(std::shared_ptr<detail::TextChannelState> state);
    void release();
    std::shared_ptr<detail::TextChannelState> state_;
};

std::pair<TextSender, TextReceiver> make_text_channel();

// A piece worker's sink. Records nothing; `stage` answers `Stopped` without
// sending once the stop flag is set, else sends the stage name to the
// forwarding thread (a send to a receiver that is gone is dropped). Its
// token reads the same flag, with the check hook of the run's own token.
class ChannelRecorder final : public Recorder {
public:
    ChannelRecorder(TextSender sender, const std::atomic<bool>& stop,
                    const StopCheckHook* hook = nullptr)
        : sender_(std::move(sender)), stop_(stop), hook_(hook) {}

    bool enabled() const override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status stage(std::string_view name) override;
    StopToken stop_token() const override { return StopToken(stop_, hook_); }

private:
    TextSender sender_;
    const std::atomic<bool>& stop_;
    const StopCheckHook* hook_;
};

// Marks what belongs to one piece: record names become "{name}/{prefix}"
// and stage names "{label}: {name}"; values and answers pass unchanged.
class PrefixRecorder final : public Recorder {
public:
    PrefixRecorder(std::string prefix, std::string label, Recorder& inner)
        : prefix_(std::move(prefix)), label_(std::move(label)), inner_(inner) {}

    // The recorder of piece `index` (0-based) of `n_pieces`: prefix
    // "piece-{:03}" of the index, label "piece {} of {}" counted from 1.
    static PrefixRecorder for_piece(std::uint64_t index, std::uint64_t n_pieces, Recorder& inner);

    bool enabled() const override { return inner_.enabled(); }
    void record(std::string_view name, const RecordValue& value) override;
    Status stage(std::string_view name) override;
    StopToken stop_token() const override { return inner_.stop_token(); }

    const std::string& prefix() const { return prefix_; }
    const std::string& label() const { return label_; }

private:
    std::string prefix_;
    std::string label_;
    Recorder& inner_;
};

// Hands a note to the sink when it wants recorded values; notes that the
// run itself reads go into the output's lists instead.
void record_note(Recorder& recorder, std::string_view name, std::string_view text);

// "piece-" followed by the index, zero-padded to at least three digits, so
// that recorded names of up to a thousand pieces sort in piece order.
std::string piece_prefix(std::uint64_t index);
// "piece {index + 1} of {n_pieces}".
std::string piece_label(std::uint64_t index, std::uint64_t n_pieces);

}  // namespace quorvel
