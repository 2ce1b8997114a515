// The 22 rows of the confirmation screen as a user must see them, for the
// tests that check the screen and the standard output of a run.
#pragma once

#include <array>
#include <string_view>

namespace testsupport {

inline constexpr std::array<std::string_view, 22> kConfirmationRows = {
    "pagesort 1.0",
    "",
    "Page Title/Folder sorting utility for dravelin VEXA/ZOLT",
    "",
    "Sorts the pages of the menu in this directory by their titles.",
    "",
    "CAUTION !!   I strongly suggest that you make a backup copy of",
    "             all your page  data files  before continuing with",
    "             this page sorting  application.  A power spike or",
    "             surge, while this  application  is in use,  could",
    "             cause un-readable or corrupt page data files.",
    "",
    "             The following two commands entered at the DOS prompt",
    "             from  the dravelin  directory will  copy all of your",
    "             page data  and page password  files to a floppy disk",
    "             on drive A:",
    "",
    "             COPY PAGE?.DAT A:  <enter>",
    "",
    "             COPY PAGE?.PAS A:  <enter>",
    "",
    "             (C)ontinue With Sort or <ANY-KEY> Return to DOS.",
};

}  // namespace testsupport
