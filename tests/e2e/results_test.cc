#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
