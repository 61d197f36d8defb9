// Linked into every test program whose tests scan: the filters' temporary
// copies go to a folder of the run's own, never to the machine's temporary
// folder. A death test's child, which ends without tearing down, uses its
// parent's folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "FilterScratchTestSupport.h"
#include "dlp/cap/filters/FilterScratchFolder.h"

namespace {

class ScratchEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* inherited = getenv(kvx::test::kSharedTestFolderVariable);
        if (!inherited || !*inherited) {
            m_dir.reset(new kvx::test::TempDir());
            setenv(kvx::test::kSharedTestFolderVariable, m_dir->path().c_str(), 1);
        }
        cf::ScratchFolder::instance().setRoot(kvx::test::sharedTestFolder() + "/scratch");
    }
    void TearDown() override {
        cf::ScratchFolder::instance().setRoot(std::string());
        m_dir.reset();
    }

private:
    std::unique_ptr<kvx::test::TempDir> m_dir;
};

const ::testing::Environment* const kScratchEnvironment = ::testing::AddGlobalTestEnvironment(new ScratchEnvironment());

}  // namespace
