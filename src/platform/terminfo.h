// The one terminal capability the program needs, read from the compiled
// terminfo database itself: the sequence that clears the screen and homes
// the cursor.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The clear sequence of the terminal `term` names, as its terminfo entry
// holds it without padding notes ($<...>); "" when there is none: no TERM,
// "dumb", a name that is not a plain terminal name, no entry in the
// database, or an entry without the capability. The database is looked for
// as terminfo does: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS, then
// /etc/terminfo, /lib/terminfo and /usr/share/terminfo.
std::string ClearSequenceFor(std::string_view term);

// The clear capability of a compiled entry (both the 16-bit and the 32-bit
// number formats); "" when the bytes are not an entry or it has none.
std::string ClearSequenceOfEntry(std::string_view entry);

}  // namespace platform
