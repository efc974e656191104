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
// and a script has at most one version block.
//
// The user-interface kinds (ids 1 to 65535; sizes in dialog units; files relative to the script):
//   dialog 157 "Delete file(s)" 248 111 popup resizable     # popup, child or overlapped; then
//     1 push "&Delete" 8 90 50 14 default group             # appwindow, menu <id>, font "face"
//     <pt> label static "Name:" 8 8 60 8                         # id or label, kind, [text], x y w
//     h,
//   end                                                     # style words, image <id>
//   menu 134
//     popup "&File"
//       item 32847 "&Close" [checked] [grayed]
//       separator
//       popup "&More" ... end
//     end
//   end
//   accelerators 253
//     32844 Tab control                 # command, key (Tab, Enter, Escape, F1..F24, A..Z, 0..9 or
//   end                                 # a virtual-key number), then shift, control, alt
//   toolbar 315 16 15                   # button size; the bitmap of the same id is the strip
//     32886 32885 separator 32887
//   end
//   bitmap 133 "pictures/133.bmp" 16 16 16 [language 1029]   # file, width, height, colours
//   icon 129                            # an icon group and its images (cursor: the same)
//     image 1 "pictures/icon1.bmp" 32 32 16
//   end
//   animation 107 "pictures/107.gif"
//   dialoginit 4017
//     1263 0x403 "Processing of  Notes/Domino Mail"
//   end
// Control kinds: push, check, radio, groupbox, ownerdrawn, edit, static, picture, line, frame,
// listbox, combobox, extcombo, listview, treeview, tab, progress, updown, ipaddress, animation,
// browser. Style words: default, tristate, group, multiline, readonly, password, disabled, hidden,
// number, sort, icon, center, right, border, system (a system icon). The compiler refuses duplicate ids (also of controls
// in one dialog), unknown kinds and words, pictures whose size or colour count differ from the
// script, toolbars whose strip does not hold their buttons, and references to missing entries.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/res/resource_image.h"

namespace qn::rc {

struct ScriptError {
  int line = 0;
  std::string message;
};

// Reads a file the script names; false when it cannot be read.
using ReadScriptFile = std::function<bool(const std::string& name, std::string& bytes)>;

// Compiles a whole script into an image. False with the first error (and its line) otherwise.
// Without a reader a script may name no files.
bool compileScript(std::string_view script, std::vector<u8>& image, ScriptError& error);
bool compileScript(std::string_view script, const ReadScriptFile& readFile, std::vector<u8>& image,
                   ScriptError& error);

}  // namespace qn::rc
