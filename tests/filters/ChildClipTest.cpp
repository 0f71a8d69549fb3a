// The child clip data unit: what it asks of the host, and what it releases.
#include <gtest/gtest.h>

#include "ChildClip.h"
#include "host/DcsContract.h"
#include "support/FakeHost.h"

using namespace testing_support;

namespace {

// Counts its own deletions, so that a record released twice or never shows.
struct CountedRecord {
    explicit CountedRecord(int* deleted) : deleted_(deleted) {}
    ~CountedRecord() { ++*deleted_; }
    int* deleted_;
};

TEST(ChildClip, NoChildFromTheHostIs26481OnTheParent) {
    FakeHost host;
    host.childCreationFails = true;
    ChildClip child(&host.clip);
    EXPECT_FALSE(child);
    EXPECT_EQ(host.clip.GetErrorNo(), kErrNoMemory);
}

TEST(ChildClip, TheChildAndEachRecordItWasHandedAreReleasedOnce) {
    FakeHost host;
    int first = 0, second = 0;
    {
        ChildClip child(&host.clip);
        ASSERT_TRUE(child);
        child.SetInternal(new CountedRecord(&first));
        auto* kept = new CountedRecord(&second);
        child.SetInternal(kept);  // the first record goes now
        EXPECT_EQ(first, 1);
        EXPECT_EQ(child->GetFMInternal(), kept);
        EXPECT_EQ(host.childrenDeleted, 0);
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(host.childrenCreated, 1);
    EXPECT_EQ(host.childrenDeleted, 1);
}

}  // namespace
