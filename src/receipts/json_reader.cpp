/*
 * Reads JSON text through nlohmann-json's event parser into a DOM that keeps numbers with a
 * fraction or exponent as text. ReadJson runs Builder over the text: a stack of frames follows the
 * open objects and arrays, a new value goes into the innermost one, and the first refusal, the
 * builder's or the parser's, ends the parse. The path in a refusal comes from that same stack.
 * NumberText later gets a number's text out of the DOM, whichever way it was stored.
 */
#include "receipts/json_reader.h"

#include <set>
#include <vector>

namespace receipts {

using nlohmann::json;

namespace {

// Builds the DOM from the parser's events, as nlohmann-json's own DOM builder does, with the
// number texts kept and the checks above.
class Builder : public nlohmann::json_sax<json> {
public:
    json root;
    Refusal refusal;
    bool refused = false;

    bool null() override { return Put(json(nullptr)); }
    bool boolean(bool v) override { return Put(json(v)); }
    bool number_integer(number_integer_t v) override { return Put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Put(json(v)); }
    // The parser also sends an integer too large for 64 bits here, so its digits are kept whole
    // too; the double it offers is ignored.
    bool number_float(number_float_t, const string_t& text) override {
        return Put(
            json::binary(json::binary_t::container_type(text.begin(), text.end()), kNumberText));
    }
    bool string(string_t& v) override { return Put(json(std::move(v))); }
    // JSON text has no binary values, so a binary value in the finished DOM can only be a number's
    // text.
    bool binary(binary_t&) override { return Refuse("JSON no valido: un valor binario"); }

    bool start_object(std::size_t) override { return Open(json::object()); }
    bool key(string_t& name) override {
        Frame& f = frames_.back();
        // The set takes a copy, leaving name intact for the move into f.key. Without this check
        // Place would let the second value overwrite the first.
        if (!f.names.insert(name).second)
            return Refuse("el nombre \"" + PathName(name) + "\" esta repetido", &name);
        f.key = std::move(name);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_array() override { return Close(); }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        if (!refused) {
            refused = true;
            // The parser's own words name the fault; the token it quotes may hold any bytes, so
            // only its position is kept from it.
            std::string what = e.what();
            size_t colon = what.rfind(": ");
            std::string detail = colon == std::string::npos ? "" : what.substr(colon + 2);
            std::string printable;
            // Bytes outside printable ASCII are dropped, so the reason stays readable whatever the
            // message held.
            for (char c : detail) {
                unsigned char u = static_cast<unsigned char>(c);
                if (u >= 0x20 && u < 0x7F) printable += c;
            }
            // Where the parser was: the value it was reading, or the one after the last read.
            refusal = {NextPath(), "JSON no valido cerca del byte " + std::to_string(position) +
                                       (printable.empty() ? "" : ": " + printable)};
        }
        return false;
    }

private:
    struct Frame {
        // Points into the DOM under root. It stays valid because new values go only into the
        // innermost container: an outer array cannot grow and move its elements while one of them
        // is open.
        json* value;
        std::string path;
        std::string key;  // objects: the name of the value that comes next
        std::set<std::string> names;
    };
    std::vector<Frame> frames_;

    // The path of the value that comes next.
    std::string NextPath() const {
        if (frames_.empty()) return "";
        const Frame& f = frames_.back();
        if (f.value->is_array()) return f.path + "[" + std::to_string(f.value->size()) + "]";
        return f.path.empty() ? PathName(f.key) : f.path + "." + PathName(f.key);
    }

    json* Place(json v) {
        if (frames_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& f = frames_.back();
        if (f.value->is_array()) {
            f.value->push_back(std::move(v));
            return &f.value->back();
        }
        json& slot = (*f.value)[f.key];
        slot = std::move(v);
        return &slot;
    }

    bool Put(json v) {
        Place(std::move(v));
        return true;
    }

    bool Open(json empty) {
        // Sixteen containers may be open at once; the seventeenth is refused, with the path of the
        // one around it.
        if (frames_.size() >= static_cast<size_t>(kMaxJsonDepth))
            return Refuse("JSON no valido: demasiados niveles anidados (" +
                          std::to_string(kMaxJsonDepth) + " como maximo)");
        // Taken before Place, since NextPath uses the array's size as the index: for the third
        // element it gives [2], and after the push it would give [3].
        std::string path = NextPath();
        json* slot = Place(std::move(empty));
        frames_.push_back({slot, std::move(path), "", {}});
        return true;
    }

    bool Close() {
        frames_.pop_back();
        return true;
    }

    bool Refuse(const std::string& reason, const std::string* name = nullptr) {
        refused = true;
        std::string path = frames_.empty() ? "" : frames_.back().path;
        if (name) path = path.empty() ? PathName(*name) : path + "." + PathName(*name);
        refusal = {path, reason};
        return false;
    }
};

}  // namespace

bool ReadJson(std::string_view text, json* out, Refusal* refusal) {
    Builder builder;
    bool ok = json::sax_parse(text.begin(), text.end(), &builder);
    // The parse is strict, so text after the document's value is an error too. *out is written
    // only once everything has been read.
    if (!ok || builder.refused) {
        *refusal = builder.refused ? builder.refusal : Refusal{"", "JSON no valido"};
        return false;
    }
    *out = std::move(builder.root);
    return true;
}

bool NumberText(const json& v, std::string* text) {
    // Unsigned values also answer true here and are read as unsigned: 18446744073709551615 would
    // turn negative as a signed integer.
    if (v.is_number_integer()) {
        *text = v.is_number_unsigned() ? std::to_string(v.get<json::number_unsigned_t>())
                                       : std::to_string(v.get<json::number_integer_t>());
        return true;
    }
    if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNumberText) {
        const auto& bytes = v.get_binary();
        text->assign(bytes.begin(), bytes.end());
        return true;
    }
    return false;
}

std::string PathName(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // A newline (0Ah) comes out as the four characters \x0A: the high half of the byte gives
        // 0, the low half A.
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace receipts
