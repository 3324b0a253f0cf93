// Display lists as short text listings, so that painter and widget tests read as expected
// listings:
//
//   EXPECT_EQ(paint::testing::Dump(list),
//             "rect 0 0 300 40 (0.925 0.933 0.973 0.588) r=5\n"
//             "text 6 12 0 0 (0.11 0.125 0.18 1) \"Hello\"\n");
//
// One line per operation: the kind, the rectangle (X Y W H), the colour with each component
// rounded to 3 places and trailing zeros dropped, then only the fields that are set: r=radius,
// img=image id, fit=..., mask=X,Y,W,H, tex=N, pts=(x,y)(x,y)... (3 places), pitch=N,
// face="<face name>", and last the text quoted (base::Quote). Lumel (plate) parameters are not
// shown.
#pragma once

#include <string>
#include <vector>

#include "framework/paint/paint.h"

namespace lumelui::paint::testing {

// One operation as one line (no newline).
std::string DumpOp(const Op& op);
// Every operation of the list, one line each.
std::vector<std::string> DumpLines(const List& list);
// Every operation of the list, each line ending in a newline.
std::string Dump(const List& list);
// Only the operations of one kind ("rect", "text", ...), one line each.
std::vector<std::string> DumpKind(const List& list, std::string_view kind);
// A number rounded to 3 places without trailing zeros: 0.5, 1, 0.588, -0.25 (never "-0").
std::string Num(double v);

}  // namespace lumelui::paint::testing
