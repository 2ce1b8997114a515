// The DOS name rules as tables of literal names and the answers expected.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace platform {
namespace {

// Checks the DOS name functions against literal tables, working on strings alone with no file
// opened. The tests run from the parts of a name (drive, directory, bare entry) through letter
// case and the 8.3 form to pattern matching and the directory of a path. Each table row sets a
// SCOPED_TRACE, so a failure shows which name caused it. The tests share no state and can run in
// any order.
TEST(DosNamesTest, DrivesAndDirectoryParts) {
  struct Row {
    const char* name;
    size_t driveLength;
    DosError driveError;
    const char* withoutDrive;
    bool directoryPart;
  } rows[] = {
      {"PAGE1.DAT", 0, 0, "PAGE1.DAT", false},
      {"C:PAGE1.DAT", 2, 0, "PAGE1.DAT", false},
      {"c:page1.dat", 2, 0, "page1.dat", false},
      {"D:PAGE1.DAT", 2, 15, "PAGE1.DAT", false},
      {"z:", 2, 15, "", false},
      {"C:", 2, 0, "", false},
      {"C", 0, 0, "C", false},
      {"1:X", 0, 0, "1:X", false},  // only a letter names a drive
      {":X", 0, 0, ":X", false},
      {"C:\\MENU\\PAGE1.DAT", 2, 0, "\\MENU\\PAGE1.DAT", true},
      {"MENU/PAGE1.DAT", 0, 0, "MENU/PAGE1.DAT", true},
      {".\\PAGE1.DAT", 0, 0, ".\\PAGE1.DAT", true},
      {"", 0, 0, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DriveLength(row.name), row.driveLength);
    EXPECT_EQ(DriveError(row.name), row.driveError);
    EXPECT_EQ(WithoutDrive(row.name), row.withoutDrive);
    EXPECT_EQ(HasDirectoryPart(row.name), row.directoryPart);
  }
}

TEST(DosNamesTest, BareNamesAreEntriesOfTheCurrentDirectory) {
  // PATH_MAX counts the terminating null, so PATH_MAX - 1 characters is the longest name that fits
  // and one more must be refused.
  const std::string longest(PATH_MAX - 1, 'N');
  const std::string tooLong(PATH_MAX, 'N');
  struct Row {
    // A std::string because two rows are built at run time; the expected pointer for the longest
    // name points into `longest`, which must outlive the table.
    std::string name;
    const char* bare;  // nullptr: not a bare name
  } rows[] = {
      {"PAGE1.DAT", "PAGE1.DAT"},
      {"C:PAGE1.DAT", "PAGE1.DAT"},
      {"c:.HIDDEN", ".HIDDEN"},
      {"D:PAGE1.DAT", nullptr},
      {"MENU\\PAGE1.DAT", nullptr},
      {"MENU/PAGE1.DAT", nullptr},
      {"PAGE?.DAT", nullptr},
      {"*.DAT", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"C:..", nullptr},
      {"...", "..."},
      {"", nullptr},
      {"C:", nullptr},
      {longest, longest.c_str()},
      {tooLong, nullptr},
  };
  for (const Row& row : rows) {
    // Cut to 20 characters so that the PATH_MAX rows don't flood a failure message.
    SCOPED_TRACE(row.name.substr(0, 20));
    const char* bare = BareName(row.name.c_str());
    if (row.bare == nullptr) {
      EXPECT_EQ(bare, nullptr);
    } else {
      // ASSERT leaves the whole test, so an unexpected null here also skips the rows after it.
      ASSERT_NE(bare, nullptr);
      EXPECT_STREQ(bare, row.bare);
    }
  }
}

TEST(DosNamesTest, AsciiCaseAndWildcards) {
  EXPECT_EQ(AsciiUpper('a'), 'A');
  EXPECT_EQ(AsciiUpper('z'), 'Z');
  EXPECT_EQ(AsciiUpper('A'), 'A');
  // '{' directly follows 'z' in ASCII, so this catches a range check that runs one too far.
  EXPECT_EQ(AsciiUpper('{'), '{');
  EXPECT_EQ(AsciiUpper('\xE4'), '\xE4');  // bytes above 7Fh keep their case
  // The z also ends the hex escape: a letter from a to f in its place would be read as another
  // digit of \xE4.
  EXPECT_EQ(AsciiUpper(std::string_view("a\xE4z{Q@")), "A\xE4Z{Q@");
  EXPECT_TRUE(EqualIgnoringCase("Page1.Dat", "PAGE1.DAT"));
  EXPECT_FALSE(EqualIgnoringCase("PAGE1.DAT", "PAGE1.DA"));
  // These two bytes differ by 20h, just as 'a' and 'A' do, so folding case by masking that bit
  // alone would wrongly make them equal.
  EXPECT_FALSE(EqualIgnoringCase("\xE4", "\xC4"));
  EXPECT_TRUE(HasWildcard("PAGE?.DAT"));
  EXPECT_TRUE(HasWildcard("*"));
  EXPECT_FALSE(HasWildcard("PAGE1.DAT"));
  EXPECT_TRUE(IsSeparator('/'));
  EXPECT_TRUE(IsSeparator('\\'));
  EXPECT_FALSE(IsSeparator(':'));
}

TEST(DosNamesTest, ShortNamesAndTheirElevenCharacters) {
  struct Row {
    const char* name;
    // With true, wildcards are allowed and a * takes no place in its field: LONGNAME* still fits
    // the eight, LONGNAMEX* has nine without it. An empty base, as in .DAT, passes only as a
    // pattern.
    bool pattern;
    bool shortName;
  } rows[] = {
      {"PAGE1.DAT", false, true},
      {"PAGES123.DAT", false, true},
      {"PAGES1234.DAT", false, false},
      {"PAGE1.DATA", false, false},
      {"A.B.C", false, false},
      {".DAT", false, false},
      {".DAT", true, true},
      {"", false, false},
      {".", false, false},
      {"..", true, false},
      {"LONGNAME*.D*", true, true},
      {"LONGNAMEX*.D", true, false},
      {"*.*", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsShortName(row.name, row.pattern), row.shortName);
  }
  struct Expansion {
    const char* name;
    const char* eleven;
  } expansions[] = {
      {"page1.dat", "PAGE1   DAT"}, {"PAGE*.D*", "PAGE????D??"}, {"*.*", "???????????"},
      {"X", "X          "},         {"AB.C", "AB      C  "},     {"?.?", "?       ?  "},
  };
  for (const Expansion& e : expansions) {
    SCOPED_TRACE(e.name);
    char out[11];
    ExpandShortName(e.name, out);
    // The length is passed because the eleven characters fill `out` and leave no room for a
    // terminating null.
    EXPECT_EQ(std::string(out, 11), e.eleven);
  }
}

TEST(DosNamesTest, PatternsMatchAsOnDos) {
  // Short names compare as their eleven characters: PAGE* has a blank extension and so misses
  // PAGE1.DAT, while P*E.DAT loses its E to the * and accepts PXYZ.DAT.
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  } rows[] = {
      // 8.3 names, field by field.
      {"PAGE?.DAT", "page1.dat", true},
      {"PAGE?.DAT", "PAGE12.DAT", false},
      {"PAGE??.DAT", "PAGE1.DAT", true},  // ? matches the padding too
      {"PAGE*.DAT", "PAGE12.DAT", true},
      {"PAGE*", "PAGE1.DAT", false},  // no extension in the pattern: none in the name
      {"PAGE*", "PAGE1", true},
      {"*.DAT", "PAGE1.DAT", true},
      {"*.DAT", "PAGE1.BAK", false},
      {"*.*", "PAGE1", true},
      {"*.*", "PAGE1.DAT", true},
      {"P*E.DAT", "PXYZ.DAT", true},  // a * fills the rest of its field
      {"PAGE1.*", "PAGE1", true},
      {"?", "AB", false},
      // Longer names as a glob.
      {"*.*", "a.long.name.txt", true},
      {"*.txt", "a.long.name.txt", true},
      {"*.TXT", "a.long.name.txt", true},
      {"a.*", "a.long.name.txt", true},
      {"LONGNAME*", "longnamefile", true},
      {"LONGNAMEFILE.*", "longnamefile", true},  // "X.*" matches X
      {"*x*", "longnamefile", false},
      {"?????????????", "longnamefile", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.name);
    EXPECT_EQ(DosPatternMatches(row.pattern, row.name), row.matches);
  }
  // GlobMatches called directly, with no padding: * may match nothing, ? needs exactly one
  // character, and the pattern must use up the whole name, so "a" misses "ab".
  struct Glob {
    const char* pattern;
    const char* name;
    bool matches;
  } globs[] = {
      {"", "", true},           {"*", "", true},      {"?", "", false},  {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false}, {"A?C", "abc", true}, {"**", "x", true}, {"a", "ab", false},
  };
  for (const Glob& g : globs) {
    SCOPED_TRACE(std::string(g.pattern) + " ~ " + g.name);
    EXPECT_EQ(GlobMatches(g.pattern, g.name), g.matches);
  }
}

TEST(DosNamesTest, DirectoryOfAPath) {
  // A path without a slash lies in ".", the root keeps its slash, and a trailing slash is dropped
  // with the empty last part.
  struct Row {
    const char* path;
    const char* directory;
  } rows[] = {
      {"PAGE1.DAT", "."},  {"MENU/PAGE1.DAT", "MENU"},
      {"/PAGE1.DAT", "/"}, {"/a/b/c", "/a/b"},
      {"a/", "a"},         {"", "."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    char out[64];
    DirectoryOf(row.path, out, sizeof out);
    EXPECT_STREQ(out, row.directory);
  }
  // Room for three characters and the null, so "abcdef" becomes "abc"; the string comparison also
  // relies on that null being written.
  char small[4];
  DirectoryOf("abcdef/x", small, sizeof small);
  EXPECT_STREQ(small, "abc");  // cut to the buffer, never past it
}

}  // namespace
}  // namespace platform
