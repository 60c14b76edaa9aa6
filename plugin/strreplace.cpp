#include "frame.h"
#include "splice.h"

// strReplace(source, start, length or delimiter, replacement): the spliced string into $0.
VEXSETUP_EXPORT(strReplace)
{
    RecordFrame(stringSize, variables, stackTop);
    char source[kStringBuffer] = "";
    char start[kStringBuffer] = "";
    char third[kStringBuffer] = "";
    char replacement[kStringBuffer] = "";
    PopString(source);
    PopString(start);
    PopString(third);
    PopString(replacement);

    char result[kStringBuffer] = {};
    SpliceString(source, start, third, replacement, result);
    SetResult(0, result);
}
