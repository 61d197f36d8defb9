// The test programs' Qt finds a runtime folder of the run's own: asked for
// it, Qt leaves the temporary folder as it was.

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <filesystem>

#include "TestUtil.h"

namespace {

TEST(RuntimeFolderTest, QtMakesNoRuntimeFolderInTheTemporaryFolder) {
    kvx::test::TempDir tmp;
    kvx::test::ScopedTmpDir scoped(tmp.path().c_str());
    EXPECT_FALSE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).isEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
