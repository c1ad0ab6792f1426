// What the service options check alike on every platform.
#include "spooler/service.h"

bool ServiceNameValid(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    for (char c : name) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_') return false;
    }
    return true;
}
