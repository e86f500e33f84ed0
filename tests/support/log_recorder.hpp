// A Recorder for tests: keeps the names it is given and the stages it is
// asked about, in order, and answers the stages as told.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/recorder.hpp"

namespace quorvel::test {

class LogRecorder final : public Recorder {
public:
    bool wants = false;
    Status answer;                       // what every stage call gets back
    std::optional<std::string> stop_at;  // this stage and every later one answer Stopped
    std::vector<std::string> names;
    std::vector<const RecordValue*> values;  // valid during the record call only
    std::vector<std::string> stages;
    std::vector<std::string> events;  // "stage NAME" and "record NAME" in order

    bool enabled() const override { return wants; }
    void record(std::string_view name, const RecordValue& value) override {
        names.emplace_back(name);
        values.push_back(&value);
        events.push_back("record " + std::string(name));
    }
    Status stage(std::string_view name) override {
        stages.emplace_back(name);
        events.push_back("stage " + std::string(name));
        if (stop_at && *stop_at == name) stopped_ = true;
        if (stopped_) return Error::stopped();
        return answer;
    }

private:
    bool stopped_ = false;
};

}  // namespace quorvel::test
