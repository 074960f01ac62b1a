#include "support/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "support/run_path_holder.h"

namespace kicklet {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The caller's own failure type, to show the helper raises it and nothing else.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string failureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const LoadError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no LoadError";
  return "";
}

TEST(SharedLibrary, BindsFunctionsAndNamesWhatIsMissing) {
  const SharedLibrary libc("libc.so.6", "libc", failAs<LoadError>);
  decltype(&::strlen) length = nullptr;
  libc.bind("strlen", length);
  EXPECT_EQ(length("kicklet"), 7u);

  EXPECT_EQ(failureOf([&] { libc.bind("kicklet_no_such_function", length); }),
            "libc lacks kicklet_no_such_function.");
  EXPECT_THAT(
      failureOf([] { SharedLibrary("libkicklet-absent.so.1", "libabsent", failAs<LoadError>); }),
      AllOf(StartsWith("Could not load libabsent: "), HasSubstr("libkicklet-absent.so.1")));
}

// The module finds the update library through its own run path ($ORIGIN), whoever wraps dlopen
// (the sanitizers' runtime does, and dlopen would then search the runtime's run path).
TEST(SharedLibrary, FindsALibraryOnTheRunPathOfTheObjectThatOpensIt) {
  EXPECT_EQ(valueFromRunPathProbe(), "42");
}

// A load that fails (the library missing today) is tried again on the next call; one that
// succeeds is kept and never repeated.
int loads = 0;
struct Table {
  int made;
};
Table loadSecondTime() {
  if (++loads == 1) throw LoadError("not yet");
  return Table{loads};
}

TEST(LoadedOnce, RetriesAFailedLoadAndKeepsTheFirstGoodOne) {
  LoadedOnce<Table> table(loadSecondTime);
  EXPECT_THROW(table.get(), LoadError);
  EXPECT_EQ(table.get().made, 2);
  EXPECT_EQ(&table.get(), &table.get());
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace kicklet
