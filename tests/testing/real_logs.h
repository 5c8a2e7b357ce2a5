// tests/testing/real_logs.h
// Tests that read the real third-party logs skip, saying why, when the
// folder is absent (a bare clone of the project); CI has it, so there they
// always run.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

//! Skips the calling test (or a fixture's SetUp) without the real logs.
#define BRENK_SKIP_WITHOUT_REAL_LOGS()                                                                   \
  if (!std::filesystem::is_directory(::brenk::testing::real_fixtures_dir()))                             \
  GTEST_SKIP() << "skipped: the real logs are not in " << ::brenk::testing::real_fixtures_dir().string() \
               << " (the shared fixtures folder next to the project)"
