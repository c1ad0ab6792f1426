// The emulator's fiscal model: a run of commands (the texts between NUL bytes of the input), as
// the line would hand them over, on a controller of one of the four families.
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
    sim::Controller controller(kFamilies[data[0] & 3], (data[0] & 4) != 0);
    std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        std::string text = all.substr(start, end - start);
        start = end + 1;
        if (text.empty()) continue;
        sim::Outcome out;
        controller.Execute(text, &out);
        // What the printer prints fits its 40 columns.
        for (const std::string& line : out.paper)
            if (line.size() > 40) std::abort();
    }
    // The state kept across runs reads back as it was written.
    std::string saved = controller.SaveText();
    sim::Controller again(controller.family(), false);
    std::string error;
    if (!again.LoadText(saved, &error) || again.SaveText() != saved) std::abort();
    return 0;
}
