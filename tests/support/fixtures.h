#pragma once
// Every piece of the test support at once, for a test that has not yet
// named the pieces it uses; a test names those it needs.
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/stored_settings.h"
#include "tests/support/test_machine.h"
