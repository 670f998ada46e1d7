// UniqueHandle over the stand-in, which counts what is still open: each way of ending
// an owner (destruction, reset, a move onto it, put) gives the handle back exactly
// once, release() and a move away hand it on unclosed, for every kind of handle the
// foundation owns.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <utility>

#include "kiv/osdep/UniqueHandle.h"
#include "support/TestPaths.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vh::kiv::osdep::UniqueKey;
using vh::kiv::osdep::UniqueLocal;
using vh::kiv::osdep::UniqueModule;

// One kind of handle: how to get a fresh one, and how many of its kind are open.
template <class Owner>
struct Kind {
  std::function<typename Owner::Handle()> open;
  std::function<std::size_t()> count;
};

Kind<UniqueKey> Keys() {
  return {[] {
            HKEY key = nullptr;
            EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt\\Owned", 0, nullptr,
                                      0, KEY_READ, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            return key;
          },
          wt::OpenKeyCount};
}

Kind<UniqueModule> Modules() {
  return {[] {
            const std::u16string path =
                vhtest::WindowsPath(vhtest::FixtureDir("ret1") + "/vhsslinit.dll");
            HMODULE module = LoadLibraryW(path.c_str());
            EXPECT_NE(module, nullptr) << GetLastError();
            return module;
          },
          wt::LoadedModuleReferences};
}

Kind<UniqueLocal> LocalBlocks() {
  return {[] { return LocalAlloc(0, 16); }, wt::OutstandingLocalBlocks};
}

// Each way an owner ends or changes hands, with what must be open while it runs
// (`before` is the count before the case). Every case ends with all it opened given
// back: by its owners, or by the owner a released handle is handed on to.
template <class Owner>
void EachWayGivesBackOnce(const Kind<Owner>& kind) {
  using Handle = typename Owner::Handle;
  struct Case {
    const char* what;
    std::function<void(const Kind<Owner>&, std::size_t before)> run;
  };
  const Case cases[] = {
      {"destroyed",
       [](const Kind<Owner>& k, std::size_t before) {
         {
           const Owner owner(k.open());
           EXPECT_EQ(k.count(), before + 1);
         }
         EXPECT_EQ(k.count(), before);
       }},
      {"reset",
       [](const Kind<Owner>& k, std::size_t before) {
         Owner owner(k.open());
         owner.reset();
         EXPECT_FALSE(owner);
         EXPECT_EQ(k.count(), before);
       }},
      {"reset to another",
       [](const Kind<Owner>& k, std::size_t before) {
         Owner owner(k.open());
         owner.reset(k.open());
         EXPECT_TRUE(owner);
         EXPECT_EQ(k.count(), before + 1);
       }},
      {"released",
       [](const Kind<Owner>& k, std::size_t before) {
         Handle handle{};
         {
           Owner owner(k.open());
           const Handle held = owner.get();
           handle = owner.release();
           EXPECT_EQ(handle, held);
           EXPECT_FALSE(owner);
         }
         EXPECT_EQ(k.count(), before + 1) << "a released handle stays open";
         const Owner handedOn(handle);
       }},
      {"moved away",
       [](const Kind<Owner>& k, std::size_t before) {
         Owner from(k.open());
         const Handle held = from.get();
         const Owner to(std::move(from));
         EXPECT_EQ(to.get(), held);
         EXPECT_FALSE(from);  // NOLINT(bugprone-use-after-move): a moved-from owner is empty
         EXPECT_EQ(k.count(), before + 1);
       }},
      {"moved onto a holder",
       [](const Kind<Owner>& k, std::size_t before) {
         Owner from(k.open());
         Owner to(k.open());
         to = std::move(from);
         EXPECT_EQ(k.count(), before + 1) << "the holder's own handle is given back";
       }},
      {"moved onto itself",
       [](const Kind<Owner>& k, std::size_t before) {
         Owner owner(k.open());
         Owner& same = owner;
         owner = std::move(same);
         EXPECT_TRUE(owner);
         EXPECT_EQ(k.count(), before + 1);
       }},
      {"put",
       [](const Kind<Owner>& k, std::size_t before) {
         Owner owner(k.open());
         Handle* slot = owner.put();
         EXPECT_EQ(k.count(), before) << "what was held is given back first";
         *slot = k.open();
         EXPECT_TRUE(owner);
       }},
      {"swapped",
       [](const Kind<Owner>& k, std::size_t before) {
         Owner a(k.open());
         Owner b;
         const Handle held = a.get();
         a.swap(b);
         EXPECT_FALSE(a);
         EXPECT_EQ(b.get(), held);
         EXPECT_EQ(k.count(), before + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = kind.count();
    c.run(kind, before);
    EXPECT_EQ(kind.count(), before) << "left open, or given back twice";
  }
}

TEST(UniqueHandleNative, EachWayGivesTheKeyBackOnce) { EachWayGivesBackOnce(Keys()); }
TEST(UniqueHandleNative, EachWayGivesTheModuleBackOnce) { EachWayGivesBackOnce(Modules()); }
TEST(UniqueHandleNative, EachWayGivesTheLocalBlockBackOnce) { EachWayGivesBackOnce(LocalBlocks()); }

}  // namespace
