// What the spooler's tests share from the tests' support: files, texts and the spooler's log.
#pragma once
#include "support/files.h"
#include "support/spooler_log.h"
#include "support/text.h"
