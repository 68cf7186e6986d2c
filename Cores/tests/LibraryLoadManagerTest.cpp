// Library-load manager with two small test libraries: a library stays loaded while any user
// holds it, and really unloads when the last one lets go.
#include "Cores/services/LibraryLoadManager.h"

#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

// TestLibrary("OrvaTestLibA") gives libs/libOrvaTestLibA.so below the program folder. As the path
// contains a slash, dlopen takes it as it stands and does not search the library directories.
std::string TestLibrary(const char* name) {
    return Platform::ProgramFolder() + "/libs/lib" + name + ".so";
}

// Asking without loading takes a reference of its own, which goes again at once.
bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD answers a handle just for a library that is already in the process, so the
    // question itself cannot load it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

// Library A answers 1 and library B answers 2, so -1 marks a missing symbol.
int ValueOf(void* module) {
    auto function = reinterpret_cast<int (*)()>(dlsym(module, "TestLibraryValue"));
    return function ? function() : -1;
}

class LibraryLoadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_a = TestLibrary("OrvaTestLibA");
        m_b = TestLibrary("OrvaTestLibB");
        // The tests judge by loading and unloading, so a library already present would make their
        // results meaningless.
        ASSERT_FALSE(IsLoaded(m_a));
        ASSERT_FALSE(IsLoaded(m_b));
    }
    // Runs after a failed assertion too, so references still held by the manager do not reach the
    // next test.
    void TearDown() override { CLibraryLoadManager::DestroyInstance(); }

    std::string m_a;
    std::string m_b;
    // The addresses of these members identify the users; their values are not used.
    const int m_user1 = 1;
    const int m_user2 = 2;
};

TEST_F(LibraryLoadManagerTest, LibraryStaysWhileAnotherUserHoldsIt) {
    CLibraryLoadManager* manager = CLibraryLoadManager::Instance();
    void* first = manager->LoadSpecificLibraryForUser(m_a, &m_user1);
    void* second = manager->LoadSpecificLibraryForUser(m_a, &m_user2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ValueOf(first), 1);
    EXPECT_EQ(manager->UsersOf(first).size(), 2u);

    manager->UnloadAllLibrariesForUser(&m_user1);
    EXPECT_TRUE(IsLoaded(m_a));
    EXPECT_EQ(manager->UsersOf(first), std::vector<const void*>{&m_user2});

    manager->UnloadAllLibrariesForUser(&m_user2);
    EXPECT_FALSE(IsLoaded(m_a));
    EXPECT_TRUE(manager->UsersOf(first).empty());
}

TEST_F(LibraryLoadManagerTest, RepeatedLoadsOfOneUserAllGo) {
    CLibraryLoadManager* manager = CLibraryLoadManager::Instance();
    void* a = manager->LoadSpecificLibraryForUser(m_a, &m_user1);
    EXPECT_EQ(manager->LoadSpecificLibraryForUser(m_a, &m_user1), a);
    void* b = manager->LoadSpecificLibraryForUser(m_b, &m_user1);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(ValueOf(b), 2);
    EXPECT_EQ(manager->UsersOf(a).size(), 1u); // a user appears once per library

    manager->UnloadAllLibrariesForUser(&m_user2); // holds nothing: changes nothing
    EXPECT_TRUE(IsLoaded(m_a));
    // The dynamic loader counts both loads of A, so one call must undo both or A would stay.
    manager->UnloadAllLibrariesForUser(&m_user1);
    EXPECT_FALSE(IsLoaded(m_a));
    EXPECT_FALSE(IsLoaded(m_b));
}

TEST_F(LibraryLoadManagerTest, MissingLibraryAndDestruction) {
    CLibraryLoadManager* manager = CLibraryLoadManager::Instance();
    EXPECT_EQ(manager->LoadSpecificLibraryForUser(TestLibrary("NoSuchLibrary"), &m_user1), nullptr);
    ASSERT_NE(manager->LoadSpecificLibraryForUser(m_b, &m_user1), nullptr);
    ASSERT_NE(manager->LoadSpecificLibraryForUser(m_b, &m_user2), nullptr);
    // Both users still hold B; destroying the manager must release both references.
    CLibraryLoadManager::DestroyInstance();
    EXPECT_FALSE(IsLoaded(m_b));
    EXPECT_NE(CLibraryLoadManager::Instance(), nullptr); // a new, empty manager
}

} // namespace
