// The resource script: UTF-8 text that the resource compiler turns into a resource image.
//
//   # a comment runs to the end of the line
//   strings language 1033          # language is optional (default 1033)
//     1 "Quarn32 version %s"
//     42 "Stop tests\tDo you want to stop running tests?"
//     3000 "a long text may be split "
//          "into parts that are joined"
//   end
//   messages
//     0x42002800 "Application %1 started\r\n"
//   end
//   version language 1029
//     fileversion 3.0.225.4
//     productversion 3.0.225.0
//     block "040504b0"
//       "FileDescription" "Quarn32 English Language Module"
//     end
//   end
//
// Texts take the escapes \t \n \r \" \\ and \xHH (not \x00) and must be valid UTF-8. String ids
// are 0 to 65535, message ids any 32-bit number (decimal or 0x hex); an id appears once per kind,
// and a script has at most one version block. Dialogs, menus, bitmaps, icons, toolbars and
// accelerators are kinds of their own, written as blocks of the same shape; this compiler knows
// their names and refuses them until it can build them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/res/resource_image.h"

namespace qn::rc {

struct ScriptError {
  int line = 0;
  std::string message;
};

// Compiles a whole script into an image. False with the first error (and its line) otherwise.
bool compileScript(std::string_view script, std::vector<u8>& image, ScriptError& error);

}  // namespace qn::rc
