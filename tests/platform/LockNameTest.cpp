// The lock that makes processes take turns at replacing one file: tied to the file's name, taken by
// one holder at a time, and leaving nothing beside the file once the last holder let it go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/platform/TempFolder.h"

namespace {

using platform_test::TempFolder;
using platform_test::WriteBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The holder of the lock on `path` taken without waiting, released with the object.
class Lock {
public:
    explicit Lock(const std::u16string& path) : handle_(plat::LockNameW(path.c_str(), false, busy_)) {}
    ~Lock() { plat::UnlockNameW(handle_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return handle_ != nullptr; }
    bool busy() const { return busy_; }

private:
    bool busy_ = false;
    plat::Handle handle_;
};

TEST(LockNameTest, OneHolderAtATimeAndNothingLeftOnceReleased) {
    TempFolder folder;
    const std::u16string job = folder.File(u"job.eps"), other = folder.File(u"art.eps");
    {
        Lock first(job);
        ASSERT_TRUE(first.held());
        EXPECT_THAT(folder.Names(), ElementsAre(u".job.eps.lock"));
        Lock second(job);
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.busy());
        Lock another(other);  // another name, another lock
        EXPECT_TRUE(another.held());
    }
    EXPECT_THAT(folder.Names(), IsEmpty());
    Lock again(job);
    EXPECT_TRUE(again.held());
}

// A lock file left by a process that ended without releasing it is taken over, and goes with the
// release; a name that holds anything but an empty file is not taken for a lock.
TEST(LockNameTest, TakesOverALeftLockFileAndNothingElse) {
    struct Case {
        const char* name;
        std::string bytes;
        bool taken;
    };
    for (const Case& c : {Case{"left by a run that ended", "", true}, Case{"a file with bytes", "mine", false}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        WriteBytes(folder.File(u".job.eps.lock"), c.bytes);
        {
            Lock lock(folder.File(u"job.eps"));
            EXPECT_EQ(lock.held(), c.taken);
            EXPECT_FALSE(lock.busy());
        }
        EXPECT_EQ(platform_test::Exists(folder.File(u".job.eps.lock")), !c.taken);
    }
}

TEST(LockNameTest, AFolderThatIsNotThereTakesNoLock) {
    TempFolder folder;
    Lock lock(folder.File(u"missing") + plat::kPathSeparator + u"job.eps");
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.busy());
}

}  // namespace
