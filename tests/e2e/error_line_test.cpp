// The line on standard error after a fatal report: the file, what failed in
// plain words (with the system's words where it gave them), and what became
// of the files. Standard output keeps the report as it always was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_fixture.h"

namespace e2e {
namespace {

using testsupport::TempDir;

TEST(ErrorLineTest, SaysWhatFailedAndWhatBecameOfTheFiles) {
  struct Case {
    const char* what;
    void (*write)(const TempDir&);
    std::vector<std::string> faults;  // for the product with the fault injector
    int status;
    const char* line;
  } cases[] = {
      {"a damaged page",
       [](const TempDir& dir) {
         WriteSixPages(dir);
         dir.Write("PAGE3.DAT", "\"Echo\"\r\n\"a\",\"b\"");
       },
       {},
       62,
       "pagesort: PAGE3.DAT: input ends inside a record (error 62); nothing was changed\n"},
      {"a refused creation",
       WriteSixPages,
       {"--fail-nth-of=create:2", "--errno=EACCES"},
       75,
       "pagesort: PAGE1.PAS: the password file cannot be created: Permission denied (error 75); "
       "every file was put back\n"},
      {"an I/O error while a page is read",
       WriteSixPages,
       // Page 1's reads: its content (2), its line count (2), then its lines.
       {"--fail-nth-of=read:5", "--errno=EIO"},
       57,
       "pagesort: PAGE1.DAT: Input/output error (error 57); nothing was changed\n"},
      {"a disk that is full",
       WriteSixPages,
       {"--fail-nth-of=write:3", "--short-write=0"},
       61,
       "pagesort: PAGE1.DAT: the disk is full (error 61); every file was put back\n"},
      {"two names in two letter cases",
       [](const TempDir& dir) {
         WriteSixPages(dir);
         dir.Write("page2.pas", "other\r\n");
       },
       {},
       75,
       nullptr},
      {"another program's journal",
       [](const TempDir& dir) {
         WriteSixPages(dir);
         dir.Write("PAGESORT.JNL", "not ours\r\n");
       },
       {},
       75,
       "pagesort: PAGESORT.JNL: not a journal of pagesort (another program's file?): look at it, "
       "and move it away if it is not pagesort's (error 75); nothing was changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.write(dir);
    const DirectoryState before = StateOf(dir);
    testsupport::ProgramRun run =
        c.faults.empty()
            ? RunSorter(dir)
            : testsupport::RunProgram(PAGESORT_UNDER_TEST_BINARY, {dir.path(), "c", c.faults});
    EXPECT_EQ(run.exitStatus, c.status) << run.output << run.errors;
    if (c.line != nullptr) {
      EXPECT_EQ(run.errors, c.line);
    } else {
      // Which of the two spellings the listing gives first is the
      // directory's own order.
      EXPECT_TRUE(
          run.errors.ends_with(" is there too, in another letter case; rename or remove "
                               "one of them and run pagesort again (error 75); nothing "
                               "was changed\n"))
          << run.errors;
      EXPECT_NE(run.errors.find("PAGE2.PAS"), std::string::npos) << run.errors;
      EXPECT_NE(run.errors.find("page2.pas"), std::string::npos) << run.errors;
    }
    // The report on standard output is the one it always was.
    EXPECT_NE(run.output.rfind(" in module MIRADUNE at address "), std::string::npos);
    EXPECT_EQ(StateOf(dir), before) << Differences(before, StateOf(dir));
  }
}

}  // namespace
}  // namespace e2e
