/*
 * Turns parsed JSON into checked values and stops at the first one that does not fit. The caller
 * builds the path text with Member and Index as it goes down the document, checks and fetches
 * through Object, Find, Need and Array, and hands single values to Text, Number or Bool. A
 * mismatch goes to Fail, which throws, so the code after a check may rely on it.
 */
#include "receipts/walk.h"

#include "receipts/json_reader.h"
#include "util/codepage.h"

namespace receipts::walk {

using nlohmann::json;

void Fail(const std::string& path, const std::string& reason) {
    throw Refused{{path, reason}};
}

std::string Member(const std::string& path, const char* name) {
    return path.empty() ? std::string(name) : path + "." + name;
}

std::string Index(const std::string& path, size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

void Object(const json& v, const std::string& path, std::initializer_list<const char*> names) {
    if (!v.is_object()) Fail(path, "se espera un objeto");
    for (const auto& [name, value] : v.items()) {
        bool known = false;
        for (const char* n : names) known = known || name == n;
        if (!known) Fail(Member(path, PathName(name).c_str()), "nombre desconocido");
    }
}

const json* Find(const json& object, const char* name) {
    // An explicit JSON null counts as absent, so Need refuses it too. The pointer returned leads
    // into the object itself and lasts no longer than that does.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& Need(const json& object, const std::string& path, const char* name) {
    const json* v = Find(object, name);
    if (!v) Fail(Member(path, name), "falta este dato");
    return *v;
}

std::string Text(const json& v, const std::string& path, bool allowEmpty) {
    if (!v.is_string()) Fail(path, "se espera un texto");
    std::string cp437, what;
    if (!util::Utf8ToCp437(v.get_ref<const std::string&>(), &cp437, &what))
        Fail(path, "tiene " + what);
    for (char c : cp437) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and
        // accented letters would be refused as control characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            Fail(path, std::string("tiene un caracter de control (\\x") + hex[u >> 4] +
                           hex[u & 0xF] + "), que no se imprime");
        }
    }
    // Text made only of spaces counts as empty as well.
    if (!allowEmpty && cp437.find_first_not_of(' ') == std::string::npos)
        Fail(path, "no puede estar vacio");
    return cp437;
}

Decimal Number(const json& v, const std::string& path, bool allowNegative) {
    std::string text, why;
    bool fromNumber = NumberText(v, &text);
    if (!fromNumber) {
        if (!v.is_string())
            Fail(path, "se espera un numero decimal, como texto (\"4.25\") o como numero");
        text = v.get<std::string>();
    }
    Decimal d;
    if (!ParseDecimal(text, fromNumber, &d, &why)) Fail(path, why);
    if (d.Negative() && !allowNegative) Fail(path, "no puede ser negativo");
    return d;
}

bool Bool(const json& v, const std::string& path) {
    if (!v.is_boolean()) Fail(path, "se espera true o false");
    return v.get<bool>();
}

const json& Array(const json& v, const std::string& path) {
    if (!v.is_array()) Fail(path, "se espera una lista");
    return v;
}

}  // namespace receipts::walk
