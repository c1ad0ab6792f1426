// The emulator's state-file reader on any text: it either refuses the file with a reason or
// takes it, and a state it took is written back in a form it takes again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/controller.h"

namespace {

const sim::Family kFamilies[] = {sim::Family::F829, sim::Family::MX7, sim::Family::LK50,
                                 sim::Family::N740};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    sim::Family family = kFamilies[data[0] & 3];
    sim::Controller controller(family, (data[0] & 4) != 0);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    if (!controller.LoadText(text, &error)) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    std::string saved = controller.SaveText();
    sim::Controller again(family, false);
    if (!again.LoadText(saved, &error) || again.SaveText() != saved) std::abort();
    // The loaded state serves commands.
    sim::Outcome out;
    controller.Execute("*", &out);
    return 0;
}
