/*
 * Pops the four arguments from the script's stack, splices them and hands back the outcome in $0.
 */
#include "frame.h"
#include "splice.h"

// strReplace(source, start, length or delimiter, replacement): the spliced string into $0.
VEXSETUP_EXPORT(strReplace)
{
    RecordFrame(stringSize, variables, stackTop, extra);
    TCHAR source[kStringBuffer] = TEXT("");
    TCHAR start[kStringBuffer] = TEXT("");
    TCHAR third[kStringBuffer] = TEXT("");
    TCHAR replacement[kStringBuffer] = TEXT("");
    // The pops follow the script's argument order; reordering them would swap the arguments.
    PopString(source);
    PopString(start);
    PopString(third);
    PopString(replacement);

    TCHAR result[kStringBuffer] = {};
    SpliceString(source, start, third, replacement, result);
    SetResult(0, result);
}
