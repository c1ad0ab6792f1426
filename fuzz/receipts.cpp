// Receipt documents from outside, for each family: a refusal names a reason and goes out as JSON
// (valid UTF-8); a document taken gives lines that fit a frame and hold none of its control
// bytes, and the emulator's fiscal model prints it without a refusal; its answers, whole or cut
// short, read back into JSON.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "receipts/receipts.h"
#include "sim/controller.h"

namespace {

const receipts::Family kFamilies[] = {receipts::Family::F829, receipts::Family::MX7,
                                      receipts::Family::LK50, receipts::Family::N740};
const sim::Family kSimFamilies[] = {sim::Family::F829, sim::Family::MX7, sim::Family::LK50,
                                    sim::Family::N740};

constexpr size_t kLongestCommand = 491;  // a command text that fits a frame with ESC

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    receipts::Family family = kFamilies[data[0] & 3];
    std::string json(reinterpret_cast<const char*>(data + 1), size - 1);
    receipts::Plan plan;
    receipts::Refusal refusal;
    // Any fault of the document is a refusal: an exception out of the library fails the run.
    if (!receipts::PlanReceipt(family, json, &plan, &refusal)) {
        if (refusal.reason.empty()) std::abort();
        // dump() throws on text that is not UTF-8: the fuzzer reports it.
        if (nlohmann::json({{"path", refusal.path}, {"reason", refusal.reason}}).dump().empty())
            std::abort();
        return 0;
    }
    sim::Controller controller(kSimFamilies[data[0] & 3], false);
    receipts::Execution run;
    for (const receipts::Step& step : plan.steps) {
        const std::string& line = step.line;
        if (line.empty() || line.size() > kLongestCommand ||
            line.find_first_of(std::string("\0\x02\x03\r\n", 5)) != std::string::npos)
            std::abort();
        sim::Outcome out;
        controller.Execute(line, &out);
        // Every document the library takes, the controller prints.
        if (out.fiscal & receipts::kUnrecoverable) std::abort();
        run.answers.push_back({0, out.fiscal, out.fields, false});
    }
    if (!receipts::ReadAnswers(plan, run).ok) std::abort();
    // Cut short, and refused at the cut: read back all the same.
    if (!run.answers.empty()) {
        run.answers.resize((data[0] >> 2) % run.answers.size());
        if (data[0] & 0x80) run.answers.push_back({0, 0x8020, {}, false});
        run.documentsClosed = (data[0] & 0x40) != 0;
        if (receipts::ResultJson(receipts::ReadAnswers(plan, run)).dump().empty()) std::abort();
    }
    return 0;
}
