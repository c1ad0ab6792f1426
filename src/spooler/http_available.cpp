// This build has HTTP mode (http.cpp).
#include "spooler/spooler.h"

const char* const HttpModeMissing = nullptr;
