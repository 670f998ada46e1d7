// The exception tree: texts, codes, catch points, locations and copies (WinError and
// OSException as its leaves; their own numbers and texts are tested with OSException).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "kiv/Exception.h"
#include "kiv/osdep/OSException.h"

namespace {

using vh::kiv::String;
using vh::kiv::WithLocation;
using vh::kiv::osdep::OSException;
using vh::kiv::osdep::WinError;
namespace ex = vh::kiv::exception;

constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

TEST(ExceptionTree, FixedTextsAndCodesThroughTheRoot) {
  const ex::Exception root;
  const ex::InvalidOperation invalidOperation;
  const ex::NotFound notFound;
  const ex::NotFound2 notFoundEmpty{String("")};
  const ex::NotFound2 notFoundNamed{String("Varnholt Shared Directory")};
  const ex::OutOfRange outOfRange;
  const ex::InvalidLocale invalidLocale;
  const OSException osDefault;
  const WinError libraryNotLoaded(String("library not loaded"), 9999);
  struct Case {
    const ex::Exception& e;
    const char* what;
    std::int32_t code;
  } const cases[] = {
      {root, "unspecified exception", -1},
      {invalidOperation, "Invalid operation", Code(0x8ABC700E)},
      {notFound, "Not found", Code(0x8ABC700A)},
      {notFoundEmpty, "Not found: ", Code(0x8ABC700A)},
      {notFoundNamed, "Not found: Varnholt Shared Directory", Code(0x8ABC700A)},
      {outOfRange, "Out of range", Code(0x8ABC7007)},
      {invalidLocale, "Invalid locale", Code(0x8ABC7024)},
      {osDefault, "Unknown error", 42},
      {libraryNotLoaded, "library not loaded", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(c.e.what(), c.what);
    EXPECT_STREQ(static_cast<const std::exception&>(c.e).what(), c.what);
    EXPECT_EQ(c.e.getErrorCode(), c.code);
    EXPECT_EQ(c.e.getLine(), 0);
    EXPECT_EQ(c.e.getFile(), nullptr);
  }
  EXPECT_EQ(osDefault.getOSError(), 0);
  EXPECT_EQ(libraryNotLoaded.getOSError(), 9999);
  EXPECT_EQ(static_cast<const OSException&>(libraryNotLoaded).getOSError(), 9999);
}

// Which handler, tried in the order given, takes a thrown exception.
enum class Handler { NotFound, OSException, Exception, StdException, None };

template <class E>
Handler CaughtAs(const E& e, std::string* seenText) {
  try {
    throw WithLocation(e, __FILE__, __LINE__);
  } catch (const ex::NotFound& caught) {
    *seenText = caught.what();
    return Handler::NotFound;
  } catch (const OSException& caught) {
    *seenText = caught.what();
    return Handler::OSException;
  } catch (const ex::Exception& caught) {
    *seenText = caught.what();
    return Handler::Exception;
  } catch (...) {
    return Handler::None;
  }
}

template <class E>
bool CaughtAsStdException(const E& e) {
  try {
    throw WithLocation(e, __FILE__, __LINE__);
  } catch (const std::exception& caught) {
    return std::strcmp(caught.what(), e.what()) == 0;
  } catch (...) {
    return false;
  }
}

TEST(ExceptionTree, EachHandlerCatchesItsSubtree) {
  std::string text;
  EXPECT_EQ(CaughtAs(ex::NotFound2(String("x")), &text), Handler::NotFound);
  EXPECT_EQ(text, "Not found: x");
  EXPECT_EQ(CaughtAs(ex::NotFound(), &text), Handler::NotFound);
  EXPECT_EQ(CaughtAs(WinError(String("w"), 2), &text), Handler::OSException);
  EXPECT_EQ(text, "w");
  EXPECT_EQ(CaughtAs(OSException(String("o"), 3), &text), Handler::OSException);
  EXPECT_EQ(CaughtAs(ex::InvalidOperation(), &text), Handler::Exception);
  EXPECT_EQ(text, "Invalid operation");
  EXPECT_EQ(CaughtAs(ex::OutOfRange(), &text), Handler::Exception);
  EXPECT_EQ(CaughtAs(ex::InvalidLocale(), &text), Handler::Exception);
  EXPECT_EQ(CaughtAs(ex::Exception(), &text), Handler::Exception);

  EXPECT_TRUE(CaughtAsStdException(ex::Exception()));
  EXPECT_TRUE(CaughtAsStdException(ex::InvalidOperation()));
  EXPECT_TRUE(CaughtAsStdException(ex::NotFound()));
  EXPECT_TRUE(CaughtAsStdException(ex::NotFound2(String("x"))));
  EXPECT_TRUE(CaughtAsStdException(ex::OutOfRange()));
  EXPECT_TRUE(CaughtAsStdException(ex::InvalidLocale()));
  EXPECT_TRUE(CaughtAsStdException(OSException()));
  EXPECT_TRUE(CaughtAsStdException(WinError(String("w"), 2)));
}

TEST(ExceptionTree, WithLocationStampsLineAndFileOnly) {
  static const char kFile[] = "kiv/osdep/Somewhere.cpp";
  const ex::NotFound2 original{String("name")};
  const ex::NotFound2 stamped = WithLocation(original, kFile, 4321);
  EXPECT_EQ(stamped.getLine(), 4321);
  EXPECT_EQ(stamped.getFile(), kFile);  // the pointer itself, not a copy of the text
  EXPECT_STREQ(stamped.what(), original.what());
  EXPECT_EQ(original.getLine(), 0);  // taken by value: the argument is not touched
  EXPECT_EQ(original.getFile(), nullptr);

  // Recorded names are relative to the source root, whatever the build directory.
  std::int32_t raisedAt = 0;
  try {
    raisedAt = __LINE__ + 1;
    throw WithLocation(ex::InvalidLocale(), __FILE__, __LINE__);
  } catch (const std::exception& caught) {
    const auto* e = dynamic_cast<const ex::Exception*>(&caught);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->getFile(), "tests/kiv/ExceptionTest.cpp");
    EXPECT_EQ(e->getLine(), raisedAt);
    EXPECT_STREQ(e->what(), "Invalid locale");
  }
}

TEST(ExceptionTree, CopiesKeepTheirTextAfterTheOriginalIsGone) {
  auto notFound = std::make_unique<ex::NotFound2>(
      WithLocation(ex::NotFound2(String("Varnholt Shared Directory")), "a.cpp", 11));
  auto osError =
      std::make_unique<OSException>(WithLocation(OSException(String("os text"), 7), "b.cpp", 12));
  auto winError =
      std::make_unique<WinError>(WithLocation(WinError(String("win text"), 9999), "c.cpp", 13));
  const ex::NotFound2 notFoundCopy(*notFound);
  const OSException osCopy(*osError);
  const WinError winCopy(*winError);
  EXPECT_NE(notFoundCopy.what(), notFound->what());  // a block of its own
  EXPECT_NE(osCopy.what(), osError->what());
  EXPECT_NE(winCopy.what(), winError->what());
  notFound.reset();
  osError.reset();
  winError.reset();
  EXPECT_STREQ(notFoundCopy.what(), "Not found: Varnholt Shared Directory");
  EXPECT_EQ(notFoundCopy.getLine(), 11);
  EXPECT_STREQ(notFoundCopy.getFile(), "a.cpp");
  EXPECT_STREQ(osCopy.what(), "os text");
  EXPECT_EQ(osCopy.getOSError(), 7);
  EXPECT_EQ(osCopy.getLine(), 12);
  EXPECT_STREQ(winCopy.what(), "win text");
  EXPECT_EQ(winCopy.getOSError(), 9999);
  EXPECT_EQ(winCopy.getErrorCode(), 42);
  EXPECT_STREQ(winCopy.getFile(), "c.cpp");
}

}  // namespace
